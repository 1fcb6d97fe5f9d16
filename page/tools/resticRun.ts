// restic backup and restore runs: live children with JSON progress, their
// run-log entries, cancellation by task, and a watchdog that logs a run that
// has reported it is done and then stays silent.
import { errorText } from '../host/errorText';
import { spawnTool, type RunHooks, type ToolChild, type ToolExit } from '../host/process';
import { CancelRequests } from './cancelRequests';
import { commandRefusal } from './commandRefusal';
import { argumentListText, writeRunLog, type RunLogEvent, type RunLogLevel } from './runLog';
import {
  isLockFailure,
  maskPassword,
  noteForcedEnd,
  noteLockedRepository,
  removeStaleLocks,
  resticEnv,
  resticOutputLines,
  resticProgram,
  unlockStaleLocks,
  type ResticRepoConfig,
} from './resticRepo';
import toolForms from './toolForms.json';

export type ResticOperation = 'backup' | 'restore';

/** The running backup and restore children by task identifier. */
export const resticChildren = new Map<string, ToolChild>();

/**
 * How restic is told to start rclone for a backup to a repository on a
 * remote. The host admits exactly this text, read from the same file.
 */
export const resticRcloneArgs: string = toolForms.resticRcloneArgs;

/** Both the watchdog's period and the silence that counts as a stall. */
export const stallCheckIntervalMs = 300_000;

/** One restic progress line as the run log shows it; absent members are left out. */
export interface ResticDiagnostic {
  message_type: 'status' | 'summary';
  percent_done?: number;
  progress?: number;
  bytes_done?: number;
  total_bytes?: number;
  files_done?: number;
  seconds_elapsed?: number;
}

export interface ResticProgress {
  messageType: 'status' | 'summary';
  progress?: number;
  diagnostic: ResticDiagnostic;
}

/** A finite number, or a non-blank text that reads wholly as one after trimming. */
export function toFiniteNumber(value: unknown): number | undefined {
  if (typeof value === 'number') return Number.isFinite(value) ? value : undefined;
  if (typeof value === 'string' && value.trim() !== '') {
    const number = Number(value.trim());
    return Number.isFinite(number) ? number : undefined;
  }
  return undefined;
}

/** A fraction (at most 1) or a percentage as a percentage clamped to 0..100. */
export function toPercent(value: number | undefined): number | undefined {
  if (value === undefined) return undefined;
  const percent = value <= 1 ? value * 100 : value;
  return Math.min(100, Math.max(0, percent));
}

/** The first of the members that reads as a number. */
export function firstNumber(record: Record<string, unknown>, keys: readonly string[]): number | undefined {
  for (const key of keys) {
    const number = toFiniteNumber(record[key]);
    if (number !== undefined) return number;
  }
  return undefined;
}

export const bytesDoneKeys = ['bytes_done', 'total_bytes_processed', 'bytes_restored'] as const;
export const filesDoneKeys = ['files_done', 'total_files_processed', 'files_restored'] as const;

/** A JSON object line of restic, or nothing. */
export function parseResticObject(line: string): Record<string, unknown> | undefined {
  let value: unknown;
  try {
    value = JSON.parse(line);
  } catch {
    return undefined;
  }
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : undefined;
}

/** The message type of a status or summary line, or nothing for any other. */
export function progressMessageType(record: Record<string, unknown>): 'status' | 'summary' | undefined {
  const type = typeof record.message_type === 'string' ? record.message_type : '';
  return type === 'status' || type === 'summary' ? type : undefined;
}

/** Drops the members whose value is absent, keeping the order of the rest. */
export function withoutAbsent<T extends object>(record: T): T {
  return Object.fromEntries(Object.entries(record).filter(([, value]) => value !== undefined)) as T;
}

/** One status or summary line of restic's --json output; nothing for any other line. */
export function parseResticProgress(line: string): ResticProgress | undefined {
  const record = parseResticObject(line);
  if (!record) return undefined;
  const messageType = progressMessageType(record);
  if (!messageType) return undefined;
  const percent = toFiniteNumber(record.percent_done);
  const progress = toPercent(percent);
  const diagnostic = withoutAbsent<ResticDiagnostic>({
    message_type: messageType,
    percent_done: percent,
    progress,
    bytes_done: firstNumber(record, bytesDoneKeys),
    total_bytes: toFiniteNumber(record.total_bytes),
    files_done: firstNumber(record, filesDoneKeys),
    seconds_elapsed: toFiniteNumber(record.seconds_elapsed),
  });
  return { messageType, progress, diagnostic };
}

function log(level: RunLogLevel, taskId: string, event: RunLogEvent, message?: string): void {
  writeRunLog({ tool: 'restic', level, taskId, event, message });
}

/**
 * Logs a run that has reported its summary or 100 % and then stays silent.
 * It only writes "stall_suspected" entries: it never stops the run.
 */
export class StallWatchdog {
  #closed = false;
  #finalizingSince: number | undefined;
  #lastOutput = Date.now();
  #lastDiagnostic = '';
  #timer: ReturnType<typeof setInterval> | undefined;

  constructor(
    readonly taskId: string,
    readonly operation: ResticOperation,
  ) {}

  noteOutput(): void {
    this.#lastOutput = Date.now();
  }

  noteStdout(chunk: string): void {
    for (const line of resticOutputLines(chunk)) {
      const trimmed = line.trim();
      if (trimmed === '') continue;
      const parsed = parseResticProgress(trimmed);
      if (!parsed) continue;
      this.#lastDiagnostic = JSON.stringify(parsed.diagnostic);
      if (this.#finalizingSince === undefined && (parsed.messageType === 'summary' || parsed.progress === 100)) {
        this.#finalizingSince = Date.now();
        if (!this.#closed && this.#timer === undefined) {
          this.#timer = setInterval(() => this.#tick(), stallCheckIntervalMs);
        }
      }
    }
  }

  close(): void {
    this.#closed = true;
    if (this.#timer !== undefined) clearInterval(this.#timer);
    this.#timer = undefined;
  }

  #tick(): void {
    if (this.#closed || this.#finalizingSince === undefined) return;
    const now = Date.now();
    const idleMs = now - this.#lastOutput;
    if (idleMs < stallCheckIntervalMs) return;
    const finalizingMs = now - this.#finalizingSince;
    const diagnostic = this.#lastDiagnostic === '' ? 'lastDiagnostic=none' : `lastDiagnostic=${this.#lastDiagnostic}`;
    log(
      'error',
      this.taskId,
      'stall_suspected',
      `operation=${this.operation} idleMs=${Math.floor(idleMs)} finalizingMs=${Math.floor(finalizingMs)} ${diagnostic}`,
    );
  }
}

/** Logs the lines of a standard-error chunk that name an error, password masked; nothing when none does. */
export function logResticStderr(taskId: string, chunk: string, password: string): void {
  const matching = resticOutputLines(chunk).filter((line) => /error|failed|fatal/i.test(line));
  if (matching.length > 0) log('error', taskId, 'stderr', maskPassword(matching.join('\n'), password));
}

/** The options that make restic start the shipped rclone with our arguments. */
export function rcloneBackendOptions(): string[] {
  return ['-o', `rclone.args=${resticRcloneArgs}`];
}

export function isRcloneLocation(repo: string): boolean {
  return repo.startsWith('rclone:');
}

export interface BackupRunRequest {
  taskId: string;
  config: ResticRepoConfig;
  /** Relative to `cwd`, or absolute. */
  sources: readonly string[];
  cwd?: string;
  excludes?: readonly string[];
  hooks: RunHooks;
}

export interface RestoreRunRequest {
  taskId: string;
  config: ResticRepoConfig;
  snapshotId: string;
  targetPath: string;
  hooks: RunHooks;
}

/**
 * The backup's arguments. Every option comes before "--", the sources after
 * it, so a file named like an option ("-n", "--password-command=…") is
 * backed up as a file.
 */
export function backupArguments(
  config: ResticRepoConfig,
  sources: readonly string[],
  excludes: readonly string[] = [],
): string[] {
  const args = ['-r', config.repo];
  if (isRcloneLocation(config.repo)) args.push(...rcloneBackendOptions());
  args.push('backup', '--json');
  for (const pattern of excludes) args.push('--exclude', pattern);
  args.push('--', ...sources);
  return args;
}

/** The restore's arguments; the snapshot identifier stands after "--". */
export function restoreArguments(config: ResticRepoConfig, snapshotId: string, targetPath: string): string[] {
  return ['-r', config.repo, 'restore', '--target', targetPath, '--json', '--', snapshotId];
}

const summaryMarker = /"message_type": ?"summary"/;

async function runLive(
  operation: ResticOperation,
  taskId: string,
  config: ResticRepoConfig,
  args: string[],
  cwd: string | undefined,
  hooks: RunHooks,
): Promise<ToolChild> {
  const stale = removeStaleLocks(config);
  if (stale) await stale;
  const watchdog = new StallWatchdog(taskId, operation);
  const closeEvent = operation === 'backup' ? 'close_backup' : 'close_restore';
  const logClose = (exit: ToolExit) =>
    log(
      exit.code === 0 ? 'info' : 'error',
      taskId,
      closeEvent,
      `code=${exit.code ?? 'null'} signal=${exit.signal ?? 'null'}`,
    );
  // restic that finds the repository locked ends at once, before any
  // progress. Once, the lines that say so are held back: the stale locks
  // are removed and the run starts again in its place.
  let mayRetry = true;

  const end = (exit: ToolExit, held: string, closeLogged = false) => {
    watchdog.close();
    if (exit.forced) noteForcedEnd(config, taskId);
    try {
      if (held !== '') hooks.onStderr?.(held);
      hooks.onClose?.(exit);
    } finally {
      cancelRequests.closed(taskId);
      resticChildren.delete(taskId);
      if (!closeLogged) logClose(exit);
    }
  };

  const retry = async (exit: ToolExit, held: string) => {
    // Meanwhile there is nothing to kill, but a cancel is heard all the same.
    resticChildren.set(taskId, { pid: 0, kill: async () => undefined });
    logClose(exit);
    noteLockedRepository(taskId);
    await unlockStaleLocks(config, taskId);
    // A cancel meanwhile ends the run as it stands.
    if (!cancelRequests.has(taskId)) {
      try {
        const child = await start();
        // A cancel while it started found only the ended first try.
        if (cancelRequests.has(taskId)) await child.kill().catch(() => undefined);
        return;
      } catch {
        // Logged; the run ends with the lock that stopped it.
      }
    }
    end(exit, held, true);
  };

  const start = async (): Promise<ToolChild> => {
    let closed = false;
    let attached = true;
    let progressed = false;
    let held = '';
    const runHooks: RunHooks = {
      onStdout(chunk) {
        if (!attached) return;
        progressed = true;
        watchdog.noteOutput();
        watchdog.noteStdout(chunk);
        if (operation === 'backup' && summaryMarker.test(chunk)) {
          log('info', taskId, 'summary_received', 'restic emitted summary (snapshot saved)');
        }
        if (held !== '') hooks.onStderr?.(held);
        held = '';
        hooks.onStdout?.(chunk);
      },
      onStderr(chunk) {
        if (!attached) return;
        watchdog.noteOutput();
        logResticStderr(taskId, chunk, config.password);
        if (mayRetry && !progressed && isLockFailure(chunk)) held += chunk;
        else hooks.onStderr?.(chunk);
      },
      onClose(exit) {
        if (!attached) return;
        closed = true;
        attached = false;
        if (held !== '' && exit.code !== 0 && !cancelRequests.has(taskId)) {
          mayRetry = false;
          void retry(exit, held);
        } else end(exit, held);
      },
    };
    let child: ToolChild;
    try {
      child = await spawnTool(
        resticProgram,
        args,
        cwd ? { env: resticEnv(config), cwd } : { env: resticEnv(config) },
        runHooks,
      );
    } catch (error) {
      attached = false;
      log('error', taskId, 'spawn_error', maskPassword(errorText(error), config.password));
      throw error;
    }
    // The close may have been handled before the spawn answered: no entry then.
    if (!closed) resticChildren.set(taskId, child);
    log('info', taskId, operation === 'backup' ? 'spawn_backup' : 'spawn_restore', `pid=${child.pid}`);
    return child;
  };

  try {
    return await start();
  } catch (error) {
    watchdog.close();
    throw error;
  }
}

/** Starts a backup; resolves with the live child once restic runs. */
export async function runBackup({
  taskId,
  config,
  sources,
  cwd,
  excludes = [],
  hooks,
}: BackupRunRequest): Promise<ToolChild> {
  if (sources.length === 0) throw new Error('backup source is required');
  const args = backupArguments(config, sources, excludes);
  log('info', taskId, 'start_backup', argumentListText(args));
  if (isRcloneLocation(config.repo))
    log('info', taskId, 'rclone_backend_diagnostics', `rclone.args=${resticRcloneArgs}`);
  return runLive('backup', taskId, config, args, cwd, hooks);
}

/** Restores one snapshot into a folder; resolves with the live child once restic runs. */
export async function runRestore({
  taskId,
  config,
  snapshotId,
  targetPath,
  hooks,
}: RestoreRunRequest): Promise<ToolChild> {
  const args = restoreArguments(config, snapshotId, targetPath);
  log('info', taskId, 'start_restore', argumentListText(args));
  return runLive('restore', taskId, config, args, undefined, hooks);
}

/** Why this restore would not start (the host's refusal of its target), or undefined; starts nothing. */
export function restoreRefusal({ config, snapshotId, targetPath }: Omit<RestoreRunRequest, 'taskId' | 'hooks'>) {
  return commandRefusal(resticProgram, () => ({
    args: restoreArguments(config, snapshotId, targetPath),
    options: { env: resticEnv(config) },
  }));
}

const cancelRequests = new CancelRequests();

/**
 * True from `cancelResticTask` until the child's close has been handed on:
 * what restic then writes tells of the stop, not of a failure.
 */
export function isResticCancelRequested(taskId: string): boolean {
  return cancelRequests.has(taskId);
}

/** Kills the task's backup or restore child; returns at once when it has none. */
export async function cancelResticTask(taskId: string): Promise<void> {
  await cancelRequests.kill(resticChildren, taskId);
}
