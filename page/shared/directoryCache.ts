// In-memory folder listings of the remote browser, with one shared load per
// key so that many views asking for a folder at once run one rclone listing.
// Nothing here expires on its own: callers decide how old is too old.
import { create } from 'zustand';

export interface DirectoryCacheEntry<T = unknown> {
  data: T;
  /** When it was stored, in ms since the Unix epoch. */
  ts: number;
}

export interface DirectoryCacheState {
  cache: Record<string, DirectoryCacheEntry>;
  inflight: Record<string, Promise<unknown>>;
  get: <T = unknown>(key: string) => DirectoryCacheEntry<T> | undefined;
  set: (key: string, data: unknown) => void;
  /** Removes every stored entry whose key starts with `prefix` ("" removes all); loads keep running. */
  clearPrefix: (prefix: string) => void;
  /** The running load of `key`, or a new one from `loader` whose result is stored on success. */
  fetchOnce: <T>(key: string, loader: () => Promise<T>) => Promise<T>;
}

export const useDirectoryCacheStore = create<DirectoryCacheState>()((set, get) => ({
  cache: {},
  inflight: {},
  get: <T>(key: string) => get().cache[key] as DirectoryCacheEntry<T> | undefined,
  set: (key, data) => set((state) => ({ cache: { ...state.cache, [key]: { data, ts: Date.now() } } })),
  clearPrefix: (prefix) =>
    set((state) => ({
      cache: Object.fromEntries(Object.entries(state.cache).filter(([key]) => !key.startsWith(prefix))),
    })),
  fetchOnce: <T>(key: string, loader: () => Promise<T>): Promise<T> => {
    const running = get().inflight[key];
    if (running) return running as Promise<T>;
    const dropInflight = () =>
      set((state) => {
        if (state.inflight[key] !== pending) return state;
        const { [key]: _done, ...rest } = state.inflight;
        return { inflight: rest };
      });
    const pending: Promise<T> = Promise.resolve()
      .then(loader)
      .then(
        (result) => {
          get().set(key, result);
          dropInflight();
          return result;
        },
        (error: unknown) => {
          dropInflight();
          throw error;
        },
      );
    set((state) => ({ inflight: { ...state.inflight, [key]: pending } }));
    return pending;
  },
}));

/**
 * The browser's key of a folder: "remote:" and the address's path parts,
 * still URL-encoded, joined with "/".
 */
export function browserCacheKey(remoteName: string, encodedParts: readonly string[]): string {
  return `${remoteName}:${encodedParts.join('/')}`;
}

/** The folder picker's key of a folder: "remote|" and the plain folder names joined with "/". */
export function listingCacheKey(remoteName: string, path: readonly string[]): string {
  return `${remoteName}|${path.join('/')}`;
}

/** The picker's key for a folder's flags and the selection mark; the root is "". */
export function pathKey(path: readonly string[]): string {
  return path.join('/');
}
