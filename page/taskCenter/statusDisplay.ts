// How task and schedule statuses look on their cards: label, badge colours,
// icon and progress-bar colour. Stored records may carry a status outside the
// known set; it shows with its own text on the "init" look.
import {
  BanIcon,
  CircleAlertIcon,
  CircleCheckIcon,
  CircleXIcon,
  LoaderCircleIcon,
  TriangleAlertIcon,
  type LucideIcon,
} from 'lucide-react';
import type { TaskRecord } from '../tasks/taskRecord';

interface TaskStatusLook {
  label: string;
  badge: string;
  icon: LucideIcon;
  bar: string;
}

const initLook: TaskStatusLook = {
  label: 'Initializing',
  badge: 'border-amber-200 bg-amber-100 text-amber-700',
  icon: TriangleAlertIcon,
  bar: 'bg-amber-500',
};

const taskLooks: Record<string, TaskStatusLook> = {
  transferring: {
    label: 'Transferring',
    badge: 'border-blue-200 bg-blue-100 text-blue-700',
    icon: LoaderCircleIcon,
    bar: 'bg-blue-500',
  },
  completed: {
    label: 'Completed',
    badge: 'border-emerald-200 bg-emerald-100 text-emerald-700',
    icon: CircleCheckIcon,
    bar: 'bg-emerald-500',
  },
  canceled: {
    label: 'Canceled',
    badge: 'border-slate-200 bg-slate-100 text-slate-600',
    icon: BanIcon,
    bar: 'bg-slate-400',
  },
  init: initLook,
};

// A finished run that did not end cleanly: never the green of a success.
const completedWithErrorsLook: TaskStatusLook = {
  label: 'Completed with errors',
  badge: 'border-red-200 bg-red-100 text-red-700',
  icon: CircleAlertIcon,
  bar: 'bg-red-500',
};

const taskLook = (status: string): TaskStatusLook => (Object.hasOwn(taskLooks, status) ? taskLooks[status] : initLook);

export function taskStatusLabels(status: string): string {
  return Object.hasOwn(taskLooks, status) ? taskLooks[status].label : String(status);
}

export function taskStatusBadgeClass(status: string): string {
  return taskLook(status).badge;
}

export function taskStatusIcon(status: string): LucideIcon {
  return taskLook(status).icon;
}

export function taskStatusBarClass(status: string): string {
  return taskLook(status).bar;
}

/**
 * The failed entries a card shows: all the record holds. What a stop writes
 * by itself was left out where it was collected, never here by its text,
 * since an entry names a file and a file may be named anything.
 */
export function shownFailedFiles(task: Pick<TaskRecord, 'failedFiles'>): readonly string[] {
  return Array.isArray(task.failedFiles) ? task.failedFiles : [];
}

/**
 * A completed run with failed entries, or that ended with a non-zero code
 * (its progress then stays where the run left it: only a clean exit sets 100).
 */
export function completedWithErrors(task: Pick<TaskRecord, 'status' | 'failedFiles' | 'progress'>): boolean {
  if (task.status !== 'completed') return false;
  return shownFailedFiles(task).length > 0 || clampProgress(task.progress) < 100;
}

/** How a record's status shows on its card: the status's own look, or the errors look for a completed run that had failures. */
export function taskStatusLook(
  task: Pick<TaskRecord, 'status' | 'failedFiles' | 'progress'>,
): TaskStatusLook & { spins: boolean } {
  const status = String(task.status);
  const look = completedWithErrors(task)
    ? completedWithErrorsLook
    : { ...taskLook(status), label: taskStatusLabels(status) };
  return { ...look, spins: taskStatusIconSpins(status) };
}

/** Only a transferring task's icon turns. */
export function taskStatusIconSpins(status: string): boolean {
  return status === 'transferring';
}

export function isTaskRunning(task: Pick<TaskRecord, 'status'>): boolean {
  return task.status === 'init' || task.status === 'transferring';
}

/** The record's progress for the bar and the number: 0 to 100, 0 when absent or not a number. */
export function clampProgress(progress: unknown): number {
  if (typeof progress !== 'number' || Number.isNaN(progress)) return 0;
  return Math.min(100, Math.max(0, progress));
}

interface ScheduleStatusLook {
  badge: string;
  icon: LucideIcon;
}

const scheduleLooks: Record<string, ScheduleStatusLook> = {
  enabled: { badge: 'border-blue-200 bg-blue-100 text-blue-700', icon: CircleCheckIcon },
  completed: { badge: 'border-emerald-200 bg-emerald-100 text-emerald-700', icon: CircleCheckIcon },
  failed: { badge: 'border-red-200 bg-red-100 text-red-700', icon: CircleXIcon },
};

const otherScheduleLook: ScheduleStatusLook = {
  badge: 'border-slate-200 bg-slate-100 text-slate-600',
  icon: TriangleAlertIcon,
};

const scheduleLook = (status: string): ScheduleStatusLook =>
  Object.hasOwn(scheduleLooks, status) ? scheduleLooks[status] : otherScheduleLook;

export function scheduleStatusBadgeClass(status: string): string {
  return scheduleLook(status).badge;
}

export function scheduleStatusIcon(status: string): LucideIcon {
  return scheduleLook(status).icon;
}

/** "copy" → "Copy"; the rest of the text unchanged. */
export function capitalize(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}
