// Files through the host's file service (commands "fs|", described with
// their rules and failures in ./contract.ts). Every path is relative to a
// base directory; an absolute one stands for itself.
import { invokeHostCommand } from './bridge';
import type { BaseDirectory, FileInfo } from './contract';

export type { BaseDirectory, FileInfo } from './contract';

export async function makeDirectory(
  path: string,
  options: { baseDir: BaseDirectory; recursive?: boolean },
): Promise<void> {
  await invokeHostCommand('fs|mkdir', { path, baseDir: options.baseDir, recursive: options.recursive ?? false });
}

export function pathExists(path: string, options: { baseDir: BaseDirectory }): Promise<boolean> {
  return invokeHostCommand('fs|exists', { path, baseDir: options.baseDir });
}

export function statPath(path: string, options: { baseDir: BaseDirectory }): Promise<FileInfo> {
  return invokeHostCommand('fs|stat', { path, baseDir: options.baseDir });
}

export function readTextFile(path: string, options: { baseDir: BaseDirectory }): Promise<string> {
  return invokeHostCommand('fs|read_text_file', { path, baseDir: options.baseDir });
}

export async function writeTextFile(
  path: string,
  contents: string,
  options: { baseDir: BaseDirectory; append?: boolean },
): Promise<void> {
  await invokeHostCommand('fs|write_text_file', {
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
  await invokeHostCommand('fs|rename', {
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
  await invokeHostCommand('fs|remove', { path, baseDir: options.baseDir, recursive: options.recursive ?? false });
}
