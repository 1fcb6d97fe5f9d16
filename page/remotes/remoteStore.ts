// The rclone remotes that exist, for the life of the page. rclone's own
// configuration file is the only store of remotes: the list is read from
// its dump at every start and never written by the application.
import { create } from 'zustand';
import { listRemotes, type RemoteInfo } from '../tools/rclone';

export interface RemoteStoreState {
  items: RemoteInfo[];
  /** A load through listRemotes is running. */
  loading: boolean;
  /** A first load has finished, with or without success. */
  initialized: boolean;
  /** Loads the list; ignored while a load runs. */
  init: () => Promise<void>;
  replaceItems: (items: RemoteInfo[]) => void;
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
}));
