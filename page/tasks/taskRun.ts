// The life of a tracked run, the same for transfers, backups and restores:
// the record is made and set transferring, the process's exit completes it
// and settles the completion, and a run that cannot start gets the reason as
// its failed entry. Such a transfer ends canceled; a backup or a restore ends
// completed, as a run with errors: the user canceled nothing. Cancel ends a
// run; so does the window's close, for every run still going, before the
// record is saved a last time.
import { errorText } from '../host/errorText';
import { onWindowClose } from '../host/window';
import { cancelTransfer } from '../tools/rcloneTransfer';
import { cancelResticTask } from '../tools/resticRun';
import { newTaskId, nowIso, type TaskGroup, type TaskRecord } from './taskRecord';
import { settleTaskSaves, useTaskStore } from './taskStore';

export interface TaskRun {
  taskId: string;
  /** Settles when the process exits: succeeds on exit code 0, fails otherwise. */
  completion: Promise<void>;
}

/** What the runner fills in; the rest of a new record is the same for every run. */
export type NewTaskFields = Omit<TaskRecord, 'id' | 'status' | 'createdAt' | 'progress' | 'failedFiles'>;

export interface TrackedRun extends TaskRun {
  /** Completes the record with the exit code and settles the completion. */
  finish(code: number | null | undefined): void;
  /**
   * The process could not start: the error's text, passed through `clean`,
   * becomes the record's failed entry (`fallback` when empty); a transfer
   * then ends canceled, a backup or restore completed at its progress.
   */
  failStart(error: unknown, fallback: string, clean?: (text: string) => string): void;
  /** What the record notes when the window closes and the run's end does not come in time. */
  onCutShort(note: () => void): void;
}

/** How long the window's close waits for the runs it ends; the host gives the page a few seconds in all. */
export const closeEndWaitMs = 2000;

interface OpenRun {
  group: TaskGroup;
  ended: Promise<void>;
  cutShort?: () => void;
}

/** Runs from their start until their end has been recorded. */
const openRuns = new Map<string, OpenRun>();
/** Runs that the window's close ended. */
const endedByClose = new Set<string>();

/** Whether the window's close ended the run: its end is then no failure of what started it. */
export function wasEndedByClose(taskId: string): boolean {
  return endedByClose.has(taskId);
}

/** Ends a run as the user's Cancel does: its tool is killed, then its record reads canceled. */
export async function cancelRun(taskId: string, group: TaskGroup): Promise<void> {
  await (group === 'transfer' ? cancelTransfer(taskId) : cancelResticTask(taskId));
  useTaskStore.getState().cancelTask(taskId);
}

/**
 * Ends every open run as Cancel does and waits, `waitMs` at most, for their
 * ends, so each record tells what its tool really did; a run whose end does
 * not come in time notes what it was doing.
 */
export async function endOpenRuns(waitMs = closeEndWaitMs): Promise<void> {
  const runs = [...openRuns];
  const ended = Promise.allSettled(
    runs.map(async ([taskId, run]) => {
      endedByClose.add(taskId);
      await cancelRun(taskId, run.group);
      await run.ended;
    }),
  );
  let timer: ReturnType<typeof setTimeout> | undefined;
  await Promise.race([ended, new Promise((resolve) => (timer = setTimeout(resolve, waitMs)))]);
  clearTimeout(timer);
  for (const [taskId, run] of runs) if (openRuns.has(taskId)) run.cutShort?.();
}

// The host ends what still runs after this; the records are saved before.
onWindowClose(async () => {
  await endOpenRuns();
  await settleTaskSaves();
});

/**
 * Makes the record of a new run and sets it transferring. `noun` names the
 * run in the completion's failure ("Transfer exited with code 2.").
 */
export function openTaskRun(fields: NewTaskFields, noun: string): TrackedRun {
  const store = useTaskStore.getState();
  const taskId = newTaskId();
  store.addTask({ ...fields, id: taskId, status: 'init', createdAt: nowIso(), progress: 0, failedFiles: [] });
  store.setStatus(taskId, 'transferring');

  let settle!: { resolve: () => void; reject: (error: unknown) => void };
  const completion = new Promise<void>((resolve, reject) => (settle = { resolve, reject }));
  // A caller that does not wait for the end must not see its failure reported.
  completion.catch(() => {});
  const run: OpenRun = { group: fields.group, ended: completion.then(noop, noop) };
  openRuns.set(taskId, run);

  return {
    taskId,
    completion,
    finish(code) {
      openRuns.delete(taskId);
      useTaskStore.getState().completeTask(taskId, code);
      if (code === 0) settle.resolve();
      else settle.reject(new Error(`${noun} exited with code ${code ?? 'unknown'}.`));
    },
    failStart(error, fallback, clean = (text) => text) {
      openRuns.delete(taskId);
      // The user never sees the console: the record says why.
      const state = useTaskStore.getState();
      state.addFailedFile(taskId, clean(errorText(error, '')) || fallback);
      if (fields.group === 'transfer') state.setStatus(taskId, 'canceled');
      else state.completeTask(taskId, 1);
      settle.reject(error);
    },
    onCutShort(note) {
      run.cutShort = note;
    },
  };
}

function noop(): void {}
