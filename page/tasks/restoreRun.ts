// How a restore run moves its task record (the record itself is made by the
// repository page): every status line is progress, error lines are failed
// entries, and a run that ends non-zero shows restic's fatal message when
// nothing else was collected. No progress entries go to the run log.
import type { RunHooks } from '../host/process';
import { ResticFailures, resticProgressPatch } from './backupRun';
import { useTaskStore } from './taskStore';

export function restoreRunHooks(taskId: string, password: string): RunHooks {
  const failures = new ResticFailures(taskId, password);
  return {
    onStdout(text) {
      const patch = resticProgressPatch(text);
      if (patch) useTaskStore.getState().updateTask(taskId, patch);
    },
    onStderr(text) {
      failures.noteStderr(text);
    },
    onClose({ code }) {
      failures.noteExit(code);
      useTaskStore.getState().completeTask(taskId, code);
    },
  };
}
