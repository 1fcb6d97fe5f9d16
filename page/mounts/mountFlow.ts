// One mount attempt over the mount runner, rclone's messages in plain
// language, and unmounting that waits for written files to be uploaded.
import { create } from 'zustand';
import { claimMountPoint, countPendingUploads, releaseMountPoint } from '../host/mounts';
import { errorText } from '../host/errorText';
import { runMount, unmount, type VfsCacheMode } from '../tools/rcloneMount';
import { currentMount, useMountStore, type MountRecord, type MountStatus } from './mountStore';

export const mountSettleDelayMs = 1500;
/** How often Unmount looks again at the files still waiting to be uploaded. */
export const uploadPollMs = 1000;

export const vfsCacheModes: ReadonlyArray<{ value: VfsCacheMode; label: string }> = [
  { value: 'off', label: 'Off' },
  { value: 'minimal', label: 'Minimal' },
  { value: 'writes', label: 'Writes' },
  { value: 'full', label: 'Full' },
];

export const mountStatusLabels: Record<MountStatus, string> = {
  mounting: 'Mounting',
  mounted: 'Mounted',
  failed: 'Failed',
  unmounted: 'Unmounted',
};

export function mountLabel(remoteName: string, path: readonly string[]): string {
  const joined = path.join('/');
  return joined === '' ? `${remoteName}:/` : `${remoteName}:/${joined}`;
}

const missingMountPoint = 'Mount point directory was not found.';

// First match wins; every test is a substring of the lower-cased text.
const friendlyRows: ReadonlyArray<[(text: string) => boolean, string]> = [
  // rclone's own wording names FUSE, which is not what is wrong.
  [(t) => t.includes('mountpoint does not exist') || t.includes('mount point does not exist'), missingMountPoint],
  [
    (t) => ['macfuse', 'fuse-t', 'mount helper'].some((s) => t.includes(s)),
    'Mount failed because macFUSE is missing or not approved in macOS system settings.',
  ],
  [(t) => t.includes('winfsp'), 'Mount failed because WinFsp is missing. Install WinFsp, then try again.'],
  [
    (t) =>
      t.includes('mount_nfs') ||
      (t.includes('nfs') &&
        ['rejected', 'permission denied', 'operation not permitted', 'failed'].some((s) => t.includes(s))),
    'Mount failed because the macOS NFS mount helper was unavailable or rejected the mount.',
  ],
  [
    // A word of its own: "refused" (the host's refusal, a server's
    // "connection refused") holds the letters too.
    (t) => t.includes('fusermount') || /(^|[^a-z])fuse/.test(t),
    'Mount failed because FUSE is missing or unavailable for this user.',
  ],
  [(t) => t.includes('directory') && t.includes('not found'), missingMountPoint],
];

/** A user message for a chunk of rclone's standard error. */
export function friendlyMountError(chunk: string): string {
  const trimmed = chunk.trim();
  const lower = trimmed.toLowerCase();
  const row = friendlyRows.find(([matches]) => matches(lower));
  if (row) return row[1];
  return trimmed === '' ? 'Mount failed.' : trimmed;
}

/**
 * What the card says when rclone could not be started: no driver was reached,
 * so the failure says it as it is (the host's refusal of the mount point,
 * mostly), except for a mount point that is not there.
 */
export function mountStartError(text: string): string {
  const trimmed = text.trim();
  if (/^refused: the mount point does not exist:/.test(trimmed)) return missingMountPoint;
  return trimmed === '' ? 'Mount failed.' : trimmed;
}

const fatalWhileMounting = [
  'fatal error',
  'failed to mount',
  'mount failed',
  'mount helper',
  'macfuse',
  'fuse-t',
  'winfsp',
  'fusermount',
  'mount_nfs',
  'permission denied',
  'operation not permitted',
  'no such file',
  'not found',
  'not empty',
  'is busy',
];

// A working mount logs errors about single files while it is used; only
// rclone's own fatal lines end it.
const fatalWhileMounted = ['fatal error', 'failed to mount', 'mount failed'];

/** Whether a chunk means the mount has failed; `mounted` once the attempt has settled. */
export function isFatalMountOutput(chunk: string, mounted = false): boolean {
  const lower = chunk.toLowerCase();
  return (mounted ? fatalWhileMounted : fatalWhileMounting).some((text) => lower.includes(text));
}

export function pendingUploadsNotice(count: number): string {
  return count === 1
    ? '1 file written to this mount has not been uploaded yet. It is uploaded the next time this mount is mounted.'
    : `${count} files written to this mount have not been uploaded yet. They are uploaded the next time this mount is mounted.`;
}

export interface UnmountProgress {
  /** Files still waiting to be uploaded, once counted and not zero. */
  pending?: number;
  /** The user chose to unmount without waiting. */
  stopWaiting?: boolean;
}

/** Unmounts under way, by mount identifier; in memory only. */
export const useUnmountProgress = create<Record<string, UnmountProgress>>()(() => ({}));

function setProgress(id: string, progress: UnmountProgress | undefined): void {
  useUnmountProgress.setState((all) => {
    const { [id]: _old, ...rest } = all;
    return progress ? { ...rest, [id]: progress } : rest;
  }, true);
}

/** Unmounts without waiting any longer for uploads; says so on the card. */
export function stopWaitingForUploads(id: string): void {
  const progress = useUnmountProgress.getState()[id];
  if (progress) setProgress(id, { ...progress, stopWaiting: true });
}

interface Attempt {
  /** When rclone was started, for the upload count. */
  startedAt: number;
  /** Settles once the child has closed and its mount point has been released. */
  ended: Promise<void>;
  closed: boolean;
}

const attempts = new Map<string, Attempt>();

const delay = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function release(mountPoint: string): Promise<void> {
  return releaseMountPoint(mountPoint).then(
    () => undefined,
    (error: unknown) => console.warn('release of a mount point failed:', errorText(error)),
  );
}

/** Runs one mount attempt; completes once it has settled, and never fails. */
export async function mountRemote(record: MountRecord): Promise<void> {
  const { id } = record;
  const update = useMountStore.getState().updateMount;
  update(id, { status: 'mounting', error: undefined });

  let settled = false;
  let endAttempt = () => {};
  const ended = new Promise<void>((resolve) => (endAttempt = resolve));
  try {
    await claimMountPoint(record.mountPoint);
  } catch (error) {
    // Without the record a dead mount point is not cleaned up later; the mount still works.
    console.warn('claim of a mount point failed:', errorText(error));
  }
  const attempt: Attempt = { startedAt: Date.now(), ended, closed: false };
  attempts.set(id, attempt);

  try {
    await runMount({
      mountId: id,
      remoteName: record.remoteName,
      remotePath: record.remotePath,
      mountPoint: record.mountPoint,
      options: {
        readOnly: record.readOnly,
        cacheMode: record.cacheMode,
        cacheMaxSize: record.cacheMaxSize,
        dirCacheTime: record.dirCacheTime,
        pollInterval: record.pollInterval,
      },
      hooks: {
        onStderr: (chunk) => {
          if (chunk.trim() === '') return;
          if (isFatalMountOutput(chunk, settled)) {
            update(id, { status: 'failed', error: friendlyMountError(chunk) });
            unmount(id).catch(() => undefined);
          } else {
            // On a working mount a line is a notice about one file, shown as rclone wrote it.
            update(id, { error: settled ? chunk.trim() : friendlyMountError(chunk) });
          }
        },
        onClose: (exit) => {
          attempt.closed = true;
          void release(record.mountPoint).then(endAttempt);
          // An Unmount under way sets the outcome itself.
          if (useUnmountProgress.getState()[id]) return;
          const current = currentMount(id);
          if (!current || current.status === 'unmounted') return;
          if (exit.code === 0) update(id, { status: 'unmounted', error: undefined });
          else update(id, { status: 'failed', error: current.error ?? 'Mount process exited.' });
        },
      },
    });
  } catch (error) {
    update(id, { status: 'failed', error: mountStartError(errorText(error)) });
    void release(record.mountPoint).then(endAttempt);
    return;
  }

  await delay(mountSettleDelayMs);
  if (currentMount(id)?.status !== 'mounting') return;
  settled = true;
  update(id, { status: 'mounted', mountedAt: new Date().toISOString(), error: undefined });
}

/**
 * Waits until the files written through the mount have been uploaded (or
 * the user stops waiting), ends rclone and releases the mount point. Fails,
 * leaving the record as it was, when the host refuses the kill.
 */
export async function unmountRemote(id: string): Promise<void> {
  if (useUnmountProgress.getState()[id]) return;
  setProgress(id, {});
  try {
    const record = currentMount(id);
    const attempt = attempts.get(id);
    let notUploaded = 0;
    if (record && attempt && !record.readOnly) {
      for (;;) {
        let count: number;
        try {
          count = await countPendingUploads(attempt.startedAt);
        } catch (error) {
          console.warn('count of pending uploads failed:', errorText(error));
          break;
        }
        if (count === 0) break;
        // Once rclone has gone nothing more is uploaded.
        if (attempt.closed || useUnmountProgress.getState()[id]?.stopWaiting) {
          notUploaded = count;
          break;
        }
        setProgress(id, { ...useUnmountProgress.getState()[id], pending: count });
        await delay(uploadPollMs);
      }
    }
    await unmount(id);
    await attempt?.ended;
    useMountStore
      .getState()
      .updateMount(id, { status: 'unmounted', error: notUploaded > 0 ? pendingUploadsNotice(notUploaded) : undefined });
  } finally {
    setProgress(id, undefined);
  }
}
