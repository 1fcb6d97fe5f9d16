// @vitest-environment jsdom
// The Mount page's states and its "Create Mount" dialog, driven by clicks and
// typing; the folder picker and the mount flow stand aside (both are tested
// on their own, and end to end with real mounts).
import { cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { usePageStorageEachTest } from '../testing/memoryStorage';
import { useRemoteStore } from '../shared/remoteStore';
import type { MountRecord } from './mountStore';
import { useMountStore } from './mountStore';
import { MountsPage } from './MountsPage';

const mocks = vi.hoisted(() => ({ mountRemote: vi.fn(async () => {}), showOpenDialog: vi.fn() }));
vi.mock('./mountFlow', async (original) => ({
  ...(await original<typeof import('./mountFlow')>()),
  mountRemote: mocks.mountRemote,
}));
vi.mock('../host/dialog', () => ({ showOpenDialog: mocks.showOpenDialog }));
vi.mock('../shared/RemotePathPicker', () => ({
  RemotePathPicker: ({ title, onChange }: { title: string; onChange: (remote: string, path: string[]) => void }) => (
    <button type="button" onClick={() => onChange('gd', ['media', 'music'])}>
      pick in {title}
    </button>
  ),
}));

const page = usePageStorageEachTest();

const record = (id: string, createdAt: string): MountRecord => ({
  id,
  remoteName: 'gd',
  remotePath: [id],
  mountPoint: `/mnt/${id}`,
  status: 'unmounted',
  readOnly: false,
  cacheMode: 'writes',
  dirCacheTime: '5m',
  pollInterval: '1m',
  createdAt,
});

beforeEach(() => {
  mocks.mountRemote.mockClear();
  mocks.showOpenDialog.mockReset();
  useMountStore.setState({ mounts: [], initialized: true });
  useRemoteStore.setState({ items: [{ name: 'gd', type: 'drive', icon: '' }], initialized: true, loading: false });
});
afterEach(cleanup);

const newMount = () => screen.getAllByRole('button', { name: 'New Mount' })[0];
const dialog = () => screen.getByRole('dialog');
const mountButton = () => within(dialog()).getByRole('button', { name: 'Mount' });

describe('the Mount page', () => {
  it('without remotes: a hint and no New Mount, even with mounts stored', () => {
    useRemoteStore.setState({ items: [] });
    useMountStore.setState({ mounts: [record('a', '2024-01-01T00:00:00.000Z')] });
    render(<MountsPage />);
    expect(screen.getByText('Add a remote before creating a mount.')).toBeTruthy();
    expect(newMount().hasAttribute('disabled')).toBe(true);
    expect(screen.queryByText('/mnt/a')).toBeNull();
  });

  it('without mounts: the empty state opens the dialog', async () => {
    render(<MountsPage />);
    expect(screen.getByText('No mounts yet')).toBeTruthy();
    await userEvent.click(screen.getAllByRole('button', { name: 'New Mount' })[1]);
    expect(within(dialog()).getByText('Create Mount')).toBeTruthy();
  });

  it('lists the cards newest first by the instant each names', () => {
    useMountStore.setState({
      mounts: [
        record('old', '2024-01-01T00:00:00.000Z'),
        record('new', '2024-03-01T00:00:00+02:00'),
        record('mid', '2024-02-01T00:00:00.000Z'),
      ],
    });
    render(<MountsPage />);
    expect(screen.getAllByText(/^\/mnt\//).map((e) => e.textContent)).toEqual(['/mnt/new', '/mnt/mid', '/mnt/old']);
  });
});

describe('the Create Mount dialog', () => {
  it('mounts only with a folder and a mount point that is not blank; keeps its input over Cancel; resets after a mount', async () => {
    const user = userEvent.setup();
    render(<MountsPage />);
    await user.click(newMount());
    const point = within(dialog()).getByPlaceholderText('/Users/name/Mounts/Drive');
    await user.type(point, '   ');
    await user.click(within(dialog()).getByText('pick in Remote Folder'));
    expect(within(dialog()).getByText('gd:/media/music')).toBeTruthy();
    expect(mountButton().hasAttribute('disabled')).toBe(true);
    await user.type(point, ' /mnt/music ');
    await user.click(within(dialog()).getByRole('button', { name: 'Read only' }));
    for (const placeholder of ['5m', '1m']) await user.clear(within(dialog()).getByPlaceholderText(placeholder));
    await user.type(within(dialog()).getByPlaceholderText('10G'), '  ');

    await user.click(within(dialog()).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    await user.click(newMount());
    expect((within(dialog()).getByPlaceholderText('/Users/name/Mounts/Drive') as HTMLInputElement).value).toBe(
      '    /mnt/music ',
    );
    expect(mountButton().hasAttribute('disabled')).toBe(false);

    await user.click(mountButton());
    expect(screen.queryByRole('dialog')).toBeNull();
    const [created] = useMountStore.getState().mounts;
    expect(created).toMatchObject({
      remoteName: 'gd',
      remotePath: ['media', 'music'],
      mountPoint: '/mnt/music',
      status: 'mounting',
      readOnly: true,
      cacheMode: 'writes',
      dirCacheTime: '5m',
      pollInterval: '1m',
    });
    expect(created).not.toHaveProperty('cacheMaxSize');
    expect(mocks.mountRemote).toHaveBeenCalledWith(created);
    expect(JSON.parse(page.storage.getItem('moravel.mounts.v1')!).mounts[0].id).toBe(created.id);

    await user.click(newMount());
    expect((within(dialog()).getByPlaceholderText('/Users/name/Mounts/Drive') as HTMLInputElement).value).toBe('');
    expect(within(dialog()).queryByText('gd:/media/music')).toBeNull();
    expect(mountButton().hasAttribute('disabled')).toBe(true);
  });

  it('Browse: a chosen folder replaces the text, a cancel keeps it, a failure shows its message', async () => {
    const user = userEvent.setup();
    render(<MountsPage />);
    await user.click(newMount());
    const point = () => (within(dialog()).getByPlaceholderText('/Users/name/Mounts/Drive') as HTMLInputElement).value;
    const browse = () => user.click(within(dialog()).getByRole('button', { name: 'Browse' }));
    mocks.showOpenDialog.mockResolvedValueOnce('/home/me/Drive \\ "x"');
    await browse();
    expect(mocks.showOpenDialog).toHaveBeenCalledWith({
      title: 'Select Mount Point',
      directory: true,
      multiple: false,
    });
    expect(point()).toBe('/home/me/Drive \\ "x"');
    mocks.showOpenDialog.mockResolvedValueOnce(null);
    await browse();
    expect(point()).toBe('/home/me/Drive \\ "x"');
    mocks.showOpenDialog.mockRejectedValueOnce(new Error(''));
    await browse();
    expect(within(dialog()).getByText('Select mount point failed.')).toBeTruthy();
    mocks.showOpenDialog.mockRejectedValueOnce(new Error('no display'));
    await browse();
    expect(within(dialog()).getByText('no display')).toBeTruthy();
  });
});
