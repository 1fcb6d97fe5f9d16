// Restores as tracked tasks: every status line is progress, error lines are
// failed entries, and a run that ends non-zero shows restic's fatal message
// when nothing else was collected. No progress entries go to the run log.
import type { RunHooks } from '../host/process';
import { maskPassword, type ResticRepoConfig } from '../tools/resticRepo';
import { runRestore } from '../tools/resticRun';
import { ResticFailures, resticProgressPatch } from './backupRun';
import { openTaskRun, type TaskRun } from './taskRun';
import { useTaskStore } from './taskStore';

/** How a restore run moves its record; `finish` ends it with the exit code. */
export function restoreRunHooks(
  taskId: string,
  password: string,
  finish: (code: number | null | undefined) => void = (code) => useTaskStore.getState().completeTask(taskId, code),
): RunHooks {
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
      finish(code);
    },
  };
}

export interface RestoreRequest {
  /** Display name; goes into the record's title. */
  repoName: string;
  config: ResticRepoConfig;
  snapshotId: string;
  targetPath: string;
}

/**
 * Starts a restore as a tracked task; resolves once restic runs. The record
 * exists as soon as this is called. A restore that cannot start ends
 * completed with the reason as its failed entry, as a backup does.
 */
export async function startRestore(request: RestoreRequest): Promise<TaskRun> {
  const { config } = request;
  const run = openTaskRun(
    {
      group: 'backup',
      type: 'restore',
      title: `Restore: ${request.repoName}`,
      repository: config.repo,
      restoreTarget: request.targetPath,
    },
    'Restore',
  );
  try {
    await runRestore({
      taskId: run.taskId,
      config,
      snapshotId: request.snapshotId,
      targetPath: request.targetPath,
      hooks: restoreRunHooks(run.taskId, config.password, run.finish),
    });
  } catch (error) {
    run.failStart(error, 'restore failed', (text) => maskPassword(text, config.password));
    throw error;
  }
  return { taskId: run.taskId, completion: run.completion };
}
