// Native dialogs of the host.
import { invokeHostCommand } from './bridge';

export interface OpenDialogOptions {
  title: string;
  /** Choose folders instead of files. */
  directory: boolean;
  /** Allow several choices; the answer is then a list. */
  multiple: boolean;
  /** Absolute folder or file the dialog starts at. */
  defaultPath?: string;
}

/**
 * Shows the system's open dialog, modal to the window. Answers the chosen
 * absolute path (a list of them when `multiple`), or null when cancelled.
 */
export function showOpenDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  const { title, directory, multiple, defaultPath } = options;
  return invokeHostCommand('dialog|open', {
    title,
    directory,
    multiple,
    ...(defaultPath === undefined ? {} : { defaultPath }),
  });
}
