// The rules of the create-remote dialogs: which inputs are masked, the
// default name, the options an entry's fields send, and the start of a
// creation.
import {
  createRemote,
  listRemotes,
  whenCreationsCleared,
  type CreateRemoteRequest,
  type RemoteOptions,
} from '../tools/rclone';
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

/** The name the fields dialog starts with: the base made safe, "-" and the time in ms. */
export function defaultRemoteName(base: string, now: number = Date.now()): string {
  return `${base.replace(/[^A-Za-z0-9_-]/g, '_')}-${now}`;
}

/** Absent counts as required. */
export const isRequired = (field: ProviderField) => field.required !== false;

export const fieldLabel = (field: ProviderField) => field.label || field.key;

/**
 * The trimmed field values in order, then the S3 provider or WebDAV vendor.
 * An empty value is left out: only an optional field can be empty once the
 * form is complete.
 */
export function fieldOptions(entry: ProviderItem, values: Readonly<Record<string, string>>): RemoteOptions {
  const options: RemoteOptions = {};
  for (const field of entry.fields ?? []) {
    const value = (values[field.key] ?? '').trim();
    if (value !== '') options[field.key] = value;
  }
  if (entry.subType !== undefined) {
    if (entry.authType === 'S3') options.provider = entry.subType;
    if (entry.authType === 'Webdav') options.vendor = entry.subType;
  }
  return options;
}

export function fieldsComplete(
  entry: ProviderItem | undefined,
  name: string,
  values: Readonly<Record<string, string>>,
): boolean {
  if (!entry || name.trim() === '') return false;
  const fields = entry.fields ?? [];
  return fields.length > 0 && fields.every((field) => !isRequired(field) || (values[field.key] ?? '').trim() !== '');
}

/** Why a typed server address cannot be sent, or undefined when it can. */
function serverUrlProblem(field: ProviderField, value: string): string | undefined {
  let url: URL | undefined;
  try {
    url = new URL(value.trim());
  } catch {
    url = undefined;
  }
  const label = fieldLabel(field);
  if (!url || (url.protocol !== 'http:' && url.protocol !== 'https:') || url.hostname === '') {
    const example = field.defaultValue ? `, such as ${field.defaultValue}` : '';
    return `${label} must be an address that starts with http:// or https:// and names the server${example}.`;
  }
  // rclone would keep a password written here in the clear.
  if (url.username !== '' || url.password !== '') {
    return `${label} must not hold a user name or password: type them in their own fields.`;
  }
  return undefined;
}

/** The first reason the typed values cannot be sent, or undefined. */
export function fieldsProblem(entry: ProviderItem, values: Readonly<Record<string, string>>): string | undefined {
  for (const field of entry.fields ?? []) {
    const value = (values[field.key] ?? '').trim();
    if (field.type === 'url' && value !== '') {
      const problem = serverUrlProblem(field, value);
      if (problem !== undefined) return problem;
    }
  }
  return undefined;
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
  // What an earlier failed creation left is gone first, so its name is free again.
  await whenCreationsCleared();
  const existing = await listRemotes();
  useRemoteStore.getState().replaceItems(existing);
  if (existing.some((remote) => remote.name === name)) throw new Error(takenNameMessage(name));
  if (!stillWanted()) return;
  await createRemote(name, type, request);
}

/** After a creation or deletion: the list again from rclone; a failed load leaves the list as it was. */
export async function reloadRemotes(): Promise<void> {
  try {
    useRemoteStore.getState().replaceItems(await listRemotes());
  } catch (error) {
    console.error('listRemotes failed after a change of the remotes:', error);
  }
}
