// Locks left in a repository, with the real bundled restic: one of a restic
// that was killed (as when the application was killed with it) goes by
// itself at the next operation, one of a restic that still runs stays.
import { spawn, type ChildProcess } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { startBackup } from '../tasks/backupRun';
import { startRestore } from '../tasks/restoreRun';
import { useTaskStore } from '../tasks/taskStore';
import { installFakeHost } from '../testing/fakeHost';
import { MemoryFileSystem } from '../testing/memoryFs';
import { NodeProcesses, toolDir } from '../testing/nodeProcess';
import { forgetSnapshot, initRepository, listSnapshots, loadBinaryDir, type ResticRepoConfig } from './resticRepo';

// Real tool runs: generous limits, since a loaded machine runs them slowly.
vi.setConfig({ hookTimeout: 60_000, testTimeout: 120_000 });

installFakeHost(new NodeProcesses().commands, new MemoryFileSystem().commands, { get_binary_dir: () => toolDir });

const password = 'lock step';
const restic = path.join(toolDir, 'restic');
let work: string;
let config: ResticRepoConfig;
const others: ChildProcess[] = [];

// A lock is written under a temporary name first: only a lock by its final name counts.
const locks = () => fs.readdirSync(path.join(config.repo, 'locks')).filter((name) => /^[0-9a-f]{64}$/.test(name));

/** restic started outside the application, on the same repository. */
function resticOutside(args: string[], stdin: 'pipe' | 'ignore' = 'ignore'): ChildProcess {
  const child = spawn(restic, ['-r', config.repo, ...args], {
    env: { ...process.env, RESTIC_PASSWORD: password },
    stdio: [stdin, 'ignore', 'ignore'],
  });
  others.push(child);
  return child;
}

async function until(what: string, check: () => boolean, timeoutMs = 60_000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

/** Starts restic outside, waits for its lock and kills it hard, so that its lock stays behind. */
async function killedHoldingItsLock(args: string[]): Promise<string[]> {
  const before = locks();
  const child = resticOutside(args);
  const exited = new Promise((resolve) => child.once('exit', resolve));
  await until(`the lock of restic ${args[0]}`, () => locks().length > before.length || child.exitCode !== null);
  child.kill('SIGKILL');
  await exited;
  const left = locks().filter((name) => !before.includes(name));
  expect(left, `restic ${args[0]} ended before it could be killed holding its lock`).toHaveLength(1);
  return left;
}

const snapshotIds = async () => ((await listSnapshots(config)) as Array<{ id: string }>).map((s) => s.id);

beforeAll(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-restic-locks-'));
  process.env.XDG_CACHE_HOME = path.join(work, 'cache');
  await loadBinaryDir();
  config = { repo: path.join(work, 'repo'), password };
  fs.mkdirSync(path.join(work, 'src'));
  fs.writeFileSync(path.join(work, 'src', 'a.txt'), 'alpha\n');
  fs.writeFileSync(path.join(work, 'big.bin'), randomBytes(256 * 1024 * 1024));
  await initRepository(config);
  for (let i = 0; i < 2; i++) {
    const run = await startBackup({ repoName: 'r', config, sources: ['src'], cwd: work, excludes: [] });
    await run.completion;
  }
});

afterAll(() => {
  for (const child of others) child.kill('SIGKILL');
  fs.rmSync(work, { recursive: true, force: true });
});

describe('a lock that restic left behind', () => {
  it('of a backup killed mid-run: deleting a snapshot removes it and goes on', async () => {
    const left = await killedHoldingItsLock(['backup', '--', path.join(work, 'big.bin')]);
    const [first, second] = await snapshotIds();
    await forgetSnapshot({ config, snapshotId: first });
    expect(await snapshotIds()).toEqual([second]);
    expect(locks().filter((name) => left.includes(name))).toEqual([]);
  });

  it('of a prune killed mid-run, which locks the repository for itself: a backup and a restore go on', async () => {
    await killedHoldingItsLock(['prune', '--max-unused', '0']);
    const run = await startBackup({ repoName: 'r', config, sources: ['src'], cwd: work, excludes: [] });
    await expect(run.completion).resolves.toBeUndefined();
    const record = useTaskStore.getState().tasks.find((task) => task.id === run.taskId)!;
    expect(record).toMatchObject({ status: 'completed', progress: 100, failedFiles: [] });

    await killedHoldingItsLock(['prune', '--max-unused', '0']);
    const target = path.join(work, 'restored');
    const restore = await startRestore({ repoName: 'r', config, snapshotId: 'latest', targetPath: target });
    await expect(restore.completion).resolves.toBeUndefined();
    expect(fs.readFileSync(path.join(target, 'src', 'a.txt'), 'utf8')).toBe('alpha\n');
    expect(useTaskStore.getState().tasks.find((task) => task.id === restore.taskId)!.failedFiles).toEqual([]);
  });
});

describe('the lock of a restic that still runs', () => {
  it("stays: deleting a snapshot fails with restic's message", async () => {
    const before = locks();
    // A backup from standard input holds its lock for as long as its input stays open.
    const holder = resticOutside(['backup', '--stdin', '--stdin-filename', 'held.txt'], 'pipe');
    await until('the live lock', () => locks().length > before.length);
    const held = locks().filter((name) => !before.includes(name));
    const [first] = await snapshotIds();
    await expect(forgetSnapshot({ config, snapshotId: first })).rejects.toThrow(
      /unable to create lock in backend: repository is already locked by PID \d+ .*\n[^]*the `unlock` command can be used to remove stale locks/,
    );
    expect(locks()).toEqual(expect.arrayContaining(held));
    expect(holder.exitCode).toBeNull();
    expect(await snapshotIds()).toContain(first);
    holder.stdin!.end('held\n');
    await new Promise((resolve) => holder.once('exit', resolve));
  });
});
