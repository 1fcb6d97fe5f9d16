// The check for a newer version against the maker's service, and the one
// version the user chose to skip.
import { httpFetch } from '../host/http';
import { getAppVersion } from '../host/path';
import { readWebStorage, writeWebStorage } from '../host/webStorage';
import { isWindowsPlatform } from '../host/platform';
import { productSiteUrl, productSiteUrlNoSlash, serviceBaseUrl } from './settings';

export interface VersionCheckResult {
  currentVersion: string;
  /** Trimmed; empty when the service named none. */
  latestVersion: string;
  hasUpdate: boolean;
}

/** Plain text, no JSON: the skipped version as the user saw it. */
export const ignoredVersionStorageKey = 'moravel.version.ignored.v1';

/** "2.1.0-beta.3" gives 2, 1, 0, 3: each dot-separated piece's leading digits, or 0. */
export function parseVersionParts(version: string): number[] {
  return version
    .trim()
    .split('.')
    .map((piece) => {
      const digits = /^\d+/.exec(piece);
      return digits ? Number(digits[0]) : 0;
    });
}

/** True when `a` is newer than `b`; a missing position counts 0. */
export function isNewerVersion(a: string, b: string): boolean {
  const left = parseVersionParts(a);
  const right = parseVersionParts(b);
  for (let at = 0; at < Math.max(left.length, right.length); at++) {
    const x = left[at] ?? 0;
    const y = right[at] ?? 0;
    if (x !== y) return x > y;
  }
  return false;
}

/** The `data.Version` (else `data.version`) of the service's reply, trimmed; "" when absent or null. */
function latestVersionOf(reply: unknown): string {
  const data = isObject(reply) ? reply.data : undefined;
  // A member that is null counts as absent.
  const value = isObject(data) ? (data.Version ?? data.version) : undefined;
  if (value === undefined || value === null) return '';
  if (typeof value !== 'string') throw new TypeError(`the service's version is not text: ${JSON.stringify(value)}`);
  return value.trim();
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

/** Asks the service for its latest version; rejects on any failure on the way. */
export async function checkVersion(): Promise<VersionCheckResult> {
  const currentVersion = await getAppVersion();
  const response = await httpFetch(`${serviceBaseUrl}/version`);
  if (!response.ok) {
    // Its body is not wanted; the host may drop it at once.
    response.release().catch(() => {});
    throw new Error(`HTTP ${response.status} ${response.statusText}`);
  }
  const latestVersion = latestVersionOf(await response.json());
  return {
    currentVersion,
    latestVersion,
    hasUpdate: latestVersion !== '' && isNewerVersion(latestVersion, currentVersion),
  };
}

/** The longest version text the update dialog shows whole. */
export const shownVersionLength = 40;

/** A version text as the dialog shows it: past `shownVersionLength` characters, cut with an ellipsis. */
export function shownVersion(version: string): string {
  const characters = Array.from(version);
  return characters.length <= shownVersionLength ? version : `${characters.slice(0, shownVersionLength - 1).join('')}…`;
}

/** The skipped version, trimmed; "" when none is stored or the storage cannot be read. */
export function readIgnoredVersion(): string {
  try {
    return (readWebStorage(ignoredVersionStorageKey) ?? '').trim();
  } catch {
    return '';
  }
}

/** Stores the skipped version; a storage that refuses only makes the skip last for this run. */
export function writeIgnoredVersion(version: string): void {
  try {
    writeWebStorage(ignoredVersionStorageKey, version);
  } catch {
    // Nothing to tell the user: the dialog stays closed for this run anyway.
  }
}

/** The product site, in the form each platform's default browser is handed. */
export function defaultDownloadUrl(): string {
  return isWindowsPlatform() ? productSiteUrlNoSlash : productSiteUrl;
}
