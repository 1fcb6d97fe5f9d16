// Turns the files and folders chosen for a backup into restic's working
// directory and source arguments, and the exclusion text into patterns.
import { isWindowsPlatform, webViewPlatform } from '../host/platform';

export interface BackupSourcePlan {
  /** restic's working directory; absent when the sources are absolute. */
  cwd?: string;
  sources: string[];
}

const driveLetterStart = /^\s*[A-Za-z]:/;

/**
 * Windows forms are paths that start with a drive letter, or any path when
 * running on Windows. Elsewhere "\" and surrounding blanks are ordinary
 * characters of a file name and must stay as they are.
 */
export function isWindowsForm(path: string, platform: string = webViewPlatform()): boolean {
  return isWindowsPlatform(platform) || driveLetterStart.test(path);
}

/**
 * A path as a native dialog answered it, ready to keep: blanks around a
 * Windows-form path go, while elsewhere they are part of the name. Empty
 * when nothing is left.
 */
export function chosenPath(path: string, platform: string = webViewPlatform()): string {
  if (path.trim() === '') return '';
  return isWindowsForm(path, platform) ? path.trim() : path;
}

export function parseExcludeLines(text: string): string[] {
  return text
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');
}

export function normalizeLocalPath(path: string, platform: string = webViewPlatform()): string {
  if (isWindowsForm(path, platform)) {
    return path.trim().replace(/\\/g, '/').replace(/\/+/g, '/').replace(/\/$/, '');
  }
  // The file system root stays "/": a backup of the whole system is a real choice.
  const collapsed = path.replace(/\/+/g, '/');
  return collapsed === '/' ? collapsed : collapsed.replace(/\/$/, '');
}

export function parentPath(path: string, platform: string = webViewPlatform()): string {
  const normal = normalizeLocalPath(path, platform);
  const last = normal.lastIndexOf('/');
  return last <= 0 ? normal : normal.slice(0, last);
}

export function baseName(path: string, platform: string = webViewPlatform()): string {
  const normal = normalizeLocalPath(path, platform);
  const last = normal.lastIndexOf('/');
  return last < 0 ? normal : normal.slice(last + 1);
}

export function isRootPath(path: string): boolean {
  return path === '/' || /^[A-Za-z]:$/.test(path);
}

export function planBackupSources(
  paths: string[],
  preserveAbsolutePath: boolean,
  platform: string = webViewPlatform(),
): BackupSourcePlan {
  const normal = paths.map((path) => normalizeLocalPath(path, platform)).filter((path) => path !== '');
  if (normal.length === 0) return { sources: [] };
  if (preserveAbsolutePath) return { sources: normal };

  const parents = normal.map((path) => parentPath(path, platform));
  const parent = parents[0];
  const shared =
    parent !== '' &&
    !isRootPath(parent) &&
    parents.every((other) => other === parent) &&
    normal.every((path) => path !== parent);
  const names = normal.map((path) => baseName(path, platform));
  if (shared && names.every((name) => name !== '')) return { cwd: parent, sources: names };
  return { sources: normal };
}
