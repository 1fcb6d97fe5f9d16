// Runs saved schedules while the window is open: every 30 seconds each
// enabled schedule's next run is judged against the clock, and a due one
// starts its transfer or backup as a task. Every run, skipped run and
// failure is written to the schedule run log.
import { readRepositoryPassword } from '../shared/repositoryStore';
import { errorText } from '../host/errorText';
import { startBackup } from '../tasks/backupRun';
import { newTaskId, nowIso } from '../tasks/taskRecord';
import { wasEndedByClose } from '../tasks/taskRun';
import { startTransfer, type TaskRun, type TransferRequest } from '../tasks/transferRun';
import { maskPassword } from '../tools/resticRepo';
import { classifyDue, computeNextRunAt, dueGraceMs, onceMinLeadMs, readScheduleRule } from './scheduleRules';
import { useScheduleStore, type BackupSchedulePayload, type Schedule, type ScheduleLogEntry } from './scheduleStore';

export const schedulerTickMs = 30_000;

export const scheduleTexts = {
  invalidNextRun: 'Invalid schedule next run time.',
  missedOnce: 'Missed one-time schedule run window. Create a new schedule to run it again.',
  skippedStale: 'Skipped stale scheduled run and recalculated the next run time.',
  tooEarlyOnce: 'Invalid one-time schedule. It must be more than 2 minutes after creation.',
  started: 'Task started.',
  completed: 'Task completed.',
  failed: 'Scheduled task failed.',
} as const;

/** Schedules whose run is in progress; memory only. */
const runningSchedules = new Set<string>();
let schedulerTimer: ReturnType<typeof setInterval> | undefined;

const store = () => useScheduleStore.getState();

export function startScheduler(): void {
  if (schedulerTimer !== undefined) return;
  schedulerTick();
  schedulerTimer = setInterval(() => schedulerTick(new Date()), schedulerTickMs);
}

/** One pass over the schedules as they stand at its start, newest first. */
export function schedulerTick(now: Date = new Date()): void {
  for (const schedule of store().schedules) {
    try {
      judgeSchedule(schedule, now);
    } catch (error) {
      // One entry that cannot be handled must not stop the others.
      console.warn('scheduler: a schedule could not be judged:', scheduleErrorText(error));
    }
  }
}

function judgeSchedule(schedule: Schedule, now: Date): void {
  if (schedule.status !== 'enabled') return;
  const next: unknown = schedule.nextRunAt;
  if (next === undefined || next === null || next === '') return;
  // An entry without a text identifier cannot be addressed by any update.
  if (typeof schedule.id !== 'string' || schedule.id === '') return;
  if (runningSchedules.has(schedule.id)) return;
  switch (classifyDue(next, now, dueGraceMs)) {
    case 'future':
      return;
    case 'invalid':
      failInvalidNextRun(schedule);
      return;
    case 'stale':
      handleStaleRun(schedule, now);
      return;
    case 'due':
      if (!runPlan(schedule)) failInvalidNextRun(schedule);
      else if (isOnceTooCloseToCreation(schedule)) failTooEarlyOnceSchedule(schedule);
      else void runSchedule(schedule);
  }
}

function finishedEntry(schedule: Schedule, at: string, fields: Partial<ScheduleLogEntry>): ScheduleLogEntry {
  return {
    id: newTaskId(),
    scheduleId: schedule.id,
    scheduleName: schedule.name,
    target: schedule.target,
    startedAt: at,
    finishedAt: at,
    status: 'failed',
    ...fields,
  };
}

export function markScheduleFailed(schedule: Schedule, text: string): void {
  store().updateSchedule(schedule.id, {
    status: 'failed',
    lastRunAt: nowIso(),
    nextRunAt: undefined,
    lastError: text,
  });
}

export function failInvalidNextRun(schedule: Schedule): void {
  store().addLog(finishedEntry(schedule, nowIso(), { error: scheduleTexts.invalidNextRun }));
  markScheduleFailed(schedule, scheduleTexts.invalidNextRun);
}

export function failTooEarlyOnceSchedule(schedule: Schedule): void {
  store().addLog(finishedEntry(schedule, nowIso(), { error: scheduleTexts.tooEarlyOnce }));
  markScheduleFailed(schedule, scheduleTexts.tooEarlyOnce);
}

export function handleStaleRun(schedule: Schedule, tick: Date): void {
  const at = tick.toISOString();
  if (isOnceRule(schedule)) {
    store().addLog(finishedEntry(schedule, at, { error: scheduleTexts.missedOnce }));
    markScheduleFailed(schedule, scheduleTexts.missedOnce);
    return;
  }
  const next = computeNextRunAt(schedule.rule, tick);
  if (next === undefined) {
    failInvalidNextRun(schedule);
    return;
  }
  store().addLog(finishedEntry(schedule, at, { status: 'skipped', message: scheduleTexts.skippedStale }));
  store().updateSchedule(schedule.id, { nextRunAt: next, lastError: undefined });
}

function isOnceRule(schedule: Schedule): boolean {
  const rule: unknown = schedule.rule;
  return typeof rule === 'object' && rule !== null && (rule as { type?: unknown }).type === 'once';
}

export function isOnceTooCloseToCreation(schedule: Schedule): boolean {
  if (!isOnceRule(schedule) || schedule.nextRunAt === undefined) return false;
  const created = typeof schedule.createdAt === 'string' ? Date.parse(schedule.createdAt) : Number.NaN;
  const next = typeof schedule.nextRunAt === 'string' ? Date.parse(schedule.nextRunAt) : Number.NaN;
  if (Number.isNaN(created) || Number.isNaN(next)) return true;
  return next <= created + onceMinLeadMs;
}

export function newScheduleLogEntry(schedule: Schedule): ScheduleLogEntry {
  return {
    id: newTaskId(),
    scheduleId: schedule.id,
    scheduleName: schedule.name,
    target: schedule.target,
    startedAt: nowIso(),
    status: 'running',
  };
}

export function scheduleErrorText(error: unknown): string {
  return errorText(error, scheduleTexts.failed);
}

/** The text with which a scheduled backup of a repository without a stored password fails. */
export function noStoredPasswordText(repoName: string): string {
  return `No password is stored for the backup repository "${repoName}". Remove the repository and add it again to store its password.`;
}

const isText = (value: unknown): value is string => typeof value === 'string';
const isTextList = (value: unknown): value is string[] => Array.isArray(value) && value.every(isText);

function isEndpoint(value: unknown): boolean {
  const end = value as { remoteName?: unknown; path?: unknown } | null;
  return typeof end === 'object' && end !== null && isText(end.remoteName) && isTextList(end.path);
}

/**
 * What a due schedule would start, or undefined when a stored entry lacks
 * what its run needs. Stored schedules are taken as they were written, so
 * this is checked before anything starts.
 */
function runPlan(
  schedule: Schedule,
): { kind: 'transfer'; request: TransferRequest } | { kind: 'backup'; payload: BackupSchedulePayload } | undefined {
  if (!readScheduleRule(schedule.rule)) return undefined;
  const payload = schedule.payload as unknown as Record<string, unknown> | null;
  if (typeof payload !== 'object' || payload === null) return undefined;
  if (schedule.target === 'transfer') {
    const modes: unknown[] = ['copy', 'move', 'sync'];
    if (!modes.includes(payload.mode) || !isEndpoint(payload.src) || !isEndpoint(payload.dst)) return undefined;
    return { kind: 'transfer', request: payload as unknown as TransferRequest };
  }
  if (schedule.target === 'backup') {
    const optionalText = (value: unknown) => value === undefined || isText(value);
    if (
      !isText(payload.repoId) ||
      !isText(payload.repo) ||
      !optionalText(payload.repoName) ||
      !optionalText(payload.rcloneConfigPath) ||
      !optionalText(payload.cwd) ||
      !isTextList(payload.sources) ||
      !(payload.excludes === undefined || isTextList(payload.excludes))
    ) {
      return undefined;
    }
    return { kind: 'backup', payload: payload as unknown as BackupSchedulePayload };
  }
  return undefined;
}

/** Starts one run and follows it to its end; the tick does not wait for it. */
export function runSchedule(schedule: Schedule): Promise<void> {
  if (runningSchedules.has(schedule.id)) return Promise.resolve();
  runningSchedules.add(schedule.id);
  const entry = newScheduleLogEntry(schedule);
  store().addLog(entry);
  let password: string | undefined;
  let taskId: string | undefined;
  return (async () => {
    try {
      const plan = runPlan(schedule);
      if (!plan) throw new Error(scheduleTexts.invalidNextRun);
      let run: TaskRun;
      if (plan.kind === 'transfer') {
        run = await startTransfer(plan.request);
      } else {
        const { payload } = plan;
        const repoName = payload.repoName ?? '';
        // A payload whose password could not be moved at load still carries it.
        password =
          isText(payload.password) && payload.password !== ''
            ? payload.password
            : ((await readRepositoryPassword(payload.repoId)) ?? undefined);
        if (password === undefined) throw new Error(noStoredPasswordText(repoName));
        run = await startBackup({
          repoName,
          config: {
            repo: payload.repo,
            password,
            ...(payload.rcloneConfigPath === undefined ? {} : { rcloneConfigPath: payload.rcloneConfigPath }),
          },
          sources: payload.sources,
          cwd: payload.cwd,
          excludes: payload.excludes ?? [],
        });
      }
      ({ taskId } = run);
      store().updateLog(entry.id, { taskId, message: scheduleTexts.started });
      await run.completion;
      store().updateLog(entry.id, { status: 'success', finishedAt: nowIso(), message: scheduleTexts.completed });
      markScheduleRunDone(schedule);
    } catch (error) {
      // Ended by the window's close: the run counts as interrupted at the
      // next start, as any the page did not see end, and the schedule stays.
      if (taskId !== undefined && wasEndedByClose(taskId)) return;
      // No password may reach the log or the schedule, even inside a tool's text.
      const raw = scheduleErrorText(error);
      const text = password ? maskPassword(raw, password) : raw;
      store().updateLog(entry.id, { status: 'failed', finishedAt: nowIso(), error: text });
      markScheduleFailed(schedule, text);
    } finally {
      runningSchedules.delete(schedule.id);
    }
  })();
}

export function markScheduleRunDone(schedule: Schedule): void {
  const now = new Date();
  const at = now.toISOString();
  const runCount =
    (typeof schedule.runCount === 'number' && Number.isFinite(schedule.runCount) ? schedule.runCount : 0) + 1;
  if (isOnceRule(schedule)) {
    store().updateSchedule(schedule.id, {
      status: 'completed',
      lastRunAt: at,
      completedAt: at,
      nextRunAt: undefined,
      lastError: undefined,
      runCount,
    });
    return;
  }
  const next = computeNextRunAt(schedule.rule, now);
  if (next === undefined) {
    // Only a stored rule that saving would refuse has no next occurrence.
    store().updateSchedule(schedule.id, {
      status: 'failed',
      lastRunAt: at,
      nextRunAt: undefined,
      lastError: scheduleTexts.invalidNextRun,
      runCount,
    });
    return;
  }
  store().updateSchedule(schedule.id, {
    status: 'enabled',
    lastRunAt: at,
    nextRunAt: next,
    lastError: undefined,
    runCount,
  });
}
