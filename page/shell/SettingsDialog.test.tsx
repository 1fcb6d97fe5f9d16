// @vitest-environment jsdom
import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { useDirectoryCacheStore } from '../shared/directoryCache';
import { hostRejection } from '../host/bridge';
import { useTaskStore } from '../tasks/taskStore';
import { installFakeHost, RawAnswer, type FakeHost } from '../testing/fakeHost';
import { MemoryFileSystem } from '../testing/memoryFs';
import { toast } from '../ui/toast';
import { SettingsDialog } from './SettingsDialog';

// What the host answers for the data folder and the file manager, per test.
const host = {
  appDataDir: vi.fn<() => Promise<string>>(),
  reveal: vi.fn<(path: string) => Promise<void>>(),
};
let fakeHost: FakeHost;
let memoryFs: MemoryFileSystem;
vi.mock('../ui/toast', () => ({ toast: { success: vi.fn(), error: vi.fn() } }));

const appData = '/home/u/.local/share/app.moravel.desktop';
const toasts = () => [
  ...vi.mocked(toast.success).mock.calls.map(([text]) => ['success', text]),
  ...vi.mocked(toast.error).mock.calls.map(([text]) => ['error', text]),
];
const clearButton = (title: string) => screen.getByRole('button', { name: `Clear ${title}` });
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

function renderDialog(open = true) {
  const onOpenChange = vi.fn();
  const view = render(<SettingsDialog open={open} onOpenChange={onOpenChange} />);
  return {
    ...view,
    onOpenChange,
    reopen: (next: boolean) => view.rerender(<SettingsDialog open={next} onOpenChange={onOpenChange} />),
  };
}

beforeEach(() => {
  memoryFs = new MemoryFileSystem();
  fakeHost = installFakeHost(memoryFs.commands, {
    'path|resolve_directory': () => host.appDataDir(),
    'path|join': ({ paths }) => paths.join('/'),
    'opener|reveal_item_in_dir': async ({ path }) => (await host.reveal(path), null),
  });
  host.appDataDir.mockReset().mockResolvedValue(appData);
  host.reveal.mockReset().mockResolvedValue();
  vi.mocked(toast.success).mockClear();
  vi.mocked(toast.error).mockClear();
});
afterEach(cleanup);

describe('SettingsDialog view', () => {
  test('lists the four clear actions, then the log path once resolved', async () => {
    renderDialog();
    const dialog = screen.getByRole('dialog', { name: 'Settings' });
    expect(within(dialog).getByText('Manage local cache and logs')).toBeTruthy();
    const rows = [...dialog.querySelectorAll('[data-action]')].map((row) => [
      row.getAttribute('data-action'),
      row.textContent,
    ]);
    expect(rows).toEqual([
      ['logs', 'Run LogsDelete rclone / restic run log files (including rotated backup)Clear'],
      [
        'restic',
        'restic Local CacheClear the restic cache in the system cache directory (rebuilt on next backup)Clear',
      ],
      ['tasks', 'Task HistoryClear completed / canceled transfer and backup task recordsClear'],
      ['dircache', 'Directory CacheClear the in-memory directory listing cacheClear'],
    ]);
    expect(screen.getByText('Resolving…')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Open Folder' }).hasAttribute('disabled')).toBe(true);
    await settle();
    const path = screen.getByText(`${appData}/logs`);
    expect(path.getAttribute('title')).toBe(`${appData}/logs`);
    expect(screen.getByRole('button', { name: 'Open Folder' }).hasAttribute('disabled')).toBe(false);
  });

  test('a resolution that answers after closing or reopening is dropped; the last path stays meanwhile', async () => {
    let answer!: (dir: string) => void;
    host.appDataDir.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const { reopen } = renderDialog();
    reopen(false);
    answer('/late');
    await settle();
    reopen(true);
    await settle();
    expect(screen.getByText(`${appData}/logs`)).toBeTruthy();

    // Opened again: the earlier path shows until the new answer comes.
    reopen(false);
    host.appDataDir.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    reopen(true);
    await settle();
    expect(screen.getByText(`${appData}/logs`)).toBeTruthy();
    answer('/moved');
    await settle();
    expect(screen.getByText('/moved/logs')).toBeTruthy();
  });

  test('a resolution that fails leaves "Resolving…" and Open Folder disabled', async () => {
    host.appDataDir.mockRejectedValue(hostRejection('no data folder'));
    renderDialog();
    await settle();
    expect(screen.getByText('Resolving…')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Open Folder' }).hasAttribute('disabled')).toBe(true);
    expect(toasts()).toEqual([]);
  });
});

describe('clear actions', () => {
  const log = 'logs/moravel.log';
  const rotated = 'logs/moravel.log.1';

  test.each([
    ['both files', [log, rotated], []],
    ['only the rotated file', [rotated], []],
    ['no log files', [], []],
  ])('Run Logs with %s removes what is there', async (_name, present, left) => {
    for (const file of present) memoryFs.setFile(file, 'line\n');
    memoryFs.setFile('tasks/tasks.json', '{}');
    renderDialog();
    await userEvent.click(clearButton('Run Logs'));
    await settle();
    expect(memoryFs.listFiles().filter((file) => file.startsWith('logs/'))).toEqual(left);
    expect(memoryFs.callsOf('removePath').map((call) => call.path)).toEqual(present.map((file) => `appData:${file}`));
    expect(memoryFs.file('tasks/tasks.json')).toBe('{}');
    expect(toasts()).toEqual([['success', 'Run Logs cleared']]);
  });

  test.each([
    [
      'a host refusal, as sent',
      () => memoryFs.fail({ op: 'removePath', path: log }, new Error('forbidden path: /x/logs/moravel.log')),
      'forbidden path: /x/logs/moravel.log',
    ],
    [
      'any other error, with its name',
      () => fakeHost.fill({ 'fs|remove': () => new RawAnswer('not JSON') }),
      'Error: host answered fs|remove with invalid JSON',
    ],
  ])('a failure on the first log file stops before the second: %s', async (_name, arrange, text) => {
    memoryFs.setFile(log, 'a');
    memoryFs.setFile(rotated, 'b');
    arrange();
    renderDialog();
    await userEvent.click(clearButton('Run Logs'));
    await settle();
    expect(memoryFs.listFiles()).toEqual([log, rotated]);
    expect(memoryFs.callsOf('pathExists').map((call) => call.path)).toEqual([`appData:${log}`]);
    expect(toasts()).toEqual([['error', `Failed to clear Run Logs: ${text}`]]);
  });

  test.each([
    ['with a cache', true],
    ['when restic never ran', false],
  ])('restic Local Cache %s', async (_name, present) => {
    if (present) memoryFs.setFile('restic/abc/data/00/x', 'blob', 'cache');
    memoryFs.setFile('other/keep', 'k', 'cache');
    renderDialog();
    await userEvent.click(clearButton('restic Local Cache'));
    await settle();
    expect(memoryFs.listFiles('cache')).toEqual(['other/keep']);
    expect(memoryFs.callsOf('removePath').map((call) => call.path)).toEqual(present ? ['cache:restic'] : []);
    expect(toasts()).toEqual([['success', 'restic Local Cache cleared']]);
  });

  test('Task History drops every record, a running one too; Directory Cache every listing', async () => {
    const task = {
      id: 't',
      group: 'transfer',
      type: 'copy',
      createdAt: '',
      progress: 0,
      failedFiles: [] as string[],
    } as const;
    useTaskStore.setState({
      tasks: [
        { ...task, status: 'transferring' },
        { ...task, id: 'u', status: 'completed' },
      ],
    });
    useDirectoryCacheStore.getState().set('gd:a', []);
    useDirectoryCacheStore.getState().set('s3:', []);
    renderDialog();
    await userEvent.click(clearButton('Task History'));
    await userEvent.click(clearButton('Directory Cache'));
    await settle();
    expect(useTaskStore.getState().tasks).toEqual([]);
    expect(useDirectoryCacheStore.getState().cache).toEqual({});
    expect(toasts()).toEqual([
      ['success', 'Task History cleared'],
      ['success', 'Directory Cache cleared'],
    ]);
  });

  test('the busy mark is the action started last; either end clears it', async () => {
    memoryFs.setFile(log, 'a');
    memoryFs.setFile('restic/x', 'b', 'cache');
    const logRemoval = memoryFs.hold({ op: 'removePath', path: log });
    const cacheRemoval = memoryFs.hold({ op: 'removePath', path: 'restic' });
    renderDialog();
    await userEvent.click(clearButton('Run Logs'));
    await logRemoval.reached;
    expect(clearButton('Run Logs').hasAttribute('disabled')).toBe(true);
    expect(clearButton('Run Logs').querySelector('.animate-spin')).not.toBeNull();

    await userEvent.click(clearButton('restic Local Cache'));
    await cacheRemoval.reached;
    expect(clearButton('Run Logs').hasAttribute('disabled')).toBe(false);
    expect(clearButton('restic Local Cache').hasAttribute('disabled')).toBe(true);

    logRemoval.release();
    await settle();
    expect(clearButton('restic Local Cache').hasAttribute('disabled')).toBe(false);
    cacheRemoval.release();
    await settle();
    expect(toasts()).toEqual([
      ['success', 'Run Logs cleared'],
      ['success', 'restic Local Cache cleared'],
    ]);
  });

  test('closing the dialog does not stop a running action, and its toast still comes', async () => {
    memoryFs.setFile(log, 'a');
    const removal = memoryFs.hold({ op: 'removePath', path: log });
    const { reopen } = renderDialog();
    await userEvent.click(clearButton('Run Logs'));
    await removal.reached;
    reopen(false);
    removal.release();
    await settle();
    expect(memoryFs.listFiles()).toEqual([]);
    expect(toasts()).toEqual([['success', 'Run Logs cleared']]);
  });
});

describe('Open Folder', () => {
  test.each([
    ['reveals the run log when there is one', true, `${appData}/logs/moravel.log`],
    ['creates and reveals the folder before any run', false, `${appData}/logs`],
  ])('%s', async (_name, hasLog, target) => {
    if (hasLog) memoryFs.setFile('logs/moravel.log', 'x');
    renderDialog();
    await settle();
    await userEvent.click(screen.getByRole('button', { name: 'Open Folder' }));
    await settle();
    expect(memoryFs.dirs.has('appData:logs')).toBe(true);
    expect(host.reveal.mock.calls).toEqual([[target]]);
    expect(toasts()).toEqual([]);
  });

  test.each([
    [
      'the folder cannot be made',
      'forbidden path: /x',
      () => memoryFs.fail({ op: 'makeDirectory', path: 'logs' }, hostRejection('forbidden path: /x')),
    ],
    [
      'the file manager refuses',
      'no file manager',
      () => host.reveal.mockRejectedValue(hostRejection('no file manager')),
    ],
  ])('a failure when %s shows a toast', async (_name, text, arrange) => {
    arrange();
    renderDialog();
    await settle();
    await userEvent.click(screen.getByRole('button', { name: 'Open Folder' }));
    await settle();
    expect(toasts()).toEqual([['error', `Failed to open log folder: ${text}`]]);
  });
});
