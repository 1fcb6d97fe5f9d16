import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HostPart } from '../testing/fakeHost';
import { MemoryFileSystem } from '../testing/memoryFs';
import { usePageStorageEachTest } from '../testing/memoryStorage';
import { ScriptedProcesses } from '../testing/scriptedProcess';
import { whenRunLogIdle } from '../tools/runLog';
import type { MountRecord } from './mountStore';

// The host's record of mount points, as each test sets it.
const host = {
  claims: [] as string[],
  releases: [] as string[],
  pending: [] as number[],
  refuseClaim: false,
};
const mountCommands: HostPart = {
  'mounts|claim': ({ mountPoint }) => {
    host.claims.push(mountPoint);
    if (host.refuseClaim) throw new Error('no record');
    return null;
  },
  'mounts|release': ({ mountPoint }) => {
    host.releases.push(mountPoint);
    return 'none';
  },
  // Each count takes the next figure; zero once they run out.
  'mounts|pending_uploads': () => host.pending.shift() ?? 0,
};

const page = usePageStorageEachTest();

// Lines captured from the bundled rclone 1.60.1 on Linux.
const captured = {
  missingPoint:
    '2026/12/17 11:07:54 Fatal error: failed to mount FUSE fs: mountpoint does not exist: /tmp/mt/missing\n',
  removedFile: '2026/12/17 11:08:06 ERROR : IO error: open /tmp/mt/src/gone.txt: no such file or directory\n',
  busyUnmount:
    '2026/12/17 11:08:14 ERROR : /tmp/mt/mnt: Failed to unmount: exit status 1: fusermount: failed to unmount /tmp/mt/mnt: Device or resource busy\n',
  unmounted: '2026/12/17 11:08:06 ERROR : /tmp/mt/mnt: Unmounted rclone mount\n',
  unknownRemote: '2026/12/17 11:08:04 Failed to create file system for "nope:x": didn\'t find section in config file\n',
  serverRefused:
    '2026/12/17 20:16:13 Failed to create file system for "deadsftp:": NewFs: couldn\'t connect SSH: dial tcp 127.0.0.1:1: connect: connection refused\n',
};

const fuseMissing = 'Mount failed because FUSE is missing or unavailable for this user.';
const pointMissing = 'Mount point directory was not found.';

describe('rclone messages', async () => {
  const { friendlyMountError, isFatalMountOutput, mountLabel } = await import('./mountFlow');

  it.each<[string, string]>([
    [
      '  macFUSE is not installed ',
      'Mount failed because macFUSE is missing or not approved in macOS system settings.',
    ],
    ['mount helper error: fuse-t', 'Mount failed because macFUSE is missing or not approved in macOS system settings.'],
    ['cannot find WINFSP', 'Mount failed because WinFsp is missing. Install WinFsp, then try again.'],
    ['WinFsp mount Failed', 'Mount failed because WinFsp is missing. Install WinFsp, then try again.'],
    [
      'mount_nfs: can not mount',
      'Mount failed because the macOS NFS mount helper was unavailable or rejected the mount.',
    ],
    [
      'NFS server rejected the request',
      'Mount failed because the macOS NFS mount helper was unavailable or rejected the mount.',
    ],
    [
      'nfs: Operation not permitted',
      'Mount failed because the macOS NFS mount helper was unavailable or rejected the mount.',
    ],
    ['fusermount: exec failed', fuseMissing],
    ['Fatal error: failed to mount FUSE fs: fusermount: exit status 1', fuseMissing],
    ['Fatal Error: Directory Not Found', pointMissing],
    [captured.missingPoint, pointMissing],
    ['Fatal error: failed to mount FUSE fs: mount point does not exist', pointMissing],
    [captured.removedFile, captured.removedFile.trim()],
    [captured.serverRefused, captured.serverRefused.trim()],
    ['  just a notice \n', 'just a notice'],
    ['   ', 'Mount failed.'],
  ])('%j reads %j', (chunk, message) => {
    expect(friendlyMountError(chunk)).toBe(message);
  });

  it.each<[string, boolean, boolean]>([
    // [chunk, fatal while mounting, fatal once mounted]
    [captured.missingPoint, true, true],
    ['Mount Failed: something', true, true],
    ['WINFSP not found', true, false],
    ['mount helper missing', true, false],
    ['open /x: Permission denied', true, false],
    ['Operation not permitted', true, false],
    ['directory not empty', true, false],
    ['resource is busy', true, false],
    [captured.removedFile, true, false],
    [captured.busyUnmount, true, false],
    [captured.unmounted, false, false],
    [captured.unknownRemote, false, false],
    ['NOTICE: some note', false, false],
  ])('%j: fatal while mounting %s, once mounted %s', (chunk, whileMounting, onceMounted) => {
    expect(isFatalMountOutput(chunk)).toBe(whileMounting);
    expect(isFatalMountOutput(chunk, true)).toBe(onceMounted);
  });

  it.each<[string, string[], string]>([
    ['gd', [], 'gd:/'],
    ['gd', ['media', 'music'], 'gd:/media/music'],
    ['gd', ['a b', 'c\\d'], 'gd:/a b/c\\d'],
  ])('the label of %s %j is %s', (remote, path, label) => {
    expect(mountLabel(remote, path)).toBe(label);
  });
});

describe('a mount attempt', () => {
  let proc: ScriptedProcesses;
  let flow: typeof import('./mountFlow');
  let store: typeof import('./mountStore');

  beforeEach(async () => {
    vi.resetModules();
    await whenRunLogIdle();
    proc = new ScriptedProcesses();
    page.host.fill(proc.commands, new MemoryFileSystem().commands, mountCommands);
    Object.assign(host, { claims: [], releases: [], pending: [], refuseClaim: false });
    vi.useFakeTimers();
    flow = await import('./mountFlow');
    store = await import('./mountStore');
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const record = (extra: Partial<MountRecord> = {}): MountRecord => ({
    id: 'm1',
    remoteName: 'gd',
    remotePath: ['docs'],
    mountPoint: '/mnt/gd',
    status: 'mounting',
    readOnly: false,
    cacheMode: 'writes',
    dirCacheTime: '5m',
    pollInterval: '1m',
    createdAt: '2024-06-10T08:00:00.000Z',
    ...extra,
  });
  const current = () => store.useMountStore.getState().mounts[0];

  /** Starts an attempt and lets it reach the running child. */
  async function start(extra: Partial<MountRecord> = {}) {
    const r = record({ status: 'unmounted', error: 'old', ...extra });
    store.useMountStore.getState().addMount(r);
    const settled = flow.mountRemote(r);
    await vi.advanceTimersByTimeAsync(0);
    return { settled, child: proc.lastChild! };
  }

  it('becomes mounted after the settle time, clearing earlier notices, and claims its mount point first', async () => {
    const { settled, child } = await start();
    expect(host.claims).toEqual(['/mnt/gd']);
    expect(child.call.args.slice(0, 3)).toEqual(['mount', 'gd:docs', '/mnt/gd']);
    expect(current()).toMatchObject({ status: 'mounting' });
    expect(current()).not.toHaveProperty('error');
    child.stderr('   \n');
    expect(current()).not.toHaveProperty('error');
    child.stderr('NOTICE: a note\n');
    expect(current()).toMatchObject({ status: 'mounting', error: 'NOTICE: a note' });
    await vi.advanceTimersByTimeAsync(1499);
    expect(current().status).toBe('mounting');
    await vi.advanceTimersByTimeAsync(1);
    await settled;
    expect(current().status).toBe('mounted');
    expect(current()).not.toHaveProperty('error');
    expect(current().mountedAt).toMatch(/^\d{4}-\d\d-\d\dT.*Z$/);
  });

  it('a missing mount point fails with its own message and ends rclone; the close keeps the message', async () => {
    const { settled, child } = await start({ mountPoint: '/tmp/mt/missing' });
    child.stderr(captured.missingPoint);
    await vi.advanceTimersByTimeAsync(0);
    expect(child.killed).toBe(true);
    expect(current()).toMatchObject({ status: 'failed', error: pointMissing });
    await vi.advanceTimersByTimeAsync(1500);
    await settled;
    expect(current()).toMatchObject({ status: 'failed', error: pointMissing });
    expect(host.releases).toEqual(['/tmp/mt/missing']);
  });

  it('once mounted, errors about single files are notices and only fatal lines fail it', async () => {
    const { settled, child } = await start();
    await vi.advanceTimersByTimeAsync(1500);
    await settled;
    child.stderr(captured.removedFile);
    expect(current()).toMatchObject({ status: 'mounted', error: captured.removedFile.trim() });
    child.stderr('2026/12/17 11:08:14 ERROR : a.txt: Failed to copy: permission denied\n');
    expect(current()).toMatchObject({
      status: 'mounted',
      error: '2026/12/17 11:08:14 ERROR : a.txt: Failed to copy: permission denied',
    });
    expect(child.killed).toBe(false);
    child.stderr('2026/12/17 11:09:00 Fatal error: failed to umount FUSE fs: something\n');
    await vi.advanceTimersByTimeAsync(0);
    expect(current().status).toBe('failed');
    expect(child.killed).toBe(true);
  });

  it.each<[string, number | null, 'mounted' | 'mounting', Partial<MountRecord>]>([
    ['exit 0 while mounted', 0, 'mounted', { status: 'unmounted' }],
    ['exit 2 while mounting', 2, 'mounting', { status: 'failed', error: 'Mount process exited.' }],
    ['no exit code while mounted', null, 'mounted', { status: 'failed', error: 'Mount process exited.' }],
  ])('%s', async (_name, code, at, expected) => {
    const { settled, child } = await start();
    if (at === 'mounted') await vi.advanceTimersByTimeAsync(1500);
    child.close(code);
    await vi.advanceTimersByTimeAsync(1500);
    await settled;
    expect(current()).toMatchObject(expected);
    if (!expected.error) expect(current()).not.toHaveProperty('error');
    expect(host.releases).toEqual(['/mnt/gd']);
  });

  it("an unknown remote fails with rclone's own text when rclone ends", async () => {
    const { settled, child } = await start();
    child.stderr(captured.unknownRemote);
    child.close(1);
    await vi.advanceTimersByTimeAsync(1500);
    await settled;
    expect(current()).toMatchObject({ status: 'failed', error: captured.unknownRemote.trim() });
  });

  // The host's refusals as it words them; "refused" and a folder named "fuse"
  // hold the letters of FUSE, which is not what is wrong.
  const ownFiles =
    'refused: no tool may write to "/home/u": it lies in or holds "/home/u/.local/share/app.moravel.desktop", ' +
    'where the application or rclone keeps its own files';
  const notEmpty = 'refused: the mount point is not empty: "/home/u/fuse" (a mount needs an existing empty folder)';
  it.each<[string, string]>([
    [ownFiles, ownFiles],
    [notEmpty, notEmpty],
    [
      'refused: the mount point does not exist: "/home/u/winfsp" (a mount needs an existing empty folder)',
      pointMissing,
    ],
    [
      "cannot start binaries/rclone: the executable's folder is unknown",
      "cannot start binaries/rclone: the executable's folder is unknown",
    ],
  ])('a start the host refuses with %j says %j; a refused claim does not stop it', async (refusal, message) => {
    proc.refuseNextSpawn(new Error(refusal));
    host.refuseClaim = true;
    const { settled } = await start();
    await settled;
    expect(current()).toMatchObject({ status: 'failed', error: message });
    expect(host.claims).toEqual(['/mnt/gd']);
  });

  it('Unmount waits, visibly, for written files to be uploaded, then ends rclone', async () => {
    const { settled, child } = await start();
    await vi.advanceTimersByTimeAsync(1500);
    await settled;
    host.pending = [2, 1];
    const done = flow.unmountRemote('m1');
    await vi.advanceTimersByTimeAsync(0);
    expect(flow.useUnmountProgress.getState().m1).toEqual({ pending: 2 });
    expect(child.killed).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(flow.useUnmountProgress.getState().m1).toEqual({ pending: 1 });
    await vi.advanceTimersByTimeAsync(1000);
    await done;
    expect(child.killed).toBe(true);
    expect(current().status).toBe('unmounted');
    expect(current()).not.toHaveProperty('error');
    expect(host.releases).toEqual(['/mnt/gd']);
    expect(flow.useUnmountProgress.getState()).toEqual({});
  });

  it('Unmount without waiting says plainly that uploads are pending', async () => {
    const { settled, child } = await start();
    await vi.advanceTimersByTimeAsync(1500);
    await settled;
    host.pending = [3, 3, 3];
    const done = flow.unmountRemote('m1');
    await vi.advanceTimersByTimeAsync(0);
    flow.stopWaitingForUploads('m1');
    await vi.advanceTimersByTimeAsync(1000);
    await done;
    expect(child.killed).toBe(true);
    expect(current()).toMatchObject({ status: 'unmounted', error: flow.pendingUploadsNotice(3) });
    expect(flow.pendingUploadsNotice(3)).toMatch(/^3 files written to this mount have not been uploaded yet\./);
  });

  it('Unmount ends as unmounted also when rclone closes with code 1 before the kill is answered', async () => {
    const { settled, child } = await start();
    await vi.advanceTimersByTimeAsync(1500);
    await settled;
    proc.killCloses = false;
    const done = flow.unmountRemote('m1');
    await vi.advanceTimersByTimeAsync(0);
    child.stderr(captured.busyUnmount);
    child.close(1);
    await vi.advanceTimersByTimeAsync(0);
    await done;
    expect(current().status).toBe('unmounted');
    expect(current()).not.toHaveProperty('error');
  });

  it('a refused kill leaves the record as it was', async () => {
    const { settled } = await start();
    await vi.advanceTimersByTimeAsync(1500);
    await settled;
    page.host.fill({
      'process|kill': () => {
        throw new Error('no such child');
      },
    });
    await expect(flow.unmountRemote('m1')).rejects.toThrow('no such child');
    expect(current().status).toBe('mounted');
    expect(flow.useUnmountProgress.getState()).toEqual({});
  });
});
