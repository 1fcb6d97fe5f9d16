// Files through the host's file service. The page reaches only what the
// grant allows: anything below the application-data folder, and restic's
// cache folder ("restic" under the cache folder) for an existence check and
// removal.
//
// Every call names a path RELATIVE to a base directory:
//   'appData' - the per-user application-data folder of this application
//   'cache'   - the user's cache folder
// The host joins the two, removes "." and ".." lexically, resolves symbolic
// links along the part that exists and checks the result against the grant.
// An absolute path stands for itself and must pass the same check.
//
// Host commands and their JSON arguments:
//   fs|exists           {path, baseDir}                      -> boolean
//   fs|mkdir            {path, baseDir, recursive?}          -> null
//   fs|read_text_file   {path, baseDir}                      -> text (invalid UTF-8 becomes U+FFFD)
//   fs|write_text_file  {path, baseDir, contents, append?}   -> null
//   fs|stat             {path, baseDir}                      -> FileInfo
//   fs|rename           {oldPath, oldBaseDir, newPath, newBaseDir} -> null
//   fs|remove           {path, baseDir, recursive?}          -> null
// The flags default to false. Without append the file is replaced whole and
// atomically (a new file beside it, renamed over it), keeping its mode;
// with append the text is added at the end and the file created if absent.
// Contents, reading and stat follow a symbolic link at the end of the path;
// remove and rename act on the link itself, and a recursive removal never
// goes through a link.
//
// Failures reject with the host's text:
//   "forbidden path: <resolved absolute path>"  outside the grant; nothing is touched
//   "failed to <action> <resolved absolute path>: <system reason>"
//       e.g. "failed to read /home/u/.local/share/app.moravel.desktop/x: No such file or directory"
//       "failed to read <path>: Not a regular file"  a FIFO, device or socket is never
//       read or appended to (reading one could wait for ever)
//   "invalid arguments: ...", "unknown base directory: ..."
// No link is followed between the check and the use: a folder swapped for a
// link meanwhile makes the call fail. Folders are created 0700, files 0600.

import { invokeHostCommand } from './bridge';

export type BaseDirectory = 'appData' | 'cache';

export interface FileInfo {
  /** Size in bytes. */
  size: number;
  isFile: boolean;
  isDirectory: boolean;
  /** The path itself is a symbolic link; the other fields describe its target. */
  isSymlink: boolean;
  /** Last modification, milliseconds since the Unix epoch. */
  mtime: number;
  /** Last access, milliseconds since the Unix epoch. */
  atime: number;
  /** Permission bits. */
  mode: number;
  /** No one may write to it. */
  readonly: boolean;
}

export async function makeDirectory(
  path: string,
  options: { baseDir: BaseDirectory; recursive?: boolean },
): Promise<void> {
  await invokeHostCommand<null>('fs|mkdir', { path, baseDir: options.baseDir, recursive: options.recursive ?? false });
}

export function pathExists(path: string, options: { baseDir: BaseDirectory }): Promise<boolean> {
  return invokeHostCommand<boolean>('fs|exists', { path, baseDir: options.baseDir });
}

export function statPath(path: string, options: { baseDir: BaseDirectory }): Promise<FileInfo> {
  return invokeHostCommand<FileInfo>('fs|stat', { path, baseDir: options.baseDir });
}

export function readTextFile(path: string, options: { baseDir: BaseDirectory }): Promise<string> {
  return invokeHostCommand<string>('fs|read_text_file', { path, baseDir: options.baseDir });
}

export async function writeTextFile(
  path: string,
  contents: string,
  options: { baseDir: BaseDirectory; append?: boolean },
): Promise<void> {
  await invokeHostCommand<null>('fs|write_text_file', {
    path,
    baseDir: options.baseDir,
    contents,
    append: options.append ?? false,
  });
}

export async function renamePath(
  oldPath: string,
  newPath: string,
  options: { oldBaseDir: BaseDirectory; newBaseDir: BaseDirectory },
): Promise<void> {
  await invokeHostCommand<null>('fs|rename', {
    oldPath,
    oldBaseDir: options.oldBaseDir,
    newPath,
    newBaseDir: options.newBaseDir,
  });
}

export async function removePath(
  path: string,
  options: { baseDir: BaseDirectory; recursive?: boolean },
): Promise<void> {
  await invokeHostCommand<null>('fs|remove', { path, baseDir: options.baseDir, recursive: options.recursive ?? false });
}
