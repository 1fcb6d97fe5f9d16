// Backups as tracked tasks: the record, restic's JSON status lines as
// progress on it, the rclone back end's statistics that restic relays on
// standard error for a repository on a remote, and throttled progress
// snapshots in the run log for reading a slow finishing phase afterwards.
import { maskPassword, resticFatalMessage, resticOutputLines, type ResticRepoConfig } from '../tools/resticRepo';
import {
  bytesDoneKeys,
  filesDoneKeys,
  firstNumber,
  parseResticObject,
  isResticCancelRequested,
  progressMessageType,
  runBackup,
  toFiniteNumber,
  toPercent,
  withoutAbsent,
  type ResticDiagnostic,
} from '../tools/resticRun';
import { isCanceledMessage } from '../tools/cancelRequests';
import { writeRunLog } from '../tools/runLog';
import { dropEmptyFields, formatBytes, formatDuration, formatSpeed } from './display';
import { parseRelayedRcloneProgress } from './rcloneProgress';
import type { TaskProgressPatch } from './taskRecord';
import { openTaskRun, type TaskRun } from './taskRun';
import { useTaskStore } from './taskStore';

export type { TaskRun };

export interface BackupRequest {
  /** Display name; goes into the record's title. */
  repoName: string;
  config: ResticRepoConfig;
  /** Absolute, or relative to `cwd`; at least one. */
  sources: string[];
  cwd?: string;
  excludes: string[];
}

export interface ProgressLogState {
  taskId: string;
  operation: string;
  finalizingLogged: boolean;
  /** Milliseconds since the epoch of the last "progress_json" entry; 0 before the first. */
  lastLogAt: number;
  lastLoggedProgress?: number;
}

export const progressLogIntervalMs = 30_000;

export function newProgressLogState(taskId: string, operation: string): ProgressLogState {
  return { taskId, operation, finalizingLogged: false, lastLogAt: 0, lastLoggedProgress: undefined };
}

/** Writes "progress_json" at most every 30 s (and on every 5-point rise, summary and first 100), and "finalizing_start" once. */
export function logResticProgress(
  state: ProgressLogState | undefined,
  payload: ResticDiagnostic,
  messageType: string,
  progress: number | undefined,
): void {
  if (!state) return;
  const now = Date.now();
  const message = `operation=${state.operation} ${JSON.stringify(payload)}`;
  const write =
    state.lastLogAt === 0 ||
    now - state.lastLogAt >= progressLogIntervalMs ||
    messageType === 'summary' ||
    (progress !== undefined && state.lastLoggedProgress !== undefined && progress - state.lastLoggedProgress >= 5) ||
    (progress === 100 && !state.finalizingLogged);
  if (write) {
    writeRunLog({ tool: 'restic', level: 'info', taskId: state.taskId, event: 'progress_json', message });
    state.lastLogAt = now;
    state.lastLoggedProgress = progress;
  }
  if (!state.finalizingLogged && (messageType === 'summary' || progress === 100)) {
    state.finalizingLogged = true;
    writeRunLog({ tool: 'restic', level: 'info', taskId: state.taskId, event: 'finalizing_start', message });
  }
}

/** The patch of the last status or summary line of a text of restic's --json output. */
export function resticProgressPatch(text: string, state?: ProgressLogState): TaskProgressPatch | undefined {
  let result: TaskProgressPatch | undefined;
  for (const raw of resticOutputLines(text)) {
    const line = raw.trim();
    if (line === '') continue;
    const record = parseResticObject(line);
    if (!record) continue;
    const messageType = progressMessageType(record);
    if (!messageType) continue;
    const percent = toFiniteNumber(record.percent_done);
    const files = firstNumber(record, filesDoneKeys);
    const bytes = firstNumber(record, bytesDoneKeys);
    const total = toFiniteNumber(record.total_bytes);
    const elapsed = toFiniteNumber(record.seconds_elapsed);

    let progress: number | undefined;
    if (percent !== undefined) progress = toPercent(percent);
    else if (bytes !== undefined && total !== undefined && total > 0) {
      progress = Math.min(100, Math.max(0, (bytes / total) * 100));
    }

    logResticProgress(
      state,
      withoutAbsent<ResticDiagnostic>({
        message_type: messageType,
        percent_done: percent,
        progress,
        bytes_done: bytes,
        total_bytes: total,
        files_done: files,
        seconds_elapsed: elapsed,
      }),
      messageType,
      progress,
    );

    let transferred: string | undefined;
    if (bytes !== undefined && files !== undefined) transferred = `${formatBytes(bytes)} (${Math.round(files)} files)`;
    else if (bytes !== undefined) transferred = formatBytes(bytes);
    else if (files !== undefined) transferred = `${Math.round(files)} files`;

    let speed: string | undefined;
    let eta: string | undefined;
    if (bytes !== undefined && elapsed !== undefined && elapsed > 0) {
      const rate = bytes / elapsed;
      speed = formatSpeed(rate);
      if (total !== undefined && total > bytes && rate > 0) eta = formatDuration((total - bytes) / rate);
    }
    result = dropEmptyFields<TaskProgressPatch>({ progress, transferred, speed, eta });
  }
  return result;
}

/** The rclone back end's statistics line that restic relays on standard error, as a patch. */
export function parseBackendProgress(text: string): TaskProgressPatch | undefined {
  return parseRelayedRcloneProgress(resticOutputLines(text));
}

/**
 * restic's own text for one standard-error line that reports a failed item,
 * or undefined. A JSON "error" line reads "<item>: <message>" (the message
 * alone when it begins with the item already, or when there is no item); a
 * source that restic skips because it does not exist is a failure too, even
 * though restic then ends with exit code 0.
 */
export function resticFailedItem(line: string): string | undefined {
  if (/ does not exist, skipping$/.test(line)) return line;
  const record = parseResticObject(line.trim());
  if (record?.message_type !== 'error') return undefined;
  const error = record.error as { message?: unknown } | null | undefined;
  const message = typeof error?.message === 'string' ? error.message : '';
  const item = typeof record.item === 'string' ? record.item : '';
  if (item === '') return message !== '' ? message : undefined;
  if (message === '') return item;
  return message.startsWith(`${item}: `) ? message : `${item}: ${message}`;
}

/**
 * What restic writes because the user stopped it: its exit report, and an
 * item or a relayed rclone line whose message ends with the cancel. Told by
 * restic's own fields, never by an item's name.
 */
function isResticStopReport(line: string): boolean {
  if (resticFatalMessage(line) !== undefined) return true;
  if (line.startsWith('rclone: ')) return isCanceledMessage(line);
  const record = parseResticObject(line.trim());
  if (record?.message_type !== 'error') return false;
  const error = record.error as { message?: unknown } | null | undefined;
  return typeof error?.message === 'string' && isCanceledMessage(error.message);
}

/**
 * The failed entries of one run's standard error. Failed items as
 * `resticFailedItem` reads them; other lines that name an error are entries
 * as they stand, restic's JSON "exit_error" line by its message. A "Fatal:"
 * line that names no error is kept aside and becomes the entry of a run that
 * ends non-zero with nothing else collected, so such a run never looks clean.
 * Once the user has asked for the stop, restic's report of it is left out.
 * The password is masked in every entry.
 */
export class ResticFailures {
  #collected = 0;
  #fatal: string | undefined;

  constructor(
    readonly taskId: string,
    readonly password: string,
  ) {}

  noteStderr(text: string): void {
    const stopped = isResticCancelRequested(this.taskId);
    for (const line of resticOutputLines(text)) {
      if (line === '') continue;
      const fatal = resticFatalMessage(line);
      if (fatal !== undefined) this.#fatal = fatal;
      if (stopped && isResticStopReport(line)) continue;
      const item = resticFailedItem(line);
      if (item !== undefined) this.#add(item);
      else if (/error|failed/i.test(line)) {
        // The JSON exit line is shown by its message alone.
        this.#add(fatal !== undefined && line.trim().startsWith('{') ? fatal : line);
      }
    }
  }

  #add(entry: string): void {
    useTaskStore.getState().addFailedFile(this.taskId, maskPassword(entry, this.password));
    this.#collected += 1;
  }

  /**
   * Call before the record is completed. A run that ends non-zero with
   * nothing collected gets restic's fatal message, or its exit code; a run
   * the user stopped gets neither: its exit tells only of the stop.
   */
  noteExit(code: number | null | undefined): void {
    if (code === 0 || this.#collected > 0) return;
    const record = useTaskStore.getState().tasks.find((task) => task.id === this.taskId);
    if (record?.status === 'canceled' || isResticCancelRequested(this.taskId)) return;
    this.#add(this.#fatal ?? `exited with code ${code ?? 'unknown'}`);
  }
}

/** Starts a backup as a tracked task; resolves once restic runs. */
export async function startBackup(request: BackupRequest): Promise<TaskRun> {
  const run = openTaskRun(
    { group: 'backup', type: 'backup', title: `Backup: ${request.repoName}`, repository: request.config.repo },
    'Backup',
  );
  const { taskId } = run;
  const logState = newProgressLogState(taskId, 'backup');
  const failures = new ResticFailures(taskId, request.config.password);
  let resticReachedFull = false;
  let backendSeen = false;

  try {
    await runBackup({
      taskId,
      config: request.config,
      sources: request.sources,
      cwd: request.cwd,
      excludes: request.excludes,
      hooks: {
        onStdout(text) {
          const patch = resticProgressPatch(text, logState);
          if (!patch) return;
          if (patch.progress === 100) resticReachedFull = true;
          // Once restic is at 100 % and the back end reports, only the back
          // end's lines move the record: its upload is what still goes on.
          if (resticReachedFull && backendSeen) return;
          useTaskStore.getState().updateTask(taskId, patch);
        },
        onStderr(text) {
          const patch = parseBackendProgress(text);
          if (patch) {
            backendSeen = true;
            useTaskStore.getState().updateTask(taskId, patch);
            writeRunLog({
              tool: 'restic',
              level: 'info',
              taskId,
              event: 'rclone_backend_progress',
              message: JSON.stringify({
                progress: patch.progress,
                transferred: patch.transferred,
                speed: patch.speed,
                eta: patch.eta,
              }),
            });
          }
          failures.noteStderr(text);
        },
        onClose({ code }) {
          failures.noteExit(code);
          run.finish(code);
        },
      },
    });
  } catch (error) {
    run.failStart(error, 'backup failed', (text) => maskPassword(text, request.config.password));
    throw error;
  }
  return { taskId, completion: run.completion };
}
