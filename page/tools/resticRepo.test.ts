import { readFileSync } from 'node:fs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../testing/fakeHost';
import { ScriptedProcesses } from '../testing/scriptedProcess';
import {
  buildResticEnv,
  findRepositorySize,
  forgetSnapshot,
  getBinaryDir,
  initRepository,
  listSnapshots,
  loadBinaryDir,
  maskPassword,
  readRepositorySize,
  resticEnv,
  resticErrorText,
  resticFatalMessage,
  verifyRepositoryPassword,
} from './resticRepo';

/** Output captured from the bundled restic 0.18. */
const fixture = (name: string) => readFileSync(new URL(`./fixtures/${name}`, import.meta.url), 'utf8');

const config = { repo: '/backups/repo', password: 'correct horse' };

let host: FakeHost;
let scripted: ScriptedProcesses;
beforeEach(() => {
  scripted = new ScriptedProcesses();
  host = installFakeHost(scripted.commands);
});
afterEach(() => vi.restoreAllMocks());

describe('the environment of a restic run', () => {
  const unix = '/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin';
  const windows = 'C:\\Windows\\system32;C:\\Windows;C:\\Program Files\\rclone';
  it.each([
    { platform: 'Win32', dir: 'C:\\Apps\\moravel', path: `C:\\Apps\\moravel;${windows}` },
    { platform: 'Win32', dir: '', path: windows },
    { platform: 'WINDOWS', dir: 'D:\\', path: `D:\\;${windows}` },
    { platform: 'Linux x86_64', dir: '/opt/moravel', path: `/opt/moravel:${unix}` },
    { platform: 'MacIntel', dir: '', path: unix },
    // Only a platform text that begins with "win" counts as Windows.
    {
      platform: 'darwin',
      dir: '/Applications/moravel.app/Contents/MacOS',
      path: `/Applications/moravel.app/Contents/MacOS:${unix}`,
    },
    { platform: '', dir: '', path: unix },
  ])('PATH on "$platform" with folder "$dir"', ({ platform, dir, path }) => {
    expect(buildResticEnv(config, dir, platform).PATH).toBe(path);
  });

  it.each([
    { rcloneConfigPath: undefined, expected: undefined },
    { rcloneConfigPath: '', expected: undefined },
    { rcloneConfigPath: ' \t ', expected: undefined },
    { rcloneConfigPath: '  /home/me/rclone.conf ', expected: '/home/me/rclone.conf' },
  ])('RCLONE_CONFIG from $rcloneConfigPath', ({ rcloneConfigPath, expected }) => {
    const env = buildResticEnv({ ...config, rcloneConfigPath }, '/opt/moravel', 'Linux');
    expect(env.RCLONE_CONFIG).toBe(expected);
    expect(Object.keys(env)).toEqual(
      expected ? ['RESTIC_PASSWORD', 'PATH', 'RCLONE_CONFIG'] : ['RESTIC_PASSWORD', 'PATH'],
    );
    expect(env.RESTIC_PASSWORD).toBe('correct horse');
  });

  it('puts the executable folder first once get_binary_dir has answered, and keeps the fixed folders when it fails', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    host.fill({
      get_binary_dir: () => {
        throw new Error('no host');
      },
    });
    await loadBinaryDir();
    expect(getBinaryDir()).toBe('');
    expect(console.warn).toHaveBeenCalled();
    expect(resticEnv(config).PATH.startsWith('/opt/homebrew/bin:')).toBe(true);

    host.fill({ get_binary_dir: () => '/opt/moravel' });
    await loadBinaryDir();
    expect(host.calls.map((call) => call.cmd)).toEqual(['get_binary_dir', 'get_binary_dir']);
    expect(getBinaryDir()).toBe('/opt/moravel');
    await initRepository(config);
    expect(scripted.executes[0].options.env?.PATH).toMatch(/^\/opt\/moravel:\/opt\/homebrew\/bin:/);
  });
});

describe('the repository size in a stats output', () => {
  it.each([
    { name: 'raw-data stats of restic', text: fixture('restic-stats-raw-data.txt'), size: 400237627 },
    { name: 'restore-size stats of restic', text: fixture('restic-stats-restore-size.txt'), size: 400200012 },
    { name: 'stats of an empty repository', text: fixture('restic-stats-empty.txt'), size: 0 },
    { name: 'the member that stands first wins', text: '{"size":5,"total_size":9}', size: 5 },
    { name: 'key order in the object, not in the key list', text: '{"totalBytes":3,"total_size":4}', size: 3 },
    { name: 'a listed key at 0 does not stop the search', text: '{"total_size":0,"size":7}', size: 7 },
    { name: 'a nested object under an unlisted key', text: '{"count":2,"repo":{"total_size":77}}', size: 77 },
    { name: 'listed keys before nested members', text: '{"nested":{"size":8},"size":2}', size: 2 },
    { name: 'a numeric text', text: '{"total_size":"1048576"}', size: 1048576 },
    { name: 'a numeric text with spaces', text: '{"total_size":" 12 "}', size: 12 },
    { name: 'an empty text counts as 0', text: '{"total_size":"","size":3}', size: 3 },
    { name: 'a text that is not wholly a number', text: '{"total_size":"12 MiB"}', size: 0 },
    { name: 'a boolean', text: '{"total_size":true}', size: 0 },
    { name: 'a negative size', text: '{"size":-5,"total_bytes":3}', size: 3 },
    { name: 'the first element of an array above 0', text: '[{"size":0},{"size":6},{"size":9}]', size: 6 },
    {
      name: 'lines of JSON between other text',
      text: 'scanning...\r\n{"size":0}\nnull\n  {"total_size":11}  \n{"size":12}',
      size: 11,
    },
    { name: 'JSON null', text: 'null', size: 0 },
    { name: 'a bare number', text: '42', size: 0 },
    { name: 'no JSON at all', text: 'Fatal: nothing here', size: 0 },
    { name: 'empty output', text: '  \n', size: 0 },
  ])('$name', ({ text, size }) => {
    expect(findRepositorySize(text)).toBe(size);
  });
});

describe('readRepositorySize', () => {
  const stats = (...mode: string[]) => ['-r', config.repo, 'stats', ...mode, '--json'];

  it('stops at the first run that finds a size', async () => {
    scripted.queueExecute({ stdout: fixture('restic-stats-raw-data.txt') });
    expect(await readRepositorySize(config)).toBe(400237627);
    expect(scripted.executes.map((call) => call.args)).toEqual([stats('--mode', 'raw-data')]);
    const [call] = scripted.executes;
    expect(call.program).toBe('binaries/restic');
    expect(call.options.cwd).toBeUndefined();
    expect(call.options.env?.RESTIC_PASSWORD).toBe('correct horse');
  });

  it('tries restore-size and then plain stats, returning 0 when all three find none', async () => {
    const empty = fixture('restic-stats-empty.txt');
    scripted.queueExecute({ stdout: empty }, { stdout: '' }, { stdout: empty });
    expect(await readRepositorySize(config)).toBe(0);
    expect(scripted.executes.map((call) => call.args)).toEqual([
      stats('--mode', 'raw-data'),
      stats('--mode', 'restore-size'),
      stats(),
    ]);
  });

  it('fails with the failing run’s message and tries no further run', async () => {
    scripted.queueExecute(
      { stdout: fixture('restic-stats-empty.txt') },
      { code: 1, stderr: '\nrepository is locked\n' },
    );
    await expect(readRepositorySize(config)).rejects.toThrow(/^repository is locked$/);
    expect(scripted.executes).toHaveLength(2);
  });

  it('fails with the fallback text when restic says nothing', async () => {
    scripted.queueExecute({ code: null, signal: 9, stderr: '  ' });
    await expect(readRepositorySize(config)).rejects.toThrow(/^Read repository size failed$/);
  });
});

describe('the short commands', () => {
  it('run restic with the location first and the command after it', async () => {
    scripted.queueExecute({}, {}, {});
    await initRepository(config);
    await forgetSnapshot({ config, snapshotId: '1c0376c6' });
    await verifyRepositoryPassword(config);
    expect(scripted.executes.map((call) => call.args)).toEqual([
      ['-r', '/backups/repo', 'init'],
      // No pruning; "--" keeps the identifier from being read as an option.
      ['-r', '/backups/repo', 'forget', '--', '1c0376c6'],
      ['-r', '/backups/repo', 'snapshots', '--json'],
    ]);
    for (const call of scripted.executes) expect(call.args.join(' ')).not.toContain('correct horse');
  });

  it.each([
    { name: 'restic’s snapshot list', stdout: fixture('restic-snapshots.txt'), count: 2 },
    { name: 'an empty list', stdout: '[]\n', count: 0 },
    { name: 'a JSON object', stdout: '{"id":"abc"}', count: 0 },
    { name: 'empty output', stdout: '', count: 0 },
    { name: 'output that is no JSON', stdout: 'snapshots: none', count: 0 },
  ])('listSnapshots of $name', async ({ stdout, count }) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    scripted.queueExecute({ stdout });
    const list = await listSnapshots(config);
    expect(list).toHaveLength(count);
  });

  it('listSnapshots hands restic’s objects over unchanged', async () => {
    const text = fixture('restic-snapshots.txt');
    scripted.queueExecute({ stdout: text });
    expect(await listSnapshots(config)).toEqual(JSON.parse(text));
  });

  it.each([
    { name: 'init', run: () => initRepository(config), fallback: 'restic init failed' },
    { name: 'snapshots', run: () => listSnapshots(config), fallback: 'restic snapshots failed' },
    { name: 'password check', run: () => verifyRepositoryPassword(config), fallback: 'Invalid repository password' },
    { name: 'forget', run: () => forgetSnapshot({ config, snapshotId: 'x' }), fallback: 'Delete snapshot failed' },
  ])('$name fails with restic’s message, or its fallback text', async ({ run, fallback }) => {
    scripted.queueExecute({ code: 12, stderr: fixture('restic-stderr-wrong-password.txt') });
    await expect(run()).rejects.toThrow(/^Fatal: wrong password or no key found$/);
    scripted.queueExecute({ code: 1, stderr: '' });
    await expect(run()).rejects.toThrow(new RegExp(`^${fallback}$`));
  });

  it.each([
    {
      name: 'no snapshot',
      id: 'deadbeef',
      stderr: 'Ignoring "deadbeef": no matching ID found for prefix "deadbeef"\n',
    },
    { name: 'an ambiguous prefix', id: 'a', stderr: 'Ignoring "a": multiple IDs with prefix "a" found\n' },
  ])(
    'forget of an identifier that matches $name fails with restic’s message although restic ends with 0',
    async ({ id, stderr }) => {
      scripted.queueExecute({ code: 0, stderr });
      await expect(forgetSnapshot({ config, snapshotId: id })).rejects.toThrow(new RegExp(`^${stderr.trim()}$`));
    },
  );

  it('passes the host’s refusal on unchanged', async () => {
    const refusal = new Error("cannot start binaries/restic: the executable's folder is unknown");
    scripted.queueExecute(refusal);
    await expect(initRepository(config)).rejects.toStrictEqual(refusal);
  });
});

describe('restic’s error texts', () => {
  it.each([
    {
      name: 'a JSON exit line',
      stderr: fixture('restic-stderr-wrong-password.txt'),
      text: 'Fatal: wrong password or no key found',
    },
    {
      name: 'notes before a JSON exit line with several lines',
      stderr: fixture('restic-stderr-missing-source.txt'),
      text: 'missing.txt does not exist, skipping\nFatal: all source directories/files do not exist',
    },
    {
      name: 'a plain fatal line',
      stderr: fixture('restic-stderr-init-exists.txt'),
      text: 'Fatal: create repository at /tmp/rx/repo failed: Fatal: unable to open repository at /tmp/rx/repo: config file already exists',
    },
    {
      name: 'JSON of another kind stays as it is',
      stderr: '{"message_type":"error","item":"a"}',
      text: '{"message_type":"error","item":"a"}',
    },
    { name: 'the password masked', stderr: 'Fatal: key correct horse rejected\n', text: 'Fatal: key *** rejected' },
  ])('$name', ({ stderr, text }) => {
    expect(resticErrorText(stderr, 'correct horse', 'fallback')).toBe(text);
  });

  it('masks the password as it stands and as it stands inside JSON', () => {
    const password = 'q"b\\c';
    expect(maskPassword(`key ${password} here`, password)).toBe('key *** here');
    expect(maskPassword(JSON.stringify({ item: `x ${password} y` }), password)).toBe('{"item":"x *** y"}');
    expect(maskPassword('nothing here', password)).toBe('nothing here');
  });

  it.each([
    {
      line: '{"message_type":"exit_error","code":1,"message":"Fatal: unable to save snapshot: context canceled"}\n',
      fatal: 'Fatal: unable to save snapshot: context canceled',
    },
    { line: 'Fatal: wrong password or no key found\r\n', fatal: 'Fatal: wrong password or no key found' },
    { line: '{"message_type":"exit_error","code":1}', fatal: undefined },
    { line: '{"message_type":"error","error":{"message":"Fatal: x"}}', fatal: undefined },
    { line: 'error: lstat /x: no such file', fatal: undefined },
    { line: '{"message_type":"exit_error"', fatal: undefined },
  ])('the fatal message of $line', ({ line, fatal }) => {
    expect(resticFatalMessage(line)).toBe(fatal);
  });
});
