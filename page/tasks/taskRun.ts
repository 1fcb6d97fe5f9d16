// The life of a tracked run, the same for transfers, backups and restores:
// the record is made and set transferring, the process's exit completes it
// and settles the completion, and a run that cannot start gets the reason as
// its failed entry. Such a transfer ends canceled; a backup or a restore ends
// completed, as a run with errors: the user canceled nothing.
import { errorText } from '../host/errorText';
import { newTaskId, nowIso, type TaskRecord } from './taskRecord';
import { useTaskStore } from './taskStore';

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
}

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

  return {
    taskId,
    completion,
    finish(code) {
      useTaskStore.getState().completeTask(taskId, code);
      if (code === 0) settle.resolve();
      else settle.reject(new Error(`${noun} exited with code ${code ?? 'unknown'}.`));
    },
    failStart(error, fallback, clean = (text) => text) {
      // The user never sees the console: the record says why.
      const state = useTaskStore.getState();
      state.addFailedFile(taskId, clean(errorText(error, '')) || fallback);
      if (fields.group === 'transfer') state.setStatus(taskId, 'canceled');
      else state.completeTask(taskId, 1);
      settle.reject(error);
    },
  };
}
