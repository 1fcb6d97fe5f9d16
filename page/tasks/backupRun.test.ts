import { readFileSync } from 'node:fs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { loggedEvents } from '../testing/runLogEntries';
import { cancelResticTask } from '../tools/resticRun';
import { installToolHost, type ScriptedProcesses } from '../testing/scriptedProcess';
import { dropEmptyFields, formatBytes, formatDuration, formatSpeed } from './display';
import {
  logResticProgress,
  newProgressLogState,
  parseBackendProgress,
  resticFailedItem,
  resticProgressPatch,
  startBackup,
  type BackupRequest,
} from './backupRun';
import { restoreRunHooks, startRestore } from './restoreRun';
import { receiver } from '../host/receiver';
import { useTaskStore } from './taskStore';

/** Output captured from the bundled restic 0.18 (and the rclone 1.60 it started). */
const fixture = (name: string) => readFileSync(new URL(`../tools/fixtures/${name}`, import.meta.url), 'utf8');
const [, backupMiddle, backupFull, backupSummary] = fixture('restic-backup-output.txt').split('\n');
const backendText = fixture('restic-stderr-rclone-backend.txt');
const backendLines = backendText.split('\n').map((line) => `${line}\n`);
const backendDone = backendLines[1];
const backendHalf = backendLines[6];

const status = (fields: Record<string, unknown>) => JSON.stringify({ message_type: 'status', ...fields });
const MiB = 1024 * 1024;

let scripted: ScriptedProcesses;
beforeEach(() => void ({ processes: scripted } = installToolHost()));
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('display texts', () => {
  it.each([
    { bytes: 0, text: '0 B' },
    { bytes: -5, text: '0 B' },
    { bytes: Number.NaN, text: '0 B' },
    { bytes: 512, text: '512 B' },
    { bytes: 1023.6, text: '1024 B' },
    { bytes: 1536, text: '1.5 KB' },
    { bytes: 10240, text: '10 KB' },
    { bytes: 9.96 * 1024, text: '10.0 KB' },
    { bytes: 302795316, text: '289 MB' },
    { bytes: 1.25 * 1024 ** 3, text: '1.3 GB' },
    { bytes: 2048 * 1024 ** 4, text: '2048 TB' },
  ])('formatBytes($bytes) is "$text"', ({ bytes, text }) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it.each([
    { rate: 0, text: '' },
    { rate: -1, text: '' },
    { rate: Number.POSITIVE_INFINITY, text: '' },
    { rate: 1536, text: '1.5 KB/s' },
  ])('formatSpeed($rate) is "$text"', ({ rate, text }) => {
    expect(formatSpeed(rate)).toBe(text);
  });

  it.each([
    { seconds: -1, text: '' },
    { seconds: Number.NaN, text: '' },
    { seconds: 0, text: '0:00' },
    { seconds: 59.9, text: '0:59' },
    { seconds: 61, text: '1:01' },
    { seconds: 3599, text: '59:59' },
    { seconds: 3600, text: '1:00:00' },
    { seconds: 36000 + 62.5, text: '10:01:02' },
  ])('formatDuration($seconds) is "$text"', ({ seconds, text }) => {
    expect(formatDuration(seconds)).toBe(text);
  });

  it('dropEmptyFields keeps 0 and false', () => {
    expect(dropEmptyFields({ a: 0, b: '', c: undefined, d: false, e: 'x' })).toEqual({ a: 0, d: false, e: 'x' });
  });
});

describe('resticProgressPatch', () => {
  it.each([
    { name: 'percent 0.5', text: status({ percent_done: 0.5 }), patch: { progress: 50 } },
    { name: 'percent 1', text: status({ percent_done: 1 }), patch: { progress: 100 } },
    { name: 'percent 42', text: status({ percent_done: 42 }), patch: { progress: 42 } },
    { name: 'percent 150', text: status({ percent_done: 150 }), patch: { progress: 100 } },
    { name: 'the text "0.25"', text: status({ percent_done: '0.25' }), patch: { progress: 25 } },
    {
      name: 'no percent, 512 MiB of 1 GiB done',
      text: status({ bytes_done: 512 * MiB, total_bytes: 1024 * MiB }),
      patch: { progress: 50, transferred: '512 MB' },
    },
    {
      name: 'bytes, files, elapsed seconds and a total',
      text: status({
        percent_done: 0.25,
        bytes_done: 100 * MiB,
        total_bytes: 400 * MiB,
        files_done: 2.5,
        seconds_elapsed: 10,
      }),
      patch: { progress: 25, transferred: '100 MB (3 files)', speed: '10 MB/s', eta: '0:30' },
    },
    {
      name: 'elapsed seconds 0',
      text: status({ bytes_done: 100, total_bytes: 400, seconds_elapsed: 0 }),
      patch: { progress: 25, transferred: '100 B' },
    },
    { name: 'a file count only', text: status({ files_done: 7 }), patch: { transferred: '7 files' } },
    {
      name: 'a backup status line of restic',
      text: backupMiddle,
      patch: { progress: 75.698829, transferred: '289 MB', speed: '289 MB/s', eta: '0:00' },
    },
    {
      name: 'the status line at 100 % (no time left)',
      text: backupFull,
      patch: { progress: 100, transferred: '381 MB (1 files)', speed: '381 MB/s' },
    },
    { name: 'a backup summary of restic', text: backupSummary, patch: { transferred: '381 MB (1 files)' } },
    {
      name: 'two status lines: the second wins',
      text: `${status({ percent_done: 0.1, bytes_done: 5 })}\r\n${status({ percent_done: 0.2 })}\n`,
      patch: { progress: 20 },
    },
    {
      name: 'other lines around a status line',
      text: `scanning\n{"message_type":"verbose_status"}\n  ${status({ percent_done: 0.3 })}  \n[1,2]\n`,
      patch: { progress: 30 },
    },
    { name: 'no status line', text: 'Fatal: x\n{"message_type":"exit_error"}\n', patch: undefined },
  ])('$name', ({ text, patch }) => {
    const result = resticProgressPatch(text);
    if (patch?.progress !== undefined && !Number.isInteger(patch.progress)) {
      expect(result?.progress).toBeCloseTo(patch.progress, 9);
      expect({ ...result, progress: patch.progress }).toEqual(patch);
    } else {
      expect(result).toEqual(patch);
    }
  });
});

describe('parseBackendProgress', () => {
  it.each([
    {
      name: 'rclone’s statistics as restic relays them',
      text: backendText,
      patch: { progress: 100, transferred: '741 B / 741 B', speed: '0 B/s', eta: '-' },
    },
    {
      name: 'a line with a time left',
      text: backendHalf,
      patch: { progress: 61, transferred: '66.444 MiB / 109.213 MiB', speed: '739 B/s', eta: '16h50m51s' },
    },
    {
      name: 'a percent above 100',
      text: 'rclone: Transferred:   \t 2 GiB / 1 GiB, 150%, 1 MiB/s, ETA 0s\r\n',
      patch: { progress: 100, transferred: '2 GiB / 1 GiB', speed: '1 MiB/s', eta: '0s' },
    },
    { name: 'the file-count line', text: backendLines[2], patch: undefined },
    { name: 'another case', text: 'RCLONE: Transferred: 1 B / 2 B, 50%, 1 B/s, ETA 1s', patch: undefined },
    { name: 'a restic line', text: fixture('restic-stderr-wrong-password.txt'), patch: undefined },
  ])('$name', ({ text, patch }) => {
    expect(parseBackendProgress(text)).toEqual(patch);
  });
});

describe('the progress log', () => {
  const entries = async (taskId: string) =>
    (await loggedEvents(taskId)).map((line) =>
      line.replace(/^(\w+) INFO: operation=backup .*"progress":([\d.]+).*$/, '$1 $2'),
    );

  it('writes the first line, then every 30 s, every 5-point rise, every summary and the first 100', async () => {
    vi.useFakeTimers({ now: 1_000_000 });
    const state = newProgressLogState('log-1', 'backup');
    const at = async (ms: number, progress: number, type = 'status') => {
      vi.setSystemTime(1_000_000 + ms);
      logResticProgress(state, { message_type: type as 'status', progress }, type, progress);
    };
    await at(0, 10); // first
    await at(1000, 12); // +2: none
    await at(2000, 15); // +5 over the last written: one
    await at(3000, 19.9); // +4.9: none
    await at(33_000, 20); // 30 s on: one
    await at(34_000, 100); // first 100: one and the finalizing entry
    await at(35_000, 100); // none
    await at(36_000, 100, 'summary'); // every summary
    expect(await entries('log-1')).toEqual([
      'progress_json 10',
      'progress_json 15',
      'progress_json 20',
      'progress_json 100',
      'finalizing_start 100',
      'progress_json 100',
    ]);
    expect(state).toMatchObject({ finalizingLogged: true, lastLogAt: 1_036_000, lastLoggedProgress: 100 });
  });

  it('writes the message as the operation and the compact payload, and a summary starts finalizing', async () => {
    const state = newProgressLogState('log-2', 'backup');
    resticProgressPatch(`${backupSummary}\n`, state);
    resticProgressPatch(`${backupSummary}\n`, state);
    const message = 'operation=backup {"message_type":"summary","bytes_done":400000000,"files_done":1}';
    expect(await loggedEvents('log-2')).toEqual([
      `progress_json INFO: ${message}`,
      `finalizing_start INFO: ${message}`,
      `progress_json INFO: ${message}`,
    ]);
  });

  it('a payload without progress leaves the last logged progress absent', async () => {
    vi.useFakeTimers({ now: 5000 });
    const state = newProgressLogState('log-3', 'backup');
    resticProgressPatch(status({ percent_done: 0.4 }), state);
    vi.setSystemTime(6000);
    resticProgressPatch(status({ files_done: 3 }), state); // within 30 s: none
    vi.setSystemTime(40_000);
    resticProgressPatch(status({ files_done: 4 }), state); // 30 s on: one, with no progress
    vi.setSystemTime(41_000);
    resticProgressPatch(status({ percent_done: 0.9 }), state); // nothing to compare with: none
    expect(state.lastLoggedProgress).toBeUndefined();
    expect(await loggedEvents('log-3')).toHaveLength(2);
    resticProgressPatch(status({ percent_done: 0.5 }));
    expect(await loggedEvents('log-3')).toHaveLength(2);
  });
});

describe('startBackup', () => {
  const request = (extra: Partial<BackupRequest> = {}): BackupRequest => ({
    repoName: 'home',
    config: { repo: '/backups/repo', password: 'correct horse' },
    sources: ['docs', 'photos'],
    cwd: '/home/me',
    excludes: ['*.tmp'],
    ...extra,
  });
  const task = (id: string) => useTaskStore.getState().tasks.find((record) => record.id === id)!;

  it('tracks a backup from start to a clean end', async () => {
    const run = await startBackup(request());
    const child = scripted.children.at(-1)!;
    expect(child.call.args).toEqual([
      '-r',
      '/backups/repo',
      'backup',
      '--json',
      '--exclude',
      '*.tmp',
      '--',
      'docs',
      'photos',
    ]);
    expect(child.call.options.cwd).toBe('/home/me');
    expect(task(run.taskId)).toMatchObject({
      group: 'backup',
      type: 'backup',
      status: 'transferring',
      title: 'Backup: home',
      repository: '/backups/repo',
      progress: 0,
      failedFiles: [],
    });
    child.stdout(`${status({ percent_done: 0.5, bytes_done: 1536, seconds_elapsed: 1 })}\n`);
    expect(task(run.taskId)).toMatchObject({ progress: 50, transferred: '1.5 KB', speed: '1.5 KB/s' });
    child.stdout(`${backupSummary}\n`);
    child.close(0);
    await expect(run.completion).resolves.toBeUndefined();
    expect(task(run.taskId)).toMatchObject({ status: 'completed', progress: 100, failedFiles: [] });
    expect(task(run.taskId).completedAt).toBeTruthy();
  });

  it.each([
    { name: 'restic first at 100 %, then the back end', order: ['full', 'backend'] },
    { name: 'the back end first, then restic at 100 %', order: ['backend', 'full'] },
  ])('$name: from then on only the back end moves the record', async ({ order }) => {
    const run = await startBackup(request({ config: { repo: 'rclone:drive:repo', password: 'pw' } }));
    const child = scripted.children.at(-1)!;
    for (const step of order) {
      if (step === 'full') child.stdout(`${backupFull}\n`);
      else child.stderr(backendHalf);
    }
    child.stdout(`${status({ percent_done: 0.3, bytes_done: 1 })}\n`);
    expect(task(run.taskId)).toMatchObject({ progress: 61, transferred: '66.444 MiB / 109.213 MiB', eta: '16h50m51s' });
    child.stderr(backendDone);
    expect(task(run.taskId)).toMatchObject({ progress: 100, transferred: '741 B / 741 B', speed: '0 B/s', eta: '-' });
    child.close(0);
    await run.completion;
  });

  it('a standard-error text with a back-end line and an error line: one update, one log entry, one failed entry', async () => {
    const run = await startBackup(request({ config: { repo: 'rclone:drive:repo', password: 'pw' } }));
    const child = scripted.children.at(-1)!;
    const errorLine = '  rclone: ERROR : data/ab: Failed to copy: 503  ';
    child.stderr(`${backendHalf.trimEnd()}\r\n${errorLine}\n\n`);
    expect(task(run.taskId)).toMatchObject({ progress: 61, failedFiles: [errorLine] });
    child.close(0);
    await run.completion;
    expect((await loggedEvents(run.taskId)).filter((line) => line.startsWith('rclone_backend_progress'))).toEqual([
      'rclone_backend_progress INFO: {"progress":61,"transferred":"66.444 MiB / 109.213 MiB","speed":"739 B/s","eta":"16h50m51s"}',
    ]);
  });

  it('a run that ends non-zero keeps its progress and its error lines, and its completion fails', async () => {
    const run = await startBackup(request());
    const child = scripted.children.at(-1)!;
    child.stdout(`${status({ percent_done: 0.4 })}\n`);
    child.stderr(
      '{"message_type":"error","error":{"message":"open /home/me/docs/x: permission denied"},"during":"archival","item":"/home/me/docs/x"}\n',
    );
    child.stderr(fixture('restic-stderr-wrong-password.txt'));
    child.close(3);
    await expect(run.completion).rejects.toThrow(/^Backup exited with code 3\.$/);
    expect(task(run.taskId)).toMatchObject({ status: 'completed', progress: 40 });
    // Every error line is an entry: an item's error as "<item>: <message>",
    // restic's exit line by its message.
    expect(task(run.taskId).failedFiles).toEqual([
      '/home/me/docs/x: open /home/me/docs/x: permission denied',
      'Fatal: wrong password or no key found',
    ]);
  });

  it.each([
    {
      name: 'a JSON exit line',
      stderr: fixture('restic-stderr-missing-source.txt').split('\n')[1],
      code: 1,
      entry: 'Fatal: all source directories/files do not exist',
    },
    {
      name: 'a plain fatal line',
      stderr: 'Fatal: wrong password or no key found\n',
      code: 12,
      entry: 'Fatal: wrong password or no key found',
    },
    {
      name: 'a fatal line naming the password',
      stderr: 'Fatal: password "correct horse" refused\n',
      code: 12,
      entry: 'Fatal: password "***" refused',
    },
    {
      name: 'no exit code',
      stderr: fixture('restic-stderr-cancel.txt'),
      code: null,
      entry: 'Fatal: unable to save snapshot: context canceled',
    },
  ])('a non-zero end with only $name shows restic’s fatal message', async ({ stderr, code, entry }) => {
    const run = await startBackup(request());
    const child = scripted.children.at(-1)!;
    for (const line of stderr.split(/(?<=\n)/)) child.stderr(line);
    child.close(code);
    await expect(run.completion).rejects.toThrow(`Backup exited with code ${code ?? 'unknown'}.`);
    expect(task(run.taskId).failedFiles).toEqual([entry]);
  });

  it("a backup the user stops lists what failed, whatever the names, but not restic's report of the stop", async () => {
    const run = await startBackup(request());
    const child = scripted.children.at(-1)!;
    const itemError = (item: string, message: string) =>
      `${JSON.stringify({ message_type: 'error', error: { message }, during: 'archival', item })}\n`;
    child.stderr(itemError('/home/me/docs/interrupt.c', 'open /home/me/docs/interrupt.c: permission denied'));
    scripted.killCloses = false;
    await cancelResticTask(run.taskId);
    useTaskStore.getState().cancelTask(run.taskId);
    child.stderr(itemError('/home/me/docs/big.iso', 'read /home/me/docs/big.iso: context canceled'));
    child.stderr('rclone: 2026/12/17 06:34:41 ERROR : data/ab/abcd: Failed to copy: context canceled\n');
    for (const line of fixture('restic-stderr-cancel.txt').split(/(?<=\n)/)) child.stderr(line);
    child.stderr(itemError('/home/me/context canceled', 'lstat /home/me/context canceled: permission denied'));
    child.close(1);
    await expect(run.completion).rejects.toThrow('Backup exited with code 1.');
    expect(task(run.taskId)).toMatchObject({
      status: 'canceled',
      failedFiles: [
        '/home/me/docs/interrupt.c: open /home/me/docs/interrupt.c: permission denied',
        '/home/me/context canceled: lstat /home/me/context canceled: permission denied',
      ],
    });
  });

  it.each([
    // restic skips a missing source with a warning and still ends with code 0.
    {
      name: 'beside others: a clean exit',
      stderr: 'gone/folder does not exist, skipping\n',
      code: 0,
      entries: ['gone/folder does not exist, skipping'],
    },
    {
      name: 'alone: restic gives up',
      stderr: fixture('restic-stderr-missing-source.txt'),
      code: 1,
      entries: ['missing.txt does not exist, skipping', 'Fatal: all source directories/files do not exist'],
    },
  ])('a source that does not exist is a failed entry ($name)', async ({ stderr, code, entries }) => {
    const run = await startBackup(request());
    const child = scripted.children.at(-1)!;
    for (const line of stderr.split(/(?<=\n)/)) child.stderr(line);
    child.close(code);
    await run.completion.catch(() => {});
    expect(task(run.taskId).failedFiles).toEqual(entries);
  });

  it.each([
    {
      line: {
        message_type: 'error',
        error: { message: 'lstat /a/b: file name too long' },
        during: 'scan',
        item: '/a/b',
      },
      entry: '/a/b: lstat /a/b: file name too long',
    },
    // A message that begins with its item is not repeated after it.
    {
      line: {
        message_type: 'error',
        error: { message: '/a/b: open b: permission denied' },
        during: 'archival',
        item: '/a/b',
      },
      entry: '/a/b: open b: permission denied',
    },
    {
      line: {
        message_type: 'error',
        error: { message: 'remove /t/x: directory not empty' },
        during: 'restore',
        item: '/report: final.txt',
      },
      entry: '/report: final.txt: remove /t/x: directory not empty',
    },
    { line: { message_type: 'error', error: { message: 'read failed' }, during: 'scan' }, entry: 'read failed' },
    { line: { message_type: 'error', item: '/a' }, entry: '/a' },
    { line: { message_type: 'status', percent_done: 0.5 }, entry: undefined },
  ])('restic error line as $entry', ({ line, entry }) => {
    expect(resticFailedItem(JSON.stringify(line))).toBe(entry);
  });

  it('a backup without sources ends at once with that failure', async () => {
    await expect(startBackup(request({ sources: [] }))).rejects.toThrow(/^backup source is required$/);
    const [record] = useTaskStore.getState().tasks;
    expect(record).toMatchObject({ status: 'completed', progress: 0, failedFiles: ['backup source is required'] });
    expect(scripted.children).toEqual([]);
  });

  // Unlike a transfer: the user canceled nothing.
  it('a backup that cannot start ends completed with the start error as its failed entry', async () => {
    scripted.refuseNextSpawn(new Error('cannot start binaries/restic'));
    await expect(startBackup(request())).rejects.toThrow(/^cannot start binaries\/restic$/);
    const [record] = useTaskStore.getState().tasks;
    expect(record).toMatchObject({ status: 'completed', progress: 0, failedFiles: ['cannot start binaries/restic'] });
    expect(record.completedAt).toBeDefined();
    scripted.refuseNextSpawn(Object.assign(new Error(''), { message: '' }));
    await expect(startBackup(request())).rejects.toThrow();
    expect(useTaskStore.getState().tasks[0].failedFiles).toEqual(['backup failed']);
  });
});

describe('restore run hooks', () => {
  it('apply every status line, collect error lines and end the record; nothing goes to the progress log', async () => {
    const taskId = 'restore-1';
    const store = useTaskStore.getState();
    store.addTask({
      id: taskId,
      group: 'backup',
      type: 'restore',
      status: 'transferring',
      createdAt: '',
      progress: 0,
      failedFiles: [],
    });
    const hooks = restoreRunHooks(taskId, 'pw');
    hooks.onStdout!(`${status({ percent_done: 1 })}\n`);
    hooks.onStdout!(`${status({ percent_done: 0.5, bytes_restored: 10, files_restored: 1 })}\n`);
    const task = () => useTaskStore.getState().tasks.find((record) => record.id === taskId)!;
    expect(task()).toMatchObject({ progress: 50, transferred: '10 B (1 files)' });
    hooks.onStderr!(fixture('restic-stderr-wrong-password.txt'));
    hooks.onClose!({ code: 12, signal: null });
    expect(task()).toMatchObject({
      status: 'completed',
      progress: 50,
      failedFiles: ['Fatal: wrong password or no key found'],
    });
    expect(await loggedEvents(taskId)).toEqual([]);
  });
});

describe('startRestore', () => {
  const restore = {
    repoName: 'home',
    config: { repo: '/r', password: 'pw' },
    snapshotId: 'abc123',
    targetPath: '/out',
  };
  const task = (id: string) => useTaskStore.getState().tasks.find((record) => record.id === id)!;

  it('makes the record, follows restic and settles on its exit', async () => {
    const run = await startRestore(restore);
    expect(task(run.taskId)).toMatchObject({
      group: 'backup',
      type: 'restore',
      status: 'transferring',
      title: 'Restore: home',
      repository: '/r',
      restoreTarget: '/out',
    });
    expect(scripted.lastChild!.call.args).toEqual([
      '-r',
      '/r',
      'restore',
      '--target',
      '/out',
      '--json',
      '--',
      'abc123',
    ]);
    scripted.lastChild!.close(0);
    await expect(run.completion).resolves.toBeUndefined();
    expect(task(run.taskId)).toMatchObject({ status: 'completed', progress: 100, failedFiles: [] });
  });

  it('a restore that cannot start ends completed with the reason, password masked, as a backup does', async () => {
    scripted.refuseNextSpawn(new Error('cannot start with pw inside'));
    await expect(startRestore(restore)).rejects.toThrow('cannot start with pw inside');
    const [record] = useTaskStore.getState().tasks;
    expect(record).toMatchObject({
      type: 'restore',
      status: 'completed',
      progress: 0,
      failedFiles: ['cannot start with *** inside'],
    });
    scripted.refuseNextSpawn(Object.assign(new Error(''), { message: '' }));
    await expect(startRestore(restore)).rejects.toThrow();
    expect(useTaskStore.getState().tasks[0]).toMatchObject({ status: 'completed', failedFiles: ['restore failed'] });
  });
});

describe("the window's close", () => {
  it('ends every backup and restore as Cancel does, with the progress restic last reported', async () => {
    const config = { repo: '/r', password: 'pw' };
    const backup = await startBackup({ repoName: 'home', config, sources: ['docs'], excludes: [] });
    const backupChild = scripted.lastChild!;
    backupChild.stdout(`${status({ percent_done: 0.4 })}\n`);
    const restore = await startRestore({ repoName: 'home', config, snapshotId: 'abc123', targetPath: '/out' });
    const restoreChild = scripted.lastChild!;
    restoreChild.stdout(`${status({ percent_done: 0.25 })}\n`);
    await receiver.beforeClose();
    expect([backupChild.killed, restoreChild.killed]).toEqual([true, true]);
    const tasks = useTaskStore.getState().tasks;
    // The kill's exit is no failure of its own.
    expect(tasks.find((task) => task.id === backup.taskId)).toMatchObject({
      status: 'canceled',
      progress: 40,
      failedFiles: [],
    });
    expect(tasks.find((task) => task.id === restore.taskId)).toMatchObject({
      status: 'canceled',
      progress: 25,
      failedFiles: [],
    });
  });
});
