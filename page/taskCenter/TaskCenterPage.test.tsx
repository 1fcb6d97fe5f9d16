// @vitest-environment jsdom
// The Task Center drawn from the two stores: cards, tabs, cancelling and the
// activity dot. The stores are real, over in-memory file and web storage.
import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Schedule } from '../schedules/scheduleStore';
import type { TaskRecord } from '../tasks/taskRecord';
import { stubLayout } from '../testing/jsdomStubs';
import { MemoryFileSystem } from '../testing/memoryFs';
import { usePageStorageEachTest } from '../testing/memoryStorage';

const page = usePageStorageEachTest();
// jsdom draws slowly on a loaded machine.
vi.setConfig({ testTimeout: 30_000 });

// A list tall enough for every card.
beforeEach(() => stubLayout(4000, 900));

afterEach(cleanup);

// The previous page's timed saves land before the next page's files are reset.
let settlePreviousPage: (() => Promise<void>) | undefined;

async function freshPage(tasks: TaskRecord[] = [], schedules: Schedule[] = []) {
  await settlePreviousPage?.();
  vi.resetModules();
  page.host.fill(new MemoryFileSystem().commands);
  const { useTaskStore, settleTaskSaves } = await import('../tasks/taskStore');
  settlePreviousPage = settleTaskSaves;
  const { useScheduleStore } = await import('../schedules/scheduleStore');
  const { transferChildren } = await import('../tools/rcloneTransfer');
  const { resticChildren } = await import('../tools/resticRun');
  const { TaskCenterPage } = await import('./TaskCenterPage');
  await useTaskStore.getState().init();
  await useScheduleStore.getState().init();
  for (const task of [...tasks].reverse()) useTaskStore.getState().addTask(task);
  for (const schedule of [...schedules].reverse()) useScheduleStore.getState().addSchedule(schedule);
  render(<TaskCenterPage />);
  return { useTaskStore, useScheduleStore, transferChildren, resticChildren };
}

function task(id: string, extra: Partial<TaskRecord> = {}): TaskRecord {
  return {
    id,
    group: 'transfer',
    type: 'copy',
    status: 'transferring',
    createdAt: '2025-01-31T23:59:59.999Z',
    progress: 40,
    failedFiles: [],
    src: '/home/u/Photos',
    dst: 'drive:/Backup',
    transferred: '4 MB / 10 MB',
    speed: '1 MB/s',
    eta: '6s',
    ...extra,
  };
}

const weekly: Schedule = {
  id: 's1',
  name: 'COPY: /home/u -> drive:/b',
  status: 'enabled',
  target: 'transfer',
  rule: { type: 'weekly', daysOfWeek: [1, 3], time: '09:00' },
  payload: { mode: 'copy', src: { remoteName: '', path: ['/home/u'] }, dst: { remoteName: 'drive', path: ['b'] } },
  createdAt: '2024-06-10T08:00:00.000Z',
  updatedAt: '2024-06-10T08:00:00.000Z',
  nextRunAt: '2024-06-17T07:00:00.000Z',
  runCount: 0,
};

const card = (id: string) => document.querySelector<HTMLElement>(`[data-task-id="${id}"]`)!;
const lines = (element: HTMLElement) => element.textContent ?? '';
const backupsTab = () => screen.getByRole('tab', { name: 'Backups' });

describe('the Task Center', () => {
  test('empty tabs show their empty card; a schedule alone replaces it', async () => {
    const user = userEvent.setup();
    const { useScheduleStore } = await freshPage();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Task Center');
    expect(screen.getByText('No transfer tasks yet')).toBeTruthy();
    await user.click(backupsTab());
    expect(screen.getByText('No backup or restore tasks yet')).toBeTruthy();

    act(() =>
      useScheduleStore.getState().addSchedule({
        ...weekly,
        id: 'b1',
        target: 'backup',
        name: 'nightly',
        payload: {
          repoId: 'r',
          repoName: 'Home',
          repo: '/srv/repo',
          sources: ['/a', '/b'],
          excludes: [],
          preserveAbsolutePath: false,
        },
      }),
    );
    expect(screen.queryByText('No backup or restore tasks yet')).toBeNull();
    const scheduleCard = document.querySelector<HTMLElement>('[data-schedule-id="b1"]')!;
    expect(lines(scheduleCard)).toContain('Repository: Home');
    expect(lines(scheduleCard)).toContain('Sources: /a, /b');
    expect(within(scheduleCard).getByText('Backup')).toBeTruthy();
  });

  test('a running transfer, then the same record finished', async () => {
    const { useTaskStore } = await freshPage([task('t1')]);
    let shown = lines(card('t1'));
    for (const text of [
      'Source',
      '/home/u/Photos',
      'Destination',
      'drive:/Backup',
      'Copy',
      'Transferring',
      'Transferred: 4 MB / 10 MB',
      'Speed: 1 MB/s',
      ' · ETA 6s',
      '40%',
      'Cancel task',
    ]) {
      expect(shown).toContain(text);
    }
    expect(shown).not.toContain('Completed:');
    expect(card('t1').querySelector('[data-task-status] svg')!.getAttribute('class')).toContain('animate-spin');

    act(() => useTaskStore.getState().completeTask('t1', 0));
    shown = lines(card('t1'));
    expect(shown).toContain('Speed: --');
    expect(shown).not.toContain('ETA');
    expect(shown).toContain('Transferred: 4 MB / 10 MB');
    expect(shown).toContain('Completed: ');
    expect(shown).toContain('100%');
    expect(within(card('t1')).getByRole('button', { name: 'Delete' })).toBeTruthy();
    expect(within(card('t1')).queryByRole('button', { name: /Cancel task/ })).toBeNull();
  });

  test.each([
    ['init', 'Initializing', true],
    ['paused', 'paused', false],
  ])('status %j shows %j, running: %j', async (status, label, running) => {
    await freshPage([task('t1', { status, progress: 250 })]);
    const shown = lines(card('t1'));
    expect(shown).toContain(label);
    expect(shown).toContain('100%');
    expect(within(card('t1')).queryAllByRole('button', { name: /Cancel task/ })).toHaveLength(running ? 1 : 0);
    expect(within(card('t1')).queryAllByRole('button', { name: /Delete/ })).toHaveLength(running ? 0 : 1);
  });

  test('failed entries show on every finished record, in the destructive style, and open their list', async () => {
    const user = userEvent.setup();
    const failed = ['a.txt: permission denied', 'b/c.txt', 'd.bin'];
    await freshPage([
      task('done', { status: 'completed', failedFiles: failed }),
      // A name that holds a stop's words is still a file.
      task('stopped', {
        status: 'canceled',
        failedFiles: ['docs/interrupt.c (may be incomplete: it was being written when the transfer stopped)'],
      }),
      task('clean', { status: 'completed' }),
      task('busy', { failedFiles: ['y'] }),
    ]);
    const button = within(card('done')).getByRole('button', { name: 'View failed files (3)' });
    expect(button.getAttribute('class')).toContain('bg-destructive');
    expect(within(card('stopped')).getByRole('button', { name: 'View failed files (1)' })).toBeTruthy();
    expect(within(card('clean')).queryByRole('button', { name: /View failed files/ })).toBeNull();
    expect(within(card('busy')).queryByRole('button', { name: /View failed files/ })).toBeNull();

    await user.click(button);
    const dialog = screen.getByRole('dialog', { name: 'Failed Files' });
    expect(within(dialog).getByText('The following files failed to transfer in this task.')).toBeTruthy();
    expect([...dialog.querySelectorAll('[data-failed-files] li')].map((item) => item.textContent)).toEqual(failed);
  });

  test('cancel kills the process first; a failed kill leaves the record as it was', async () => {
    const user = userEvent.setup();
    const { useTaskStore, transferChildren } = await freshPage([task('t1')]);
    let refuse: (error: Error) => void = () => {};
    transferChildren.set('t1', { pid: 1, kill: () => new Promise((_, reject) => (refuse = reject)) });
    vi.spyOn(console, 'error').mockImplementation(() => {});

    await user.click(within(card('t1')).getByRole('button', { name: 'Cancel task' }));
    const pending = within(card('t1')).getByRole('button', { name: 'Canceling...' });
    expect((pending as HTMLButtonElement).disabled).toBe(true);
    await act(async () => refuse(new Error('no such process')));
    expect(useTaskStore.getState().tasks[0].status).toBe('transferring');

    const killed: string[] = [];
    transferChildren.set('t1', { pid: 1, kill: async () => void killed.push('t1') });
    await user.click(within(card('t1')).getByRole('button', { name: 'Cancel task' }));
    expect(killed).toEqual(['t1']);
    expect(useTaskStore.getState().tasks[0].status).toBe('canceled');
    expect(lines(card('t1'))).toContain('Canceled');
  });

  test('a restore sits on the Backups tab, and its cancel goes to restic', async () => {
    const user = userEvent.setup();
    const { useTaskStore, resticChildren } = await freshPage([
      task('r1', {
        group: 'backup',
        type: 'restore',
        title: 'Restore: home',
        repository: '/srv/repo',
        restoreTarget: '/tmp/out',
        src: undefined,
        dst: undefined,
      }),
    ]);
    expect(screen.getByText('No transfer tasks yet')).toBeTruthy();
    await user.click(backupsTab());
    const shown = lines(card('r1'));
    for (const text of ['Restore: home', 'Repository: /srv/repo', 'Restore Path: /tmp/out', 'Restore'])
      expect(shown).toContain(text);
    const killed: string[] = [];
    resticChildren.set('r1', { pid: 1, kill: async () => void killed.push('r1') });
    await user.click(within(card('r1')).getByRole('button', { name: 'Cancel task' }));
    expect(killed).toEqual(['r1']);
    expect(useTaskStore.getState().tasks[0].status).toBe('canceled');
  });

  test('deleting a finished task and a schedule', async () => {
    const user = userEvent.setup();
    const { useTaskStore, useScheduleStore } = await freshPage([task('t1', { status: 'completed' })], [weekly]);
    const scheduleCard = document.querySelector<HTMLElement>('[data-schedule-id="s1"]')!;
    expect(lines(scheduleCard)).toContain('Rule: Weekly on Mon, Wed at 09:00');
    expect(lines(scheduleCard)).toContain('Next: ');
    expect(lines(scheduleCard)).toContain('Scheduled');
    await user.click(within(scheduleCard).getByRole('button', { name: 'Delete' }));
    expect(useScheduleStore.getState().schedules).toEqual([]);
    await user.click(within(card('t1')).getByRole('button', { name: 'Delete' }));
    expect(useTaskStore.getState().tasks).toEqual([]);
    expect(screen.getByText('No transfer tasks yet')).toBeTruthy();
  });

  test('stored schedules with missing or odd fields still draw', async () => {
    const odd = [
      { id: 'o1', target: 'transfer' },
      {
        id: 'o2',
        target: 'transfer',
        name: 'n',
        status: 'paused',
        payload: { src: { remoteName: 'r', path: 'not a list' }, dst: 7 },
        rule: { type: 'hourly' },
        lastError: 'boom',
      },
      { id: 'o3', target: 'backup', payload: 'text' },
    ] as unknown as Schedule[];
    const user = userEvent.setup();
    await freshPage([], odd);
    const second = document.querySelector<HTMLElement>('[data-schedule-id="o2"]')!;
    expect(lines(second)).toContain('r:/');
    expect(lines(second)).toContain('Not selected');
    expect(lines(second)).toContain('Rule: Unreadable schedule rule');
    expect(lines(second)).toContain('Next: --');
    expect(lines(second)).toContain('boom');
    expect(lines(second)).toContain('paused');
    await user.click(backupsTab());
    expect(lines(document.querySelector<HTMLElement>('[data-schedule-id="o3"]')!)).toContain('Sources: --');
  });

  test('opening the page clears the activity dot; a new task sets it again', async () => {
    const { useTaskStore } = await freshPage();
    expect(useTaskStore.getState().hasTaskAlert).toBe(false);
    act(() => useTaskStore.getState().addTask(task('t2')));
    expect(useTaskStore.getState().hasTaskAlert).toBe(true);
    cleanup();
    const { TaskCenterPage } = await import('./TaskCenterPage');
    render(<TaskCenterPage />);
    expect(useTaskStore.getState().hasTaskAlert).toBe(false);
  });
});
