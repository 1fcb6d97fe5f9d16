// What the settings dialog can clear: the run logs, restic's own cache, the
// task history and the remote browser's listing cache.
import { FileText, FolderTree, HardDrive, ListTodo, type LucideIcon } from 'lucide-react';
import { useDirectoryCacheStore } from '../shared/directoryCache';
import { pathExists, removePath } from '../host/fs';
import { useTaskStore } from '../tasks/taskStore';
import { rotatedRunLogPath, runLogPath } from '../tools/runLog';

export interface CacheClearAction {
  key: string;
  /** Shown, and named in the toasts. */
  title: string;
  desc: string;
  icon: LucideIcon;
  run: () => Promise<void>;
}

/** The folder "restic" under the user's cache folder: restic's own cache, rebuilt on its next run. */
const resticCacheFolder = 'restic';

export const cacheClearActions: readonly CacheClearAction[] = [
  {
    key: 'logs',
    title: 'Run Logs',
    desc: 'Delete rclone / restic run log files (including rotated backup)',
    icon: FileText,
    run: async () => {
      // One after the other: a failure on the first leaves the second alone.
      for (const file of [runLogPath, rotatedRunLogPath]) {
        if (await pathExists(file, { baseDir: 'appData' })) await removePath(file, { baseDir: 'appData' });
      }
    },
  },
  {
    key: 'restic',
    title: 'restic Local Cache',
    desc: 'Clear the restic cache in the system cache directory (rebuilt on next backup)',
    icon: HardDrive,
    run: async () => {
      if (await pathExists(resticCacheFolder, { baseDir: 'cache' })) {
        await removePath(resticCacheFolder, { baseDir: 'cache', recursive: true });
      }
    },
  },
  {
    key: 'tasks',
    title: 'Task History',
    desc: 'Clear completed / canceled transfer and backup task records',
    icon: ListTodo,
    run: async () => useTaskStore.getState().clear(),
  },
  {
    key: 'dircache',
    title: 'Directory Cache',
    desc: 'Clear the in-memory directory listing cache',
    icon: FolderTree,
    run: async () => useDirectoryCacheStore.getState().clearPrefix(''),
  },
];
