// The rclone tool layer against the real bundled rclone: a configuration file
// of its own, an alias remote on a temporary folder, and a WebDAV remote that
// rclone itself serves on loopback.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';

// Real tool runs: generous limits, since a loaded machine runs them slowly.
vi.setConfig({ hookTimeout: 60_000 });
import { useTaskStore } from '../tasks/taskStore';
import { partlyWrittenEntry, startTransfer } from '../tasks/transferRun';
import { installFakeHost } from '../testing/fakeHost';
import { MemoryFileSystem } from '../testing/memoryFs';
import { NodeProcesses, toolDir } from '../testing/nodeProcess';
import { makeReadOnly, startHidriveStandin } from '../testing/unsavableConfig.mjs';
import {
  createRemote,
  deleteRemote,
  listFolder,
  listRemotes,
  makeFolder,
  obscureForRclone,
  readFolder,
} from './rclone';
import { mountChildren, runMount, unmount } from './rcloneMount';
import { cancelTransfer, transferChildren, type TransferEndpoint } from './rcloneTransfer';
import { whenRunLogIdle } from './runLog';

const memoryFs = new MemoryFileSystem();
const processes = new NodeProcesses();
installFakeHost(processes.commands, memoryFs.commands);

const rcloneBinary = path.join(toolDir, 'rclone');
let root: string;
let served: ChildProcess | undefined;
let davUrl: string;
const savedEnv = { RCLONE_CONFIG: process.env.RCLONE_CONFIG, RCLONE_BWLIMIT: process.env.RCLONE_BWLIMIT };

const at = (...parts: string[]) => path.join(root, ...parts);
const local = (folder: string): TransferEndpoint => ({ remoteName: '', path: [folder] });
const record = (id: string) => useTaskStore.getState().tasks.find((task) => task.id === id)!;

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as net.AddressInfo;
      server.close(() => resolve(port));
    });
  });
}

async function waitFor(check: () => boolean | Promise<boolean>, what: string, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const listening = (port: number) =>
  new Promise<boolean>((resolve) => {
    const socket = net.connect(port, '127.0.0.1', () => {
      socket.end();
      resolve(true);
    });
    socket.on('error', () => resolve(false));
  });

/** Creates a remote and waits for rclone's verdict. */
function create(name: string, type: string, options: Record<string, string>) {
  return new Promise<{ ok: boolean; message?: string }>((resolve, reject) => {
    createRemote(name, type, { options, finish: (ok, message) => resolve({ ok, message }) }).catch(reject);
  });
}

const mounted = (point: string) =>
  execFileSync('mount', { encoding: 'utf8' })
    .split('\n')
    .some((line) => line.includes(` on ${point} `));

beforeAll(async () => {
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-rclone-'));
  process.env.RCLONE_CONFIG = at('rclone.conf');
  delete process.env.RCLONE_BWLIMIT;
  for (const dir of ['data', 'dav/a b/inner', 'dav/50%', 'dav/?#x', 'dav/B', 'src/sub'])
    fs.mkdirSync(at(dir), { recursive: true });
  for (const file of ['dav/a.txt', 'dav/Z.txt', 'dav/b.txt', 'dav/é.txt', 'dav/50%/in-50.txt', 'dav/?#x/in-q.txt'])
    fs.writeFileSync(at(file), file);
  fs.writeFileSync(at('src/one.txt'), 'one');
  fs.writeFileSync(at('src/sub/x.txt'), 'x');
  fs.writeFileSync(at('src/big.bin'), Buffer.alloc(2 * 1024 * 1024, 7));

  const port = await freePort();
  davUrl = `http://127.0.0.1:${port}`;
  served = spawn(rcloneBinary, ['serve', 'webdav', at('dav'), '--addr', `127.0.0.1:${port}`], { stdio: 'ignore' });
  await waitFor(() => listening(port), 'rclone serve webdav');
});

afterAll(async () => {
  served?.kill('SIGTERM');
  await whenRunLogIdle();
  for (const [key, value] of Object.entries(savedEnv)) {
    if (value === undefined) delete process.env[key];
    else process.env[key] = value;
  }
  if (root && mounted(at('mnt'))) execFileSync('fusermount', ['-u', at('mnt')]);
  fs.rmSync(root, { recursive: true, force: true });
});

describe('remotes with the real rclone', { timeout: 60_000 }, () => {
  it('creates, dumps and deletes remotes', async () => {
    expect(await listRemotes()).toEqual([]);
    expect(await create('loc', 'alias', { remote: at('data') })).toEqual({ ok: true });
    expect(await create('dav', 'webdav', { url: davUrl, vendor: 'other' })).toEqual({ ok: true });
    expect(await create('gone soon', 'local', {})).toEqual({ ok: true });
    expect(await create('bad', 'no-such-backend', {})).toEqual({
      ok: false,
      message: 'couldn\'t find backend for type "no-such-backend"',
    });
    expect(await listRemotes()).toEqual([
      { name: 'dav', type: 'webdav', vendor: 'other' },
      { name: 'gone soon', type: 'local' },
      { name: 'loc', type: 'alias' },
    ]);
    expect(await deleteRemote('gone soon')).toBe('');
    expect((await listRemotes()).map((r) => r.name)).toEqual(['dav', 'loc']);
    // Remote creation writes nothing to the run log.
    await whenRunLogIdle();
    expect(memoryFs.file('logs/moravel.log')).toBeUndefined();
  });

  it('a creation that rclone leaves with a question open fails and leaves no remote behind', async () => {
    const before = (await listRemotes()).map((r) => r.name);
    // A browser-authorised back end asked without the browser: rclone ends with 0 and a question.
    expect(await create('half', 'drive', {})).toEqual({
      ok: false,
      message:
        'rclone needs "config_is_local" to finish this remote, which this dialog cannot give. Nothing was added.',
    });
    expect((await listRemotes()).map((r) => r.name)).toEqual(before);
  });

  it.each([
    { name: 'spaces and accents', password: 'p@ss wörd' },
    { name: 'one space', password: ' ' },
    { name: 'quotes and "="', password: 'config_password="x"=y' },
    { name: 'longer than a block, not ASCII', password: '密码'.repeat(40) },
  ])('an obscured password reveals to itself with the real rclone: $name', async ({ password }) => {
    const obscured = await obscureForRclone(password);
    // The text is random base64url and begins with "-" one time in 64.
    expect(execFileSync(rcloneBinary, ['reveal', '--', obscured], { encoding: 'utf8' })).toBe(`${password}\n`);
  });

  it("a SugarSync creation gets past rclone's reading of the password and never stores it", async () => {
    // A proxy that refuses every connection: nothing reaches SugarSync.
    const saved = process.env.HTTPS_PROXY;
    process.env.HTTPS_PROXY = `http://127.0.0.1:${await freePort()}`;
    try {
      const outcome = await create('ss', 'sugarsync', {
        config_username: 'me@example.com',
        config_password: 'p@ss wörd',
      });
      expect(outcome.ok).toBe(false);
      expect(outcome.message).toMatch(/^failed to get token: .*proxyconnect/);
    } finally {
      if (saved === undefined) delete process.env.HTTPS_PROXY;
      else process.env.HTTPS_PROXY = saved;
    }
    expect(fs.readFileSync(at('rclone.conf'), 'utf8')).not.toContain('p@ss');
    await deleteRemote('ss');
  });

  it('lists one level, folders first, in collation order, through encoded components', async () => {
    expect(await listFolder('dav', [])).toEqual([
      { name: '?#x', type: 'dir' },
      { name: '50%', type: 'dir' },
      { name: 'a b', type: 'dir' },
      { name: 'B', type: 'dir' },
      { name: 'a.txt', type: 'file' },
      { name: 'b.txt', type: 'file' },
      { name: 'é.txt', type: 'file' },
      { name: 'Z.txt', type: 'file' },
    ]);
    expect(await listFolder('dav', ['50%25'])).toEqual([{ name: 'in-50.txt', type: 'file' }]);
    expect(await listFolder('dav', [encodeURIComponent('?#x')], 'files')).toEqual([{ name: 'in-q.txt', type: 'file' }]);
    expect(await listFolder('dav', ['a%20b'], 'files')).toEqual([]);
    await expect(listFolder('dav', ['no-such-folder'])).rejects.toThrow(/directory not found/);
  });

  it('creates folders', async () => {
    await makeFolder('dav', ['a%20b'], encodeURIComponent('new 100%'));
    expect(fs.statSync(at('dav/a b/new 100%')).isDirectory()).toBe(true);
    await makeFolder('loc', [], 'made%3Fhere');
    expect(fs.statSync(at('data/made?here')).isDirectory()).toBe(true);
  });
});

// rclone retries its save for seconds, gives up, and exits 0.
describe('a configuration file rclone cannot write', { timeout: 90_000 }, () => {
  const notSaved = /^Failed to save config after \d+ tries: .*: (?:read-only file system|permission denied)/;
  let stopStandin = () => {};
  let undo = () => {};

  beforeAll(async () => {
    const standin = await startHidriveStandin();
    stopStandin = standin.stop;
    fs.mkdirSync(at('dotfiles'));
    fs.writeFileSync(at('dotfiles/rclone.conf'), standin.section);
    undo = makeReadOnly(at('dotfiles'));
    process.env.RCLONE_CONFIG = at('dotfiles/rclone.conf');
  });

  afterAll(() => {
    process.env.RCLONE_CONFIG = at('rclone.conf');
    undo();
    stopStandin();
  });

  it('a creation and a deletion fail with rclone’s words, and the file stays as it was', async () => {
    const before = fs.readFileSync(at('dotfiles/rclone.conf'), 'utf8');
    const created = await create('new one', 'local', {});
    expect(created.ok).toBe(false);
    expect(created.message).toMatch(notSaved);
    expect(created.message).toMatch(/\. Nothing was added\.$/);
    await expect(deleteRemote('hd')).rejects.toThrow(/^deleteRemote failed: .* ERROR : Failed to save config after/);
    expect((await listRemotes()).map((remote) => remote.name)).toEqual(['hd']);
    expect(fs.readFileSync(at('dotfiles/rclone.conf'), 'utf8')).toBe(before);
  });

  it('a listing that renewed the token gives its entries, and the token it could not keep as a warning', async () => {
    const { entries, warnings } = await readFolder('hd', []);
    expect(entries).toEqual([{ name: 'a.txt', type: 'file' }]);
    expect(warnings).toHaveLength(1);
    expect(warnings[0]).toMatch(
      /^rclone could not save its configuration, so a renewed sign-in token .*: Failed to save/,
    );
  });

  it('a copy that renewed the token completes, and its task tells of the token it could not keep', async () => {
    const run = await startTransfer({ mode: 'copy', src: { remoteName: 'hd', path: [] }, dst: local(at('from hd')) });
    await run.completion;
    const task = record(run.taskId);
    expect(task).toMatchObject({ status: 'completed', progress: 100 });
    expect(task.failedFiles).toHaveLength(1);
    expect(task.failedFiles[0]).toMatch(/^rclone could not save its configuration, .*: Failed to save config after/);
    expect(fs.readFileSync(at('from hd/a.txt'), 'utf8')).toBe('hello');
  });
});

describe('transfers with the real rclone', { timeout: 60_000 }, () => {
  it('a copy completes at 100 % and leaves its run in the log', async () => {
    const run = await startTransfer({
      mode: 'copy',
      src: local(at('src')),
      dst: { remoteName: 'dav', path: ['copied', 'here'] },
    });
    await run.completion;
    expect(record(run.taskId)).toMatchObject({
      status: 'completed',
      progress: 100,
      failedFiles: [],
      dst: 'dav:/copied/here',
    });
    expect(fs.readFileSync(at('dav/copied/here/sub/x.txt'), 'utf8')).toBe('x');
    expect(fs.statSync(at('dav/copied/here/big.bin')).size).toBe(2 * 1024 * 1024);
    await whenRunLogIdle();
    const log = memoryFs.file('logs/moravel.log')!;
    const events = [...log.matchAll(new RegExp(`\\[task:${run.taskId}\\] \\[(\\w+)\\]`, 'g'))].map((m) => m[1]);
    expect(events).toEqual(['start', 'spawn', 'close']);
    expect(log).toContain(`[start] copy ${at('src')} dav:copied/here --progress --stats=1s`);
    expect(log).toContain('[close] code=0 signal=null');
  });

  it('a copy with failing files names them on the task', async () => {
    // A file where the folder "sub" has to go.
    fs.mkdirSync(at('data/blocked'));
    fs.writeFileSync(at('data/blocked/sub'), 'in the way');
    const run = await startTransfer({
      mode: 'copy',
      src: local(at('src')),
      dst: { remoteName: 'loc', path: ['blocked'] },
    });
    await expect(run.completion).rejects.toThrow('Transfer exited with code 1.');
    const task = record(run.taskId);
    expect(task.status).toBe('completed');
    expect(task.failedFiles).toContain('sub/x.txt');
    expect(task.failedFiles.some((entry) => entry.startsWith('Errors:'))).toBe(false);
    expect(fs.readFileSync(at('data/blocked/one.txt'), 'utf8')).toBe('one');
    await whenRunLogIdle();
    expect(memoryFs.file('logs/moravel.log')).toMatch(
      new RegExp(`\\[ERROR\\] \\[task:${run.taskId}\\] \\[stderr\\] .*ERROR : sub/x\\.txt: Failed to copy`),
    );
  });

  it('a source folder that begins with "-" is copied as a folder', async () => {
    fs.mkdirSync(at('data/-v'));
    fs.writeFileSync(at('data/-v/f.txt'), 'f');
    const cwd = process.cwd();
    process.chdir(at('data'));
    try {
      const run = await startTransfer({
        mode: 'copy',
        src: local('-v'),
        dst: { remoteName: 'loc', path: ['dash copy'] },
      });
      await run.completion;
    } finally {
      process.chdir(cwd);
    }
    expect(fs.readFileSync(at('data/dash copy/f.txt'), 'utf8')).toBe('f');
  });

  it('a canceled copy ends canceled with no child left, naming the file it was writing', async () => {
    process.env.RCLONE_BWLIMIT = '64k';
    let taskId: string;
    try {
      const run = await startTransfer({
        mode: 'copy',
        src: local(at('src')),
        dst: { remoteName: 'loc', path: ['slow'] },
      });
      taskId = run.taskId;
      await waitFor(() => (record(taskId).transferred ?? '').includes('/'), 'the first statistics');
      await cancelTransfer(taskId);
      useTaskStore.getState().cancelTask(taskId);
      await expect(run.completion).rejects.toThrow('Transfer exited with code 1.');
    } finally {
      delete process.env.RCLONE_BWLIMIT;
    }
    expect(record(taskId).status).toBe('canceled');
    expect(record(taskId).failedFiles).toEqual([partlyWrittenEntry('big.bin')]);
    // Cut short under its own name, and left where it is.
    expect(fs.statSync(at('data/slow/big.bin')).size).toBeLessThan(fs.statSync(at('src/big.bin')).size);
    expect(transferChildren.size).toBe(0);
    expect(processes.running()).toEqual([]);
  });
});

const nfc = 'caf\u00e9.txt';
const nfd = 'cafe\u0301.txt';

/** Every file below a folder, relative to it, with its contents. */
function readTree(folder: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const entry of fs.readdirSync(folder, { recursive: true, withFileTypes: true })) {
    if (entry.isFile())
      out[path.relative(folder, path.join(entry.parentPath, entry.name))] = fs.readFileSync(
        path.join(entry.parentPath, entry.name),
        'utf8',
      );
  }
  return out;
}

function writeTree(folder: string, files: Record<string, string>) {
  for (const [name, contents] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(folder, name)), { recursive: true });
    fs.writeFileSync(path.join(folder, name), contents);
  }
}

async function transfer(mode: 'copy' | 'move' | 'sync', src: TransferEndpoint, dst: TransferEndpoint) {
  const run = await startTransfer({ mode, src, dst });
  const outcome = await run.completion.then(
    () => 'ok',
    (error: Error) => error.message,
  );
  return { outcome, task: record(run.taskId) };
}

describe('awkward names with the real rclone', { timeout: 60_000 }, () => {
  it('a folder whose name holds a backslash is that folder, not its nested look-alike', async () => {
    writeTree(at('data/bs'), { 'C/x\\y/old.txt': 'old', 'C/x/y/keep.txt': 'keep' });
    writeTree(at('bs-src'), { 'new.txt': 'new' });
    const backslashFolder = { remoteName: 'loc', path: ['C', 'x\\y'] };
    // The endpoint as the folder picker yields it: segments of plain names.
    expect(
      await transfer('sync', local(at('bs-src')), { remoteName: 'loc', path: ['bs', ...backslashFolder.path] }),
    ).toMatchObject({
      outcome: 'ok',
      task: { failedFiles: [], dst: 'loc:/bs/C/x\\y' },
    });
    expect(readTree(at('data/bs'))).toEqual({ 'C/x\\y/new.txt': 'new', 'C/x/y/keep.txt': 'keep' });
    expect(
      await transfer('copy', { remoteName: 'loc', path: ['bs', ...backslashFolder.path] }, local(at('bs-out'))),
    ).toMatchObject({ outcome: 'ok' });
    expect(readTree(at('bs-out'))).toEqual({ 'new.txt': 'new' });
    // Listing and folder creation take the name as it is too.
    await makeFolder('loc', ['bs', 'C'], encodeURIComponent('a\\b'));
    expect(await listFolder('loc', ['bs', 'C'], 'dirs')).toEqual([
      { name: 'a\\b', type: 'dir' },
      { name: 'x', type: 'dir' },
      { name: 'x\\y', type: 'dir' },
    ]);
    expect(fs.existsSync(at('data/bs/C/a'))).toBe(false);
  });

  // Without care rclone takes the two forms for one name: one file never
  // arrives, and a move to WebDAV deleted both from the source.
  it.each([
    { mode: 'copy', remote: 'loc', folder: 'data' },
    { mode: 'sync', remote: 'loc', folder: 'data' },
    { mode: 'move', remote: 'loc', folder: 'data' },
    { mode: 'copy', remote: 'dav', folder: 'dav' },
    { mode: 'sync', remote: 'dav', folder: 'dav' },
    { mode: 'move', remote: 'dav', folder: 'dav' },
  ] as const)('twin names in NFC and NFD both arrive: $mode to $remote', async ({ mode, remote, folder }) => {
    const name = `twins-${mode}`;
    writeTree(at(`${name}-${remote}`), { [nfc]: 'composed', [nfd]: 'decomposed', 'in/plain.txt': 'plain' });
    const twins = { [nfc]: 'composed', [nfd]: 'decomposed', 'in/plain.txt': 'plain' };
    expect(await transfer(mode, local(at(`${name}-${remote}`)), { remoteName: remote, path: [name] })).toMatchObject({
      outcome: 'ok',
      task: { progress: 100, failedFiles: [] },
    });
    expect(readTree(at(folder, name))).toEqual(twins);
    // A move may take the whole source folder along.
    const left = fs.existsSync(at(`${name}-${remote}`)) ? readTree(at(`${name}-${remote}`)) : {};
    expect(left).toEqual(mode === 'move' ? {} : twins);
    // And back again, the remote as the source.
    expect(
      await transfer('copy', { remoteName: remote, path: [name] }, local(at(`${name}-${remote}-back`))),
    ).toMatchObject({
      outcome: 'ok',
      task: { failedFiles: [] },
    });
    expect(readTree(at(`${name}-${remote}-back`))).toEqual(twins);
  });

  it('failed entries name objects whole; retry summaries and file systems are none', async () => {
    writeTree(at('awk-src'), { 'report: final.txt': 'r', 'ERROR : tricky.txt': 't', 'ok.txt': 'ok' });
    fs.symlinkSync('ok.txt', at('awk-src/link'));
    // Folders with content where the files have to go.
    writeTree(at('data/awk'), { 'report: final.txt/inner/keep.txt': 'keep', 'ERROR : tricky.txt/keep.txt': 'keep' });
    const { outcome, task } = await transfer('copy', local(at('awk-src')), { remoteName: 'loc', path: ['awk'] });
    expect(outcome).toBe('Transfer exited with code 1.');
    // rclone leaves the link out: a failed entry too.
    expect([...task.failedFiles].sort()).toEqual(['ERROR : tricky.txt', 'link', 'report: final.txt']);
    expect(fs.readFileSync(at('data/awk/ok.txt'), 'utf8')).toBe('ok');

    // Nothing names a file: rclone's final error is the entry.
    const missing = await transfer('sync', local(at('no such folder')), { remoteName: 'loc', path: ['awk'] });
    expect(missing).toMatchObject({
      outcome: 'Transfer exited with code 3.',
      task: { failedFiles: ['Failed to sync: directory not found'] },
    });
    expect(readTree(at('data/awk'))).toMatchObject({ 'ok.txt': 'ok', 'report: final.txt/inner/keep.txt': 'keep' });
  });

  it('an object that rclone ignores as a duplicate is a failed entry, though rclone ends cleanly', async () => {
    // Names that differ in case only are duplicates once case is ignored.
    writeTree(at('dup-src'), { 'A.txt': 'upper', 'a.txt': 'lower' });
    process.env.RCLONE_IGNORE_CASE_SYNC = 'true';
    try {
      expect(await transfer('copy', local(at('dup-src')), { remoteName: 'loc', path: ['dup'] })).toMatchObject({
        outcome: 'ok',
        task: { failedFiles: ['a.txt'] },
      });
    } finally {
      delete process.env.RCLONE_IGNORE_CASE_SYNC;
    }
    expect(readTree(at('data/dup'))).toEqual({ 'A.txt': 'upper' });
  });
});

function fuseAvailable(): boolean {
  try {
    fs.closeSync(fs.openSync('/dev/fuse', 'r+'));
    return true;
  } catch {
    return false;
  }
}

describe.skipIf(!fuseAvailable())('mounts with the real rclone', { timeout: 60_000 }, () => {
  it('serves a remote folder until unmounted, and leaves no mount behind', async () => {
    fs.mkdirSync(at('data/to mount/inside'), { recursive: true });
    fs.writeFileSync(at('data/to mount/seen.txt'), 'seen');
    fs.mkdirSync(at('mnt'));
    let closed: { code: number | null } | undefined;
    await runMount({
      mountId: 'mount-1',
      remoteName: 'loc',
      remotePath: ['to mount'],
      mountPoint: at('mnt'),
      options: { readOnly: true },
      hooks: { onClose: (exit) => (closed = exit) },
    });
    await waitFor(() => mounted(at('mnt')) || closed !== undefined, 'the mount');
    expect(closed).toBeUndefined();
    expect(fs.readdirSync(at('mnt')).sort()).toEqual(['inside', 'seen.txt']);
    expect(fs.readFileSync(at('mnt/seen.txt'), 'utf8')).toBe('seen');

    await unmount('mount-1');
    await waitFor(() => closed !== undefined, 'the mount to end');
    expect(closed!.code).toBe(1);
    expect(mounted(at('mnt'))).toBe(false);
    expect(mountChildren.size).toBe(0);
    expect(processes.running()).toEqual([]);
    await whenRunLogIdle();
    const log = memoryFs.file('logs/moravel.log')!;
    expect(log).toContain(`[task:mount-1] [start_mount] mount loc:to mount ${at('mnt')} --vfs-cache-mode writes`);
    expect(log).toContain('[task:mount-1] [close_mount] code=1 signal=null');
  });
});
