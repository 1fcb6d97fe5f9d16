// What the top bar reads from stores that other parts of the page own. The
// bar's components read these hooks, never a store, so moving a store means
// changing only the hook bodies below. The shell's other store imports are
// composition: start-up (startup.ts) starts every store, and the settings
// dialog's clearing actions (cacheClearActions.ts) empty two of them.
import { useUpdateStore, type UpdateStore } from '../service/updateStore';
import { useTaskStore } from '../tasks/taskStore';

/** Drives the red dot on the Task tab. */
export function useHasTaskAlert(): boolean {
  return useTaskStore((state) => state.hasTaskAlert);
}

export function useHasUpdate(): boolean {
  return useUpdateStore((state) => state.hasUpdate);
}

export function useUpdateDetails(): Pick<UpdateStore, 'currentVersion' | 'latestVersion' | 'ignoreLatest'> {
  const currentVersion = useUpdateStore((state) => state.currentVersion);
  const latestVersion = useUpdateStore((state) => state.latestVersion);
  const ignoreLatest = useUpdateStore((state) => state.ignoreLatest);
  return { currentVersion, latestVersion, ignoreLatest };
}
