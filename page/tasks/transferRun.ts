// A copy, move or sync as a tracked task: the record, its progress and failed
// files from rclone's output, and its end.
import { isRcloneLogLine, isRcloneStatsLine } from '../tools/rcloneOutput';
import { isTransferCancelRequested, runTransfer, type TransferEndpoint, type TransferMode } from '../tools/rcloneTransfer';
import { endpointLabel } from './display';
import { failedEntryFromLine, parseRcloneProgressLine, splitOutputLines } from './rcloneProgress';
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

/** rclone's date and time stamp at the start of a line. */
const stampPattern = /^\s*\d{4}[-/]\d{2}[-/]\d{2} \d{2}:\d{2}:\d{2}(?:\.\d+)?\s+/;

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

  let failedCount = 0;
  let lastStderrLine: string | undefined;
  const progress = (line: string) => {
    const patch = parseRcloneProgressLine(line);
    if (patch) useTaskStore.getState().updateTask(taskId, patch);
  };
  const failed = (line: string) => {
    const entry = failedEntryFromLine(line);
    if (entry === undefined) return;
    failedCount += 1;
    useTaskStore.getState().addFailedFile(taskId, entry);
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
            // With "--progress" rclone's per-file ERROR lines come on standard
            // output; only its log lines count, not the statistics block.
            if (isRcloneLogLine(line)) failed(line);
          }
        },
        onStderr: (text) => {
          for (const line of splitOutputLines(text)) {
            progress(line);
            failed(line);
            if (line.trim() !== '' && !isRcloneStatsLine(line)) lastStderrLine = line;
          }
        },
        onClose: ({ code }) => {
          // A failed run must not look clean: when no line named a failure,
          // rclone's last word on standard error (or the exit code) does. A
          // canceled run's exit code only tells of the kill.
          const record = useTaskStore.getState().tasks.find((task) => task.id === taskId);
          const canceled = record?.status === 'canceled' || isTransferCancelRequested(taskId);
          if (code !== 0 && failedCount === 0 && record && !canceled) {
            const finalError = lastStderrLine?.replace(stampPattern, '').trim();
            useTaskStore.getState().addFailedFile(taskId, finalError || `exited with code ${code ?? 'unknown'}`);
          }
          useTaskStore.getState().completeTask(taskId, code);
          if (code === 0) settle.resolve();
          else settle.reject(new Error(`Transfer exited with code ${code ?? 'unknown'}.`));
        },
      },
    });
  } catch (error) {
    useTaskStore.getState().setStatus(taskId, 'canceled');
    settle.reject(error);
    throw error;
  }
  return { taskId, completion };
}
