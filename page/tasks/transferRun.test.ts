import { readFileSync } from 'node:fs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installToolHost, type ScriptedChild, type ScriptedProcesses } from '../testing/scriptedProcess';
import { transferChildren, type TransferEndpoint } from '../tools/rcloneTransfer';
import { whenRunLogIdle } from '../tools/runLog';
import type { TaskRecord } from './taskRecord';
import { useTaskStore } from './taskStore';
import { closeEndWaitMs, wasEndedByClose } from './taskRun';
import { partlyWrittenEntry, startTransfer } from './transferRun';
import { receiver } from '../host/receiver';
import type { MemoryFileSystem } from '../testing/memoryFs';

const fixture = (name: string) => readFileSync(new URL(`./fixtures/${name}`, import.meta.url), 'utf8');
const chunks = (text: string) => text.match(/[^\n]*\n|[^\n]+$/g) ?? [];

let proc: ScriptedProcesses;
let files: MemoryFileSystem;
beforeEach(async () => {
  await whenRunLogIdle();
  ({ processes: proc, files } = installToolHost());
  await useTaskStore.getState().init();
  useTaskStore.getState().clear();
});
afterEach(() => void vi.useRealTimers());

const record = (id: string): TaskRecord => useTaskStore.getState().tasks.find((task) => task.id === id)!;
const local = (path: string): TransferEndpoint => ({ remoteName: '', path: [path] });
const request = {
  mode: 'copy' as const,
  src: local('/home/u/src'),
  dst: { remoteName: 'gd', path: ['backup', 'a b'] },
};

const tokenNotSaved =
  'rclone could not save its configuration, so a renewed sign-in token or setting may be lost: ' +
  'Failed to save config after 10 tries: failed to create temp file for new config: ' +
  'open ~/dotfiles/rclone.conf1301529877: read-only file system';
const attemptFailed = '{"level":"error","msg":"Attempt 1/1 failed with 1 errors and: boom","source":"cmd/cmd.go:1"}\n';

/** Replays captured output as the host delivers it, then the exit. */
function replay(child: ScriptedChild, name: string, code: number | null) {
  for (const line of chunks(fixture(`${name}.stdout.txt`))) child.stdout(line);
  let stderr = '';
  try {
    stderr = fixture(`${name}.stderr.txt`);
  } catch {
    // This run wrote nothing on standard error.
  }
  for (const line of chunks(stderr)) child.stderr(line);
  child.close(code);
}

describe('startTransfer', () => {
  it('creates the record, follows the progress and completes at 100 %', async () => {
    const run = await startTransfer(request);
    const started = record(run.taskId);
    expect(started).toMatchObject({
      group: 'transfer',
      type: 'copy',
      status: 'transferring',
      src: '/home/u/src',
      dst: 'gd:/backup/a b',
      progress: 0,
      failedFiles: [],
    });
    expect(started.createdAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(proc.lastChild!.call.args.slice(0, 3)).toEqual(['copy', '/home/u/src', 'gd:backup/a b']);

    for (const line of chunks(fixture('copy-ok.stdout.txt')).slice(0, 1)) proc.lastChild!.stdout(line);
    expect(record(run.taskId)).toMatchObject({
      progress: 36,
      transferred: '1.027 MiB / 2.861 MiB',
      speed: '0 B/s',
      eta: '-',
    });

    replay(proc.lastChild!, 'copy-ok', 0);
    await expect(run.completion).resolves.toBeUndefined();
    expect(record(run.taskId)).toMatchObject({
      status: 'completed',
      progress: 100,
      transferred: '3 / 3',
      eta: '0s',
      failedFiles: [],
    });
    expect(record(run.taskId).completedAt).toBeDefined();
  });

  it('names each failed object whole, and nothing for retry summaries, error counts or the final line', async () => {
    const run = await startTransfer(request);
    replay(proc.lastChild!, 'copy-failed', 1);
    await expect(run.completion).rejects.toThrow('Transfer exited with code 1.');
    expect(record(run.taskId)).toMatchObject({ status: 'completed', progress: 100, failedFiles: ['sub/x.txt'] });
  });

  it('names whole the objects that fail or are left out, and lets twins in Unicode form arrive', async () => {
    const run = await startTransfer(request);
    expect(proc.lastChild!.call.args).toEqual(expect.arrayContaining(['--no-unicode-normalization', '--use-json-log']));
    replay(proc.lastChild!, 'copy-awkward', 1);
    await expect(run.completion).rejects.toThrow('Transfer exited with code 1.');
    expect(record(run.taskId).failedFiles).toEqual(['pipe', 'link', 'report: final.txt']);
  });

  it('a duplicate that rclone ignores is a failed entry, also when rclone exits cleanly', async () => {
    const run = await startTransfer(request);
    proc.lastChild!.stderr(
      '{"level":"warning","msg":"Duplicate object found in source - ignoring","object":"café.txt","objectType":"*webdav.Object","source":"march/march.go:329","time":"2024-01-01T10:00:00Z"}\n',
    );
    proc.lastChild!.close(0);
    await run.completion;
    expect(record(run.taskId)).toMatchObject({ status: 'completed', progress: 100, failedFiles: ['café.txt'] });
  });

  it('a run stopped by a fatal error names the files it could not copy', async () => {
    const run = await startTransfer(request);
    replay(proc.lastChild!, 'copy-max-transfer', 8);
    await expect(run.completion).rejects.toThrow('Transfer exited with code 8.');
    expect(record(run.taskId).failedFiles).toEqual(['big.bin', 'sub/x.txt']);
  });

  it('a missing source names no file: its record shows the final error of rclone, with no progress', async () => {
    const run = await startTransfer(request);
    replay(proc.lastChild!, 'copy-missing-source', 3);
    await expect(run.completion).rejects.toThrow('Transfer exited with code 3.');
    const task = record(run.taskId);
    expect(task).toMatchObject({ status: 'completed', progress: 0, transferred: '0 B / 0 B', eta: '-' });
    expect(task.failedFiles).toEqual(['Failed to copy: directory not found']);
  });

  it('a token that rclone renewed and could not save is on the task, also when the copy went through', async () => {
    const run = await startTransfer(request);
    replay(proc.lastChild!, 'copy-token-not-saved', 0);
    await run.completion;
    expect(record(run.taskId)).toMatchObject({ status: 'completed', progress: 100, failedFiles: [tokenNotSaved] });
  });

  it.each([
    {
      name: "rclone's last word when no line named a failure",
      stderr: chunks(fixture('copy-usage.stderr.txt')),
      code: 1,
      failed: ['Command copy needs 2 arguments minimum: you provided 1 non flag arguments: ["src"]'],
    },
    {
      name: 'its date stamp is dropped',
      stderr: ['2024/01/01 10:00:00.123456 Usage mistake\n'],
      code: 2,
      failed: ['Usage mistake'],
    },
    { name: 'the exit code when rclone said nothing', stderr: [], code: 2, failed: ['exited with code 2'] },
    { name: 'no exit code', stderr: [], code: null, failed: ['exited with code unknown'] },
    {
      name: 'the last JSON error when no plain line came',
      stderr: [attemptFailed],
      code: 1,
      failed: ['Attempt 1/1 failed with 1 errors and: boom'],
    },
    {
      name: 'beside objects that were only left out',
      stderr: [
        '{"level":"warning","msg":"Duplicate object found in source - ignoring","object":"a.txt","objectType":"*local.Object"}\n',
        '2024/01/01 10:00:00.123456 Failed to sync: destination is full\n',
      ],
      code: 1,
      failed: ['a.txt', 'Failed to sync: destination is full'],
    },
    { name: 'a clean exit adds nothing', stderr: ['2024/01/01 10:00:00 NOTICE: odd\n'], code: 0, failed: [] },
    // That report names no object and is no final error: the exit still gets its own.
    {
      name: 'beside a token rclone could not save',
      stderr: [...chunks(fixture('copy-token-not-saved.stderr.txt')), attemptFailed],
      code: 1,
      failed: [tokenNotSaved, 'Attempt 1/1 failed with 1 errors and: boom'],
    },
    {
      name: 'when a token rclone could not save was all it said',
      stderr: chunks(fixture('copy-token-not-saved.stderr.txt')),
      code: 1,
      failed: [tokenNotSaved, 'exited with code 1'],
    },
  ])('a non-zero exit never looks clean: $name', async ({ stderr, code, failed }) => {
    const run = await startTransfer(request);
    for (const line of stderr) proc.lastChild!.stderr(line);
    proc.lastChild!.close(code);
    await run.completion.catch(() => {});
    expect(record(run.taskId)).toMatchObject({ status: 'completed', failedFiles: failed });
    if (code !== 0) await expect(run.completion).rejects.toThrow(`Transfer exited with code ${code ?? 'unknown'}.`);
  });

  it('a statistics line on standard error is progress only; a repeated failure is one entry', async () => {
    const run = await startTransfer(request);
    const failure = '{"level":"error","msg":"Failed to copy: x","object":"a.txt","objectType":"*local.Object"}\n';
    proc.lastChild!.stderr('Transferred:   1 KiB / 2 KiB, 50%, 1 KiB/s, ETA 1s\r');
    proc.lastChild!.stderr(failure);
    proc.lastChild!.stdout(`\n${failure}`);
    proc.lastChild!.stdout(' *                 error.txt: 10% /3, 0/s, -\n');
    expect(record(run.taskId)).toMatchObject({ progress: 50, eta: '1s', failedFiles: ['a.txt'] });
    proc.lastChild!.close(0);
    await run.completion;
  });

  // Here the close even arrives before the record is marked canceled.
  it('a canceled task stays canceled and gets no exit entry', async () => {
    const run = await startTransfer(request);
    const { cancelTransfer } = await import('../tools/rcloneTransfer');
    await cancelTransfer(run.taskId);
    useTaskStore.getState().cancelTask(run.taskId);
    await expect(run.completion).rejects.toThrow('Transfer exited with code 1.');
    expect(record(run.taskId)).toMatchObject({ status: 'canceled', failedFiles: [] });
    expect(transferChildren.has(run.taskId)).toBe(false);
  });

  const stoppedFiles = ['  lead.bin', 'a: 5% b.bin', `sub dir/${'n'.repeat(69)}…`];

  it('a canceled copy names the files rclone was writing, a long name by the part rclone showed', async () => {
    const run = await startTransfer(request);
    for (const line of chunks(fixture('copy-stopped.stdout.txt'))) proc.lastChild!.stdout(line);
    const { cancelTransfer } = await import('../tools/rcloneTransfer');
    await cancelTransfer(run.taskId);
    useTaskStore.getState().cancelTask(run.taskId);
    await expect(run.completion).rejects.toThrow('Transfer exited with code 1.');
    expect(record(run.taskId)).toMatchObject({
      status: 'canceled',
      failedFiles: stoppedFiles.map((name) => partlyWrittenEntry(name)),
    });
    expect(partlyWrittenEntry('a.bin')).toBe(
      'a.bin (may be incomplete: it was being written when the transfer stopped)',
    );
  });

  it("a copy the user stops names its file whatever the name, but not rclone's report of the stop", async () => {
    const run = await startTransfer(request);
    const child = proc.lastChild!;
    const failedLine = (object: string, msg: string) =>
      `${JSON.stringify({ level: 'error', msg, object, objectType: '*webdav.Object' })}\n`;
    child.stdout('Transferring:\n * docs/interrupt.c: 10% /4Mi, 1Mi/s, 3s\n');
    child.stderr(failedLine('notes/context canceled.txt', 'Failed to copy: permission denied'));
    proc.killCloses = false;
    const { cancelTransfer } = await import('../tools/rcloneTransfer');
    await cancelTransfer(run.taskId);
    useTaskStore.getState().cancelTask(run.taskId);
    // What rclone says of the stop itself; then a failure it had before.
    child.stderr(failedLine('docs/interrupt.c', 'Failed to copy: Put "http://h/docs/interrupt.c": context canceled'));
    child.stderr(failedLine('interrupted.txt', 'Failed to copy: 403 Forbidden'));
    child.close(1);
    await expect(run.completion).rejects.toThrow('Transfer exited with code 1.');
    expect(record(run.taskId)).toMatchObject({
      status: 'canceled',
      failedFiles: ['notes/context canceled.txt', 'interrupted.txt', partlyWrittenEntry('docs/interrupt.c')],
    });
  });

  it.each([
    { name: 'a clean exit', code: 0, failed: [] },
    {
      name: 'a failure',
      code: 1,
      failed: [...stoppedFiles.map((name) => partlyWrittenEntry(name)), 'exited with code 1'],
    },
  ])('files in flight at $name', async ({ code, failed }) => {
    const run = await startTransfer(request);
    for (const line of chunks(fixture('copy-stopped.stdout.txt'))) proc.lastChild!.stdout(line);
    proc.lastChild!.close(code);
    await run.completion.catch(() => {});
    expect(record(run.taskId).failedFiles).toEqual(failed);
  });

  it('a file that rclone removed after writing part of it is not named', async () => {
    const run = await startTransfer(request);
    proc.lastChild!.stdout('Transferring:\n * big.bin: 10% /4Mi, 1Mi/s, 3s\n * keep.bin: 10% /4Mi, 1Mi/s, 3s\n');
    proc.lastChild!.stderr(
      '{"level":"warning","msg":"Removing partially written file on error: boom","object":"big.bin","objectType":"*local.Object"}\n',
    );
    proc.lastChild!.close(8);
    await run.completion.catch(() => {});
    expect(record(run.taskId).failedFiles).toEqual([partlyWrittenEntry('keep.bin'), 'exited with code 8']);
  });

  const savedRecord = (id: string) =>
    (JSON.parse(files.file('tasks/tasks.json')!) as { tasks: TaskRecord[] }).tasks.find((task) => task.id === id)!;

  it("the window's close ends each copy as Cancel does before the last save: canceled, naming what rclone was writing", async () => {
    const run = await startTransfer(request);
    for (const line of chunks(fixture('copy-stopped.stdout.txt'))) proc.lastChild!.stdout(line);
    await receiver.beforeClose();
    expect(proc.lastChild!.killed).toBe(true);
    expect(transferChildren.has(run.taskId)).toBe(false);
    expect(wasEndedByClose(run.taskId)).toBe(true);
    // The kill's exit is no failure of its own.
    expect(savedRecord(run.taskId)).toMatchObject({
      status: 'canceled',
      failedFiles: stoppedFiles.map((name) => partlyWrittenEntry(name)),
    });
  });

  it("a copy whose end does not come within the close's wait is saved canceled, naming what it was writing", async () => {
    vi.useFakeTimers();
    proc.killCloses = false;
    const run = await startTransfer(request);
    for (const line of chunks(fixture('copy-stopped.stdout.txt'))) proc.lastChild!.stdout(line);
    const closing = receiver.beforeClose();
    await vi.advanceTimersByTimeAsync(closeEndWaitMs);
    await closing;
    expect(proc.lastChild!.killed).toBe(true);
    expect(savedRecord(run.taskId)).toMatchObject({
      status: 'canceled',
      failedFiles: stoppedFiles.map((name) => partlyWrittenEntry(name)),
    });
    proc.lastChild!.close(1);
  });

  it.each([
    {
      name: 'a refused start',
      setup: () => proc.refuseNextSpawn(new Error('cannot start')),
      dst: request.dst,
      error: 'cannot start',
      spawned: 1,
    },
    {
      name: 'a remote name rclone would read as a flag',
      setup: () => {},
      dst: { remoteName: '--config', path: [] },
      error: /Invalid remote name/,
      spawned: 0,
    },
  ])('$name leaves the record canceled and fails both ways', async ({ setup, dst, error, spawned }) => {
    setup();
    const before = useTaskStore.getState().tasks.length;
    await expect(startTransfer({ ...request, src: local(''), dst })).rejects.toThrow(error);
    const task = useTaskStore.getState().tasks[0];
    expect(useTaskStore.getState().tasks).toHaveLength(before + 1);
    expect(task).toMatchObject({ status: 'canceled', progress: 0, src: 'Local' });
    expect(task.failedFiles).toEqual([expect.stringMatching(error)]);
    expect(proc.calls).toHaveLength(spawned);
    await whenRunLogIdle();
  });
});
