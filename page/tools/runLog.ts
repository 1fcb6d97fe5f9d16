// The run log: what every live tool run started, was given, hit and how it
// ended, appended to "logs/moravel.log" under the application-data folder.
// Diagnosis only; the application never reads it back.
import { makeDirectory, pathExists, removePath, renamePath, statPath, writeTextFile } from '../host/fs';
import { onWindowClose } from '../host/window';

export type RunLogTool = 'rclone' | 'restic';
export type RunLogLevel = 'info' | 'error';

/** Every event any part of the application writes. */
export type RunLogEvent =
  | 'start'
  | 'spawn'
  | 'stderr'
  | 'close'
  | 'start_mount'
  | 'spawn_mount'
  | 'close_mount'
  | 'start_backup'
  | 'rclone_backend_diagnostics'
  | 'spawn_backup'
  | 'summary_received'
  | 'close_backup'
  | 'start_restore'
  | 'spawn_restore'
  | 'close_restore'
  | 'stall_suspected'
  | 'spawn_error'
  | 'progress_json'
  | 'finalizing_start'
  | 'rclone_backend_progress'
  | 'forced_end'
  | 'unlock';

export interface RunLogEntry {
  tool: RunLogTool;
  level: RunLogLevel;
  /** The run's task identifier (a mount's identifier for mounts); absent or empty for none. */
  taskId?: string;
  event: RunLogEvent;
  /** Free text, possibly several lines. Never put a password or an environment value here. */
  message?: string;
}

export const runLogPath = 'logs/moravel.log';
export const rotatedRunLogPath = 'logs/moravel.log.1';
export const runLogMaxBytes = 5 * 1024 * 1024;

const runLogFolder = 'logs';
const appData = { baseDir: 'appData' } as const;

/**
 * The message of a "start" event: the tool's arguments joined with single
 * spaces. It takes the argument list only; passwords travel in the child's
 * environment, which never reaches the log.
 */
export function argumentListText(args: readonly string[]): string {
  return args.join(' ');
}

/** The entry's lines, each with the full header, every one ended by a line feed. */
export function formatRunLogEntry(entry: RunLogEntry, now: Date = new Date()): string {
  let header = `[${now.toISOString()}] [${entry.tool.toUpperCase()}] [${entry.level.toUpperCase()}]`;
  if (entry.taskId) header += ` [task:${entry.taskId}]`;
  header += ` [${entry.event}]`;
  const message = (entry.message ?? '').trimEnd();
  if (message === '') return `${header}\n`;
  // A lone carriage return does not end a line.
  return message
    .split(/\r?\n/)
    .map((line) => `${header} ${line}\n`)
    .join('');
}

async function rotateRunLog(): Promise<void> {
  try {
    const { size } = await statPath(runLogPath, appData);
    if (size < runLogMaxBytes) return;
    if (await pathExists(rotatedRunLogPath, appData)) await removePath(rotatedRunLogPath, appData);
    await renamePath(runLogPath, rotatedRunLogPath, { oldBaseDir: 'appData', newBaseDir: 'appData' });
  } catch {
    // No log yet, or it could not be moved: append to it as it is.
  }
}

async function appendRunLog(entry: RunLogEntry): Promise<void> {
  await makeDirectory(runLogFolder, { baseDir: 'appData', recursive: true });
  await rotateRunLog();
  // The time is taken when the entry's turn has come, not when it was handed over.
  await writeTextFile(runLogPath, formatRunLogEntry(entry), { ...appData, append: true });
}

/** The tail of the chain of pending appends. */
let runLogQueue: Promise<void> = Promise.resolve();

/**
 * Appends one entry after every entry handed over before it. Returns at once
 * and never fails; a failed append only warns on the console.
 */
export function writeRunLog(entry: RunLogEntry): void {
  // Only the entry's own fields are taken, and only as texts: an object
  // handed over by mistake (a process's options with its environment, say)
  // is never serialised into the log. The copy also keeps later changes of
  // the caller's object out of the queued entry.
  const text = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);
  const queued: RunLogEntry = {
    tool: (text(entry?.tool) ?? '') as RunLogTool,
    level: (text(entry?.level) ?? '') as RunLogLevel,
    taskId: text(entry?.taskId),
    event: (text(entry?.event) ?? '') as RunLogEvent,
    message: text(entry?.message),
  };
  runLogQueue = runLogQueue
    .then(() => appendRunLog(queued))
    .catch((error: unknown) => console.warn('writeRunLog failed:', error));
}

/** Resolves once every entry handed over so far has been written or given up. */
export function whenRunLogIdle(): Promise<void> {
  return runLogQueue;
}

// The last entries of a run (its close) still land when the window closes.
onWindowClose(whenRunLogIdle);
