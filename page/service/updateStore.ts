// The outcome of this run's update check, which the shell turns into the
// update dialog.
import { create } from 'zustand';
import { checkVersion, readIgnoredVersion, writeIgnoredVersion } from './updateCheck';

export interface UpdateStore {
  /** A check has finished, successfully or not. */
  initialized: boolean;
  /** A check is running. */
  loading: boolean;
  currentVersion: string;
  latestVersion: string;
  /** The version the user chose to skip. */
  ignoredVersion: string;
  /** A newer version exists and it is not the skipped one. */
  hasUpdate: boolean;
  /** Runs the check once per page life; a failed check changes nothing the user sees. */
  init: () => Promise<void>;
  /** Skips the latest version for good. */
  ignoreLatest: () => void;
}

export const useUpdateStore = create<UpdateStore>()((set, get) => ({
  initialized: false,
  loading: false,
  currentVersion: '',
  latestVersion: '',
  ignoredVersion: readIgnoredVersion(),
  hasUpdate: false,

  init: async () => {
    if (get().initialized || get().loading) return;
    set({ loading: true });
    try {
      const result = await checkVersion();
      // Skipped means exactly that text: "1.2" is not "1.2.0".
      const skipped = result.latestVersion !== '' && result.latestVersion === get().ignoredVersion;
      set({
        loading: false,
        initialized: true,
        currentVersion: result.currentVersion,
        latestVersion: result.latestVersion,
        hasUpdate: result.hasUpdate && !skipped,
      });
    } catch (error) {
      console.warn('checkVersion init failed:', error);
      set({ loading: false, initialized: true });
    }
  },

  ignoreLatest: () => {
    const version = get().latestVersion.trim();
    if (version === '') return;
    writeIgnoredVersion(version);
    set({ ignoredVersion: version, hasUpdate: false });
  },
}));
