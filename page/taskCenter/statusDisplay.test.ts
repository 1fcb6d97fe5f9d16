import {
  BanIcon,
  CircleAlertIcon,
  CircleCheckIcon,
  CircleXIcon,
  LoaderCircleIcon,
  TriangleAlertIcon,
} from 'lucide-react';
import { describe, expect, test } from 'vitest';
import { formatTimestamp } from '../tasks/display';
import {
  clampProgress,
  isTaskRunning,
  scheduleStatusBadgeClass,
  scheduleStatusIcon,
  shownFailedFiles,
  taskStatusBadgeClass,
  taskStatusLook,
  taskStatusBarClass,
  taskStatusIcon,
  taskStatusLabels,
} from './statusDisplay';

describe('task status display', () => {
  test.each([
    [
      'transferring',
      'Transferring',
      'border-blue-200 bg-blue-100 text-blue-700',
      LoaderCircleIcon,
      'bg-blue-500',
      true,
    ],
    [
      'completed',
      'Completed',
      'border-emerald-200 bg-emerald-100 text-emerald-700',
      CircleCheckIcon,
      'bg-emerald-500',
      false,
    ],
    ['canceled', 'Canceled', 'border-slate-200 bg-slate-100 text-slate-600', BanIcon, 'bg-slate-400', false],
    ['init', 'Initializing', 'border-amber-200 bg-amber-100 text-amber-700', TriangleAlertIcon, 'bg-amber-500', true],
    // Unknown texts, also ones that name members of a plain object.
    ['paused', 'paused', 'border-amber-200 bg-amber-100 text-amber-700', TriangleAlertIcon, 'bg-amber-500', false],
    [
      'constructor',
      'constructor',
      'border-amber-200 bg-amber-100 text-amber-700',
      TriangleAlertIcon,
      'bg-amber-500',
      false,
    ],
    ['', '', 'border-amber-200 bg-amber-100 text-amber-700', TriangleAlertIcon, 'bg-amber-500', false],
  ])('%j', (status, label, badge, icon, bar, running) => {
    expect(taskStatusLabels(status)).toBe(label);
    expect(taskStatusBadgeClass(status)).toBe(badge);
    expect(taskStatusIcon(status)).toBe(icon);
    expect(taskStatusBarClass(status)).toBe(bar);
    expect(isTaskRunning({ status })).toBe(running);
  });
});

describe('how a record shows', () => {
  const errorsLook = {
    label: 'Completed with errors',
    badge: 'border-red-200 bg-red-100 text-red-700',
    icon: CircleAlertIcon,
    bar: 'bg-red-500',
    spins: false,
  };
  const cleanLook = {
    label: 'Completed',
    badge: 'border-emerald-200 bg-emerald-100 text-emerald-700',
    icon: CircleCheckIcon,
    bar: 'bg-emerald-500',
    spins: false,
  };
  const canceledLook = {
    label: 'Canceled',
    badge: 'border-slate-200 bg-slate-100 text-slate-600',
    icon: BanIcon,
    bar: 'bg-slate-400',
    spins: false,
  };
  test.each([
    { name: 'a clean run', status: 'completed', progress: 100, failedFiles: [], look: cleanLook },
    { name: 'a run with a failed file', status: 'completed', progress: 100, failedFiles: ['a.txt'], look: errorsLook },
    {
      name: 'a run that ended non-zero short of 100 %',
      status: 'completed',
      progress: 40,
      failedFiles: [],
      look: errorsLook,
    },
    { name: 'a record without a list', status: 'completed', progress: 100, failedFiles: undefined, look: cleanLook },
    {
      name: 'a canceled run with failures',
      status: 'canceled',
      progress: 40,
      failedFiles: ['a.txt'],
      look: canceledLook,
    },
    {
      name: 'a running one',
      status: 'transferring',
      progress: 40,
      failedFiles: ['a.txt'],
      look: {
        label: 'Transferring',
        badge: 'border-blue-200 bg-blue-100 text-blue-700',
        icon: LoaderCircleIcon,
        bar: 'bg-blue-500',
        spins: true,
      },
    },
    {
      name: 'an unknown status',
      status: 'paused',
      progress: 10,
      failedFiles: ['x'],
      look: {
        label: 'paused',
        badge: 'border-amber-200 bg-amber-100 text-amber-700',
        icon: TriangleAlertIcon,
        bar: 'bg-amber-500',
        spins: false,
      },
    },
  ])('$name', ({ status, progress, failedFiles, look }) => {
    expect(taskStatusLook({ status, progress, failedFiles: failedFiles as string[] })).toEqual(look);
  });

  // An entry names a file, and a file may be named anything: a canceled
  // card hides none of them, whatever words the name holds.
  test('a canceled record lists every entry it holds', () => {
    const entries = [
      'docs/interrupt.c (may be incomplete: it was being written when the transfer stopped)',
      'interrupted',
      'notes/context canceled.txt',
      'signal terminated received, cleaning up',
      'cannot start binaries/restic',
    ];
    const canceled = { status: 'canceled', failedFiles: entries };
    expect(shownFailedFiles(canceled)).toEqual(entries);
    expect(shownFailedFiles({ failedFiles: undefined as unknown as string[] })).toEqual([]);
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
