import { BanIcon, CircleCheckIcon, CircleXIcon, LoaderCircleIcon, TriangleAlertIcon } from 'lucide-react';
import { describe, expect, test } from 'vitest';
import { formatTimestamp } from '../tasks/display';
import {
  clampProgress,
  isTaskRunning,
  scheduleStatusBadgeClass,
  scheduleStatusIcon,
  taskStatusBadgeClass,
  taskStatusBarClass,
  taskStatusIcon,
  taskStatusLabels,
} from './statusDisplay';

describe('task status display', () => {
  test.each([
    ['transferring', 'Transferring', 'border-blue-200 bg-blue-100 text-blue-700', LoaderCircleIcon, 'bg-blue-500', true],
    ['completed', 'Completed', 'border-emerald-200 bg-emerald-100 text-emerald-700', CircleCheckIcon, 'bg-emerald-500', false],
    ['canceled', 'Canceled', 'border-slate-200 bg-slate-100 text-slate-600', BanIcon, 'bg-slate-400', false],
    ['init', 'Initializing', 'border-amber-200 bg-amber-100 text-amber-700', TriangleAlertIcon, 'bg-amber-500', true],
    // Unknown texts, also ones that name members of a plain object.
    ['paused', 'paused', 'border-amber-200 bg-amber-100 text-amber-700', TriangleAlertIcon, 'bg-amber-500', false],
    ['constructor', 'constructor', 'border-amber-200 bg-amber-100 text-amber-700', TriangleAlertIcon, 'bg-amber-500', false],
    ['', '', 'border-amber-200 bg-amber-100 text-amber-700', TriangleAlertIcon, 'bg-amber-500', false],
  ])('%j', (status, label, badge, icon, bar, running) => {
    expect(taskStatusLabels(status)).toBe(label);
    expect(taskStatusBadgeClass(status)).toBe(badge);
    expect(taskStatusIcon(status)).toBe(icon);
    expect(taskStatusBarClass(status)).toBe(bar);
    expect(isTaskRunning({ status })).toBe(running);
  });
});

describe('schedule status display', () => {
  test.each([
    ['enabled', 'border-blue-200 bg-blue-100 text-blue-700', CircleCheckIcon],
    ['completed', 'border-emerald-200 bg-emerald-100 text-emerald-700', CircleCheckIcon],
    ['failed', 'border-red-200 bg-red-100 text-red-700', CircleXIcon],
    ['paused', 'border-slate-200 bg-slate-100 text-slate-600', TriangleAlertIcon],
    ['toString', 'border-slate-200 bg-slate-100 text-slate-600', TriangleAlertIcon],
  ])('%j', (status, badge, icon) => {
    expect(scheduleStatusBadgeClass(status)).toBe(badge);
    expect(scheduleStatusIcon(status)).toBe(icon);
  });
});

test.each([
  [undefined, 0],
  [null, 0],
  [Number.NaN, 0],
  ['50', 0],
  [-3, 0],
  [0, 0],
  [42.5, 42.5],
  [100, 100],
  [137, 100],
  [Number.POSITIVE_INFINITY, 100],
])('progress %j is drawn as %j', (progress, drawn) => {
  expect(clampProgress(progress)).toBe(drawn);
});

describe('formatTimestamp', () => {
  test.each([
    [undefined, '--'],
    [null, '--'],
    ['', '--'],
    ['not a date', 'not a date'],
    ['2025-13-45T99:00:00Z', '2025-13-45T99:00:00Z'],
  ])('%j gives %j', (value, shown) => {
    expect(formatTimestamp(value)).toBe(shown);
  });

  test('an instant reads as the local date and time of the locale', () => {
    const instant = '2025-03-04T05:06:07.000Z';
    expect(formatTimestamp(instant)).toBe(new Date(instant).toLocaleString());
    expect(formatTimestamp(instant)).not.toBe(instant);
  });
});
