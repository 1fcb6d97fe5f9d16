import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '../testing/fakeHost';
import { MemoryFileSystem } from '../testing/memoryFs';
import type { TaskRecord } from './taskRecord';

const FILE = 'tasks/tasks.json';

// The store of the previous page: its pending saves must land before the
// next page's file system is reset, or a loaded machine lets them leak into it.
let settlePreviousPage: (() => Promise<void>) | undefined;

/** A fresh page: new store, new save timer and writer, an empty file system. */
async function freshPage() {
  await settlePreviousPage?.();
  vi.resetModules();
  const fs = new MemoryFileSystem();
  installFakeHost(fs.commands);
  const { useTaskStore, settleTaskSaves } = await import('./taskStore');
  settlePreviousPage = settleTaskSaves;
  return { fs, store: useTaskStore, settle: settleTaskSaves };
}

function transfer(id: string, extra: Partial<TaskRecord> = {}): TaskRecord {
  return {
    id,
    group: 'transfer',
    type: 'copy',
    status: 'transferring',
    createdAt: '2025-01-31T23:59:59.999Z',
    progress: 0,
    failedFiles: [],
    src: 'Local',
    dst: 'drive:/a',
    ...extra,
  };
}

const fileText = (tasks: unknown[]) => JSON.stringify({ version: 1, tasks });
const storedTasks = (fs: MemoryFileSystem) => (JSON.parse(fs.file(FILE) ?? 'null') as { tasks: TaskRecord[] }).tasks;
const ids = (tasks: readonly TaskRecord[]) => tasks.map((task) => task.id);

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('loading the task history', () => {
  const done = { ...transfer('t1'), status: 'completed' };
  it.each([
    { name: 'no file', file: undefined, tasks: [], warns: false },
    { name: 'an empty file', file: '', tasks: [], warns: false },
    { name: 'an empty object', file: '{}', tasks: [], warns: false },
    { name: 'white space only', file: '  \n\t', tasks: [], warns: true },
    { name: 'invalid JSON', file: '{"version":1,"tasks":[', tasks: [], warns: true },
    { name: '"tasks" an object', file: '{"tasks":{}}', tasks: [], warns: true },
    { name: '"tasks" null', file: '{"tasks":null}', tasks: [], warns: true },
    { name: 'a list instead of the object', file: '[]', tasks: [], warns: true },
    { name: 'a current record', file: fileText([done]), tasks: [done], warns: false },
    {
      name: 'an old transfer with endpoints only',
      file: fileText([{ id: 'old', src: 'Local', dst: 'drive:/x', createdAt: 'c' }]),
      tasks: [{ id: 'old', group: 'transfer', type: 'copy', status: 'completed', progress: 0, failedFiles: [] }],
      warns: false,
    },
    {
      name: 'an old backup with a title only',
      file: fileText([{ id: 'b', title: 'Backup: home', progress: 40, type: 'restore', status: 'completed' }]),
      tasks: [{ id: 'b', group: 'backup', type: 'restore', status: 'completed', progress: 40, failedFiles: [] }],
      warns: false,
    },
    {
      name: 'elements that cannot be tasks',
      file: fileText([null, 3, 'x', [], { id: 'n' }, { id: 'e', src: '', dst: 'd' }, { id: 'g', group: 'other' }]),
      tasks: [],
      warns: false,
    },
    {
      name: 'an unknown status kept as stored',
      file: fileText([{ ...done, status: 'paused' }]),
      tasks: [{ ...done, status: 'paused' }],
      warns: false,
    },
  ])('$name', async ({ file, tasks, warns }) => {
    const { fs, store } = await freshPage();
    if (file !== undefined) fs.setFile(FILE, file);
    await store.getState().init();
    const state = store.getState();
    expect(state.initialized).toBe(true);
    expect(state.hasTaskAlert).toBe(false);
    expect(state.tasks).toHaveLength(tasks.length);
    state.tasks.forEach((task, i) => expect(task).toMatchObject(tasks[i]));
    expect(warn.mock.calls.some(([text]) => text === 'loadTaskCacheFromFile failed:')).toBe(warns);
    // Loading alone never writes, nor touches a file it could not use.
    expect(fs.callsOf('writeTextFile')).toEqual([]);
    expect(fs.file(FILE)).toBe(file);
  });

  it('repairs badly typed fields and drops records without a usable identifier', async () => {
    const { fs, store } = await freshPage();
    fs.setFile(
      FILE,
      fileText([
        {
          id: 'a',
          group: 'transfer',
          type: 7,
          status: false,
          createdAt: 17,
          completedAt: {},
          progress: '42',
          failedFiles: 'one',
          speed: 5,
          eta: null,
          src: ['x'],
          dst: 'drive:/b',
          note: 'kept',
        },
        { id: 12, group: 'backup', failedFiles: ['f', 1, 'f', null, 'g'], progress: 55.5 },
        { id: {}, group: 'transfer' },
        { id: '', group: 'transfer' },
        { group: 'backup', title: 'Backup: x' },
        { id: 'a', group: 'backup', title: 'a repeated identifier' },
      ]),
    );
    await store.getState().init();
    expect(store.getState().tasks).toEqual([
      {
        id: 'a',
        group: 'transfer',
        type: 'copy',
        status: 'completed',
        createdAt: '',
        progress: 0,
        failedFiles: [],
        dst: 'drive:/b',
        note: 'kept',
      },
      {
        id: '12',
        group: 'backup',
        type: 'backup',
        status: 'completed',
        createdAt: '',
        progress: 55.5,
        failedFiles: ['f', 'g'],
      },
    ]);
  });

  it('cancels interrupted tasks and writes that at once', async () => {
    vi.useFakeTimers();
    const { fs, store, settle } = await freshPage();
    const stored = [transfer('a', { status: 'init' }), transfer('b'), transfer('c', { status: 'completed' })];
    fs.setFile(FILE, fileText(stored));
    await store.getState().init();
    expect(store.getState().tasks.map((task) => task.status)).toEqual(['canceled', 'canceled', 'completed']);
    expect(store.getState().tasks.every((task) => task.completedAt === undefined)).toBe(true);
    // No timer has run: this is the immediate write, in the compact form.
    await vi.advanceTimersByTimeAsync(0);
    await settle();
    expect(fs.callsOf('writeTextFile')).toHaveLength(1);
    expect(fs.file(FILE)).toBe(
      fileText([{ ...stored[0], status: 'canceled' }, { ...stored[1], status: 'canceled' }, stored[2]]),
    );
  });

  it('loads once, however often init is called', async () => {
    const { fs, store } = await freshPage();
    fs.setFile(FILE, fileText([transfer('a', { status: 'completed' })]));
    await Promise.all([store.getState().init(), store.getState().init()]);
    await store.getState().init();
    expect(fs.callsOf('readTextFile')).toHaveLength(1);
  });
});

describe('the task actions', () => {
  async function loadedPage() {
    const page = await freshPage();
    await page.store.getState().init();
    return page;
  }

  it('adds newest first, sets the alert and writes at once', async () => {
    const { fs, store, settle } = await loadedPage();
    store.getState().addTask(transfer('a'));
    store.getState().addTask(transfer('b'));
    expect(ids(store.getState().tasks)).toEqual(['b', 'a']);
    expect(store.getState().hasTaskAlert).toBe(true);
    store.getState().clearTaskAlert();
    expect(store.getState().hasTaskAlert).toBe(false);
    store.getState().setStatus('a', 'transferring');
    expect(store.getState().hasTaskAlert).toBe(true);
    await settle();
    expect(ids(storedTasks(fs))).toEqual(['b', 'a']);
  });

  it.each([
    { name: 'exit code 0', status: 'transferring', code: 0, expected: { status: 'completed', progress: 100 } },
    { name: 'exit code 1', status: 'transferring', code: 1, expected: { status: 'completed', progress: 30 } },
    { name: 'no exit code', status: 'transferring', code: null, expected: { status: 'completed', progress: 30 } },
    { name: 'a canceled task', status: 'canceled', code: 0, expected: { status: 'canceled', progress: 30 } },
  ])('completeTask with $name', async ({ status, code, expected }) => {
    const { store } = await loadedPage();
    store.getState().addTask(transfer('a', { status, progress: 30 }));
    store.getState().completeTask('a', code);
    const [task] = store.getState().tasks;
    expect(task).toMatchObject(expected);
    expect(task.completedAt === undefined).toBe(status === 'canceled');
    if (task.completedAt) expect(task.completedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  it('updates progress field by field, keeps failed files unique and cancels whatever the status', async () => {
    const { store } = await loadedPage();
    store.getState().addTask(transfer('a'));
    store.getState().updateTask('a', { progress: 12.5, speed: '1 MB/s' });
    store.getState().updateTask('a', { eta: '0:10', speed: undefined });
    store.getState().addFailedFile('a', 'x: failed');
    store.getState().addFailedFile('a', 'x: failed');
    store.getState().addFailedFile('a', 'y: error');
    store.getState().completeTask('a', 0);
    store.getState().cancelTask('a');
    expect(store.getState().tasks[0]).toMatchObject({
      progress: 100,
      speed: '1 MB/s',
      eta: '0:10',
      failedFiles: ['x: failed', 'y: error'],
      status: 'canceled',
    });
    expect(store.getState().tasks[0].completedAt).toBeDefined();
  });

  it('clear while a transfer runs drops its record; its later reports change nothing', async () => {
    const { fs, store, settle } = await loadedPage();
    store.getState().addTask(transfer('a'));
    store.getState().addTask(transfer('b', { status: 'completed' }));
    store.getState().clear();
    await settle();
    expect(storedTasks(fs)).toEqual([]);
    store.getState().updateTask('a', { progress: 50 });
    store.getState().addFailedFile('a', 'x');
    store.getState().completeTask('a', 0);
    store.getState().removeTask('a');
    expect(store.getState().tasks).toEqual([]);
    await settle();
    expect(storedTasks(fs)).toEqual([]);
  });
});

describe('saving the task history', () => {
  it('writes progress 300 ms after the last change, after the immediate write of the new task', async () => {
    vi.useFakeTimers();
    const { fs, store } = await freshPage();
    await store.getState().init();
    store.getState().addTask(transfer('a'));
    await vi.advanceTimersByTimeAsync(0);
    expect(fs.callsOf('writeTextFile')).toHaveLength(1);
    for (let percent = 10; percent <= 50; percent += 10) {
      store.getState().updateTask('a', { progress: percent });
      await vi.advanceTimersByTimeAsync(200);
    }
    expect(fs.callsOf('writeTextFile')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(99);
    expect(fs.callsOf('writeTextFile')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fs.callsOf('writeTextFile')).toHaveLength(2);
    expect(storedTasks(fs)[0].progress).toBe(50);
    await vi.advanceTimersByTimeAsync(1000);
    expect(fs.callsOf('writeTextFile')).toHaveLength(2);
  });

  it('a record that keeps changing is written at least every 2 s, each time as it then stands', async () => {
    vi.useFakeTimers();
    const { fs, store } = await freshPage();
    await store.getState().init();
    store.getState().addTask(transfer('a'));
    await vi.advanceTimersByTimeAsync(0);
    // A progress line every 100 ms for 7 s: the 300 ms quiet gap never comes.
    const written: number[] = [];
    for (let tick = 1; tick <= 70; tick += 1) {
      store.getState().updateTask('a', { progress: tick });
      if (tick % 10 === 0) store.getState().addFailedFile('a', `file ${tick}`);
      await vi.advanceTimersByTimeAsync(100);
      const writes = fs.callsOf('writeTextFile').length;
      if (writes > written.length + 1) written.push(storedTasks(fs)[0].progress);
    }
    expect(written).toEqual([20, 40, 60]);
    expect(storedTasks(fs)[0].failedFiles).toEqual(['file 10', 'file 20', 'file 30', 'file 40', 'file 50', 'file 60']);
    // After the last change, the usual 300 ms.
    await vi.advanceTimersByTimeAsync(300);
    expect(storedTasks(fs)[0]).toMatchObject({ progress: 70, failedFiles: expect.arrayContaining(['file 70']) });
  });

  it('writes a change still waiting for its timed save when the window closes', async () => {
    vi.useFakeTimers();
    const { fs, store } = await freshPage();
    await store.getState().init();
    store.getState().addTask(transfer('a'));
    store.getState().completeTask('a', 0);
    // The host asks when the window is being closed, and waits for the answer.
    await (globalThis as unknown as Window).__moravelHost!.beforeClose();
    expect(storedTasks(fs)).toMatchObject([{ id: 'a', status: 'completed', progress: 100 }]);
    expect(fs.callsOf('writeTextFile')).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1000);
    expect(fs.callsOf('writeTextFile')).toHaveLength(2);
  });

  it('never lands an older list after a newer one, and skips lists superseded while a write is slow', async () => {
    const { fs, store, settle } = await freshPage();
    await store.getState().init();
    const slow = fs.hold({ op: 'writeTextFile', path: FILE });
    store.getState().addTask(transfer('a'));
    await slow.reached;
    store.getState().addTask(transfer('b'));
    store.getState().removeTask('a');
    store.getState().addTask(transfer('c'));
    // Only the first write is under way; the others wait behind it.
    expect(fs.callsOf('writeTextFile')).toHaveLength(1);
    slow.release();
    await settle();
    const landed = fs.landedWrites.map((write) => ids(JSON.parse(write.contents ?? '').tasks));
    expect(landed).toEqual([['a'], ['c', 'b']]);
    expect(ids(storedTasks(fs))).toEqual(['c', 'b']);
  });

  it('warns on a failed write, keeps the change and writes the whole list with the next one', async () => {
    const { fs, store, settle } = await freshPage();
    await store.getState().init();
    fs.fail({ op: 'writeTextFile', path: FILE }, new Error('failed to write: No space left on device'), 2);
    store.getState().addTask(transfer('a'));
    await settle();
    expect(warn).toHaveBeenCalledWith('saveTaskCache failed:', expect.any(Error));
    expect(fs.file(FILE)).toBeUndefined();
    expect(ids(store.getState().tasks)).toEqual(['a']);
    store.getState().addTask(transfer('b'));
    await settle();
    expect(ids(storedTasks(fs))).toEqual(['b', 'a']);
  });

  it('creates the folder before each write', async () => {
    const { fs, store, settle } = await freshPage();
    await store.getState().init();
    store.getState().addTask(transfer('a'));
    await settle();
    await fs.removePath('tasks', { baseDir: 'appData', recursive: true });
    store.getState().removeTask('a');
    await settle();
    expect(fs.file(FILE)).toBe(fileText([]));
  });
});

describe('a history file that cannot be used', () => {
  it.each([
    { name: 'invalid JSON', prepare: (fs: MemoryFileSystem) => fs.setFile(FILE, '{"tasks":[{"id":') },
    { name: 'a non-list "tasks"', prepare: (fs: MemoryFileSystem) => fs.setFile(FILE, '{"tasks":"all"}') },
    {
      name: 'a failing read',
      prepare: (fs: MemoryFileSystem) => {
        fs.setFile(FILE, fileText([transfer('old')]));
        fs.fail({ op: 'readTextFile', path: FILE }, new Error('failed to read: Permission denied'));
      },
    },
  ])('is kept aside before the first rewrite: $name', async ({ prepare }) => {
    const { fs, store, settle } = await freshPage();
    prepare(fs);
    const original = fs.file(FILE);
    await store.getState().init();
    expect(store.getState().tasks).toEqual([]);
    expect(fs.file(FILE)).toBe(original);
    store.getState().addTask(transfer('new'));
    store.getState().addTask(transfer('newer'));
    await settle();
    const aside = fs.listFiles().filter((path) => path !== FILE);
    expect(aside).toHaveLength(1);
    expect(aside[0]).toMatch(/^tasks\/tasks\.json\.corrupt-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z$/);
    expect(fs.file(aside[0])).toBe(original);
    expect(ids(storedTasks(fs))).toEqual(['newer', 'new']);
  });

  it('is not overwritten while it cannot be set aside', async () => {
    const { fs, store, settle } = await freshPage();
    fs.setFile(FILE, 'garbage');
    await store.getState().init();
    // Twice: the immediate write and the timed one.
    fs.fail({ op: 'renamePath' }, new Error('failed to rename: Permission denied'), 2);
    store.getState().addTask(transfer('a'));
    await settle();
    expect(fs.file(FILE)).toBe('garbage');
    expect(warn).toHaveBeenCalledWith('saveTaskCache failed:', expect.any(Error));
    store.getState().addTask(transfer('b'));
    await settle();
    expect(fs.listFiles()).toHaveLength(2);
    expect(ids(storedTasks(fs))).toEqual(['b', 'a']);
  });
});

describe('tasks added while the history loads', () => {
  it('are merged with the stored history, newest first, without writing before the load', async () => {
    const { fs, store, settle } = await freshPage();
    fs.setFile(
      FILE,
      fileText([
        transfer('stored-running'),
        transfer('dup', { status: 'completed' }),
        transfer('old', { status: 'completed' }),
      ]),
    );
    const read = fs.hold({ op: 'readTextFile', path: FILE });
    const init = store.getState().init();
    await read.reached;
    store.getState().addTask(transfer('live'));
    store.getState().addTask(transfer('dup', { title: 'the live one' }));
    store.getState().updateTask('live', { progress: 5 });
    await settle();
    expect(fs.callsOf('writeTextFile')).toEqual([]);
    expect(store.getState().initialized).toBe(false);
    read.release();
    await init;
    await settle();
    const { tasks } = store.getState();
    expect(ids(tasks)).toEqual(['dup', 'live', 'stored-running', 'old']);
    expect(tasks.map((task) => task.status)).toEqual(['transferring', 'transferring', 'canceled', 'completed']);
    expect(tasks[0].title).toBe('the live one');
    expect(tasks[1].progress).toBe(5);
    expect(storedTasks(fs)).toEqual(tasks);
  });

  it('start the load themselves when init has not been called yet', async () => {
    const { fs, store, settle } = await freshPage();
    fs.setFile(FILE, fileText([transfer('old', { status: 'completed' })]));
    store.getState().addTask(transfer('new'));
    await store.getState().init();
    await settle();
    expect(ids(storedTasks(fs))).toEqual(['new', 'old']);
  });

  it('a clear before the load ends drops the stored history too', async () => {
    const { fs, store, settle } = await freshPage();
    fs.setFile(FILE, fileText([transfer('old', { status: 'completed' })]));
    const read = fs.hold({ op: 'readTextFile', path: FILE });
    const init = store.getState().init();
    await read.reached;
    store.getState().clear();
    read.release();
    await init;
    await settle();
    expect(store.getState().tasks).toEqual([]);
    expect(storedTasks(fs)).toEqual([]);
  });
});
