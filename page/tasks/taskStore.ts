// The task history: every transfer, backup and restore run, newest first,
// kept for the life of the page and written to "tasks/tasks.json".
import { create } from 'zustand';
import { onWindowClose } from '../host/window';
import {
  cancelInterruptedTasks,
  flushTaskSaves,
  loadTaskCache,
  saveTaskCache,
  scheduleTaskCacheSave,
} from './taskFile';
import { nowIso, type TaskProgressPatch, type TaskRecord, type TaskStatus } from './taskRecord';

export interface TaskStore {
  /** The history, newest first. */
  tasks: TaskRecord[];
  /** True once `init` has loaded the stored history. */
  initialized: boolean;
  /** Task activity the user has not looked at yet (the dot on the Task tab); never stored. */
  hasTaskAlert: boolean;

  /** Loads the stored history once; later calls share that load. */
  init: () => Promise<void>;
  addTask: (record: TaskRecord) => void;
  updateTask: (id: string, patch: TaskProgressPatch) => void;
  addFailedFile: (id: string, text: string) => void;
  setStatus: (id: string, status: TaskStatus) => void;
  /** Ends a run; a canceled record stays canceled. Progress becomes 100 only on exit code 0. */
  completeTask: (id: string, exitCode: number | null | undefined) => void;
  cancelTask: (id: string) => void;
  removeTask: (id: string) => void;
  clearTaskAlert: () => void;
  /** Drops every record, those of running tasks too. */
  clear: () => void;
}

const patchFields = ['progress', 'transferred', 'speed', 'eta'] as const;

// Until the stored history is in memory, no write may happen: it would
// replace the file with only the tasks added since the page started.
let loading: Promise<void> | undefined;
let loaded = false;
let changedWhileLoading = false;
let clearedWhileLoading = false;

function persist(tasks: TaskRecord[], now: boolean): void {
  if (!loaded) {
    changedWhileLoading = true;
    void useTaskStore.getState().init();
    return;
  }
  if (now) void saveTaskCache(tasks);
  scheduleTaskCacheSave(tasks);
}

export const useTaskStore = create<TaskStore>()((set, get) => {
  /** Replaces one record; gives false and changes nothing when the id is unknown. */
  const change = (id: string, edit: (task: TaskRecord) => TaskRecord): boolean => {
    const { tasks } = get();
    const index = tasks.findIndex((task) => task.id === id);
    if (index < 0) return false;
    const next = tasks.slice();
    next[index] = edit(tasks[index]);
    set({ tasks: next });
    return true;
  };

  return {
    tasks: [],
    initialized: false,
    hasTaskAlert: false,

    init: () => {
      if (get().initialized) return Promise.resolve();
      loading ??= (async () => {
        const loadedTasks = await loadTaskCache();
        const stored = cancelInterruptedTasks(loadedTasks);
        const interrupted = stored !== loadedTasks;
        // Tasks added while the file was being read are newer than anything
        // in it: they go first, and a stored record never replaces one of them.
        const current = get().tasks;
        const ids = new Set(current.map((task) => task.id));
        const merged = clearedWhileLoading ? current : [...current, ...stored.filter((task) => !ids.has(task.id))];
        set({ tasks: merged, initialized: true });
        loaded = true;
        // Interrupted tasks are written at once; so is what changed meanwhile.
        if (interrupted || changedWhileLoading) void saveTaskCache(merged);
        changedWhileLoading = false;
        clearedWhileLoading = false;
      })();
      return loading;
    },

    addTask: (record) => {
      const tasks = [record, ...get().tasks];
      set({ tasks, hasTaskAlert: true });
      persist(tasks, true);
    },

    updateTask: (id, patch) => {
      const updated = change(id, (task) => {
        const next = { ...task };
        for (const field of patchFields) {
          if (patch[field] !== undefined) (next as Record<string, unknown>)[field] = patch[field];
        }
        return next;
      });
      if (updated) persist(get().tasks, false);
    },

    addFailedFile: (id, text) => {
      const found = change(id, (task) => {
        const failedFiles = task.failedFiles ?? [];
        return failedFiles.includes(text) ? task : { ...task, failedFiles: [...failedFiles, text] };
      });
      if (found) persist(get().tasks, false);
    },

    setStatus: (id, status) => {
      const found = change(id, (task) => ({ ...task, status }));
      if (!found) return;
      if (status === 'init' || status === 'transferring') set({ hasTaskAlert: true });
      persist(get().tasks, false);
    },

    completeTask: (id, exitCode) => {
      const found = change(id, (task) => {
        if (task.status === 'canceled') return task;
        const done: TaskRecord = { ...task, status: 'completed', completedAt: nowIso() };
        if (exitCode === 0) done.progress = 100;
        return done;
      });
      if (found) persist(get().tasks, false);
    },

    cancelTask: (id) => {
      if (change(id, (task) => ({ ...task, status: 'canceled' }))) persist(get().tasks, false);
    },

    removeTask: (id) => {
      const before = get().tasks;
      const tasks = before.filter((task) => task.id !== id);
      if (tasks.length === before.length) return;
      set({ tasks });
      persist(tasks, true);
    },

    clearTaskAlert: () => set({ hasTaskAlert: false }),

    clear: () => {
      // A clear before the history has loaded also drops what is still coming.
      if (!loaded) clearedWhileLoading = true;
      set({ tasks: [] });
      persist([], true);
    },
  };
});

/** Starts any pending timed save now and resolves once every write has ended. */
export const settleTaskSaves = flushTaskSaves;

// A run that ended just before the window closed is still waiting for its
// timed save: it is written before the process ends.
onWindowClose(settleTaskSaves);
