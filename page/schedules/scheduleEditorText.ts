// Text handling and option lists of the schedule editor's fields.

export const monthDayOptions: number[] = Array.from({ length: 31 }, (_, i) => i + 1);
export const hourOptions: string[] = Array.from({ length: 24 }, (_, i) => String(i).padStart(2, '0'));
export const minuteOptions: string[] = Array.from({ length: 60 }, (_, i) => String(i).padStart(2, '0'));
export const weekdayOptions: { value: number; label: string }[] = [
  { value: 1, label: 'Mon' },
  { value: 2, label: 'Tue' },
  { value: 3, label: 'Wed' },
  { value: 4, label: 'Thu' },
  { value: 5, label: 'Fri' },
  { value: 6, label: 'Sat' },
  { value: 7, label: 'Sun' },
];

/** Date and time of a one-time text, split at single spaces. */
export function splitDateTime(text: string): { date: string; time: string } {
  const pieces = text.trim().split(' ');
  return { date: pieces[0] ?? '', time: pieces[1] ?? '' };
}

export function normalizeDateText(text: string): string {
  return text.trim().replaceAll('/', '-');
}

export function normalizeTimeText(text: string): string {
  return text.trim();
}

export function splitTimeText(text: string): { hour: string; minute: string } {
  const pieces = text.trim().split(':');
  return { hour: pieces[0] ?? '', minute: pieces[1] ?? '' };
}

/** Two-digit times sort as texts in time order. */
export function isTimeBefore(time: string, other: string): boolean {
  return time !== '' && other !== '' && time < other;
}

export function joinDateTime(date: string, time: string): string {
  return `${normalizeDateText(date)} ${time.trim()}`.trim();
}

export function toggleDay(days: readonly number[], day: number): number[] {
  return days.includes(day) ? days.filter((d) => d !== day) : [...days, day].sort((a, b) => a - b);
}

/** The earliest time on the earliest date; any other date or an empty time stays as it is. */
export function clampTime(date: string, time: string, earliestDate: string, earliestTime: string): string {
  const normalized = normalizeTimeText(time);
  if (normalizeDateText(date) === earliestDate && isTimeBefore(normalized, earliestTime)) return earliestTime;
  return normalized;
}

/** The minimum hour and minute of a time picker, each absent when its text is. */
function timeLimit(min: string | undefined): { hour?: number; minute?: number } {
  if (min === undefined) return {};
  const { hour, minute } = splitTimeText(min);
  return { hour: hour === '' ? undefined : Number(hour), minute: minute === '' ? undefined : Number(minute) };
}

export function isHourDisabled(hour: string, min: string | undefined): boolean {
  const limit = timeLimit(min);
  return limit.hour !== undefined && Number(hour) < limit.hour;
}

/** Minutes before the minimum are disabled only while the chosen hour (empty counts as 0) is the minimum hour. */
export function isMinuteDisabled(value: string, minute: string, min: string | undefined): boolean {
  const limit = timeLimit(min);
  if (limit.hour === undefined || limit.minute === undefined) return false;
  return Number(splitTimeText(value).hour || '0') === limit.hour && Number(minute) < limit.minute;
}

/** The time after choosing an hour: the chosen minute, or "00", moved up to the minimum on the minimum hour. */
export function timeWithHour(value: string, hour: string, min: string | undefined): string {
  const limit = timeLimit(min);
  let minute = splitTimeText(value).minute || '00';
  if (
    limit.hour !== undefined &&
    limit.minute !== undefined &&
    Number(hour) === limit.hour &&
    Number(minute) < limit.minute
  ) {
    minute = String(limit.minute).padStart(2, '0');
  }
  return `${hour}:${minute}`;
}

export function timeWithMinute(value: string, minute: string): string {
  return `${splitTimeText(value).hour || '00'}:${minute}`;
}
