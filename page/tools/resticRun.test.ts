import { readFileSync } from 'node:fs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RunHooks, ToolExit } from '../host/process';
import { loggedEvents, loggedLines } from '../testing/runLogEntries';
import { forgetSnapshot, listSnapshots, readRepositorySize, verifyRepositoryPassword } from './resticRepo';
import { installToolHost, type ScriptedProcesses } from '../testing/scriptedProcess';
import {
  backupArguments,
  cancelResticTask,
  parseResticProgress,
  resticChildren,
  resticRcloneArgs,
  restoreArguments,
  runBackup,
  runRestore,
  stallCheckIntervalMs,
  toFiniteNumber,
  toPercent,
  type ResticDiagnostic,
} from './resticRun';

/** Lines captured from the bundled restic 0.18. */
const fixtureLines = (name: string) =>
  readFileSync(new URL(`./fixtures/${name}`, import.meta.url), 'utf8')
    .split('\n')
    .filter(Boolean);
const [backupStart, backupMiddle, backupFull, backupSummary] = fixtureLines('restic-backup-output.txt');
const [restoreStart, restoreMiddle, restoreSummary] = fixtureLines('restic-restore-output.txt');

const local = { repo: '/backups/repo', password: 'correct horse' };
const remote = { repo: 'rclone:drive:backups/repo', password: 'correct horse' };

let taskNumber = 0;
const nextTask = () => `t${++taskNumber}`;

let scripted: ScriptedProcesses;
beforeEach(() => void ({ processes: scripted } = installToolHost()));
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('numbers and percentages', () => {
  it.each([
    { value: 42, number: 42 },
    { value: -0.5, number: -0.5 },
    { value: ' 42 ', number: 42 },
    { value: '0.25', number: 0.25 },
    { value: '1e3', number: 1000 },
    { value: '', number: undefined },
    { value: '   ', number: undefined },
    { value: 'abc', number: undefined },
    { value: '12abc', number: undefined },
    { value: true, number: undefined },
    { value: null, number: undefined },
    { value: undefined, number: undefined },
    { value: Number.NaN, number: undefined },
    { value: Number.POSITIVE_INFINITY, number: undefined },
    { value: [1], number: undefined },
  ])('toFiniteNumber($value) is $number', ({ value, number }) => {
    expect(toFiniteNumber(value)).toBe(number);
  });

  it.each([
    { value: undefined, percent: undefined },
    { value: 0.5, percent: 50 },
    { value: 1, percent: 100 },
    { value: 1.5, percent: 1.5 },
    { value: 42, percent: 42 },
    { value: 250, percent: 100 },
    { value: -0.2, percent: 0 },
    { value: 0, percent: 0 },
  ])('toPercent($value) is $percent', ({ value, percent }) => {
    expect(toPercent(value)).toBe(percent);
  });
});

describe('parseResticProgress', () => {
  it.each([
    {
      name: 'a backup status line at its start',
      line: backupStart,
      result: {
        messageType: 'status',
        progress: 0.2896455,
        diagnostic: {
          message_type: 'status',
          percent_done: 0.002896455,
          progress: 0.2896455,
          bytes_done: 1158582,
          total_bytes: 400000000,
        },
      },
    },
    {
      name: 'a backup status line with elapsed seconds',
      line: backupMiddle,
      result: {
        messageType: 'status',
        progress: 75.698829,
        diagnostic: {
          message_type: 'status',
          percent_done: 0.75698829,
          progress: 75.698829,
          bytes_done: 302795316,
          total_bytes: 400000000,
          seconds_elapsed: 1,
        },
      },
    },
    {
      name: 'a backup summary',
      line: backupSummary,
      result: {
        messageType: 'summary',
        progress: undefined,
        diagnostic: { message_type: 'summary', bytes_done: 400000000, files_done: 1 },
      },
    },
    {
      name: 'a restore status line',
      line: restoreMiddle,
      result: {
        messageType: 'status',
        progress: 4.96016325,
        diagnostic: {
          message_type: 'status',
          percent_done: 0.0496016325,
          progress: 4.96016325,
          bytes_done: 19840653,
          total_bytes: 400000000,
        },
      },
    },
    {
      name: 'a restore summary',
      line: restoreSummary,
      result: {
        messageType: 'summary',
        progress: undefined,
        diagnostic: { message_type: 'summary', bytes_done: 400000000, total_bytes: 400000000, files_done: 2 },
      },
    },
    {
      name: 'numeric texts',
      line: '{"message_type":"status","percent_done":"0.25","bytes_done":" 10 ","files_done":"x"}',
      result: {
        messageType: 'status',
        progress: 25,
        diagnostic: { message_type: 'status', percent_done: 0.25, progress: 25, bytes_done: 10 },
      },
    },
  ])('$name', ({ line, result }) => {
    const parsed = parseResticProgress(line)!;
    expect(parsed.messageType).toBe(result.messageType);
    if (result.progress === undefined) expect(parsed.progress).toBeUndefined();
    else expect(parsed.progress).toBeCloseTo(result.progress, 9);
    expect(Object.keys(parsed.diagnostic)).toEqual(Object.keys(result.diagnostic));
    for (const [key, value] of Object.entries(result.diagnostic)) {
      const actual = parsed.diagnostic[key as keyof ResticDiagnostic];
      if (typeof value === 'number') expect(actual).toBeCloseTo(value, 9);
      else expect(actual).toBe(value);
    }
  });

  it.each([
    { name: 'an exit line', line: '{"message_type":"exit_error","code":1,"message":"Fatal: x"}' },
    { name: 'a verbose line', line: '{"message_type":"verbose_status","action":"new","item":"/a"}' },
    { name: 'no message type', line: '{"percent_done":0.5}' },
    { name: 'a JSON array', line: '[{"message_type":"status"}]' },
    { name: 'broken JSON', line: '{"message_type":"status",' },
    { name: 'plain text', line: 'scanning...' },
  ])('gives nothing for $name', ({ line }) => {
    expect(parseResticProgress(line)).toBeUndefined();
  });
});

describe('command lines', () => {
  it.each([
    {
      name: 'a local repository',
      args: backupArguments(local, ['a', 'b']),
      expected: ['-r', '/backups/repo', 'backup', '--json', '--', 'a', 'b'],
    },
    {
      name: 'a repository on a remote, with exclusions',
      args: backupArguments(remote, ['/home/me/-n', '--password-command=sh'], ['*.log', '-x']),
      expected: [
        '-r',
        'rclone:drive:backups/repo',
        '-o',
        `rclone.args=${resticRcloneArgs}`,
        'backup',
        '--json',
        '--exclude',
        '*.log',
        '--exclude',
        '-x',
        '--',
        '/home/me/-n',
        '--password-command=sh',
      ],
    },
    {
      name: 'a restore from a repository on a remote',
      args: restoreArguments(remote, 'latest', '/home/me/restored'),
      expected: [
        '-r',
        'rclone:drive:backups/repo',
        'restore',
        '--target',
        '/home/me/restored',
        '--json',
        '--',
        'latest',
      ],
    },
  ])('$name', ({ args, expected }) => {
    expect(args).toEqual(expected);
  });

  it('the rclone arguments are one argument with spaces inside', () => {
    expect(resticRcloneArgs).toBe('serve restic --stdio --b2-hard-delete --stats=30s --stats-log-level=NOTICE');
  });
});

describe('backup and restore runs', () => {
  it('a backup runs in its working directory with the password in its environment alone, and logs its run', async () => {
    const taskId = nextTask();
    const seen: string[] = [];
    let exit: ToolExit | undefined;
    const child = await runBackup({
      taskId,
      config: remote,
      sources: ['a', 'b'],
      cwd: '/home/me',
      hooks: {
        onStdout: (text) => seen.push(`out ${text}`),
        onStderr: (text) => seen.push(`err ${text}`),
        onClose: (e) => (exit = e),
      },
    });
    const [spawned] = scripted.children;
    expect(child.pid).toBe(spawned.pid);
    expect(spawned.call.program).toBe('binaries/restic');
    expect(spawned.call.options.cwd).toBe('/home/me');
    expect(spawned.call.options.env?.RESTIC_PASSWORD).toBe('correct horse');
    expect(resticChildren.get(taskId)?.pid).toBe(spawned.pid);

    spawned.stdout(`${backupStart}\n`);
    spawned.stdout('{"message_type":"summary", "snapshot_id":"abc"}\n');
    spawned.stdout('{"message_type":  "summary"}\n');
    spawned.stderr('rclone: 2026/12/17 NOTICE: stats\n');
    spawned.stderr('Fatal: key correct horse is wrong\r\n');
    spawned.close(0);
    expect(exit).toEqual({ code: 0, signal: null });
    expect(seen).toHaveLength(5);
    expect(resticChildren.has(taskId)).toBe(false);

    const args = spawned.call.args.join(' ');
    expect(await loggedEvents(taskId)).toEqual([
      `start_backup INFO: ${args}`,
      `rclone_backend_diagnostics INFO: rclone.args=${resticRcloneArgs}`,
      `spawn_backup INFO: pid=${spawned.pid}`,
      // One entry per chunk with the marker, with one space or none after the colon.
      'summary_received INFO: restic emitted summary (snapshot saved)',
      'stderr ERROR: Fatal: key *** is wrong',
      'close_backup INFO: code=0 signal=null',
    ]);
    expect((await loggedLines()).every((line) => line.tool === 'RESTIC')).toBe(true);
  });

  it('a restore has no working directory, no rclone options and no summary entry', async () => {
    const taskId = nextTask();
    await runRestore({ taskId, config: remote, snapshotId: 'abc', targetPath: '/tmp/out', hooks: {} });
    const [spawned] = scripted.children;
    expect(spawned.call.options.cwd).toBeUndefined();
    expect(spawned.call.args).not.toContain('-o');
    spawned.stdout(`${restoreSummary}\n`);
    spawned.stderr('ignoring a note\n');
    spawned.close(null, 9);
    expect(await loggedEvents(taskId)).toEqual([
      `start_restore INFO: -r rclone:drive:backups/repo restore --target /tmp/out --json -- abc`,
      `spawn_restore INFO: pid=${spawned.pid}`,
      'close_restore ERROR: code=null signal=9',
    ]);
  });

  it('a backup without sources starts and logs nothing', async () => {
    const taskId = nextTask();
    await expect(runBackup({ taskId, config: local, sources: [], hooks: {} })).rejects.toThrow(
      /^backup source is required$/,
    );
    expect(scripted.children).toEqual([]);
    expect(await loggedEvents(taskId)).toEqual([]);
  });

  it('a refused start logs "start" and "spawn_error" only and keeps no child', async () => {
    const taskId = nextTask();
    const refusal = new Error('cannot start binaries/restic: no such file');
    scripted.refuseNextSpawn(refusal);
    await expect(runBackup({ taskId, config: local, sources: ['a'], hooks: {} })).rejects.toThrow(refusal);
    expect(resticChildren.has(taskId)).toBe(false);
    expect(await loggedEvents(taskId)).toEqual([
      'start_backup INFO: -r /backups/repo backup --json -- a',
      'spawn_error ERROR: cannot start binaries/restic: no such file',
    ]);
  });

  it('keeps no entry for a child that closed before its start was answered', async () => {
    const taskId = nextTask();
    scripted.beforeSpawnAnswer = (child) => child.close(0);
    await runRestore({ taskId, config: local, snapshotId: 'abc', targetPath: '/tmp/out', hooks: {} });
    expect(resticChildren.has(taskId)).toBe(false);
  });

  it('cancelling kills the task’s child; the entry goes with its close', async () => {
    const taskId = nextTask();
    const closed = new Promise<ToolExit>((resolve) => {
      void runBackup({ taskId, config: local, sources: ['a'], hooks: { onClose: resolve } });
    });
    await vi.waitFor(() => expect(resticChildren.has(taskId)).toBe(true));
    const pid = resticChildren.get(taskId)!.pid;

    await cancelResticTask('no-such-task');
    expect(scripted.kills).toEqual([]);

    await cancelResticTask(taskId);
    expect(scripted.kills).toEqual([pid]);
    expect(await closed).toEqual({ code: 1, signal: null });
    expect(resticChildren.has(taskId)).toBe(false);
    expect((await loggedEvents(taskId)).at(-1)).toBe('close_backup ERROR: code=1 signal=null');
  });
});

describe('the stall watchdog', () => {
  const minutes = (n: number) => n * 60_000;
  const stalls = async (taskId: string) =>
    (await loggedLines(taskId)).filter((line) => line.event === 'stall_suspected').map((line) => line.message);

  async function startRun(operation: 'backup' | 'restore') {
    const taskId = nextTask();
    if (operation === 'backup') await runBackup({ taskId, config: local, sources: ['a'], hooks: {} });
    else await runRestore({ taskId, config: local, snapshotId: 'abc', targetPath: '/tmp/out', hooks: {} });
    return { taskId, child: scripted.children.at(-1)! };
  }

  it('logs a run that stays silent after its summary every five minutes, and never ends it', async () => {
    vi.useFakeTimers({ now: 0 });
    const { taskId, child } = await startRun('backup');
    child.stdout(`${backupFull}\n${backupSummary}\n`);
    expect(stallCheckIntervalMs).toBe(minutes(5));
    await vi.advanceTimersByTimeAsync(minutes(5) - 1);
    expect(await stalls(taskId)).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(minutes(5));
    const last = '{"message_type":"summary","bytes_done":400000000,"files_done":1}';
    expect(await stalls(taskId)).toEqual([
      `operation=backup idleMs=300000 finalizingMs=300000 lastDiagnostic=${last}`,
      `operation=backup idleMs=600000 finalizingMs=600000 lastDiagnostic=${last}`,
    ]);
    expect(scripted.kills).toEqual([]);
    expect(resticChildren.has(taskId)).toBe(true);

    child.close(0);
    await vi.advanceTimersByTimeAsync(minutes(30));
    expect(await stalls(taskId)).toHaveLength(2);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('stays quiet at a tick that finds less than five minutes of silence', async () => {
    vi.useFakeTimers({ now: 0 });
    const { taskId, child } = await startRun('restore');
    child.stdout(`${restoreSummary}\n`);
    await vi.advanceTimersByTimeAsync(minutes(3));
    child.stderr('still writing\n');
    await vi.advanceTimersByTimeAsync(minutes(2));
    expect(await stalls(taskId)).toEqual([]);
    // The next tick, five minutes on, finds seven minutes of silence.
    await vi.advanceTimersByTimeAsync(minutes(5));
    expect(await stalls(taskId)).toEqual([
      'operation=restore idleMs=420000 finalizingMs=600000 lastDiagnostic={"message_type":"summary","bytes_done":400000000,"total_bytes":400000000,"files_done":2}',
    ]);
    child.close(0);
  });

  it('starts its timer at a 100 % status line, once, and not before', async () => {
    vi.useFakeTimers({ now: 0 });
    const { taskId, child } = await startRun('backup');
    child.stdout(`${backupStart}\n${backupMiddle}\n`);
    expect(vi.getTimerCount()).toBe(0);
    child.stdout(`${backupFull}\n`);
    child.stdout(`${backupSummary}\n`);
    expect(vi.getTimerCount()).toBe(1);
    await vi.advanceTimersByTimeAsync(minutes(5));
    expect(await stalls(taskId)).toHaveLength(1);
    child.close(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('has no timer in a run that never finishes', async () => {
    vi.useFakeTimers({ now: 0 });
    const { taskId, child } = await startRun('restore');
    child.stdout(`${restoreStart}\n`);
    await vi.advanceTimersByTimeAsync(minutes(60));
    expect(await stalls(taskId)).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
    child.close(1);
  });
});

describe('stale locks after restic was killed hard', () => {
  const unlockCalls = () => scripted.executes.filter((call) => call.args.includes('unlock'));

  async function backupKilledHard(config: { repo: string; password: string }) {
    const closed = new Promise<void>((resolve) => {
      void runBackup({ taskId: nextTask(), config, sources: ['a'], hooks: { onClose: () => resolve() } });
    });
    await vi.waitFor(() => expect(scripted.lastChild).toBeDefined());
    scripted.lastChild!.close(1, null, true);
    await closed;
  }

  it('the next operation on the repository first removes stale locks, once', async () => {
    const config = { repo: '/backups/hard-killed', password: 'correct horse' };
    await backupKilledHard(config);
    await listSnapshots(config);
    expect(scripted.executes.map((call) => call.args)).toEqual([
      ['-r', config.repo, 'unlock'],
      ['-r', config.repo, 'snapshots', '--json'],
    ]);
    expect(scripted.executes[0].options).toEqual(scripted.executes[1].options);
    await listSnapshots(config);
    expect(unlockCalls()).toHaveLength(1);
    const events = (await loggedLines()).map((line) => `${line.tool} ${line.event} ${line.level}: ${line.message}`);
    expect(events).toEqual(
      expect.arrayContaining([
        expect.stringMatching(/^RESTIC forced_end ERROR: /),
        'RESTIC unlock INFO: stale locks removed',
      ]),
    );
  });

  it('a kill that restic survived cleanly, and other repositories, need no unlock', async () => {
    const config = { repo: '/backups/clean-kill', password: 'pw' };
    const taskId = nextTask();
    await runBackup({ taskId, config, sources: ['a'], hooks: {} });
    await cancelResticTask(taskId);
    await vi.waitFor(() => expect(resticChildren.has(taskId)).toBe(false));
    await backupKilledHard({ repo: '/backups/other', password: 'pw' });
    await listSnapshots(config);
    expect(unlockCalls()).toEqual([]);
  });

  it('a failed unlock is tried again before the next operation, which runs either way', async () => {
    const config = { repo: '/backups/unreachable', password: 'pw' };
    await backupKilledHard(config);
    scripted.queueExecute({ code: 1, stderr: 'Fatal: unable to open repository' }, { code: 0, stdout: '[]' });
    await listSnapshots(config);
    await listSnapshots(config);
    expect(scripted.executes.map((call) => call.args[2])).toEqual(['unlock', 'snapshots', 'unlock', 'snapshots']);
  });

  it('operations side by side share one unlock; a run to completion killed hard counts too', async () => {
    const config = { repo: '/backups/shared', password: 'pw' };
    scripted.queueExecute({ code: 1, forced: true });
    await expect(listSnapshots(config)).rejects.toThrow();
    await Promise.all([listSnapshots(config), runBackup({ taskId: nextTask(), config, sources: ['a'], hooks: {} })]);
    expect(unlockCalls()).toHaveLength(1);
    expect(scripted.calls.at(-1)!.args).toContain('backup');
  });
});

describe('a repository that restic finds locked', () => {
  // restic 0.18's own words, under --json and without it.
  const lockedJson = `${JSON.stringify({
    message_type: 'exit_error',
    code: 11,
    message:
      'unable to create lock in backend: repository is already locked exclusively by PID 4242 on host by me (UID 1000, GID 1000)\nlock was created at 2026-01-01 10:00:00 (3s ago)\nstorage ID 0b1c2d3e\nthe `unlock` command can be used to remove stale locks',
  })}\n`;
  const lockedPlain =
    'repo already locked, waiting up to 0s for the lock\nunable to create lock in backend: repository is already locked by PID 4242 on host by me (UID 1000, GID 1000)\nlock was created at 2026-01-01 10:00:00 (3s ago)\nstorage ID 0b1c2d3e\nthe `unlock` command can be used to remove stale locks\n';
  const locked = { code: 11, stderr: lockedPlain };
  const commands = () => scripted.calls.map((call) => call.args.slice(2).join(' '));

  it('removes the stale locks with a plain unlock, once, and runs the command once more', async () => {
    scripted.queueExecute(locked, { code: 0 }, { code: 0, stdout: '[{"id":"abc"}]' });
    await expect(listSnapshots(local)).resolves.toEqual([{ id: 'abc' }]);
    expect(scripted.executes.map((call) => call.args)).toEqual([
      ['-r', local.repo, 'snapshots', '--json'],
      ['-r', local.repo, 'unlock'],
      ['-r', local.repo, 'snapshots', '--json'],
    ]);
    // The unlock runs in the repository's environment, password and all.
    expect(scripted.executes[1].options).toEqual(scripted.executes[0].options);
  });

  it("a live restic's lock stays: the command fails with restic's message after one unlock", async () => {
    scripted.queueExecute(locked, { code: 0 }, locked);
    await expect(forgetSnapshot({ config: local, snapshotId: 'abc' })).rejects.toThrow(
      /^repo already locked, waiting up to 0s for the lock\nunable to create lock in backend: repository is already locked by PID 4242/,
    );
    expect(commands()).toEqual(['forget -- abc', 'unlock', 'forget -- abc']);
  });

  it('a failure that is no lock gets no unlock; after a failed unlock the command is still tried once more, and no more', async () => {
    scripted.queueExecute({ code: 12, stderr: 'Fatal: wrong password or no key found' });
    await expect(verifyRepositoryPassword(local)).rejects.toThrow('Fatal: wrong password or no key found');
    expect(commands()).toEqual(['snapshots --json']);
    scripted.queueExecute(locked, { code: 1, stderr: 'Fatal: unable to open repository' }, locked);
    await expect(readRepositorySize(local)).rejects.toThrow(/repository is already locked/);
    expect(commands()).toEqual([
      'snapshots --json',
      'stats --mode raw-data --json',
      'unlock',
      'stats --mode raw-data --json',
    ]);
  });

  it.each([
    {
      operation: 'backup',
      run: (hooks: RunHooks) => runBackup({ taskId: nextTask(), config: local, sources: ['a'], hooks }),
    },
    {
      operation: 'restore',
      run: (hooks: RunHooks) =>
        runRestore({ taskId: nextTask(), config: local, snapshotId: 'abc', targetPath: '/out', hooks }),
    },
  ])(
    'a $operation that finds a stale lock starts again after the unlock, and its hooks see only the run that went on',
    async ({ run }) => {
      const seen: string[] = [];
      const closed = new Promise<ToolExit>((resolve) => {
        void run({
          onStderr: (text) => void seen.push(text),
          onStdout: (text) => void seen.push(text),
          onClose: resolve,
        });
      });
      await vi.waitFor(() => expect(scripted.children).toHaveLength(1));
      const first = scripted.lastChild!;
      first.stderr(lockedJson);
      first.close(11);
      await vi.waitFor(() => expect(scripted.children).toHaveLength(2));
      const again = scripted.lastChild!;
      expect(again.call).toEqual(first.call);
      expect(resticChildren.get(`t${taskNumber}`)?.pid).toBe(again.pid);
      again.stdout(`${backupStart}\n`);
      again.close(0);
      expect(await closed).toMatchObject({ code: 0 });
      expect(seen).toEqual([`${backupStart}\n`]);
      expect(commands().filter((command) => command === 'unlock')).toHaveLength(1);
    },
  );

  it("a backup that meets a live restic's lock again ends with restic's message, after one unlock", async () => {
    const taskId = nextTask();
    const seen: string[] = [];
    const closed = new Promise<ToolExit>((resolve) => {
      void runBackup({
        taskId,
        config: local,
        sources: ['a'],
        hooks: { onStderr: (text) => void seen.push(text), onClose: resolve },
      });
    });
    await vi.waitFor(() => expect(scripted.children).toHaveLength(1));
    scripted.lastChild!.stderr(lockedJson);
    scripted.lastChild!.close(11);
    await vi.waitFor(() => expect(scripted.children).toHaveLength(2));
    scripted.lastChild!.stderr(lockedJson);
    scripted.lastChild!.close(11);
    expect(await closed).toMatchObject({ code: 11 });
    expect(seen).toEqual([lockedJson]);
    expect(commands().filter((command) => command === 'unlock')).toHaveLength(1);
    expect(resticChildren.has(taskId)).toBe(false);
  });

  it('a cancel while the stale locks are removed ends the run as it stands', async () => {
    const taskId = nextTask();
    let unlocked!: () => void;
    scripted.answer = (call) =>
      call.args.includes('unlock') ? new Promise((resolve) => (unlocked = () => resolve({ code: 0 }))) : {};
    const closed = new Promise<ToolExit>((resolve) => {
      void runBackup({ taskId, config: local, sources: ['a'], hooks: { onClose: resolve } });
    });
    await vi.waitFor(() => expect(scripted.children).toHaveLength(1));
    scripted.lastChild!.stderr(lockedJson);
    scripted.lastChild!.close(11);
    await vi.waitFor(() => expect(commands()).toContain('unlock'));
    await cancelResticTask(taskId);
    unlocked();
    expect(await closed).toMatchObject({ code: 11 });
    expect(scripted.children).toHaveLength(1);
    expect(resticChildren.has(taskId)).toBe(false);
  });
});
