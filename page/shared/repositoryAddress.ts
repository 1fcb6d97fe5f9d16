// The text of a restic repository's location: a local folder, or
// "rclone:<remote>:<path>" for one that restic reaches through rclone.
import type { TransferEndpoint } from '../tools/rcloneTransfer';

export interface RepositoryUriParts {
  remoteName: string;
  subPath: string;
}

/** The remote of a repository location "rclone:<remote>:...", or "" for any other text. */
export function remoteOfRepository(repo: string): string {
  if (typeof repo !== 'string') return '';
  return /^rclone:([^:]+):/.exec(repo)?.[1] ?? '';
}

/** The location of a repository in a folder on a remote; "" without a remote. */
export function repositoryUri(endpoint: TransferEndpoint | null | undefined): string {
  const remote = endpoint?.remoteName?.trim() ?? '';
  if (remote === '') return '';
  const path = (endpoint?.path ?? [])
    .filter((segment) => segment !== '')
    .map((segment) => segment.replaceAll('\\', '/').replace(/^\/+|\/+$/g, ''))
    .join('/');
  return `rclone:${remote}:${path}`;
}

export function parseRcloneRepositoryUri(location: string): RepositoryUriParts | undefined {
  const match = /^rclone:([^:]+):(.*)$/s.exec(location);
  return match ? { remoteName: match[1], subPath: match[2] } : undefined;
}

/** "remote:/path" for a location on a remote; any other location as it stands. */
export function repositoryLabel(location: string): string {
  const parts = parseRcloneRepositoryUri(location);
  if (!parts) return location;
  return `${parts.remoteName}:/${parts.subPath.replace(/^\/+/, '')}`;
}
