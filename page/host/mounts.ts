// The host's side of mount points that this application made: it keeps a
// record of them, so that a mount point left dead by an rclone child that
// has gone (Unmount, window close, the application killed) is detached, now
// or at the next start, and never one that something else mounted.
//
// Host commands (JSON arguments):
//   "mounts|claim"   {mountPoint} -> null; records the mount point before rclone mounts it
//   "mounts|release" {mountPoint} -> "none" | "detached" | "serving": once its rclone
//       child has ended: "none" when nothing is mounted there any more, "detached" when
//       a dead mount was unmounted lazily, "serving" when a live one is still there
//   "mounts|pending_uploads" {since} -> number of files written through rclone's
//       mounts since the instant (in ms) that its cache still has to upload
import { invokeHostCommand } from './bridge';

export type MountPointRelease = 'none' | 'detached' | 'serving';

export async function claimMountPoint(mountPoint: string): Promise<void> {
  await invokeHostCommand<null>('mounts|claim', { mountPoint });
}

export function releaseMountPoint(mountPoint: string): Promise<MountPointRelease> {
  return invokeHostCommand<MountPointRelease>('mounts|release', { mountPoint });
}

export function countPendingUploads(since: number): Promise<number> {
  return invokeHostCommand<number>('mounts|pending_uploads', { since });
}
