// The user's mount definitions, kept for the life of the page and as JSON
// text in the web view's storage. A mount lives only as long as its rclone
// child, so nothing loaded from storage is ever "mounted".
import { create } from 'zustand';
import { storedLists } from '../host/webStorage';
import type { VfsCacheMode } from '../tools/rcloneMount';

export const mountsStorageKey = 'moravel.mounts.v1';

export const restartNotice = 'App restarted. Mount again to restore this connection.';

export type MountStatus = 'mounting' | 'mounted' | 'failed' | 'unmounted';

export interface MountRecord {
  id: string;
  remoteName: string;
  /** Folder names on the remote; empty for its root. */
  remotePath: string[];
  /** As typed or chosen. */
  mountPoint: string;
  status: MountStatus;
  readOnly: boolean;
  cacheMode: VfsCacheMode;
  cacheMaxSize?: string;
  dirCacheTime: string;
  pollInterval: string;
  createdAt: string;
  mountedAt?: string;
  /** Why a mount failed, or a notice for the card. */
  error?: string;
}

/** A change to one record; a member given as undefined removes it. */
export type MountPatch = Partial<Omit<MountRecord, 'id'>>;

export interface MountStore {
  /** Newest first. */
  mounts: MountRecord[];
  initialized: boolean;
  /** Loads the stored list once; writes nothing. A change before it loads first, so no save drops stored records. */
  init: () => void;
  addMount: (record: MountRecord) => void;
  updateMount: (id: string, patch: MountPatch) => void;
  removeMount: (id: string) => void;
}

const text = (value: unknown): string => (typeof value === 'string' ? value : value == null ? '' : String(value));
const nonEmpty = (value: unknown): string | undefined => (text(value) === '' ? undefined : text(value));

/** A stored element in the current form, or null when it lacks what identifies it. */
export function normalizeMountRecord(stored: unknown): MountRecord | null {
  if (typeof stored !== 'object' || stored === null) return null;
  const value = stored as Record<string, unknown>;
  const id = nonEmpty(value.id);
  const remoteName = nonEmpty(value.remoteName);
  const mountPoint = nonEmpty(value.mountPoint);
  if (!id || !remoteName || !mountPoint) return null;
  const wasLive = value.status === 'mounted' || value.status === 'mounting';
  const record: MountRecord = {
    id,
    remoteName,
    remotePath: Array.isArray(value.remotePath) ? value.remotePath.map(text) : [],
    mountPoint,
    status: value.status === 'failed' || value.status === 'unmounted' ? value.status : 'unmounted',
    readOnly: Boolean(value.readOnly),
    cacheMode: (value.cacheMode ?? 'writes') as VfsCacheMode,
    dirCacheTime: nonEmpty(value.dirCacheTime) ?? '5m',
    pollInterval: nonEmpty(value.pollInterval) ?? '1m',
    createdAt: nonEmpty(value.createdAt) ?? new Date().toISOString(),
  };
  const cacheMaxSize = nonEmpty(value.cacheMaxSize);
  if (cacheMaxSize !== undefined) record.cacheMaxSize = cacheMaxSize;
  const error = wasLive ? restartNotice : value.error;
  if (error !== undefined && error !== null) record.error = text(error);
  return record;
}

// Stored text that cannot be read is set aside before the first save.
const mountStorage = storedLists(mountsStorageKey, 'mounts', 'load mounts failed:', ['mounts']);

export function loadMounts(): MountRecord[] {
  return mountStorage
    .read()
    .mounts.map(normalizeMountRecord)
    .filter((record): record is MountRecord => record !== null);
}

function saveMounts(mounts: readonly MountRecord[]): void {
  try {
    // JSON.stringify leaves members that are undefined out.
    mountStorage.write(JSON.stringify({ version: 1, mounts }));
  } catch (error) {
    console.warn('save mounts failed:', error);
  }
}

export const useMountStore = create<MountStore>()((set, get) => ({
  mounts: [],
  initialized: false,

  init: () => {
    if (get().initialized) return;
    set({ mounts: loadMounts(), initialized: true });
  },

  addMount: (record) => {
    get().init();
    const mounts = [record, ...get().mounts];
    set({ mounts });
    saveMounts(mounts);
  },

  updateMount: (id, patch) => {
    get().init();
    const mounts = get().mounts.map((record) => {
      if (record.id !== id) return record;
      const next = { ...record, ...patch };
      for (const key of Object.keys(patch) as Array<keyof MountPatch>) {
        if (patch[key] === undefined) delete next[key];
      }
      return next;
    });
    set({ mounts });
    saveMounts(mounts);
  },

  removeMount: (id) => {
    get().init();
    const mounts = get().mounts.filter((record) => record.id !== id);
    set({ mounts });
    saveMounts(mounts);
  },
}));

/** The record with this identifier as it stands now. */
export function currentMount(id: string): MountRecord | undefined {
  return useMountStore.getState().mounts.find((record) => record.id === id);
}
