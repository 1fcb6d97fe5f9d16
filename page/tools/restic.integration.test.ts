// The restic layer against the real bundled restic (and the rclone it starts
// for a repository on a remote), in temporary folders.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it, onTestFinished, vi } from 'vitest';
import { runToolToCompletion } from '../host/process';
import { startBackup } from '../tasks/backupRun';
import { restoreRunHooks } from '../tasks/restoreRun';
import { useTaskStore } from '../tasks/taskStore';
import { installFakeHost } from '../testing/fakeHost';
import { MemoryFileSystem } from '../testing/memoryFs';
import { NodeProcesses, toolDir } from '../testing/nodeProcess';
import { loggedLines } from '../testing/runLogEntries';
import {
  forgetSnapshot,
  initRepository,
  listSnapshots,
  loadBinaryDir,
  readRepositorySize,
  resticEnv,
  verifyRepositoryPassword,
  type ResticRepoConfig,
} from './resticRepo';
import { cancelResticTask, resticChildren, runRestore } from './resticRun';
import { runLogPath } from './runLog';

// Real tool runs: generous limits, since a loaded machine runs them slowly.
vi.setConfig({ hookTimeout: 60_000 });

const memoryFs = new MemoryFileSystem();
installFakeHost(new NodeProcesses().commands, memoryFs.commands, { get_binary_dir: () => toolDir });

const password = 'Tr0ub4dor & 3 "quoted" secret';
let work: string;

beforeAll(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-restic-'));
  // restic's cache goes into the temporary folder too.
  process.env.XDG_CACHE_HOME = path.join(work, 'cache');
  await loadBinaryDir();
});

afterAll(() => {
  fs.rmSync(work, { recursive: true, force: true });
});

function writeTree(root: string, files: Record<string, string | Buffer>): void {
  for (const [name, contents] of Object.entries(files)) {
    const file = path.join(root, name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, contents);
  }
}

/** Every file below a folder, relative to it, with its contents. */
function readTree(root: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const entry of fs.readdirSync(root, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const file = path.join(entry.parentPath, entry.name);
    out[path.relative(root, file)] = fs.readFileSync(file, 'latin1');
  }
  return out;
}

const task = (id: string) => useTaskStore.getState().tasks.find((record) => record.id === id)!;

/** A restore into a folder as the repository page runs it; resolves with the exit code. */
async function restore(config: ResticRepoConfig, snapshotId: string, targetPath: string) {
  const taskId = `restore-${Math.random().toString(16).slice(2)}`;
  useTaskStore.getState().addTask({
    id: taskId,
    group: 'backup',
    type: 'restore',
    status: 'transferring',
    createdAt: new Date().toISOString(),
    progress: 0,
    failedFiles: [],
    restoreTarget: targetPath,
  });
  const hooks = restoreRunHooks(taskId, config.password);
  const stdout: string[] = [];
  const code = await new Promise<number | null>((resolve, reject) => {
    runRestore({
      taskId,
      config,
      snapshotId,
      targetPath,
      hooks: {
        ...hooks,
        onStdout: (text) => {
          stdout.push(text);
          hooks.onStdout!(text);
        },
        onClose: (exit) => {
          hooks.onClose!(exit);
          resolve(exit.code);
        },
      },
    }).catch(reject);
  });
  return { taskId, code, stdout };
}

/** The live processes whose command line holds `arg`. */
function processesWithArg(arg: string): number[] {
  const pids: number[] = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').includes(arg)) pids.push(Number(entry));
    } catch {
      // Ended while we looked.
    }
  }
  return pids;
}

describe('a local repository', { timeout: 60_000 }, () => {
  let repo: string;
  let src: string;
  let config: ResticRepoConfig;

  beforeAll(async () => {
    repo = path.join(work, 'local-repo');
    src = path.join(work, 'src');
    config = { repo, password };
    writeTree(src, {
      'docs/a.txt': 'alpha\n',
      'docs/skip.log': 'not wanted\n',
      'docs/sub/b.txt': 'beta\n',
      'photos/p.bin': randomBytes(64 * 1024),
      // Names that restic would read as options before "--".
      '-n': 'a file named like the dry-run option\n',
      '--password-command=touch PWNED': 'a file named like an option with a command\n',
    });
    await initRepository(config);
  });

  it('initialises, backs up, lists, sizes, restores and forgets', async () => {
    await expect(initRepository(config)).rejects.toThrow(
      /^Fatal: create repository at .* failed: .*config file already exists$/,
    );
    await expect(readRepositorySize(config)).resolves.toBe(0); // all three stats runs of an empty repository

    const run = await startBackup({
      repoName: 'local',
      config,
      sources: ['docs', 'photos', '-n', '--password-command=touch PWNED'],
      cwd: src,
      excludes: ['*.log'],
    });
    await run.completion;
    expect(task(run.taskId)).toMatchObject({ status: 'completed', progress: 100, failedFiles: [] });
    expect(task(run.taskId).transferred).toMatch(/ \(5 files\)$/);
    expect(fs.existsSync(path.join(src, 'PWNED'))).toBe(false);

    const snapshots = (await listSnapshots(config)) as Array<{ id: string; paths: string[]; excludes: string[] }>;
    expect(snapshots).toHaveLength(1);
    expect(snapshots[0].paths.map((p) => path.relative(src, p)).sort()).toEqual(
      ['--password-command=touch PWNED', '-n', 'docs', 'photos'].sort(),
    );
    expect(snapshots[0].excludes).toEqual(['*.log']);

    const size = await readRepositorySize(config);
    expect(size).toBeGreaterThan(64 * 1024);

    const target = path.join(work, 'restored');
    const restored = await restore(config, snapshots[0].id, target);
    expect(restored.code).toBe(0);
    expect(restored.stdout.some((line) => line.includes('"message_type":"summary"'))).toBe(true);
    expect(task(restored.taskId)).toMatchObject({
      status: 'completed',
      progress: 100,
      failedFiles: [],
      transferred: expect.stringMatching(/^64 KB \(\d+ files\)$/),
    });
    // Sources given relative to the working directory come back relative to the target.
    const expected = readTree(src);
    delete expected['docs/skip.log'];
    expect(readTree(target)).toEqual(expected);

    await forgetSnapshot({ config, snapshotId: snapshots[0].id });
    expect(await listSnapshots(config)).toEqual([]);
    // Gone now: restic ends with 0 but deletes nothing, which is no success.
    await expect(forgetSnapshot({ config, snapshotId: snapshots[0].id })).rejects.toThrow(
      new RegExp(`^Ignoring "${snapshots[0].id}": `),
    );

    const lines = await loggedLines(run.taskId);
    expect(lines.map((line) => line.event)).toEqual(
      expect.arrayContaining(['start_backup', 'spawn_backup', 'summary_received', 'finalizing_start', 'close_backup']),
    );
    expect(lines[0].message).toBe(
      `-r ${repo} backup --json --exclude *.log -- docs photos -n --password-command=touch PWNED`,
    );
    expect(memoryFs.file(runLogPath)).not.toContain(password);
  });

  it('a wrong password gets restic’s own message', async () => {
    const wrong = { repo, password: 'not the password' };
    await expect(verifyRepositoryPassword(wrong)).rejects.toThrow(/^Fatal: wrong password or no key found$/);
    await expect(listSnapshots(wrong)).rejects.toThrow(/^Fatal: wrong password or no key found$/);
    await expect(readRepositorySize(wrong)).rejects.toThrow(/^Fatal: wrong password or no key found$/);
    await expect(verifyRepositoryPassword(config)).resolves.toBeUndefined();
  });

  it('a failed backup shows restic’s fatal message on its task', async () => {
    const run = await startBackup({ repoName: 'local', config, sources: ['no-such-file'], cwd: src, excludes: [] });
    await expect(run.completion).rejects.toThrow(/^Backup exited with code 1\.$/);
    expect(task(run.taskId).failedFiles).toEqual([
      'no-such-file does not exist, skipping',
      'Fatal: all source directories/files do not exist',
    ]);
  });

  it('a source that does not exist is a failed entry, though restic ends cleanly', async () => {
    const run = await startBackup({
      repoName: 'local',
      config,
      sources: ['docs', 'gone away'],
      cwd: src,
      excludes: [],
    });
    await run.completion;
    expect(task(run.taskId)).toMatchObject({
      status: 'completed',
      failedFiles: ['gone away does not exist, skipping'],
    });
  });

  it('items restic cannot read or write are named with their message, not as raw JSON', async () => {
    // A path longer than the system allows: restic cannot read it, even as root.
    const deepSrc = path.join(work, 'deep-src');
    let deep = path.join(deepSrc, 'top');
    while (deep.length < 4200) deep = path.join(deep, 'd'.repeat(200));
    fs.mkdirSync(deepSrc);
    const cwd = process.cwd();
    process.chdir(deepSrc);
    try {
      // One level at a time, relative, since the whole path is too long for the system.
      for (const part of path.relative(deepSrc, deep).split(path.sep)) {
        fs.mkdirSync(part);
        process.chdir(part);
      }
      fs.writeFileSync('far.txt', 'far');
    } finally {
      process.chdir(cwd);
    }
    onTestFinished(() => void execFileSync('rm', ['-rf', deepSrc]));
    writeTree(deepSrc, { 'near/report: final.txt': 'near\n' });
    const backup = await startBackup({
      repoName: 'local',
      config,
      sources: ['near', 'top'],
      cwd: deepSrc,
      excludes: [],
    });
    await expect(backup.completion).rejects.toThrow(/^Backup exited with code 3\.$/);
    const backupEntries = task(backup.taskId).failedFiles;
    expect(backupEntries.filter((entry) => entry.startsWith('{'))).toEqual([]);
    expect(backupEntries.some((entry) => /^\/.*\/d{200}: .*file name too long$/.test(entry))).toBe(true);

    // A restore whose file has to go where a folder with content stands.
    const [snapshot] = (await listSnapshots(config)).slice(-1) as Array<{ id: string }>;
    const target = path.join(work, 'blocked-restore');
    // Sources given relative to the working directory come back relative to the target.
    writeTree(target, { 'near/report: final.txt/inner/keep.txt': 'keep\n' });
    const restored = await restore(config, snapshot.id, target);
    expect(restored.code).toBe(1);
    const item = '/near/report: final.txt';
    expect(task(restored.taskId).failedFiles).toContain(
      `${item}: remove ${path.join(target, item)}: directory not empty`,
    );
    expect(task(restored.taskId).failedFiles.filter((entry) => entry.startsWith('{'))).toEqual([]);
    expect(fs.readFileSync(path.join(target, item, 'inner/keep.txt'), 'utf8')).toBe('keep\n');
  });

  it('a cancelled backup leaves no lock behind, and its password was in its environment only', async () => {
    const listLocks = async () => {
      const locks = await runToolToCompletion('binaries/restic', ['-r', repo, 'list', 'locks', '--no-lock'], {
        env: resticEnv(config),
      });
      expect(locks.code).toBe(0);
      return locks.stdout.split('\n').filter(Boolean);
    };
    writeTree(src, { 'big/data.bin': randomBytes(160 * 1024 * 1024) });
    let sawOutput!: () => void;
    const output = new Promise<void>((resolve) => (sawOutput = resolve));
    const run = await startBackup({ repoName: 'local', config, sources: ['big'], cwd: src, excludes: [] });
    // The record already moves; wait for restic's first line through the store.
    const unsubscribe = useTaskStore.subscribe(() => {
      if (task(run.taskId).transferred !== undefined || task(run.taskId).progress > 0) sawOutput();
    });
    // A backup that ended early fails the test here instead of waiting for ever.
    await Promise.race([output, run.completion.then(() => Promise.reject(new Error('the backup ended by itself')))]);
    unsubscribe();

    const [pid] = processesWithArg(repo);
    expect(pid).toBeDefined();
    const cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
    expect(cmdline).toContain('backup');
    expect(cmdline).not.toContain(password);
    expect(fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0')).toContain(`RESTIC_PASSWORD=${password}`);

    // Read the lock folder directly: asking restic takes long enough for the backup to finish.
    expect(fs.readdirSync(path.join(repo, 'locks'))).toHaveLength(1);
    useTaskStore.getState().cancelTask(run.taskId);
    await cancelResticTask(run.taskId);
    await expect(run.completion).rejects.toThrow(/^Backup exited with code 1\.$/);
    expect(task(run.taskId).status).toBe('canceled');
    expect(resticChildren.has(run.taskId)).toBe(false);

    expect(await listLocks()).toEqual([]);
    fs.rmSync(path.join(src, 'big'), { recursive: true });
  });
});

describe('a repository on a WebDAV remote served on loopback', { timeout: 60_000 }, () => {
  let server: ChildProcess;
  let config: ResticRepoConfig;

  beforeAll(async () => {
    const served = path.join(work, 'dav');
    fs.mkdirSync(served);
    const port = await new Promise<number>((resolve) => {
      const probe = net.createServer().listen(0, '127.0.0.1', () => {
        const { port: free } = probe.address() as net.AddressInfo;
        probe.close(() => resolve(free));
      });
    });
    server = spawn(path.join(toolDir, 'rclone'), ['serve', 'webdav', served, '--addr', `127.0.0.1:${port}`], {
      stdio: 'ignore',
      env: { ...process.env, RCLONE_CONFIG: path.join(work, 'none.conf') },
    });
    await vi.waitFor(
      () =>
        new Promise<void>((resolve, reject) => {
          const socket = net.connect(port, '127.0.0.1', () => (socket.end(), resolve()));
          socket.on('error', reject);
        }),
      { timeout: 10_000, interval: 50 },
    );
    const rcloneConfig = path.join(work, 'rclone.conf');
    fs.writeFileSync(rcloneConfig, `[dav]\ntype = webdav\nurl = http://127.0.0.1:${port}/\nvendor = other\n`);
    config = { repo: 'rclone:dav:backups/repo', password, rcloneConfigPath: ` ${rcloneConfig} ` };
  });

  afterAll(() => {
    server?.kill();
  });

  it('is reached through the shipped rclone for init, backup, snapshots and restore', async () => {
    await initRepository(config);
    expect(fs.existsSync(path.join(work, 'dav/backups/repo/config'))).toBe(true);
    const src = path.join(work, 'remote-src');
    writeTree(src, { 'notes.txt': 'on the remote\n' });

    const run = await startBackup({ repoName: 'dav', config, sources: ['notes.txt'], cwd: src, excludes: [] });
    await run.completion;
    expect(task(run.taskId)).toMatchObject({ status: 'completed', progress: 100 });
    const events = (await loggedLines(run.taskId)).map((line) => line.event);
    expect(events.slice(0, 3)).toEqual(['start_backup', 'rclone_backend_diagnostics', 'spawn_backup']);

    const [snapshot] = (await listSnapshots(config)) as Array<{ id: string }>;
    expect(await readRepositorySize(config)).toBeGreaterThan(0);
    const target = path.join(work, 'remote-restored');
    expect((await restore(config, snapshot.id, target)).code).toBe(0);
    expect(Object.values(readTree(target))).toEqual(['on the remote\n']);
  });
});
