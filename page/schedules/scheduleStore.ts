// The user's schedules and the schedule run log, kept for the life of the
// page and written whole to the web view's storage after every change.
//
// Stored entries are taken as they were written: an entry with a missing or
// badly typed field is kept, shown as far as it can be, and never allowed to
// throw. Entries that are not objects at all cannot be shown; they are held
// aside and written back after the others, so nothing of the user's is lost.
import { create } from 'zustand';
import { storedLists } from '../host/webStorage';
import { remoteOfRepository } from '../shared/repositoryAddress';
import { moveStoredPasswords, type PasswordMoveItem } from '../shared/repositoryPasswords';
import { nowIso } from '../tasks/taskRecord';
import type { TransferRequest } from '../tasks/transferRun';
import type { ScheduleRule } from './scheduleRules';

export const schedulesStorageKey = 'moravel.schedules.v1';
export const scheduleLogLimit = 300;
export const interruptedRunText = 'Scheduled task was interrupted before completion.';

export type ScheduleStatus = 'enabled' | 'completed' | 'failed';
export type ScheduleTarget = 'transfer' | 'backup';

/** What a backup schedule's run needs; never a password. */
export interface BackupSchedulePayload {
  repoId: string;
  repoName: string;
  /** A local path, or "rclone:<remote>:<path>". */
  repo: string;
  rcloneConfigPath?: string;
  sources: string[];
  cwd?: string;
  excludes: string[];
  preserveAbsolutePath: boolean;
  /** Only on a payload written by an earlier version whose move to the credential storage has failed. */
  password?: string;
}

export interface ScheduleFields {
  id: string;
  name: string;
  status: ScheduleStatus;
  rule: ScheduleRule;
  createdAt: string;
  updatedAt: string;
  nextRunAt?: string;
  /** Successful runs so far. */
  runCount: number;
  lastRunAt?: string;
  completedAt?: string;
  lastError?: string;
}

export type Schedule = ScheduleFields &
  ({ target: 'transfer'; payload: TransferRequest } | { target: 'backup'; payload: BackupSchedulePayload });

/** Field changes; a field given as undefined is removed. */
export type SchedulePatch = Partial<Omit<ScheduleFields, 'id'>>;

export type ScheduleLogStatus = 'running' | 'success' | 'failed' | 'skipped';

export interface ScheduleLogEntry {
  id: string;
  scheduleId: string;
  scheduleName: string;
  target: ScheduleTarget;
  startedAt: string;
  finishedAt?: string;
  status: ScheduleLogStatus;
  taskId?: string;
  message?: string;
  error?: string;
}

export type ScheduleLogPatch = Partial<Omit<ScheduleLogEntry, 'id'>>;

export interface ScheduleStore {
  /** Newest first; every entry is an object, though stored ones may lack fields. */
  schedules: Schedule[];
  /** Newest first, at most 300. */
  logs: ScheduleLogEntry[];
  initialized: boolean;

  /** Loads once and moves stored passwords to the credential storage; later calls share that load. */
  init: () => Promise<void>;
  addSchedule: (schedule: Schedule) => void;
  updateSchedule: (id: string, patch: SchedulePatch) => void;
  removeSchedule: (id: string) => void;
  removeSchedulesByRemote: (remoteName: string) => void;
  removeSchedulesByBackupRepo: (repoId: string) => void;
  addLog: (entry: ScheduleLogEntry) => void;
  updateLog: (id: string, patch: ScheduleLogPatch) => void;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function scheduleUsesRemote(schedule: Schedule, remoteName: string): boolean {
  const payload: unknown = schedule.payload;
  if (!isRecord(payload)) return false;
  if (schedule.target === 'transfer') {
    return [payload.src, payload.dst].some((end) => isRecord(end) && end.remoteName === remoteName);
  }
  if (schedule.target === 'backup') {
    return typeof payload.repo === 'string' && remoteOfRepository(payload.repo) === remoteName;
  }
  return false;
}

function isBackupOf(schedule: Schedule, repoId: string): boolean {
  return schedule.target === 'backup' && isRecord(schedule.payload) && schedule.payload.repoId === repoId;
}

/** Entries that are not objects: kept in storage, never published. */
let heldAside: unknown[] = [];

const scheduleStorage = storedLists(schedulesStorageKey, 'schedules', 'load schedules failed:', ['schedules', 'logs']);

export interface LoadedSchedules {
  schedules: Schedule[];
  logs: ScheduleLogEntry[];
}

/**
 * The two lists as stored. Stored text that cannot be read, or a list
 * member that is not a list, gives empty lists (for what cannot be read)
 * and a warning; that text is set aside before the first save.
 */
export function loadSchedules(): LoadedSchedules {
  const { schedules, logs } = scheduleStorage.read();
  heldAside = schedules.filter((entry) => !isRecord(entry));
  return { schedules: schedules.filter(isRecord) as unknown as Schedule[], logs: logs as ScheduleLogEntry[] };
}

export function saveSchedules(schedules: readonly Schedule[], logs: readonly ScheduleLogEntry[]): void {
  try {
    const text = JSON.stringify({
      version: 1,
      schedules: [...schedules, ...heldAside],
      logs: logs.slice(0, scheduleLogLimit),
    });
    scheduleStorage.write(text);
  } catch (error) {
    console.warn('save schedules failed:', error);
  }
}

/** Merges field changes into an object; a change to undefined removes the field. */
export function mergeFields<T extends object>(target: T, patch: object): T {
  const next = { ...target } as Record<string, unknown>;
  for (const [key, value] of Object.entries(patch)) {
    if (value === undefined) delete next[key];
    else next[key] = value;
  }
  return next as T;
}

/** A run left "running" by a page that ended mid-run is settled as failed. */
function settleInterrupted(logs: ScheduleLogEntry[], now: string): ScheduleLogEntry[] {
  return logs.map((entry) =>
    isRecord(entry) && entry.status === 'running'
      ? { ...entry, status: 'failed', finishedAt: now, error: interruptedRunText }
      : entry,
  );
}

// Until the stored lists are in memory no write may happen: it would replace
// them with only what was added since the page started.
let loading: Promise<void> | undefined;
let loaded = false;

export const useScheduleStore = create<ScheduleStore>()((set, get) => {
  const publish = (schedules: Schedule[], logs: ScheduleLogEntry[]) => {
    set({ schedules, logs });
    if (loaded) saveSchedules(schedules, logs);
    else void get().init();
  };

  const finishLoad = (stored: LoadedSchedules) => {
    // What was added before the load finished is newer than anything stored.
    const { schedules: early, logs: earlyLogs } = get();
    const schedules = [...early, ...stored.schedules];
    const logs = [...earlyLogs, ...settleInterrupted(stored.logs, nowIso())].slice(0, scheduleLogLimit);
    loaded = true;
    saveSchedules(schedules, logs);
    set({ schedules, logs, initialized: true });
  };

  return {
    schedules: [],
    logs: [],
    initialized: false,

    init: () => {
      if (loading) return loading;
      const stored = loadSchedules();
      // Copies, so that a password move changes nothing that was read before.
      stored.schedules = stored.schedules.map((schedule) =>
        isRecord(schedule.payload) ? ({ ...schedule, payload: { ...schedule.payload } } as Schedule) : schedule,
      );
      const moves: PasswordMoveItem[] = [];
      for (const schedule of stored.schedules) {
        const payload: unknown = schedule.payload;
        if (schedule.target !== 'backup' || !isRecord(payload) || !('password' in payload)) continue;
        if (typeof payload.repoId !== 'string' || payload.repoId === '') continue;
        moves.push({ item: payload, repoId: payload.repoId });
      }
      if (moves.length === 0) {
        finishLoad(stored);
        loading = Promise.resolve();
      } else {
        loading = moveStoredPasswords(moves).then(() => finishLoad(stored));
      }
      return loading;
    },

    addSchedule: (schedule) => publish([schedule, ...get().schedules], get().logs),

    updateSchedule: (id, patch) => {
      const updatedAt = nowIso();
      const schedules = get().schedules.map((schedule) =>
        schedule.id === id ? mergeFields(schedule, { ...patch, updatedAt }) : schedule,
      );
      publish(schedules, get().logs);
    },

    removeSchedule: (id) =>
      publish(
        get().schedules.filter((schedule) => schedule.id !== id),
        get().logs,
      ),

    removeSchedulesByRemote: (remoteName) =>
      publish(
        get().schedules.filter((schedule) => !scheduleUsesRemote(schedule, remoteName)),
        get().logs,
      ),

    removeSchedulesByBackupRepo: (repoId) =>
      publish(
        get().schedules.filter((schedule) => !isBackupOf(schedule, repoId)),
        get().logs,
      ),

    addLog: (entry) => publish(get().schedules, [entry, ...get().logs].slice(0, scheduleLogLimit)),

    updateLog: (id, patch) =>
      publish(
        get().schedules,
        get().logs.map((entry) => (isRecord(entry) && entry.id === id ? mergeFields(entry, patch) : entry)),
      ),
  };
});
