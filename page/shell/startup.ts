// The page's one start-up pass: every store starts loading, the update check
// and the usage event go out, and the scheduler starts once what its first
// tick reads is in memory. Nothing here is awaited by the window: pages show
// their own loading states meanwhile.
import { useBackupRepositoryStore } from '../shared/repositoryStore';
import { useMountStore } from '../mounts/mountStore';
import { useRemoteStore } from '../shared/remoteStore';
import { startScheduler } from '../schedules/scheduler';
import { useScheduleStore } from '../schedules/scheduleStore';
import { sendAnalyticsEvent } from '../service/analytics';
import { useUpdateStore } from '../service/updateStore';
import { useTaskStore } from '../tasks/taskStore';
import { loadBinaryDir } from '../tools/resticRepo';

export interface StartupStep {
  name: string;
  run: () => Promise<unknown> | unknown;
  /** The scheduler waits for this step to settle, whichever way. */
  gatesScheduler: boolean;
}

// In this order, each issued without waiting for the one before. The
// scheduler's first tick may add tasks, read repository passwords and run
// restic, so it waits for the history, the repositories, the schedules and
// the executable's folder (which heads restic's search path).
export const startupSteps: readonly StartupStep[] = [
  { name: 'remotes', run: () => startRemoteList(), gatesScheduler: false },
  { name: 'tasks', run: () => useTaskStore.getState().init(), gatesScheduler: true },
  { name: 'repositories', run: () => useBackupRepositoryStore.getState().init(), gatesScheduler: true },
  { name: 'mounts', run: () => useMountStore.getState().init(), gatesScheduler: false },
  { name: 'schedules', run: () => useScheduleStore.getState().init(), gatesScheduler: true },
  { name: 'update check', run: () => useUpdateStore.getState().init(), gatesScheduler: false },
  { name: 'binary folder', run: loadBinaryDir, gatesScheduler: true },
  { name: 'usage event', run: () => sendAnalyticsEvent('app_launch'), gatesScheduler: false },
];

/** A step's completion; a step that throws at once only counts as settled, like one that rejects later. */
function issue(step: StartupStep): Promise<unknown> {
  try {
    return Promise.resolve(step.run());
  } catch (error) {
    return Promise.reject(error);
  }
}

/**
 * Issues every step, then starts the scheduler once the gating ones have
 * settled. Resolves when the scheduler has been started.
 */
export async function runStartup(
  steps: readonly StartupStep[] = startupSteps,
  start: () => void = startScheduler,
): Promise<void> {
  const gates: Promise<unknown>[] = [];
  for (const step of steps) {
    const done = issue(step);
    if (step.gatesScheduler) gates.push(done);
    else done.catch(() => {}); // each step reports its own failures
  }
  await Promise.allSettled(gates);
  start();
}

let remoteList: Promise<void> | undefined;

/**
 * The first load of the remote list, once per page life. The entry issues it
 * before the first render, so rclone reads its configuration while the page
 * draws; the start-up's first step then finds it under way.
 */
export function startRemoteList(): Promise<void> {
  return (remoteList ??= useRemoteStore.getState().init());
}

let started = false;
let markStarted: () => void = () => {};
const pageStarted = new Promise<void>((resolve) => (markStarted = resolve));

/** Runs the start-up once per page life, however often the root view mounts. */
export function startPageOnce(): void {
  if (started) return;
  started = true;
  void runStartup().then(() => markStarted());
}

/** Settles once the page's start-up has started the scheduler; never on a page that was not started. */
export function whenPageStarted(): Promise<void> {
  return pageStarted;
}
