import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import {
  buildScheduleRule,
  classifyDue,
  computeNextRunAt,
  defaultOnceRunAt,
  describeScheduleRule,
  earliestOnceRun,
  formatLocalMinute,
  newScheduleDraft,
  normalizeDayList,
  normalizeRunAt,
  parseHourMinute,
  parseLocalDateTime,
  prepareSchedule,
  readScheduleRule,
  resolveOnceRunAt,
  ruleTypeLabel,
  splitRunAt,
  type ScheduleDraft,
  type ScheduleRule,
} from './scheduleRules';

const originalZone = process.env.TZ;

/** Runs the enclosed tests with the machine's local zone set to `zone`. */
function inZone(zone: string, body: () => void) {
  describe(`in ${zone}`, () => {
    beforeAll(() => {
      process.env.TZ = zone;
    });
    afterAll(() => {
      process.env.TZ = originalZone;
    });
    body();
  });
}

const draft = (fields: Partial<ScheduleDraft>): ScheduleDraft => ({ ...newScheduleDraft(), enabled: true, ...fields });

describe('parseHourMinute', () => {
  it.each([
    ['9:5', { hour: 9, minute: 5 }],
    ['09:05', { hour: 9, minute: 5 }],
    ['09h05', { hour: 9, minute: 5 }],
    ['7:3', { hour: 7, minute: 3 }],
    ['23:59:59', { hour: 23, minute: 59 }],
    ['00:00', { hour: 0, minute: 0 }],
    ['0905', undefined],
    ['24:00', undefined],
    ['12:60', undefined],
    ['', undefined],
    ['ab:cd', undefined],
  ])('%j', (text, expected) => {
    expect(parseHourMinute(text)).toEqual(expected);
  });
});

// The same wall-clock rules hold in a zone with a daylight-saving change, in
// one with a half-hour offset and none, and in UTC.
for (const zone of ['Europe/Berlin', 'Asia/Kolkata', 'UTC']) {
  inZone(zone, () => {
    it.each([
      ['2024/2/29 9:5', '2024-02-29 09:05'],
      ['2024-02-29 09:05', '2024-02-29 09:05'],
      ['2025-12-31 23:59', '2025-12-31 23:59'],
      // Seconds, a fraction and a zone suffix are ignored.
      ['2024-05-06T07:08:09.123Z', '2024-05-06 07:08'],
      ['2023-02-29 10:00', ''],
      ['2024-02-30 10:00', ''],
      ['2024-04-31 10:00', ''],
      ['2024-13-01 10:00', ''],
      ['2024-00-10 10:00', ''],
      ['2024-01-00 10:00', ''],
      ['2024-01-01 24:00', ''],
      ['2024-01-01 10:60', ''],
      ['2024-01-01 10', ''],
      ['', ''],
    ])('normalizeRunAt(%j) is %j', (text, expected) => {
      expect(normalizeRunAt(text)).toBe(expected);
    });

    it('reads a local time back as the same wall clock', () => {
      const instant = parseLocalDateTime('2024/2/29 9:5')!;
      expect([instant.getFullYear(), instant.getMonth(), instant.getDate(), instant.getHours()]).toEqual([
        2024, 1, 29, 9,
      ]);
      expect([instant.getMinutes(), instant.getSeconds(), instant.getMilliseconds()]).toEqual([5, 0, 0]);
    });

    it.each<[string, ScheduleRule, string, string | undefined]>([
      // Monday 2024-03-04: the candidate equal to the reference minute is skipped.
      [
        'weekly, same minute',
        { type: 'weekly', daysOfWeek: [1], time: '09:00' },
        '2024-03-04 09:00:30',
        '2024-03-11 09:00',
      ],
      [
        'weekly, a second before',
        { type: 'weekly', daysOfWeek: [1], time: '09:00' },
        '2024-03-04 08:59:59',
        '2024-03-04 09:00',
      ],
      [
        'weekly, next chosen day',
        { type: 'weekly', daysOfWeek: [3, 5], time: '18:30' },
        '2024-03-04 20:00',
        '2024-03-06 18:30',
      ],
      [
        'weekly, across the year end',
        { type: 'weekly', daysOfWeek: [3], time: '07:00' },
        '2024-12-31 08:00',
        '2025-01-01 07:00',
      ],
      [
        'weekly, Sunday is 7',
        { type: 'weekly', daysOfWeek: [7], time: '00:00' },
        '2024-03-04 00:00',
        '2024-03-10 00:00',
      ],
      [
        'monthly 31 from 1 April',
        { type: 'monthly', daysOfMonth: [31], time: '09:00' },
        '2024-04-01 00:00',
        '2024-05-31 09:00',
      ],
      [
        'monthly 29, no leap year',
        { type: 'monthly', daysOfMonth: [29], time: '09:00' },
        '2023-02-01 00:00',
        '2023-03-29 09:00',
      ],
      [
        'monthly 29, leap year',
        { type: 'monthly', daysOfMonth: [29], time: '09:00' },
        '2024-02-01 00:00',
        '2024-02-29 09:00',
      ],
      [
        'monthly 30, across February',
        { type: 'monthly', daysOfMonth: [30], time: '12:00' },
        '2024-01-30 12:00',
        '2024-03-30 12:00',
      ],
      [
        'monthly 1, across the year end',
        { type: 'monthly', daysOfMonth: [1, 15], time: '06:15' },
        '2024-12-15 06:16',
        '2025-01-01 06:15',
      ],
      [
        'monthly 29 Feb only, from the leap day',
        { type: 'monthly', daysOfMonth: [29], time: '09:00' },
        '2024-02-29 09:00',
        '2024-03-29 09:00',
      ],
      ['once, ahead', { type: 'once', runAt: '2024-03-04 09:01' }, '2024-03-04 09:00:59', '2024-03-04 09:01'],
      ['once, in the current minute', { type: 'once', runAt: '2024-03-04 09:00' }, '2024-03-04 09:00:30', undefined],
      ['once, past', { type: 'once', runAt: '2024-03-04 08:00' }, '2024-03-04 09:00', undefined],
      ['once, not a local minute', { type: 'once', runAt: '2024-02-30 09:00' }, '2024-01-01 09:00', undefined],
      ['recurring, bad time', { type: 'weekly', daysOfWeek: [1], time: '25:00' }, '2024-01-01 09:00', undefined],
    ])('computeNextRunAt: %s', (_name, rule, reference, expected) => {
      const [date, time] = reference.split(' ');
      const [h, m, s = '0'] = time.split(':');
      const at = parseLocalDateTime(`${date} ${h}:${m}`)!;
      at.setSeconds(Number(s));
      const next = computeNextRunAt(rule, at);
      expect(next === undefined ? undefined : formatLocalMinute(new Date(next))).toBe(expected);
      if (next !== undefined) expect(next).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:00\.000Z$/);
    });
  });
}

inZone('Europe/Berlin', () => {
  it('a local time skipped by the spring change is no instant', () => {
    expect(parseLocalDateTime('2024-03-31 02:30')).toBeUndefined();
    expect(normalizeRunAt('2024-03-31 01:59')).toBe('2024-03-31 01:59');
    expect(normalizeRunAt('2024-03-31 03:00')).toBe('2024-03-31 03:00');
  });

  it('a recurring time in the skipped hour takes what the local conversion gives on that day', () => {
    const next = computeNextRunAt({ type: 'weekly', daysOfWeek: [7], time: '02:30' }, new Date('2024-03-30T12:00:00Z'));
    expect(next).toBe('2024-03-31T01:30:00.000Z');
    // The week after, the wall clock is kept.
    expect(computeNextRunAt({ type: 'weekly', daysOfWeek: [7], time: '02:30' }, new Date(next!))).toBe(
      '2024-04-07T00:30:00.000Z',
    );
  });

  it('next runs follow the wall clock across the autumn change', () => {
    expect(
      computeNextRunAt({ type: 'monthly', daysOfMonth: [27, 28], time: '09:00' }, new Date('2024-10-27T08:00:00Z')),
    ).toBe('2024-10-28T08:00:00.000Z');
    expect(
      computeNextRunAt({ type: 'monthly', daysOfMonth: [27], time: '09:00' }, new Date('2024-10-26T12:00:00Z')),
    ).toBe('2024-10-27T08:00:00.000Z');
  });

  describe('the clock-driven defaults', () => {
    afterEach(() => vi.useRealTimers());

    it.each([
      ['2024-06-10T08:00:40.500Z', '2024-06-10 10:03'],
      ['2024-06-10T21:58:00.000Z', '2024-06-11 00:01'],
      ['2024-02-28T22:57:59.999Z', '2024-02-29 00:00'],
    ])('at %s the earliest one-time run is %s', (now, expected) => {
      vi.useFakeTimers({ now: new Date(now) });
      expect(defaultOnceRunAt()).toBe(expected);
      expect(formatLocalMinute(earliestOnceRun())).toBe(expected);
      expect(earliestOnceRun().getSeconds() + earliestOnceRun().getMilliseconds()).toBe(0);
      // It always lies more than the saving lead ahead.
      expect(earliestOnceRun().getTime() - Date.now()).toBeGreaterThan(120_000);
      expect(defaultOnceRunAt(0)).toBe(formatLocalMinute(new Date(new Date(now).setSeconds(0, 0))));
    });
  });

  describe('prepareSchedule', () => {
    const runAt = '2024-06-10 10:00';
    const runInstant = () => parseLocalDateTime(runAt)!.getTime();

    it.each([
      ['exactly 2 minutes ahead', 120_000, 'One-time schedule must be more than 2 minutes from now.'],
      ['1 ms more', 120_001, undefined],
      ['in the past', -5_000, 'One-time schedule must be more than 2 minutes from now.'],
    ])('a one-time run %s', (_name, aheadMs, message) => {
      const now = new Date(runInstant() - aheadMs);
      const attempt = () => prepareSchedule(draft({ onceRunAt: runAt }), now);
      if (message) expect(attempt).toThrow(message);
      else
        expect(attempt()).toEqual({ rule: { type: 'once', runAt }, nextRunAt: new Date(runInstant()).toISOString() });
    });

    it('a recurring rule gives its first run from now', () => {
      expect(
        prepareSchedule(draft({ ruleType: 'weekly', daysOfWeek: [1], time: '7:3' }), new Date('2024-06-10T05:00:00Z')),
      ).toEqual({
        rule: { type: 'weekly', daysOfWeek: [1], time: '07:03' },
        nextRunAt: '2024-06-10T05:03:00.000Z',
      });
    });

    it('no next run from an unusable clock', () => {
      expect(() => prepareSchedule(draft({ ruleType: 'monthly', daysOfMonth: [1] }), new Date(Number.NaN))).toThrow(
        'Schedule time must be in the future.',
      );
    });
  });
});

describe('the one-time fields of a draft', () => {
  it.each<[string, Partial<ScheduleDraft>, string]>([
    ['both from the run text', { onceRunAt: '2024/3/5 7:08' }, '2024-03-05 07:08'],
    [
      'date from its field, time from its field',
      { onceRunAt: '2024-03-05 07:08', onceDate: '2024-04-01', onceTime: '12:30' },
      '2024-04-01 12:30',
    ],
    [
      'date from its field, time from the run text',
      { onceRunAt: '2024-03-05 07:08', onceDate: '2024-04-01' },
      '2024-04-01 07:08',
    ],
    [
      'time from its field, date from the run text',
      { onceRunAt: '2024-03-05 07:08', onceTime: '23:59' },
      '2024-03-05 23:59',
    ],
    ['a date alone', { onceDate: '2024-04-01' }, ''],
    ['nothing', {}, ''],
  ])('%s', (_name, fields, expected) => {
    expect(resolveOnceRunAt(draft(fields))).toBe(expected);
  });

  it('splits a stored one-time text by its digit runs', () => {
    expect(splitRunAt('2024/3/5 7:8')).toEqual({ date: '2024-03-05', time: '07:08' });
    expect(splitRunAt('2024-03')).toEqual({ date: '', time: '' });
    expect(splitRunAt('2024-03-05 7')).toEqual({ date: '2024-03-05', time: '' });
  });
});

describe('buildScheduleRule', () => {
  it.each<[string, Partial<ScheduleDraft>, ScheduleRule | string]>([
    ['disabled', { enabled: false, onceRunAt: '2030-01-01 10:00' }, 'Schedule is not enabled.'],
    ['one-time', { onceRunAt: '2030-1-1 10:00' }, { type: 'once', runAt: '2030-01-01 10:00' }],
    ['one-time, date without time', { onceDate: '2030-01-01' }, 'Select both run date and run time.'],
    ['one-time, impossible date', { onceRunAt: '2030-02-30 10:00' }, 'Select both run date and run time.'],
    ['weekly, bad time and no days', { ruleType: 'weekly', time: '24:00' }, 'Select a valid schedule time.'],
    ['monthly, empty time', { ruleType: 'monthly', time: ' ', daysOfMonth: [1] }, 'Select a valid schedule time.'],
    [
      'monthly, duplicates',
      { ruleType: 'monthly', daysOfMonth: [5, 1, 5], time: '7:3' },
      { type: 'monthly', daysOfMonth: [1, 5], time: '07:03' },
    ],
    ['monthly, no days', { ruleType: 'monthly' }, 'Days of month is required.'],
    ['monthly, day 0', { ruleType: 'monthly', daysOfMonth: [0, 3] }, 'Days of month is invalid.'],
    ['monthly, day 32', { ruleType: 'monthly', daysOfMonth: [32] }, 'Days of month is invalid.'],
    ['monthly, day 1.5', { ruleType: 'monthly', daysOfMonth: [1.5] }, 'Days of month is invalid.'],
    [
      'weekly',
      { ruleType: 'weekly', daysOfWeek: [7, 1, 3], time: '18:30' },
      { type: 'weekly', daysOfWeek: [1, 3, 7], time: '18:30' },
    ],
    ['weekly, no days', { ruleType: 'weekly' }, 'Days of week is required.'],
    ['weekly, day 8', { ruleType: 'weekly', daysOfWeek: [8] }, 'Days of week is invalid.'],
    // The other kinds' fields stay in the draft and are not looked at.
    [
      'weekly ignores one-time fields',
      { ruleType: 'weekly', daysOfWeek: [2], onceDate: 'junk' },
      { type: 'weekly', daysOfWeek: [2], time: '09:00' },
    ],
  ])('%s', (_name, fields, expected) => {
    const attempt = () => buildScheduleRule(draft(fields));
    if (typeof expected === 'string') expect(attempt).toThrow(expected);
    else expect(attempt()).toEqual(expected);
  });

  it('normalizeDayList names its label', () => {
    expect(() => normalizeDayList([], 1, 7, 'Days')).toThrow('Days is required.');
    expect(normalizeDayList([3, 3, 2], 1, 7, 'Days')).toEqual([2, 3]);
  });

  it('a new draft', () => {
    expect(newScheduleDraft()).toEqual({
      enabled: false,
      ruleType: 'once',
      onceRunAt: '',
      onceDate: '',
      onceTime: '',
      daysOfMonth: [],
      daysOfWeek: [],
      time: '09:00',
    });
  });
});

describe('classifyDue', () => {
  const now = new Date('2024-06-10T10:00:00.000Z');
  it.each([
    ['2024-06-10T09:58:00.000Z', 'due'],
    ['2024-06-10T09:57:59.999Z', 'stale'],
    ['2024-06-10T10:00:00.000Z', 'due'],
    ['2024-06-10T10:00:00.001Z', 'future'],
    ['not an instant', 'invalid'],
    ['', 'invalid'],
    [42, 'invalid'],
    [undefined, 'invalid'],
  ])('%j is %s', (next, state) => {
    expect(classifyDue(next, now)).toBe(state);
  });

  it('takes a grace and refuses an unusable clock', () => {
    expect(classifyDue('2024-06-10T09:59:00.000Z', now, 30_000)).toBe('stale');
    expect(classifyDue('2024-06-10T09:59:00.000Z', new Date(Number.NaN))).toBe('invalid');
  });
});

describe('texts of a rule', () => {
  it.each<[unknown, string]>([
    [{ type: 'weekly', daysOfWeek: [1, 3, 5], time: '09:00' }, 'Weekly on Mon, Wed, Fri at 09:00'],
    [{ type: 'weekly', daysOfWeek: [6, 7], time: '23:59' }, 'Weekly on Sat, Sun at 23:59'],
    [{ type: 'monthly', daysOfMonth: [1, 15], time: '18:30' }, 'Monthly on 1, 15 at 18:30'],
    [{ type: 'once', runAt: '2024-02-29 09:05' }, 'Once at 2024-02-29 09:05'],
    // Stored rules are taken as they are; none of these may throw.
    [undefined, 'Unreadable schedule rule'],
    [{ type: 'hourly', time: '09:00' }, 'Unreadable schedule rule'],
    [{ type: 'weekly', daysOfWeek: '1,2', time: '09:00' }, 'Unreadable schedule rule'],
    [{ type: 'monthly', daysOfMonth: [1], time: 9 }, 'Unreadable schedule rule'],
  ])('%j', (rule, text) => {
    expect(describeScheduleRule(rule as ScheduleRule)).toBe(text);
  });

  it('an unreadable stored rule has no next run', () => {
    for (const rule of [null, 'once', { type: 'once' }, { type: 'weekly', daysOfWeek: [0], time: '09:00' }]) {
      expect(readScheduleRule(rule)).toBeUndefined();
      expect(computeNextRunAt(rule as unknown as ScheduleRule, new Date())).toBeUndefined();
    }
  });

  it.each([
    ['once', 'One-time'],
    ['monthly', 'Monthly'],
    ['weekly', 'Weekly'],
    ['anything', 'Weekly'],
  ])('ruleTypeLabel(%s) is %s', (type, label) => {
    expect(ruleTypeLabel(type)).toBe(label);
  });
});
