// GTK windows of the app (native dialogs, message boxes) found and driven
// through xdotool, as a user's keys would.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { waitFor } from './harness.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Ids of the visible windows whose title matches the pattern. */
export async function visibleWindows(name) {
  try {
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', name]);
    return stdout.split('\n').filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

/** Waits for a visible window titled exactly `title` that is not in `except`. */
export async function findWindow(title, except = []) {
  const pattern = `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;
  return waitFor(`the window "${title}"`, async () =>
    (await visibleWindows(pattern)).find((id) => !except.includes(id)),
  );
}

export async function gone(id) {
  await waitFor(`window ${id} to close`, async () => !(await visibleWindows('.*')).includes(id));
}

/**
 * Presses Return in the window until it has gone: a first Return may only
 * take what the location field completed.
 */
export async function acceptUntilGone(id) {
  await keys(id, 'Return');
  let pressed = Date.now();
  await waitFor(`window ${id} to close`, async () => {
    if (!(await visibleWindows('.*')).includes(id)) return true;
    if (Date.now() - pressed > 2000) {
      await keys(id, 'Return').catch(() => {});
      pressed = Date.now();
    }
    return false;
  });
}

export async function keys(id, ...sequence) {
  await run('xdotool', ['windowfocus', '--sync', id]);
  for (const key of sequence) await run('xdotool', ['key', '--clearmodifiers', key]);
}

export async function type(id, text) {
  await run('xdotool', ['windowfocus', '--sync', id]);
  await run('xdotool', ['type', '--delay', '20', text]);
}

/** In the open dialog titled `title`, types the absolute `folder` into its location field and accepts it. */
export async function chooseInOpenDialog(title, folder) {
  const chooser = await findWindow(title);
  // A folder chooser that starts in Recent ignores a typed location's
  // Return: it is sent to the home folder first.
  await keys(chooser, 'alt+Home');
  const closed = (timeoutMs) =>
    waitFor(`window ${chooser} to close`, async () => !(await visibleWindows('.*')).includes(chooser), timeoutMs).then(
      () => true,
      () => false,
    );
  for (let attempt = 1; ; attempt++) {
    try {
      await keys(chooser, 'ctrl+l', 'ctrl+a');
      await type(chooser, folder);
      // The field completes a folder name with a selected "/", with which Return
      // would open the folder instead; Delete drops the completion.
      await sleep(800);
      await keys(chooser, 'Delete', 'Return');
    } catch (error) {
      // Only a window that closed meanwhile takes no keys.
      if (attempt > 1 && (await closed(1000))) return;
      throw error;
    }
    if (await closed(10_000)) return;
    // The completion came after the Delete (the folder was listed late): the
    // dialog now shows that folder. Typed again, the listing is at hand.
    if (attempt === 3) throw new Error(`the window "${title}" did not take ${folder}`);
  }
}
