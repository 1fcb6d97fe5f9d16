// The rclone remotes that exist, for the life of the page. rclone's own
// configuration file is the only store of remotes: the list is read from
// its dump at every start and never written by the application.
import { create } from 'zustand';
import { listRemotes, type RemoteInfo } from '../tools/rclone';
import { remoteLogo } from './providerCatalogue';

/** A remote as the sections show it: with its catalogue logo, empty when none matches. */
export interface ListedRemote extends RemoteInfo {
  icon: string;
}

export interface RemoteStoreState {
  items: ListedRemote[];
  /** A load through listRemotes is running. */
  loading: boolean;
  /** A first load has finished, with or without success. */
  initialized: boolean;
  /** Loads the list; ignored while a load runs. */
  init: () => Promise<void>;
  /** Shows this list, each remote with its logo. */
  replaceItems: (items: readonly RemoteInfo[]) => void;
  /** Drops a remote's card; rclone's configuration is not touched. */
  dropItem: (name: string) => void;
}

const listed = (items: readonly RemoteInfo[]): ListedRemote[] =>
  items.map((item) => ({ ...item, icon: remoteLogo(item) }));

export const useRemoteStore = create<RemoteStoreState>()((set, get) => ({
  items: [],
  loading: false,
  initialized: false,
  init: async () => {
    if (get().loading) return;
    set({ loading: true });
    try {
      const items = listed(await listRemotes());
      set({ items, loading: false, initialized: true });
    } catch (error) {
      console.warn('loadRemotes failed:', error);
      set({ loading: false, initialized: true });
    }
  },
  replaceItems: (items) => set({ items: listed(items) }),
  dropItem: (name) => set({ items: get().items.filter((item) => item.name !== name) }),
}));
