// The scheduler's decisions against a fake clock. The task starters stand
// in for rclone and restic (the real ones run in the end-to-end tests);
// storage and credentials are the in-memory stand-ins.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { usePageStorageEachTest } from '../testing/memoryStorage';
import type { Schedule, ScheduleLogEntry } from './scheduleStore';

vi.mock('../tasks/transferRun', () => ({ startTransfer: vi.fn() }));
vi.mock('../tasks/backupRun', () => ({ startBackup: vi.fn() }));
vi.mock('../tasks/taskRun', () => ({ wasEndedByClose: (taskId: string) => taskId.startsWith('closed-') }));

const page = usePageStorageEachTest();

/** A run whose end the test decides. */
function controlledRun(taskId: string) {
  let end!: { resolve: () => void; reject: (error: unknown) => void };
  const completion = new Promise<void>((resolve, reject) => (end = { resolve, reject }));
  completion.catch(() => {});
  return { run: { taskId, completion }, succeed: () => end.resolve(), fail: (error: unknown) => end.reject(error) };
}

async function load() {
  vi.resetModules();
  const scheduler = await import('./scheduler');
  const { useScheduleStore } = await import('./scheduleStore');
  const { useBackupRepositoryStore } = await import('../shared/repositoryStore');
  const { startTransfer } = await import('../tasks/transferRun');
  const { startBackup } = await import('../tasks/backupRun');
  await useScheduleStore.getState().init();
  await useBackupRepositoryStore.getState().init();
  return {
    ...scheduler,
    store: useScheduleStore,
    repos: useBackupRepositoryStore,
    startTransfer: vi.mocked(startTransfer),
    startBackup: vi.mocked(startBackup),
    schedule: (id: string) => useScheduleStore.getState().schedules.find((s) => s.id === id),
    logs: () => useScheduleStore.getState().logs,
  };
}

const at = (iso: string) => new Date(iso);

function transferSchedule(fields: Partial<Schedule> = {}): Schedule {
  return {
    id: 't1',
    name: 'Photos',
    status: 'enabled',
    target: 'transfer',
    rule: { type: 'weekly', daysOfWeek: [1], time: '10:05' },
    payload: { mode: 'copy', src: { remoteName: '', path: ['/home/u/a'] }, dst: { remoteName: 'gd', path: ['b'] } },
    createdAt: '2024-06-01T00:00:00.000Z',
    updatedAt: '2024-06-01T00:00:00.000Z',
    nextRunAt: '2024-06-10T10:05:00.000Z',
    runCount: 2,
    ...fields,
  } as Schedule;
}

function onceSchedule(fields: Partial<Schedule> = {}): Schedule {
  return transferSchedule({ id: 'o1', rule: { type: 'once', runAt: '2024-06-10 10:05' }, ...fields });
}

const backupPayload = {
  repoId: 'r1',
  repoName: 'Home',
  repo: '/srv/repo',
  sources: ['docs'],
  cwd: '/home/u',
  excludes: ['*.tmp'],
  preserveAbsolutePath: false,
};

function backupSchedule(payload: object = {}): Schedule {
  return { ...transferSchedule(), id: 'b1', target: 'backup', payload: { ...backupPayload, ...payload } } as Schedule;
}

/** Lets every pending promise chain run, without moving the fake clock. */
async function settle() {
  for (let i = 0; i < 50; i += 1) await Promise.resolve();
}

beforeEach(() => {
  process.env.TZ = 'UTC';
  vi.useFakeTimers({ now: at('2024-06-10T10:05:10.000Z') });
});

afterEach(() => {
  vi.useRealTimers();
});

const lastLog = (logs: ScheduleLogEntry[]) => logs[0];

describe('a tick', () => {
  it('runs at start and every 30 seconds, with one timer however often it is started', async () => {
    vi.setSystemTime(at('2024-06-10T10:04:40.000Z'));
    const s = await load();
    s.store.getState().addSchedule(transferSchedule());
    const { run } = controlledRun('task-1');
    s.startTransfer.mockResolvedValue(run);
    s.startScheduler();
    s.startScheduler();
    expect(vi.getTimerCount()).toBe(1);
    expect(s.startTransfer).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(s.startTransfer).toHaveBeenCalledTimes(1);
    expect(s.startTransfer).toHaveBeenCalledWith(transferSchedule().payload);
    // A run in progress is left alone by later ticks.
    await vi.advanceTimersByTimeAsync(90_000);
    expect(s.startTransfer).toHaveBeenCalledTimes(1);
    expect(s.logs()).toHaveLength(1);
  });

  it.each<[string, Partial<Schedule>, string, string | undefined]>([
    ['one-time opened 1 minute late runs', {}, '2024-06-10T10:06:00.000Z', undefined],
    ['one-time exactly 2 minutes late runs', {}, '2024-06-10T10:07:00.000Z', undefined],
    [
      'one-time 2 minutes and 1 ms late is missed',
      {},
      '2024-06-10T10:07:00.001Z',
      'Missed one-time schedule run window. Create a new schedule to run it again.',
    ],
    [
      'one-time exactly 2 minutes after creation',
      { createdAt: '2024-06-10T10:03:00.000Z' },
      '2024-06-10T10:05:00.000Z',
      'Invalid one-time schedule. It must be more than 2 minutes after creation.',
    ],
    [
      'one-time 2 minutes and 1 ms after creation',
      { createdAt: '2024-06-10T10:02:59.999Z' },
      '2024-06-10T10:05:00.000Z',
      undefined,
    ],
    [
      'one-time without a readable creation time',
      { createdAt: 'yesterday' },
      '2024-06-10T10:05:00.000Z',
      'Invalid one-time schedule. It must be more than 2 minutes after creation.',
    ],
    [
      'next run that is no instant',
      { nextRunAt: 'soon' },
      '2024-06-10T10:05:00.000Z',
      'Invalid schedule next run time.',
    ],
    [
      'next run of the wrong type',
      { nextRunAt: 5 as never },
      '2024-06-10T10:05:00.000Z',
      'Invalid schedule next run time.',
    ],
    ['no rule', { rule: undefined as never }, '2024-06-10T10:05:00.000Z', 'Invalid schedule next run time.'],
    [
      'late, with a rule that gives no next run',
      { rule: { type: 'weekly', daysOfWeek: 'Mon', time: '10:05' } as never },
      '2024-06-10T10:30:00.000Z',
      'Invalid schedule next run time.',
    ],
    [
      'payload that is no object',
      { payload: 'x' as never },
      '2024-06-10T10:05:00.000Z',
      'Invalid schedule next run time.',
    ],
    ['unknown target', { target: 'sync' as never }, '2024-06-10T10:05:00.000Z', 'Invalid schedule next run time.'],
  ])('%s', async (_name, fields, now, failure) => {
    vi.setSystemTime(at(now));
    const s = await load();
    s.store.getState().addSchedule(onceSchedule(fields));
    s.startTransfer.mockResolvedValue(controlledRun('task').run);
    s.schedulerTick(new Date());
    if (failure === undefined) {
      expect(s.startTransfer).toHaveBeenCalledTimes(1);
      expect(lastLog(s.logs())).toMatchObject({ status: 'running', scheduleId: 'o1', scheduleName: 'Photos' });
      return;
    }
    expect(s.startTransfer).not.toHaveBeenCalled();
    expect(lastLog(s.logs())).toMatchObject({
      status: 'failed',
      error: failure,
      startedAt: lastLog(s.logs()).finishedAt,
    });
    expect(s.schedule('o1')).toMatchObject({
      status: 'failed',
      lastError: failure,
      lastRunAt: new Date().toISOString(),
    });
    expect(s.schedule('o1')).not.toHaveProperty('nextRunAt');
    // A failed schedule is never picked again.
    s.schedulerTick(new Date(Date.now() + 3_600_000));
    expect(s.logs()).toHaveLength(1);
  });

  it('a recurring run missed for days is skipped once and moved to the next occurrence', async () => {
    vi.setSystemTime(at('2024-06-13T12:00:00.000Z'));
    const s = await load();
    s.store.getState().addSchedule(transferSchedule({ lastError: 'old', lastRunAt: '2024-06-03T10:06:00.000Z' }));
    s.schedulerTick(new Date());
    expect(s.startTransfer).not.toHaveBeenCalled();
    expect(s.logs()).toHaveLength(1);
    expect(lastLog(s.logs())).toMatchObject({
      status: 'skipped',
      message: 'Skipped stale scheduled run and recalculated the next run time.',
      startedAt: '2024-06-13T12:00:00.000Z',
      finishedAt: '2024-06-13T12:00:00.000Z',
    });
    expect(s.schedule('t1')).toMatchObject({
      status: 'enabled',
      nextRunAt: '2024-06-17T10:05:00.000Z',
      runCount: 2,
      lastRunAt: '2024-06-03T10:06:00.000Z',
    });
    expect(s.schedule('t1')).not.toHaveProperty('lastError');
  });

  it('passes over what is not enabled, has no next run or is in the future, and never throws on odd entries', async () => {
    const s = await load();
    const odd = [
      transferSchedule({ id: 'completed', status: 'completed' }),
      transferSchedule({ id: 'none', nextRunAt: undefined }),
      transferSchedule({ id: 'empty', nextRunAt: '' }),
      transferSchedule({ id: 'future', nextRunAt: '2024-06-10T10:05:10.001Z' }),
      { ...transferSchedule(), id: 42 } as unknown as Schedule,
      { status: 'enabled', nextRunAt: '2024-06-10T10:05:00.000Z' } as unknown as Schedule,
    ];
    for (const schedule of odd) s.store.getState().addSchedule(schedule);
    expect(() => s.schedulerTick(new Date())).not.toThrow();
    expect(s.logs()).toEqual([]);
    expect(s.startTransfer).not.toHaveBeenCalled();
  });

  it('two schedules due in one tick start two tasks', async () => {
    const s = await load();
    s.store.getState().addSchedule(transferSchedule({ id: 'a' }));
    s.store.getState().addSchedule(transferSchedule({ id: 'b' }));
    s.startTransfer.mockResolvedValueOnce(controlledRun('ta').run).mockResolvedValueOnce(controlledRun('tb').run);
    s.schedulerTick(new Date());
    await settle();
    // The newest schedule comes first in the tick; the newest log entry first in the log.
    expect(s.logs().map((l) => [l.scheduleId, l.taskId])).toEqual([
      ['a', 'tb'],
      ['b', 'ta'],
    ]);
  });
});

describe('a run', () => {
  it('a recurring success counts the run and takes the next occurrence after its end', async () => {
    const s = await load();
    s.store.getState().addSchedule(transferSchedule({ lastError: 'earlier' }));
    const run = controlledRun('task-9');
    s.startTransfer.mockResolvedValue(run.run);
    s.schedulerTick(new Date());
    await settle();
    expect(lastLog(s.logs())).toMatchObject({ taskId: 'task-9', message: 'Task started.', status: 'running' });
    // A long run: no entries, no status change meanwhile.
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(s.schedule('t1')).toMatchObject({ status: 'enabled', nextRunAt: '2024-06-10T10:05:00.000Z' });
    run.succeed();
    await settle();
    expect(lastLog(s.logs()).status).toBe('success');
    expect(s.logs()).toHaveLength(1);
    expect(lastLog(s.logs())).toMatchObject({ message: 'Task completed.', finishedAt: '2024-06-10T10:15:10.000Z' });
    expect(s.schedule('t1')).toMatchObject({
      status: 'enabled',
      runCount: 3,
      lastRunAt: '2024-06-10T10:15:10.000Z',
      nextRunAt: '2024-06-17T10:05:00.000Z',
    });
    expect(s.schedule('t1')).not.toHaveProperty('lastError');
  });

  it('a one-time success completes the schedule', async () => {
    const s = await load();
    s.store.getState().addSchedule(onceSchedule({ runCount: 0 }));
    const run = controlledRun('task');
    s.startTransfer.mockResolvedValue(run.run);
    s.schedulerTick(new Date());
    run.succeed();
    await settle();
    expect(s.schedule('o1')?.status).toBe('completed');
    expect(s.schedule('o1')).toMatchObject({
      runCount: 1,
      completedAt: '2024-06-10T10:05:10.000Z',
      lastRunAt: '2024-06-10T10:05:10.000Z',
    });
    expect(s.schedule('o1')).not.toHaveProperty('nextRunAt');
  });

  it.each<[string, (run: ReturnType<typeof controlledRun>) => void, string, boolean]>([
    [
      'an exit code ends a recurring schedule',
      (r) => r.fail(new Error('Transfer exited with code 3.')),
      'Transfer exited with code 3.',
      true,
    ],
    ['a failure without text', (r) => r.fail({}), 'Scheduled task failed.', true],
    ['a text failure', (r) => r.fail('plain words'), 'plain words', true],
  ])('%s', async (_name, end, text, started) => {
    const s = await load();
    s.store.getState().addSchedule(transferSchedule());
    const run = controlledRun('task-f');
    s.startTransfer.mockResolvedValue(run.run);
    s.schedulerTick(new Date());
    await settle();
    expect(lastLog(s.logs()).taskId).toBe('task-f');
    end(run);
    await settle();
    expect(lastLog(s.logs()).status).toBe('failed');
    expect(lastLog(s.logs())).toMatchObject({
      error: text,
      message: started ? 'Task started.' : undefined,
      taskId: 'task-f',
    });
    expect(s.schedule('t1')).toMatchObject({ status: 'failed', lastError: text });
    expect(s.schedule('t1')).not.toHaveProperty('nextRunAt');
  });

  it("a run that the window's close ended leaves the schedule as it was, its log entry to the next start", async () => {
    const s = await load();
    s.store.getState().addSchedule(transferSchedule());
    const run = controlledRun('closed-1');
    s.startTransfer.mockResolvedValue(run.run);
    s.schedulerTick(new Date());
    await settle();
    run.fail(new Error('Transfer exited with code 1.'));
    await settle();
    expect(lastLog(s.logs())).toMatchObject({ taskId: 'closed-1', status: 'running' });
    expect(s.schedule('t1')).toMatchObject({ status: 'enabled', nextRunAt: '2024-06-10T10:05:00.000Z' });
    expect(s.schedule('t1')).not.toHaveProperty('lastError');
  });

  it('a task that cannot start fails the schedule without a task', async () => {
    const s = await load();
    s.store.getState().addSchedule(transferSchedule());
    s.startTransfer.mockRejectedValue(new Error('spawn refused'));
    s.schedulerTick(new Date());
    await settle();
    expect(s.schedule('t1')?.status).toBe('failed');
    expect(lastLog(s.logs())).toMatchObject({ status: 'failed', error: 'spawn refused' });
    expect(lastLog(s.logs())).not.toHaveProperty('taskId');
  });

  it('a schedule deleted during its run stays deleted; only its log entry ends', async () => {
    const s = await load();
    s.store.getState().addSchedule(transferSchedule());
    const run = controlledRun('task');
    s.startTransfer.mockResolvedValue(run.run);
    s.schedulerTick(new Date());
    s.store.getState().removeSchedule('t1');
    run.succeed();
    await settle();
    expect(lastLog(s.logs()).status).toBe('success');
    expect(s.store.getState().schedules).toEqual([]);
  });

  describe('of a backup', () => {
    it('reads the stored password and hands the payload over', async () => {
      const s = await load();
      page.credentials.stored.set('r1', 'from storage');
      s.store.getState().addSchedule(backupSchedule({ rcloneConfigPath: '/cfg/rclone.conf' }));
      s.startBackup.mockResolvedValue(controlledRun('bk').run);
      s.schedulerTick(new Date());
      await settle();
      expect(s.startBackup).toHaveBeenCalled();
      expect(s.startBackup).toHaveBeenCalledWith({
        repoName: 'Home',
        config: { repo: '/srv/repo', password: 'from storage', rcloneConfigPath: '/cfg/rclone.conf' },
        sources: ['docs'],
        cwd: '/home/u',
        excludes: ['*.tmp'],
      });
    });

    it('uses a payload’s own password whose move failed, and keeps it out of every text', async () => {
      const s = await load();
      const secret = 'p@ss "word"';
      s.store.getState().addSchedule(backupSchedule({ password: secret }));
      s.startBackup.mockRejectedValue(new Error(`restic said: wrong password ${secret}`));
      s.schedulerTick(new Date());
      await settle();
      expect(s.schedule('b1')?.status).toBe('failed');
      expect(s.startBackup.mock.calls[0][0].config.password).toBe(secret);
      expect(page.credentials.calls).toEqual([]);
      expect(s.schedule('b1')?.lastError).toBe('restic said: wrong password ***');
      expect(JSON.stringify(s.logs())).not.toContain('p@ss');
    });

    it.each([
      [
        'no stored password',
        {},
        'No password is stored for the backup repository "Home". Remove the repository and add it again to store its password.',
      ],
      [
        'a storage that cannot be read',
        { read: 'credential storage unavailable: locked' },
        'credential storage unavailable: locked',
      ],
    ])('fails clearly with %s', async (_name, refuse, text) => {
      const s = await load();
      page.credentials.refuse = refuse;
      s.store.getState().addSchedule(backupSchedule());
      s.schedulerTick(new Date());
      await settle();
      expect(s.schedule('b1')?.status).toBe('failed');
      expect(s.startBackup).not.toHaveBeenCalled();
      expect(s.schedule('b1')?.lastError).toBe(text);
      expect(lastLog(s.logs())).toMatchObject({ status: 'failed', error: text });
    });
  });
});

describe('scheduleErrorText', () => {
  it.each<[unknown, string]>([
    [new Error('boom'), 'boom'],
    ['text', 'text'],
    [{ message: 'shaped like an error' }, 'shaped like an error'],
    [42, 'Scheduled task failed.'],
    [null, 'Scheduled task failed.'],
    [new Error(''), 'Scheduled task failed.'],
  ])('%j', async (error, text) => {
    const { scheduleErrorText } = await import('./scheduler');
    expect(scheduleErrorText(error)).toBe(text);
  });
});
