// The window's life as the page sees it.
import { receiver } from './receiver';

/**
 * Runs `work` when the window is being closed; the host waits for what it
 * returns, for a few seconds at most, before the process ends.
 */
export function onWindowClose(work: () => Promise<void> | void): void {
  receiver.closing.push(work);
}
