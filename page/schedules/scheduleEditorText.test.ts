import { describe, expect, it } from 'vitest';
import {
  clampTime,
  isHourDisabled,
  isMinuteDisabled,
  joinDateTime,
  splitDateTime,
  splitTimeText,
  timeWithHour,
  timeWithMinute,
  toggleDay,
} from './scheduleEditorText';

describe('the editor’s field texts', () => {
  it('split, join and normalise', () => {
    expect(splitDateTime('  2024/3/5 7:08 extra ')).toEqual({ date: '2024/3/5', time: '7:08' });
    expect(splitDateTime('')).toEqual({ date: '', time: '' });
    expect(splitTimeText(' 09 ')).toEqual({ hour: '09', minute: '' });
    expect(joinDateTime(' 2024/03/05 ', ' 10:03 ')).toBe('2024-03-05 10:03');
    expect(joinDateTime('', '')).toBe('');
    expect(joinDateTime('2024-03-05', '')).toBe('2024-03-05');
  });

  it('toggles days: 5, 1, 5 leaves 1', () => {
    expect([5, 1, 5].reduce<number[]>((days, day) => toggleDay(days, day), [])).toEqual([1]);
    expect(toggleDay([7, 3], 1)).toEqual([1, 3, 7]);
  });

  it.each([
    ['2024-06-10', '09:59', '10:03'],
    ['2024/06/10', '10:02', '10:03'],
    ['2024-06-10', '10:03', '10:03'],
    ['2024-06-10', '11:00', '11:00'],
    ['2024-06-11', '00:00', '00:00'],
    ['2024-06-10', '', ''],
  ])('on %s, %j against the earliest 2024-06-10 10:03 gives %j', (date, time, expected) => {
    expect(clampTime(date, time, '2024-06-10', '10:03')).toBe(expected);
  });
});

describe('the time picker with a minimum', () => {
  it.each([
    ['10:01', '10', '10:03', '10:03'],
    ['10:01', '11', '10:03', '11:01'],
    ['', '10', '10:03', '10:03'],
    ['', '12', '10:03', '12:00'],
    ['10:30', '10', undefined, '10:30'],
  ])('from %j, hour %s with minimum %j gives %j', (value, hour, min, expected) => {
    expect(timeWithHour(value, hour, min)).toBe(expected);
  });

  it('a minute keeps the hour, or takes "00"', () => {
    expect(timeWithMinute('07:00', '45')).toBe('07:45');
    expect(timeWithMinute('', '45')).toBe('00:45');
  });

  it('disables hours below the minimum, and minutes below it on the minimum hour only', () => {
    expect(['09', '10', '11'].map((hour) => isHourDisabled(hour, '10:03'))).toEqual([true, false, false]);
    expect(isHourDisabled('00', undefined)).toBe(false);
    expect(['02', '03'].map((minute) => isMinuteDisabled('10:00', minute, '10:03'))).toEqual([true, false]);
    expect(isMinuteDisabled('11:00', '00', '10:03')).toBe(false);
    // An empty chosen hour counts as 0.
    expect(isMinuteDisabled('', '00', '00:03')).toBe(true);
    expect(isMinuteDisabled('10:00', '00', '10')).toBe(false);
  });
});
