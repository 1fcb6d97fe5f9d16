// A copy, move or sync as a tracked task: the record, its progress and failed
// files from rclone's output, and its end.
import { errorText } from '../host/errorText';
import { isRcloneErrorRecord, isRcloneStatsLine, parseRcloneLogRecord, withoutRcloneStamp } from '../tools/rcloneOutput';
import { isTransferCancelRequested, runTransfer, type TransferEndpoint, type TransferMode } from '../tools/rcloneTransfer';
import { endpointLabel } from './display';
import { splitOutputLines } from '../tools/rcloneOutput';
import { failedObjectFromLine, parseRcloneProgressLine } from './rcloneProgress';
import { newTaskId, nowIso } from './taskRecord';
import { useTaskStore } from './taskStore';

export interface TransferRequest {
  mode: TransferMode;
  src: TransferEndpoint;
  dst: TransferEndpoint;
}

export interface TaskRun {
  taskId: string;
  /** Settles when the process exits: succeeds on exit code 0, fails otherwise. */
  completion: Promise<void>;
}

export async function startTransfer(request: TransferRequest): Promise<TaskRun> {
  const store = useTaskStore.getState();
  const taskId = newTaskId();
  store.addTask({
    id: taskId,
    group: 'transfer',
    type: request.mode,
    status: 'init',
    src: endpointLabel(request.src),
    dst: endpointLabel(request.dst),
    createdAt: nowIso(),
    progress: 0,
    failedFiles: [],
  });
  store.setStatus(taskId, 'transferring');

  let settle!: { resolve: () => void; reject: (error: unknown) => void };
  const completion = new Promise<void>((resolve, reject) => {
    settle = { resolve, reject };
  });
  // A caller that does not wait for the completion must not see its failure
  // reported as unhandled.
  completion.catch(() => {});

  // Failed objects collected; objects that were only left out do not count.
  let failedCount = 0;
  // rclone's final error is its last plain line on standard error; without
  // one, the last JSON message of level error stands in for it.
  let lastPlainLine: string | undefined;
  let lastErrorMessage: string | undefined;
  const progress = (line: string) => {
    const patch = parseRcloneProgressLine(line);
    if (patch) useTaskStore.getState().updateTask(taskId, patch);
  };
  const failed = (line: string) => {
    const found = failedObjectFromLine(line);
    if (found === undefined) return;
    if (!found.skipped) failedCount += 1;
    useTaskStore.getState().addFailedFile(taskId, found.object);
  };

  try {
    await runTransfer({
      taskId,
      mode: request.mode,
      src: request.src,
      dst: request.dst,
      hooks: {
        onStdout: (text) => {
          for (const line of splitOutputLines(text)) {
            progress(line);
            failed(line);
          }
        },
        onStderr: (text) => {
          for (const line of splitOutputLines(text)) {
            progress(line);
            failed(line);
            const record = parseRcloneLogRecord(line);
            if (record) {
              if (isRcloneErrorRecord(record)) lastErrorMessage = record.msg;
            } else if (line.trim() !== '' && !isRcloneStatsLine(line)) lastPlainLine = line;
          }
        },
        onClose: ({ code }) => {
          // A failed run must not look clean: when no line named a failed
          // object, rclone's last word on standard error (or the exit code)
          // says why. A canceled run's exit code only tells of the kill.
          const record = useTaskStore.getState().tasks.find((task) => task.id === taskId);
          const canceled = record?.status === 'canceled' || isTransferCancelRequested(taskId);
          if (code !== 0 && failedCount === 0 && record && !canceled) {
            const finalError = (lastPlainLine === undefined ? lastErrorMessage : withoutRcloneStamp(lastPlainLine))?.trim();
            useTaskStore.getState().addFailedFile(taskId, finalError || `exited with code ${code ?? 'unknown'}`);
          }
          useTaskStore.getState().completeTask(taskId, code);
          if (code === 0) settle.resolve();
          else settle.reject(new Error(`Transfer exited with code ${code ?? 'unknown'}.`));
        },
      },
    });
  } catch (error) {
    // The record stays canceled, and says why: the user never sees the console.
    useTaskStore.getState().addFailedFile(taskId, errorText(error, 'Transfer could not start.'));
    useTaskStore.getState().setStatus(taskId, 'canceled');
    settle.reject(error);
    throw error;
  }
  return { taskId, completion };
}
