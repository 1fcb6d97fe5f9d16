import { describe, expect, test, vi } from 'vitest';
import { runStartup, startupSteps, type StartupStep } from './startup';

const { calls, record } = vi.hoisted(() => {
  const calls: string[] = [];
  const record = (name: string) => () => {
    calls.push(name);
    return Promise.resolve();
  };
  return { calls, record };
});
vi.mock('../shared/remoteStore', () => ({ useRemoteStore: { getState: () => ({ init: record('remotes') }) } }));
vi.mock('../tasks/taskStore', () => ({ useTaskStore: { getState: () => ({ init: record('tasks') }) } }));
vi.mock('../shared/repositoryStore', () => ({
  useBackupRepositoryStore: { getState: () => ({ init: record('repositories') }) },
}));
vi.mock('../mounts/mountStore', () => ({ useMountStore: { getState: () => ({ init: record('mounts') }) } }));
vi.mock('../schedules/scheduleStore', () => ({
  useScheduleStore: { getState: () => ({ init: record('schedules') }) },
}));
vi.mock('../service/updateStore', () => ({ useUpdateStore: { getState: () => ({ init: record('update') }) } }));
vi.mock('../tools/resticRepo', () => ({ loadBinaryDir: record('binaryDir') }));
vi.mock('../service/analytics', () => ({ sendAnalyticsEvent: (name: string) => record(`event ${name}`)() }));
vi.mock('../schedules/scheduler', () => ({ startScheduler: record('scheduler') }));

interface Deferred {
  resolve: () => void;
  reject: (error: Error) => void;
}

/** Steps whose completions the test settles by hand, recording what happens when. */
function controlledSteps(gating: Record<string, boolean>) {
  const log: string[] = [];
  const pending: Record<string, Deferred> = {};
  const steps: StartupStep[] = Object.entries(gating).map(([name, gatesScheduler]) => ({
    name,
    gatesScheduler,
    run: () => {
      log.push(`issue ${name}`);
      return new Promise<void>((resolve, reject) => (pending[name] = { resolve, reject }));
    },
  }));
  return { log, pending, steps, start: () => log.push('scheduler') };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const gatingOfPage = {
  remotes: false,
  tasks: true,
  repos: true,
  schedules: true,
  update: false,
  dir: true,
  event: false,
};

describe('runStartup', () => {
  test('issues every step in order at once, and starts the scheduler once the four gates have settled', async () => {
    const { log, pending, steps, start } = controlledSteps(gatingOfPage);
    const done = runStartup(steps, start);
    expect(log).toEqual(Object.keys(gatingOfPage).map((name) => `issue ${name}`));

    // Settled in any order, rejections counting the same; the others may never end.
    pending.dir.reject(new Error('get_binary_dir failed'));
    pending.schedules.resolve();
    pending.tasks.reject(new Error('history unreadable'));
    await flush();
    expect(log).not.toContain('scheduler');
    pending.repos.resolve();
    await done;
    expect(log.filter((entry) => entry === 'scheduler')).toHaveLength(1);
    expect(log.at(-1)).toBe('scheduler');
  });

  test('a step that throws at once stops nothing after it, and counts as settled', async () => {
    const log: string[] = [];
    const steps: StartupStep[] = [
      {
        name: 'a',
        gatesScheduler: true,
        run: () => {
          log.push('a');
          throw new Error('sync failure');
        },
      },
      {
        name: 'b',
        gatesScheduler: false,
        run: () => {
          log.push('b');
          throw new Error('sync failure');
        },
      },
      { name: 'c', gatesScheduler: false, run: () => void log.push('c') },
      { name: 'd', gatesScheduler: true, run: () => Promise.reject(new Error('late failure')) },
    ];
    await runStartup(steps, () => log.push('scheduler'));
    expect(log).toEqual(['a', 'b', 'c', 'scheduler']);
  });

  test('the page steps: the issue order, and which of them gate the scheduler', async () => {
    expect(startupSteps.map(({ name, gatesScheduler }) => [name, gatesScheduler])).toEqual([
      ['remotes', false],
      ['tasks', true],
      ['repositories', true],
      ['mounts', false],
      ['schedules', true],
      ['update check', false],
      ['binary folder', true],
      ['usage event', false],
    ]);
    calls.length = 0;
    await runStartup();
    expect(calls).toEqual([
      'remotes',
      'tasks',
      'repositories',
      'mounts',
      'schedules',
      'update',
      'binaryDir',
      'event app_launch',
      'scheduler',
    ]);
  });

  test('startPageOnce runs the sequence once however often it is called', async () => {
    vi.resetModules();
    const { startPageOnce, whenPageStarted } = await import('./startup');
    calls.length = 0;
    let settled = false;
    void whenPageStarted().then(() => (settled = true));
    await flush();
    expect(settled).toBe(false);
    startPageOnce();
    startPageOnce();
    await whenPageStarted();
    await flush();
    expect(calls.filter((call) => call === 'scheduler')).toHaveLength(1);
    expect(calls.filter((call) => call === 'remotes')).toHaveLength(1);
  });

  test('a remote list started before the first render is the first step itself, not a second load', async () => {
    vi.resetModules();
    const { startPageOnce, startRemoteList } = await import('./startup');
    calls.length = 0;
    void startRemoteList();
    expect(calls).toEqual(['remotes']);
    startPageOnce();
    await flush();
    expect(calls.filter((call) => call === 'remotes')).toHaveLength(1);
    expect(calls[1]).toBe('tasks');
    expect(calls.at(-1)).toBe('scheduler');
  });
});
