// What the shell reads from stores that other parts of the page own; the
// shell itself never imports a store, so moving one means changing only
// the hook bodies below.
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
