// Paths and application facts from the host.
import { invokeHostCommand } from './bridge';

/** The application's own data folder, as an absolute path. */
export function resolveAppDataDir(): Promise<string> {
  return invokeHostCommand('path|resolve_directory', { directory: 'appData' });
}

/** The parts joined with the system's separator and normalised. */
export function joinPath(...parts: string[]): Promise<string> {
  return invokeHostCommand('path|join', { paths: parts });
}

/** The application's version, for example "1.1.0". */
export function getAppVersion(): Promise<string> {
  return invokeHostCommand('app|version');
}

/** The folder of the executable, where the companion tools sit. */
export function readBinaryDir(): Promise<string> {
  return invokeHostCommand('get_binary_dir');
}
