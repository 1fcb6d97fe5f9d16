// When a schedule runs: the draft the editor edits, the stored rule, the
// local wall-clock text forms, validation with its user-visible messages,
// the next run and how late a stored next run is. Pure: the clock and the
// machine's time zone are the only outside inputs.

/** A one-time run must lie more than this after the moment of saving. */
export const onceMinLeadMs = 120_000;
/** A next run at most this late is still due; later it is stale. */
export const dueGraceMs = 120_000;
/** Last day offset tried for a recurring rule (offsets 0 to 370). */
export const nextRunScanDays = 370;
/** How far ahead the editor's earliest and default one-time run lie. */
export const onceEditorLeadMs = 180_000;
export const defaultRecurringTime = '09:00';

export type ScheduleRuleType = 'once' | 'monthly' | 'weekly';

export interface ScheduleDraft {
  enabled: boolean;
  ruleType: ScheduleRuleType;
  /** One-time run as one text: date, space, time. */
  onceRunAt: string;
  onceDate: string;
  onceTime: string;
  /** 1 to 31. */
  daysOfMonth: number[];
  /** 1 (Monday) to 7 (Sunday). */
  daysOfWeek: number[];
  time: string;
}

export type ScheduleRule =
  | { type: 'once'; runAt: string }
  | { type: 'monthly'; daysOfMonth: number[]; time: string }
  | { type: 'weekly'; daysOfWeek: number[]; time: string };

export interface PreparedSchedule {
  rule: ScheduleRule;
  /** UTC ISO-8601 text of the first run. */
  nextRunAt: string;
}

export type DueState = 'invalid' | 'future' | 'stale' | 'due';

/** A failure whose message is shown to the user as it is. */
export class ScheduleRuleError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ScheduleRuleError';
  }
}

export function newScheduleDraft(): ScheduleDraft {
  return {
    enabled: false,
    ruleType: 'once',
    onceRunAt: '',
    onceDate: '',
    onceTime: '',
    daysOfMonth: [],
    daysOfWeek: [],
    time: defaultRecurringTime,
  };
}

const two = (value: number) => String(value).padStart(2, '0');

/** The current time plus the editor's lead, cut down to the minute. */
export function earliestOnceRun(): Date {
  return cutToMinute(new Date(Date.now() + onceEditorLeadMs));
}

export function defaultOnceRunAt(leadMs = onceEditorLeadMs): string {
  return formatLocalMinute(cutToMinute(new Date(Date.now() + leadMs)));
}

/**
 * The draft switched on by the editor's enable request: the one-time fields
 * left empty get the default run, those the user set stay.
 */
export function enabledScheduleDraft(draft: ScheduleDraft): ScheduleDraft {
  const runAt = defaultOnceRunAt();
  const [date, time] = runAt.split(' ');
  return {
    ...draft,
    enabled: true,
    onceRunAt: draft.onceRunAt || runAt,
    onceDate: draft.onceDate || date,
    onceTime: draft.onceTime || time,
  };
}

function cutToMinute(instant: Date): Date {
  const cut = new Date(instant.getTime());
  cut.setSeconds(0, 0);
  return cut;
}

export function formatLocalDate(instant: Date): string {
  return `${instant.getFullYear()}-${two(instant.getMonth() + 1)}-${two(instant.getDate())}`;
}

export function formatLocalTime(instant: Date): string {
  return `${two(instant.getHours())}:${two(instant.getMinutes())}`;
}

export function formatLocalMinute(instant: Date): string {
  return `${formatLocalDate(instant)} ${formatLocalTime(instant)}`;
}

function digitRuns(text: string): string[] {
  return text.match(/\d+/g) ?? [];
}

export function parseHourMinute(text: string): { hour: number; minute: number } | undefined {
  const runs = digitRuns(text);
  if (runs.length < 2) return undefined;
  const hour = Number(runs[0]);
  const minute = Number(runs[1]);
  if (hour > 23 || minute > 59) return undefined;
  return { hour, minute };
}

/** The local instant of a wall-clock value; the calendar carries overflowing days into the next month. */
function localInstant(year: number, month: number, day: number, hour: number, minute: number): Date {
  const instant = new Date(2000, 0, 1, 0, 0, 0, 0);
  // Set apart so that years 0 to 99 are not read as 1900 to 1999.
  instant.setFullYear(year, month - 1, day);
  instant.setHours(hour, minute, 0, 0);
  return instant;
}

export function parseLocalDateTime(text: string): Date | undefined {
  const runs = digitRuns(text);
  if (runs.length < 5) return undefined;
  const [year, month, day, hour, minute] = runs.slice(0, 5).map(Number);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59) return undefined;
  const instant = localInstant(year, month, day, hour, minute);
  if (
    Number.isNaN(instant.getTime()) ||
    instant.getFullYear() !== year ||
    instant.getMonth() + 1 !== month ||
    instant.getDate() !== day ||
    instant.getHours() !== hour ||
    instant.getMinutes() !== minute
  ) {
    return undefined;
  }
  return instant;
}

export function normalizeRunAt(text: string): string {
  const instant = parseLocalDateTime(text);
  return instant ? formatLocalMinute(instant) : '';
}

export function splitRunAt(text: string): { date: string; time: string } {
  const runs = digitRuns(text);
  return {
    date: runs.length >= 3 ? `${runs[0]}-${runs[1].padStart(2, '0')}-${runs[2].padStart(2, '0')}` : '',
    time: runs.length >= 5 ? `${runs[3].padStart(2, '0')}:${runs[4].padStart(2, '0')}` : '',
  };
}

export function resolveOnceRunAt(draft: ScheduleDraft): string {
  const split = splitRunAt(textOr(draft.onceRunAt));
  const date = (textOr(draft.onceDate) || split.date).trim();
  const time = (textOr(draft.onceTime) || split.time).trim();
  return normalizeRunAt(`${date} ${time}`);
}

function textOr(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

export function isoWeekday(instant: Date): number {
  const day = instant.getDay();
  return day === 0 ? 7 : day;
}

export function normalizeDayList(days: readonly number[], lowest: number, highest: number, label: string): number[] {
  const list = Array.isArray(days) ? days : [];
  const unique = [...new Set(list)].sort((a, b) => a - b);
  if (unique.length === 0) throw new ScheduleRuleError(`${label} is required.`);
  if (unique.some((day) => !Number.isInteger(day) || day < lowest || day > highest)) {
    throw new ScheduleRuleError(`${label} is invalid.`);
  }
  return unique;
}

export function buildScheduleRule(draft: ScheduleDraft): ScheduleRule {
  if (!draft.enabled) throw new ScheduleRuleError('Schedule is not enabled.');
  if (draft.ruleType === 'once') {
    const runAt = resolveOnceRunAt(draft);
    if (runAt === '') throw new ScheduleRuleError('Select both run date and run time.');
    return { type: 'once', runAt };
  }
  const parsed = parseHourMinute(textOr(draft.time).trim());
  if (!parsed) throw new ScheduleRuleError('Select a valid schedule time.');
  const time = `${two(parsed.hour)}:${two(parsed.minute)}`;
  if (draft.ruleType === 'monthly') {
    return { type: 'monthly', daysOfMonth: normalizeDayList(draft.daysOfMonth, 1, 31, 'Days of month'), time };
  }
  return { type: 'weekly', daysOfWeek: normalizeDayList(draft.daysOfWeek, 1, 7, 'Days of week'), time };
}

function isDayList(value: unknown, highest: number): value is number[] {
  return (
    Array.isArray(value) &&
    value.length > 0 &&
    value.every((day) => Number.isInteger(day) && (day as number) >= 1 && (day as number) <= highest)
  );
}

/**
 * A stored rule as far as it can be used, or undefined. Stored schedules are
 * kept as they were written, so a rule may be missing, of an unknown kind or
 * carry fields of the wrong type; nothing that reads one may throw.
 */
export function readScheduleRule(value: unknown): ScheduleRule | undefined {
  if (!value || typeof value !== 'object') return undefined;
  const rule = value as Record<string, unknown>;
  if (rule.type === 'once') {
    return typeof rule.runAt === 'string' ? { type: 'once', runAt: rule.runAt } : undefined;
  }
  if (typeof rule.time !== 'string') return undefined;
  if (rule.type === 'monthly' && isDayList(rule.daysOfMonth, 31)) {
    return { type: 'monthly', daysOfMonth: rule.daysOfMonth, time: rule.time };
  }
  if (rule.type === 'weekly' && isDayList(rule.daysOfWeek, 7)) {
    return { type: 'weekly', daysOfWeek: rule.daysOfWeek, time: rule.time };
  }
  return undefined;
}

export function computeNextRunAt(rule: ScheduleRule, reference: Date = new Date()): string | undefined {
  const readable = readScheduleRule(rule);
  if (!readable || Number.isNaN(reference.getTime())) return undefined;
  const start = cutToMinute(reference);
  if (readable.type === 'once') {
    const runAt = parseLocalDateTime(readable.runAt);
    return runAt && runAt.getTime() > start.getTime() ? runAt.toISOString() : undefined;
  }
  const time = parseHourMinute(readable.time);
  if (!time) return undefined;
  const accepts =
    readable.type === 'monthly'
      ? (candidate: Date) => readable.daysOfMonth.includes(candidate.getDate())
      : (candidate: Date) => readable.daysOfWeek.includes(isoWeekday(candidate));
  for (let offset = 0; offset <= nextRunScanDays; offset += 1) {
    const candidate = localInstant(
      start.getFullYear(),
      start.getMonth() + 1,
      start.getDate() + offset,
      time.hour,
      time.minute,
    );
    if (candidate.getTime() <= start.getTime()) continue;
    if (accepts(candidate)) return candidate.toISOString();
  }
  return undefined;
}

export function prepareSchedule(draft: ScheduleDraft, now: Date = new Date()): PreparedSchedule {
  const rule = buildScheduleRule(draft);
  if (rule.type === 'once') {
    const runAt = parseLocalDateTime(rule.runAt);
    if (!runAt || runAt.getTime() <= now.getTime() + onceMinLeadMs) {
      throw new ScheduleRuleError('One-time schedule must be more than 2 minutes from now.');
    }
  }
  const nextRunAt = computeNextRunAt(rule, now);
  if (nextRunAt === undefined) throw new ScheduleRuleError('Schedule time must be in the future.');
  return { rule, nextRunAt };
}

export function classifyDue(nextRunAt: unknown, now: Date = new Date(), graceMs: number = dueGraceMs): DueState {
  const next = typeof nextRunAt === 'string' ? Date.parse(nextRunAt) : Number.NaN;
  const current = now.getTime();
  if (Number.isNaN(next) || Number.isNaN(current)) return 'invalid';
  if (next > current) return 'future';
  if (current - next > graceMs) return 'stale';
  return 'due';
}

export const weekdayLabels: Record<number, string> = {
  1: 'Mon',
  2: 'Tue',
  3: 'Wed',
  4: 'Thu',
  5: 'Fri',
  6: 'Sat',
  7: 'Sun',
};

/** The one-line text of a rule; a stored rule that cannot be read says so instead. */
export function describeScheduleRule(rule: ScheduleRule): string {
  const readable = readScheduleRule(rule);
  if (!readable) return 'Unreadable schedule rule';
  switch (readable.type) {
    case 'once':
      return `Once at ${readable.runAt}`;
    case 'monthly':
      return `Monthly on ${readable.daysOfMonth.join(', ')} at ${readable.time}`;
    case 'weekly':
      return `Weekly on ${readable.daysOfWeek.map((day) => weekdayLabels[day]).join(', ')} at ${readable.time}`;
  }
}

export function ruleTypeLabel(type: string): string {
  if (type === 'once') return 'One-time';
  if (type === 'monthly') return 'Monthly';
  return 'Weekly';
}
