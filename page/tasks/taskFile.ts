// The task history file "tasks/tasks.json" under the application-data folder:
// reading it tolerantly, bringing old records to the current form, and
// writing it whole, one write at a time.
import { makeDirectory, pathExists, readTextFile, renamePath, writeTextFile } from '../host/fs';
import type { TaskGroup, TaskRecord } from './taskRecord';

export const taskFolder = 'tasks';
export const taskFilePath = 'tasks/tasks.json';
export const taskFileVersion = 1;
export const taskSaveDebounceMs = 300;
/** The longest a changed list waits for its write while changes keep coming. */
export const taskSaveMaxWaitMs = 2000;

const appData = { baseDir: 'appData' } as const;

// ---- loading ----------------------------------------------------------------

type Stored = Record<string, unknown>;

function isObject(value: unknown): value is Stored {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isNonEmptyText(value: unknown): value is string {
  return typeof value === 'string' && value.length > 0;
}

const optionalTextFields = [
  'completedAt',
  'transferred',
  'speed',
  'eta',
  'src',
  'dst',
  'title',
  'repository',
  'restoreTarget',
] as const;

/**
 * Brings one stored element to the current form, or gives undefined when it
 * cannot be a task: records without a group become transfers when they name
 * both endpoints, backups when they have a title, and are dropped otherwise.
 */
export function migrateTaskRecord(element: unknown): TaskRecord | undefined {
  if (!isObject(element)) return undefined;
  let group: TaskGroup;
  if (element.group === 'transfer' || element.group === 'backup') {
    group = element.group;
  } else if (isNonEmptyText(element.src) && isNonEmptyText(element.dst)) {
    group = 'transfer';
  } else if (isNonEmptyText(element.title)) {
    group = 'backup';
  } else {
    return undefined;
  }
  return repairTaskRecord(element, group);
}

// The file is edited by hand or written by older versions now and then: a
// field of the wrong type is set to its default or dropped, so no page ever
// meets a non-list `failedFiles` or a text `progress`. Only a record whose
// identifier is unusable is dropped. Unknown fields stay as stored.
function repairTaskRecord(element: Stored, group: TaskGroup): TaskRecord | undefined {
  let id: string;
  if (isNonEmptyText(element.id)) id = element.id;
  else if (typeof element.id === 'number' && Number.isFinite(element.id)) id = String(element.id);
  else return undefined;

  const record: Stored = { ...element, id, group };
  record.type = typeof element.type === 'string' ? element.type : group === 'transfer' ? 'copy' : 'backup';
  record.status = typeof element.status === 'string' ? element.status : 'completed';
  record.createdAt = typeof element.createdAt === 'string' ? element.createdAt : '';
  record.progress = typeof element.progress === 'number' && Number.isFinite(element.progress) ? element.progress : 0;
  const failed = Array.isArray(element.failedFiles) ? element.failedFiles : [];
  record.failedFiles = [...new Set(failed.filter((entry): entry is string => typeof entry === 'string'))];
  for (const field of optionalTextFields) {
    if (field in record && typeof record[field] !== 'string') delete record[field];
  }
  return record as unknown as TaskRecord;
}

/**
 * Reads the history; throws when the file cannot be read, is no JSON, or
 * its "tasks" is not a list. A missing or empty file is an empty history.
 */
export async function loadTaskCacheFromFile(): Promise<TaskRecord[]> {
  if (!(await pathExists(taskFilePath, appData))) return [];
  const text = await readTextFile(taskFilePath, appData);
  if (text === '') return [];
  const parsed: unknown = JSON.parse(text);
  if (!isObject(parsed)) throw new Error('the task file does not hold a JSON object');
  if (!('tasks' in parsed)) return [];
  if (!Array.isArray(parsed.tasks)) throw new Error('"tasks" in the task file is not a list');
  const seen = new Set<string>();
  const tasks: TaskRecord[] = [];
  for (const element of parsed.tasks) {
    const record = migrateTaskRecord(element);
    // A repeated identifier would make updates and removals hit two records;
    // the first, newest one wins.
    if (record && !seen.has(record.id)) {
      seen.add(record.id);
      tasks.push(record);
    }
  }
  return tasks;
}

/** Reads the history; any failure gives an empty one and a console warning. */
export async function loadTaskCache(): Promise<TaskRecord[]> {
  try {
    return await loadTaskCacheFromFile();
  } catch (error) {
    console.warn('loadTaskCacheFromFile failed:', error);
    // Whatever is there could not be used: set it aside before the first
    // rewrite instead of overwriting it.
    keepAsideBeforeWrite = true;
    return [];
  }
}

/**
 * Runs cannot survive a restart: records still "init" or "transferring"
 * become "canceled" (with no completion time). Gives the same list when
 * nothing had to change.
 */
export function cancelInterruptedTasks(tasks: TaskRecord[]): TaskRecord[] {
  if (!tasks.some((task) => task.status === 'init' || task.status === 'transferring')) return tasks;
  return tasks.map((task) =>
    task.status === 'init' || task.status === 'transferring' ? { ...task, status: 'canceled' } : task,
  );
}

// ---- saving -----------------------------------------------------------------

let keepAsideBeforeWrite = false;

async function keepUnreadableFileAside(): Promise<void> {
  if (await pathExists(taskFilePath, appData)) {
    const stamp = new Date().toISOString().replace(/[:.]/g, '-');
    await renamePath(taskFilePath, `${taskFilePath}.corrupt-${stamp}`, {
      oldBaseDir: 'appData',
      newBaseDir: 'appData',
    });
  }
  keepAsideBeforeWrite = false;
}

/** Writes the list as the whole file, creating the folder first. */
export async function writeTaskFile(tasks: readonly TaskRecord[]): Promise<void> {
  await makeDirectory(taskFolder, { baseDir: 'appData', recursive: true });
  // Should setting the old file aside fail, the write fails too and the
  // next one tries again: the unreadable file is never overwritten.
  if (keepAsideBeforeWrite) await keepUnreadableFileAside();
  await writeTextFile(taskFilePath, JSON.stringify({ version: taskFileVersion, tasks }), appData);
}

// Writes are serialised so that a slow earlier write can never land after a
// later one. While one is under way only the newest requested list waits;
// lists superseded in the meantime are never written.
let queuedList: readonly TaskRecord[] | undefined;
let draining: Promise<void> | undefined;

async function drainWrites(): Promise<void> {
  try {
    while (queuedList) {
      const tasks = queuedList;
      queuedList = undefined;
      try {
        await writeTaskFile(tasks);
      } catch (error) {
        console.warn('saveTaskCache failed:', error);
      }
    }
  } finally {
    draining = undefined;
  }
}

/**
 * Writes the list, after any write already under way. Never rejects; the
 * result settles once this list, or a newer one, has been handled.
 */
export function saveTaskCache(tasks: readonly TaskRecord[]): Promise<void> {
  queuedList = tasks;
  draining ??= drainWrites();
  return draining;
}

let taskSaveTimer: ReturnType<typeof setTimeout> | undefined;
let timerList: readonly TaskRecord[] | undefined;
/** When the oldest change not yet handed to a write was made. */
let pendingSince: number | undefined;

function saveTimedList(): void {
  const tasks = timerList;
  taskSaveTimer = undefined;
  timerList = undefined;
  pendingSince = undefined;
  if (tasks) void saveTaskCache(tasks);
}

/**
 * (Re)starts the one save timer of the page: the list is written after
 * 300 ms without a newer one. A list that keeps changing (progress lines,
 * failed entries of a long run) is still written once its oldest unwritten
 * change is 2 s old, so the file never lags far behind a running task.
 */
export function scheduleTaskCacheSave(tasks: readonly TaskRecord[]): void {
  if (taskSaveTimer !== undefined) clearTimeout(taskSaveTimer);
  const now = Date.now();
  pendingSince ??= now;
  timerList = tasks;
  const delay = Math.max(0, Math.min(taskSaveDebounceMs, pendingSince + taskSaveMaxWaitMs - now));
  taskSaveTimer = setTimeout(saveTimedList, delay);
}

/** Starts a pending timed save at once and resolves when no write is left. */
export async function flushTaskSaves(): Promise<void> {
  if (taskSaveTimer !== undefined) {
    clearTimeout(taskSaveTimer);
    saveTimedList();
  }
  while (draining) await draining;
}
