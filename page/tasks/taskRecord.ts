// One transfer, backup or restore run as the task history keeps it, in
// memory and in "tasks/tasks.json".

export type TaskGroup = 'transfer' | 'backup';

/** "copy", "move" or "sync" for transfers; "backup" or "restore" for the backup group. */
export type TaskType = 'copy' | 'move' | 'sync' | 'backup' | 'restore';

/** There is no failed status: a run that fails still ends "completed". */
export type TaskStatus = 'init' | 'transferring' | 'completed' | 'canceled';

export interface TaskRecord {
  id: string;
  group: TaskGroup;
  // Records read back from the file may carry a text outside the known set;
  // they are kept and shown with that text.
  type: TaskType | (string & {});
  status: TaskStatus | (string & {});
  /** ISO-8601 UTC with milliseconds; empty when a stored record had none. */
  createdAt: string;
  /** Set by `completeTask`. */
  completedAt?: string;
  /** Percent done, 0 to 100. */
  progress: number;
  /** Failed-object texts in the order first reported, no two equal. */
  failedFiles: string[];
  transferred?: string;
  speed?: string;
  eta?: string;
  /** Transfers: source endpoint text. */
  src?: string;
  /** Transfers: destination endpoint text. */
  dst?: string;
  /** Backups and restores: "Backup: <name>" or "Restore: <name>". */
  title?: string;
  /** Backups and restores: the repository location given to restic. */
  repository?: string;
  /** Restores: the folder the snapshot is restored into. */
  restoreTarget?: string;
}

/** Progress fields merged into a record; an absent field leaves the record's as it is. */
export interface TaskProgressPatch {
  progress?: number;
  transferred?: string;
  speed?: string;
  eta?: string;
}

/** A new identifier: a random UUID, or the time in milliseconds and random hex where UUIDs are unavailable. */
export function newTaskId(): string {
  const crypto = globalThis.crypto as Crypto | undefined;
  if (typeof crypto?.randomUUID === 'function') {
    try {
      return crypto.randomUUID();
    } catch {
      // Not a secure context: fall through.
    }
  }
  const random = Math.floor(Math.random() * 0x1_0000_0000_0000)
    .toString(16)
    .padStart(12, '0');
  return `${Date.now()}-${random}`;
}

/** The current instant in the stored form (YYYY-MM-DDTHH:MM:SS.sssZ). */
export function nowIso(): string {
  return new Date().toISOString();
}
