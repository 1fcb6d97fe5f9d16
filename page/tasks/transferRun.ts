// A copy, move or sync as a tracked task: the record, its progress and failed
// files from rclone's output, and its end.
import {
  configNotSavedWarning,
  configSaveFailure,
  isRcloneErrorRecord,
  isRcloneStatsLine,
  parseRcloneLogRecord,
  splitOutputLines,
  withoutRcloneStamp,
} from '../tools/rcloneOutput';
import {
  isTransferCancelRequested,
  runTransfer,
  type TransferEndpoint,
  type TransferMode,
} from '../tools/rcloneTransfer';
import { endpointLabel } from './display';
import { failedObjectFromLine, parseRcloneProgressLine, RcloneStatistics } from './rcloneProgress';
import type { TaskProgressPatch } from './taskRecord';
import { openTaskRun, type TaskRun } from './taskRun';
import { useTaskStore } from './taskStore';

export type { TaskRun };

export interface TransferRequest {
  mode: TransferMode;
  src: TransferEndpoint;
  dst: TransferEndpoint;
}

/**
 * The failed entry of a file that rclone was writing when its run stopped;
 * a name that rclone showed only in part ends in "…".
 */
export function partlyWrittenEntry(name: string, cut = false): string {
  return `${name}${cut ? '…' : ''} (may be incomplete: it was being written when the transfer stopped)`;
}

/** rclone's notice that it removed a file it had partly written (the local back end does on an error). */
const removedPartPattern = /^Removing partially written file/;

export async function startTransfer(request: TransferRequest): Promise<TaskRun> {
  const run = openTaskRun(
    { group: 'transfer', type: request.mode, src: endpointLabel(request.src), dst: endpointLabel(request.dst) },
    'Transfer',
  );
  const { taskId } = run;

  // Failed objects collected; objects that were only left out do not count.
  let failedCount = 0;
  // rclone's final error is its last plain line on standard error; without
  // one, the last JSON message of level error stands in for it.
  let lastPlainLine: string | undefined;
  let lastErrorMessage: string | undefined;
  const statistics = new RcloneStatistics();
  const removed = new Set<string>();
  const progress = (patch: TaskProgressPatch | undefined) => {
    if (patch) useTaskStore.getState().updateTask(taskId, patch);
  };
  const failed = (line: string) => {
    const found = failedObjectFromLine(line, isTransferCancelRequested(taskId));
    if (found === undefined) return;
    if (!found.skipped) failedCount += 1;
    useTaskStore.getState().addFailedFile(taskId, found.object);
  };
  // rclone writes in place: a file it was writing when it stopped may be cut
  // short under its own name. The user is told which, and nothing is deleted.
  const noteStopped = (files = statistics.files) => {
    for (const { name, cut } of files) {
      if (!removed.has(name)) useTaskStore.getState().addFailedFile(taskId, partlyWrittenEntry(name, cut));
    }
  };
  // Should the window close and this run's end not come in time, what it was
  // writing goes on its record all the same.
  run.onCutShort(() => noteStopped(statistics.filesWhileRunning));

  try {
    await runTransfer({
      taskId,
      mode: request.mode,
      src: request.src,
      dst: request.dst,
      hooks: {
        onStdout: (text) => {
          for (const line of splitOutputLines(text)) {
            progress(statistics.note(line));
            failed(line);
          }
        },
        onStderr: (text) => {
          for (const line of splitOutputLines(text)) {
            progress(parseRcloneProgressLine(line));
            failed(line);
            // The transfer goes on, but a token rclone renewed is not kept:
            // the task says so whatever the exit code.
            const notSaved = configSaveFailure(line);
            if (notSaved !== undefined) useTaskStore.getState().addFailedFile(taskId, configNotSavedWarning(notSaved));
            const record = parseRcloneLogRecord(line);
            if (record) {
              if (isRcloneErrorRecord(record) && notSaved === undefined) lastErrorMessage = record.msg;
              if (record.object !== undefined && removedPartPattern.test(record.msg)) removed.add(record.object);
            } else if (line.trim() !== '' && !isRcloneStatsLine(line)) lastPlainLine = line;
          }
        },
        onClose: ({ code }) => {
          // A failed run must not look clean: when no line named a failed
          // object, rclone's last word on standard error (or the exit code)
          // says why. A canceled run's exit code only tells of the kill.
          const record = useTaskStore.getState().tasks.find((task) => task.id === taskId);
          const canceled = record?.status === 'canceled' || isTransferCancelRequested(taskId);
          if (code !== 0) noteStopped(statistics.files);
          if (code !== 0 && failedCount === 0 && record && !canceled) {
            const finalError = (
              lastPlainLine === undefined ? lastErrorMessage : withoutRcloneStamp(lastPlainLine)
            )?.trim();
            useTaskStore.getState().addFailedFile(taskId, finalError || `exited with code ${code ?? 'unknown'}`);
          }
          run.finish(code);
        },
      },
    });
  } catch (error) {
    run.failStart(error, 'Transfer could not start.');
    throw error;
  }
  return { taskId, completion: run.completion };
}
