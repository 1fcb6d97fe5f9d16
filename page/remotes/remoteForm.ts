// The rules of the three create-remote dialogs: which inputs are masked, how
// keys read as labels and placeholders, the default name and ports, the
// options each catalogue kind sends, and the start of a creation.
import { createRemote, listRemotes, type CreateRemoteRequest, type RemoteOptions } from '../tools/rclone';
import type { ProviderField, ProviderItem } from '../shared/providerCatalogue';
import { useRemoteStore } from '../shared/remoteStore';

const secretWords = ['pass', 'password', 'token', 'secret'];

export function isSecretKey(key: string): boolean {
  const lower = key.toLowerCase();
  return secretWords.some((word) => lower.includes(word));
}

export function isSecretField(type: string | undefined, key: string | undefined): boolean {
  return type === 'secret' || isSecretKey(key ?? '');
}

/** "config_login_token" reads "Config Login Token"; "2fa" stays "2fa". */
export function humanizeKey(text: string): string {
  return text.replace(/[_-]+/g, ' ').replace(/(^|\s)(\S)/g, (_, space: string, first: string) => space + first.toUpperCase());
}

const defaultPorts: Record<string, string> = { ftp: '21', sftp: '22', smb: '445' };

export function defaultPortFor(entryId: string, key: string): string {
  return key === 'port' && Object.hasOwn(defaultPorts, entryId) ? defaultPorts[entryId] : '';
}

/** The domain reserved for documentation examples. */
export const exampleHost = 'example.com';

export function keyPlaceholder(entryId: string, key: string): string {
  if (key === 'host') return exampleHost;
  return defaultPortFor(entryId, key) || `Enter ${humanizeKey(key)}`;
}

/** The name a credential or fields dialog starts with: the base made safe, "-" and the time in ms. */
export function defaultRemoteName(base: string, now: number = Date.now()): string {
  return `${base.replace(/[^A-Za-z0-9_-]/g, '_')}-${now}`;
}

/** Absent counts as required. */
export const isRequired = (field: ProviderField) => field.required !== false;

export const fieldLabel = (field: ProviderField) => field.label || field.key;

/** The trimmed values of the entry's keys, in order, without the empty ones. */
export function credentialOptions(entry: ProviderItem, values: Readonly<Record<string, string>>): RemoteOptions {
  const options: RemoteOptions = {};
  for (const key of entry.keys ?? []) {
    const value = (values[key] ?? '').trim();
    if (value !== '') options[key] = value;
  }
  return options;
}

export function credentialsComplete(entry: ProviderItem | undefined, name: string, values: Readonly<Record<string, string>>): boolean {
  if (!entry || name.trim() === '') return false;
  const keys = entry.keys ?? [];
  const optional = entry.optionalKeys ?? [];
  return keys.length > 0 && keys.every((key) => optional.includes(key) || (values[key] ?? '').trim() !== '');
}

/** The trimmed field values in order (an empty optional one left out), then the provider or vendor. */
export function fieldOptions(entry: ProviderItem, values: Readonly<Record<string, string>>): RemoteOptions {
  const options: RemoteOptions = {};
  for (const field of entry.fields ?? []) {
    const value = (values[field.key] ?? '').trim();
    if (value === '' && !isRequired(field)) continue;
    options[field.key] = value;
  }
  if (entry.subType !== undefined) {
    if (entry.authType === 'S3') options.provider = entry.subType;
    if (entry.authType === 'Webdav') options.vendor = entry.subType;
  }
  return options;
}

export function fieldsComplete(entry: ProviderItem | undefined, name: string, values: Readonly<Record<string, string>>): boolean {
  if (!entry || name.trim() === '') return false;
  const fields = entry.fields ?? [];
  return fields.length > 0 && fields.every((field) => !isRequired(field) || (values[field.key] ?? '').trim() !== '');
}

/** Every WebDAV entry names a vendor of the one "webdav" back end. */
export function fieldsBackendType(entry: ProviderItem): string {
  return entry.authType === 'Webdav' ? 'webdav' : entry.id;
}

export function takenNameMessage(name: string): string {
  return `A remote named "${name}" already exists. Choose another name.`;
}

/**
 * Starts rclone's creation of a new remote. rclone's create replaces a remote
 * of the same name with all its credentials, so the list is read afresh
 * first and a name it holds is refused with an error.
 */
export async function startRemoteCreation(
  name: string,
  type: string,
  request: CreateRemoteRequest,
  /** Asked once the list is read: false when the dialog has gone meanwhile, and nothing starts. */
  stillWanted: () => boolean = () => true,
): Promise<void> {
  const existing = await listRemotes();
  useRemoteStore.getState().replaceItems(existing);
  if (existing.some((remote) => remote.name === name)) throw new Error(takenNameMessage(name));
  if (!stillWanted()) return;
  await createRemote(name, type, request);
}

/** After a creation: the list again from rclone; a failed load leaves the list as it was. */
export async function reloadRemotes(): Promise<void> {
  try {
    useRemoteStore.getState().replaceItems(await listRemotes());
  } catch (error) {
    console.error('listRemotes failed after creating a remote:', error);
  }
}
