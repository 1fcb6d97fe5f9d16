// What the shell reads from stores that other parts of the page own. Until
// those stores exist, small stand-ins hold the values; wiring a real store
// means changing only the hook bodies below, never the shell.
import { create } from 'zustand';
import { useTaskStore } from '../tasks/taskStore';

/** Drives the red dot on the Task tab. */
export function useHasTaskAlert(): boolean {
  return useTaskStore((state) => state.hasTaskAlert);
}

export interface UpdateState {
  /** A newer version exists and the user has not chosen to skip it. */
  hasUpdate: boolean;
  currentVersion: string;
  latestVersion: string;
  /** Skips the latest version; `hasUpdate` turns false. */
  ignoreLatest: () => void;
}

/** Stand-in until the update store exists; the same four members are read from it. */
export const useUpdateStandIn = create<UpdateState & { setUpdate: (patch: Partial<UpdateState>) => void }>(
  (set) => ({
    hasUpdate: false,
    currentVersion: '',
    latestVersion: '',
    ignoreLatest: () => set({ hasUpdate: false }),
    setUpdate: (patch) => set(patch),
  }),
);

export function useHasUpdate(): boolean {
  return useUpdateStandIn((state) => state.hasUpdate);
}

export function useUpdateDetails(): Pick<UpdateState, 'currentVersion' | 'latestVersion' | 'ignoreLatest'> {
  const currentVersion = useUpdateStandIn((state) => state.currentVersion);
  const latestVersion = useUpdateStandIn((state) => state.latestVersion);
  const ignoreLatest = useUpdateStandIn((state) => state.ignoreLatest);
  return { currentVersion, latestVersion, ignoreLatest };
}
