// Mounts: a remote folder served at a local mount point for as long as its
// rclone child runs. Unmounting is a kill of that child; rclone ends on the
// host's termination signal and unmounts the folder itself unless something
// holds it open, and the mount flow has the host detach what is left.
import { isMacPlatform } from '../host/platform';
import type { ToolChild } from '../host/process';
import { assertRemoteName, joinPathSegments, localPathArgument, remoteTarget } from './rclone';
import { startLiveRun, type ToolRunHooks } from './rcloneLiveRun';

export type VfsCacheMode = 'off' | 'minimal' | 'writes' | 'full';

export interface MountOptions {
  readOnly?: boolean;
  /** Default "writes". */
  cacheMode?: VfsCacheMode;
  /** rclone size notation (10G); none when blank. */
  cacheMaxSize?: string;
  /** rclone duration notation; "5m" when blank. */
  dirCacheTime?: string;
  /** rclone duration notation; "1m" when blank. */
  pollInterval?: string;
}

export interface MountRun {
  mountId: string;
  remoteName: string;
  remotePath: string[];
  /** As the user typed or chose it. */
  mountPoint: string;
  options?: MountOptions;
  hooks: ToolRunHooks;
}

/** The running mount child of each mount, from the spawn's answer to its close. */
export const mountChildren = new Map<string, ToolChild>();

export function mountSubcommand(platform?: string, userAgent?: string): 'mount' | 'nfsmount' {
  return isMacPlatform(platform, userAgent) ? 'nfsmount' : 'mount';
}

export function mountArguments(
  run: Pick<MountRun, 'remoteName' | 'remotePath' | 'mountPoint' | 'options'>,
  subcommand: string = mountSubcommand(),
): string[] {
  assertRemoteName(run.remoteName);
  const options = run.options ?? {};
  const args = [
    subcommand,
    remoteTarget(run.remoteName, joinPathSegments(run.remotePath)),
    localPathArgument(run.mountPoint),
    '--vfs-cache-mode',
    options.cacheMode || 'writes',
    '--dir-cache-time',
    options.dirCacheTime?.trim() || '5m',
    '--poll-interval',
    options.pollInterval?.trim() || '1m',
  ];
  if (options.readOnly) args.push('--read-only');
  const cacheMaxSize = options.cacheMaxSize?.trim() ?? '';
  if (cacheMaxSize !== '') args.push('--vfs-cache-max-size', cacheMaxSize);
  return args;
}

/** Starts rclone's mount; resolves with the child once it runs. */
export async function runMount(run: MountRun): Promise<ToolChild> {
  const args = mountArguments(run);
  return startLiveRun({
    id: run.mountId,
    args,
    children: mountChildren,
    events: { start: 'start_mount', spawn: 'spawn_mount', close: 'close_mount' },
    logStdout: () => undefined,
    // Every standard-error chunk of a mount, notices too.
    logStderr: (chunk) => chunk,
    hooks: run.hooks,
  });
}

/** Kills the mount's child; resolves at once when it has none. */
export async function unmount(mountId: string): Promise<void> {
  const child = mountChildren.get(mountId);
  if (child) await child.kill();
}
