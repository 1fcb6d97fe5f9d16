// The small rules of the remote folder picker: how a selection reads, the
// provider names on its chips, and how a new folder is named.
import { providerCatalogue, webdavProviderGroup } from './providerCatalogue';
import type { RemoteInfo } from '../tools/rclone';

/** A place on a remote as plain folder names; the root is the empty list. */
export interface RemoteSelection {
  remoteName: string;
  path: string[];
}

/** "Not selected", or "remote:/a/b" ("remote:/" for the root). */
export function selectionLabel(selection: RemoteSelection | null | undefined): string {
  if (!selection) return 'Not selected';
  return `${selection.remoteName}:/${selection.path.join('/')}`;
}

function buildProviderDisplayNames(): ReadonlyMap<string, string> {
  const names = new Map<string, string>();
  const claim = (key: string, name: string) => {
    const normalized = key.trim().toLowerCase();
    if (!names.has(normalized)) names.set(normalized, name);
  };
  for (const group of providerCatalogue) {
    for (const item of group.items) {
      claim(item.id, item.name);
      if (item.subType !== undefined) claim(item.subType, item.name);
    }
  }
  names.set('s3', 'S3 Compatible');
  names.set('webdav', 'WebDAV');
  names.set('rclone', 'Rclone Remote');
  return names;
}

export const providerDisplayNames = buildProviderDisplayNames();

/** The catalogue's name for a back-end type, provider or vendor; "Unknown" for a blank text. */
export function providerDisplayName(text: string): string {
  const trimmed = text.trim();
  if (trimmed === '') return 'Unknown';
  return providerDisplayNames.get(trimmed.toLowerCase()) ?? trimmed;
}

/**
 * The name on a remote's chip or card: its provider, else its vendor, else its
 * type. A WebDAV vendor is looked up among the WebDAV entries only, so rclone's
 * generic vendor "other" reads "WebDAV" and not an S3 entry's name.
 */
export function remoteProviderName(remote: Pick<RemoteInfo, 'type' | 'provider' | 'vendor'> | undefined): string {
  const provider = remote?.provider?.trim() ?? '';
  if (provider !== '') return providerDisplayName(provider);
  const vendor = remote?.vendor?.trim() ?? '';
  if (vendor !== '') {
    const item = webdavProviderGroup.items.find((entry) => entry.subType?.toLowerCase() === vendor.toLowerCase());
    if (item) return item.name;
    if (providerDisplayNames.has(vendor.toLowerCase())) return providerDisplayName(remote?.type || 'webdav');
    return vendor;
  }
  return providerDisplayName(remote?.type ?? '');
}

/**
 * The new folder name, trimmed as folder creation trims it, or the message
 * that refuses it. "." and ".." name the folder itself and its parent, not a
 * new folder, so they are checked after the trim that would otherwise make them.
 */
export function checkFolderName(typed: string): { name: string } | { error: string } {
  const name = typed.trim();
  if (name === '') return { error: 'Folder name is required.' };
  if (/[/\\]/.test(name)) return { error: 'Folder name cannot include / or \\.' };
  if (name === '.' || name === '..') return { error: 'Folder name cannot be "." or "..".' };
  return { name };
}

/** `name`, or "name (n)" with the smallest n from 1 that no existing entry holds (exact, case-sensitive). */
export function freeFolderName(name: string, taken: Iterable<string>): string {
  const names = new Set(taken);
  if (!names.has(name)) return name;
  for (let n = 1; ; n += 1) {
    const candidate = `${name} (${n})`;
    if (!names.has(candidate)) return candidate;
  }
}
