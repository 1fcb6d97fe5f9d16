// The host's record of the mount points this application made (commands
// "mounts|", described in ./contract.ts).
import { invokeHostCommand } from './bridge';
import type { MountPointRelease } from './contract';

export type { MountPointRelease } from './contract';

export async function claimMountPoint(mountPoint: string): Promise<void> {
  await invokeHostCommand('mounts|claim', { mountPoint });
}

export function releaseMountPoint(mountPoint: string): Promise<MountPointRelease> {
  return invokeHostCommand('mounts|release', { mountPoint });
}

export function countPendingUploads(since: number): Promise<number> {
  return invokeHostCommand('mounts|pending_uploads', { since });
}
