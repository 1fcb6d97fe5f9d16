// The host admits only the command forms the tool layers build. Two files
// carry that across to it, both made here from the page's own code:
//   page/tools/toolForms.json: the restic rclone.args text (its one source)
//     and, per remote type, the settings `config create` may be given, read
//     from the catalogue and the remote dialogs' option builders; the host
//     embeds it at build time;
//   tests/host/fixtures/page-command-forms.json: every command line the real
//     builders produce for a wide set of inputs; the host's tests run each
//     through the host's checks.
// Each test fails when its file is out of date; MORAVEL_WRITE_TOOL_FORMS=1
// writes them afresh.
import fs from 'node:fs';
import path from 'node:path';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { providerCatalogue, type ProviderItem } from '../shared/providerCatalogue';
import { fieldOptions, fieldsBackendType, isRequired } from '../remotes/remoteForm';
import {
  createRemote,
  createRemoteArguments,
  deleteRemote,
  listFolder,
  listRemotes,
  makeFolder,
} from '../tools/rclone';
import { runMount, type MountOptions } from '../tools/rcloneMount';
import { runTransfer, type TransferEndpoint, type TransferMode } from '../tools/rcloneTransfer';
import {
  forgetSnapshot,
  initRepository,
  listSnapshots,
  loadBinaryDir,
  noteForcedEnd,
  readRepositorySize,
  verifyRepositoryPassword,
  type ResticRepoConfig,
} from '../tools/resticRepo';
import { runBackup, runRestore } from '../tools/resticRun';
import toolForms from '../tools/toolForms.json';

interface Form {
  program: string;
  args: string[];
  env?: Record<string, string>;
  cwd?: string;
}

const built: Form[] = [];

vi.mock('../host/process', () => ({
  runToolToCompletion: vi.fn(
    async (program: string, args: string[], options: { env?: Record<string, string> } = {}) => {
      built.push({ program, args: [...args], ...(options.env ? { env: options.env } : {}) });
      return { code: 0, signal: null, stdout: '', stderr: '' };
    },
  ),
  spawnTool: vi.fn(async (program: string, args: string[], options: { env?: Record<string, string>; cwd?: string }) => {
    built.push({
      program,
      args: [...args],
      ...(options.env && Object.keys(options.env).length > 0 ? { env: options.env } : {}),
      ...(options.cwd ? { cwd: options.cwd } : {}),
    });
    return { pid: 1, handle: 1, kill: async () => undefined };
  }),
}));
// Stand-ins the host test replaces: the tools' folder, a folder it makes.
vi.mock('../host/path', () => ({ readBinaryDir: async () => '@BIN@' }));
vi.mock('../tools/runLog', async (original) => ({ ...(await original<object>()), writeRunLog: vi.fn() }));

const root = '@ROOT@';
const repoRoot = path.resolve(import.meta.dirname, '../..');
const grammarFile = path.join(repoRoot, 'page/tools/toolForms.json');
const formsFile = path.join(repoRoot, 'tests/host/fixtures/page-command-forms.json');
const writing = process.env.MORAVEL_WRITE_TOOL_FORMS === '1';

function checkFile(file: string, value: unknown): void {
  const text = `${JSON.stringify(value, null, 2)}\n`;
  if (writing) fs.writeFileSync(file, text);
  const relative = path.relative(repoRoot, file);
  // Compared as JSON: the formatter may lay the file out its own way.
  expect(
    JSON.parse(fs.readFileSync(file, 'utf8')),
    `${relative} is out of date: MORAVEL_WRITE_TOOL_FORMS=1 npx vitest run page/testing/toolForms.test.ts`,
  ).toStrictEqual(JSON.parse(text));
}

// ---------------------------------------------------------------------------
// What the remote dialogs hand `config create`

/** The option maps one catalogue entry's dialog can send, for varied inputs. */
function dialogOptions(entry: ProviderItem): Array<Record<string, string> | undefined> {
  if (entry.authType === 'OAuth') return [undefined];
  const fields = entry.fields ?? [];
  const base = Object.fromEntries(fields.map((field) => [field.key, field.defaultValue || `${field.key} = value`]));
  const maps = [fieldOptions(entry, base)];
  const optional = fields.filter((field) => !isRequired(field));
  if (optional.length > 0)
    maps.push(fieldOptions(entry, { ...base, ...Object.fromEntries(optional.map((f) => [f.key, ''])) }));
  for (const field of fields) {
    for (const option of field.options ?? []) maps.push(fieldOptions(entry, { ...base, [field.key]: option }));
  }
  if (fields.some((field) => field.key === 'host')) {
    for (const host of ['ftps://files.example.com', 'files.example.com:2121', '[::1]', 'sftp://[::1]:2222/x']) {
      maps.push(fieldOptions(entry, { ...base, host, port: '' }));
    }
  }
  return maps;
}

function backendType(entry: ProviderItem): string {
  return entry.authType === 'OAuth' ? entry.id : fieldsBackendType(entry);
}

/** The key=value settings of a `config create` line, after its name and type. */
function settingsOf(args: readonly string[]): Array<[string, string]> {
  return args
    .slice(4)
    .filter((arg) => !arg.startsWith('--'))
    .map((arg) => [arg.slice(0, arg.indexOf('=')), arg.slice(arg.indexOf('=') + 1)]);
}

interface SettingRule {
  /** The only values it may take; absent: any one-line text. */
  values?: string[];
  required?: boolean;
}

function remoteTypes(): Record<string, Record<string, SettingRule>> {
  const types: Record<string, Record<string, SettingRule>> = {};
  const requiredByType: Record<string, Set<string>[]> = {};
  for (const entry of providerCatalogue.flatMap((group) => group.items)) {
    const type = backendType(entry);
    const rules = (types[type] ??= {});
    // What the user types is any text; a choice is one of its options.
    const typed = new Set((entry.fields ?? []).filter((f) => f.type !== 'select').map((f) => f.key));
    for (const field of entry.fields ?? []) {
      if (field.type === 'select' && !typed.has(field.key)) {
        const rule = (rules[field.key] ??= { values: [] });
        if (rule.values) rule.values = [...new Set([...rule.values, ...(field.options ?? [])])];
      }
    }
    for (const key of typed) rules[key] = {};
    // Settings the builders add of their own accord take the values they give.
    for (const options of dialogOptions(entry)) {
      const args = createRemoteArguments('name', type, options, entry.authType === 'OAuth');
      for (const [key, value] of settingsOf(args)) {
        const rule = (rules[key] ??= { values: [] });
        if (rule.values && !rule.values.includes(value)) rule.values.push(value);
      }
    }
    const required = new Set((entry.fields ?? []).filter(isRequired).map((field) => field.key));
    (requiredByType[type] ??= []).push(required);
  }
  // A setting is required when every entry of its type requires it.
  for (const [type, sets] of Object.entries(requiredByType)) {
    for (const key of sets[0]) {
      if (sets.every((set) => set.has(key))) types[type][key].required = true;
    }
  }
  const sorted = (record: Record<string, SettingRule>) =>
    Object.fromEntries(
      Object.keys(record)
        .sort()
        .map((key) => [key, record[key]]),
    );
  return Object.fromEntries(
    Object.keys(types)
      .sort()
      .map((type) => [type, sorted(types[type])]),
  );
}

// ---------------------------------------------------------------------------
// Every command line of the tool layers

const noHooks = {};

async function buildEveryForm(): Promise<Form[]> {
  built.length = 0;
  await loadBinaryDir();

  // Remotes: creation through every catalogue entry, and the short runs. A
  // value obscured here gets a fixed IV, so the file stays the same.
  const fixedIv = vi.spyOn(crypto, 'getRandomValues').mockImplementation((array) => array);
  await listRemotes();
  await deleteRemote('gd');
  for (const entry of providerCatalogue.flatMap((group) => group.items)) {
    for (const options of dialogOptions(entry)) {
      await createRemote(`${entry.name.replace(/[^A-Za-z0-9]/g, '_')} 1`, backendType(entry), {
        ...(options ? { options } : {}),
        ...(entry.authType === 'OAuth' ? { interactiveOAuth: true } : {}),
      });
    }
  }
  fixedIv.mockRestore();
  await listFolder('gd', []);
  await listFolder('my remote.1', ['my%20files', '50%25', 'a%3Ab'], 'dirs');
  await listFolder('gd', ['-x', 'quote%22d'], 'files');
  await makeFolder('gd', [], 'new%20folder');
  await makeFolder('gd', ['a', 'b'], '-c');

  // Transfers between every pair of places.
  const endpoints: TransferEndpoint[] = [
    { remoteName: '', path: [`${root}/local src`] },
    { remoteName: '', path: [`${root}/-dash`] },
    { remoteName: 'gd', path: [] },
    { remoteName: 'gd', path: ['photos', '2024: best'] },
    { remoteName: 'other.remote', path: ['x'] },
  ];
  for (const mode of ['copy', 'move', 'sync'] as TransferMode[]) {
    for (const src of endpoints) {
      for (const dst of [...endpoints, { remoteName: '', path: [`${root}/dst`] }]) {
        if (src === dst) continue;
        await runTransfer({ taskId: 't', mode, src, dst, hooks: noHooks });
      }
    }
  }

  // Mounts with every setting.
  const mountOptions: MountOptions[] = [
    {},
    { readOnly: true, cacheMode: 'full', cacheMaxSize: ' 10G ', dirCacheTime: '1h30m', pollInterval: '30s' },
    { cacheMode: 'off', cacheMaxSize: '   ', dirCacheTime: ' ', pollInterval: '' },
    { cacheMode: 'minimal', cacheMaxSize: '512Mi', dirCacheTime: '0', pollInterval: '2.5m' },
  ];
  for (const [index, options] of mountOptions.entries()) {
    await runMount({
      mountId: 'm',
      remoteName: index % 2 === 0 ? 'gd' : 'my remote.1',
      remotePath: index === 0 ? [] : ['media', 'music'],
      mountPoint: `${root}/mnt${index}`,
      options,
      hooks: noHooks,
    });
  }
  await runMount({ mountId: 'm', remoteName: 'gd', remotePath: [], mountPoint: `${root}/-mnt`, hooks: noHooks });

  // Repositories, local and on a remote, with and without rclone's configuration.
  const configs: ResticRepoConfig[] = [
    { repo: `${root}/repo`, password: 'secret' },
    { repo: 'rclone:gd:backups/laptop', password: 'p w', rcloneConfigPath: '@RCLONE_CONFIG@' },
    { repo: 'rclone:gd:', password: 'x' },
  ];
  for (const config of configs) {
    // After restic was killed hard, the next operation first removes stale locks.
    noteForcedEnd(config);
    await initRepository(config);
    await listSnapshots(config);
    await verifyRepositoryPassword(config);
    await readRepositorySize(config);
    await forgetSnapshot({ config, snapshotId: '4bba301e' });
    await runBackup({ taskId: 'b', config, sources: ['a', `${root}/b c`, '-n'], hooks: noHooks });
    await runBackup({
      taskId: 'b',
      config,
      sources: ['docs'],
      cwd: root,
      excludes: ['*.tmp', '-x', 'node_modules'],
      hooks: noHooks,
    });
    await runRestore({
      taskId: 'r',
      config,
      snapshotId: '4bba301e0f0a9b8c7d6e5f4a3b2c1d0e4bba301e0f0a9b8c7d6e5f4a3b2c1d0e',
      targetPath: `${root}/restored`,
      hooks: noHooks,
    });
  }

  // One of each distinct line, in the order first built.
  const seen = new Set<string>();
  return built.filter((form) => {
    const key = JSON.stringify(form);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

describe('the command forms shared with the host', () => {
  let forms: Form[];
  beforeAll(async () => {
    forms = await buildEveryForm();
  });

  it('the settings each remote type may be given are those of the catalogue and its dialogs', () => {
    checkFile(grammarFile, { resticRcloneArgs: toolForms.resticRcloneArgs, remoteTypes: remoteTypes() });
  });

  it('the list of command lines the host checks is what the tool layers build', () => {
    expect(forms.length).toBeGreaterThan(0);
    checkFile(formsFile, {
      note: 'Made by page/testing/toolForms.test.ts from the tool layers; @ROOT@, @BIN@ and @RCLONE_CONFIG@ stand for places the host test fills in.',
      forms,
    });
  });

  it('restic is told the shared rclone.args text', () => {
    const backup = forms.find((form) => form.args.includes('-o') && form.args.includes('backup'));
    expect(backup?.args).toContain(`rclone.args=${toolForms.resticRcloneArgs}`);
  });
});
