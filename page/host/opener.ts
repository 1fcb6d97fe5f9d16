// Handing addresses and paths to the desktop.
import { invokeHostCommand } from './bridge';

/**
 * Opens a web, mail or telephone address in the system's default program.
 * Any other address is refused with "Not allowed to open url " and the address.
 */
export async function openUrl(url: string): Promise<void> {
  await invokeHostCommand('opener|open_url', { url });
}

/** Shows an existing file or folder, given by its absolute path, in the file manager. */
export async function revealInFileManager(path: string): Promise<void> {
  await invokeHostCommand('opener|reveal_item_in_dir', { path });
}
