// The rclone remotes that exist, for the life of the page. rclone's own
// configuration file is the only store of remotes: the list is read from
// its dump at every start and never written by the application.
import { create } from 'zustand';
import { useBackupRepositoryStore } from '../backup/repositoryStore';
import { useScheduleStore } from '../schedules/scheduleStore';
import { deleteRemote, listRemotes, type RemoteInfo } from '../tools/rclone';

export interface RemoteStoreState {
  items: RemoteInfo[];
  /** A load through listRemotes is running. */
  loading: boolean;
  /** A first load has finished, with or without success. */
  initialized: boolean;
  /** Loads the list; ignored while a load runs. */
  init: () => Promise<void>;
  replaceItems: (items: RemoteInfo[]) => void;
  /**
   * Deletes the remote through rclone and, only once that has worked, drops
   * the repository definitions given (with their passwords and schedules),
   * the schedules that use the remote and its card. A failed delete rejects
   * with rclone's error and removes nothing: the remote is still there.
   */
  removeItem: (name: string, repoIds?: readonly string[]) => Promise<void>;
}

export const useRemoteStore = create<RemoteStoreState>()((set, get) => ({
  items: [],
  loading: false,
  initialized: false,
  init: async () => {
    if (get().loading) return;
    set({ loading: true });
    try {
      const items = await listRemotes();
      set({ items, loading: false, initialized: true });
    } catch (error) {
      console.warn('loadRemotes failed:', error);
      set({ loading: false, initialized: true });
    }
  },
  replaceItems: (items) => set({ items }),
  removeItem: async (name, repoIds = []) => {
    await deleteRemote(name);
    const { removeRepo } = useBackupRepositoryStore.getState();
    for (const id of repoIds) removeRepo(id);
    useScheduleStore.getState().removeSchedulesByRemote(name);
    set({ items: get().items.filter((item) => item.name !== name) });
  },
}));
