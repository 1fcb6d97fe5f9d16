// Which runs the user asked to stop, from the kill until their close: what a
// stopped tool then writes and its exit code tell of the stop, not of a failure.
import type { ToolChild } from '../host/process';

/** A tool's message that ends with Go's words for work cut off by a stop. */
export function isCanceledMessage(message: string): boolean {
  return /context canceled$/.test(message.trimEnd());
}

export class CancelRequests {
  readonly #ids = new Set<string>();

  has(id: string): boolean {
    return this.#ids.has(id);
  }

  /** Call once the run's close has been handed on. */
  closed(id: string): void {
    this.#ids.delete(id);
  }

  /** Kills the run's child; resolves at once when it has none. A refused kill is no request. */
  async kill(children: ReadonlyMap<string, ToolChild>, id: string): Promise<void> {
    const child = children.get(id);
    if (!child) return;
    this.#ids.add(id);
    try {
      await child.kill();
    } catch (error) {
      this.#ids.delete(id);
      throw error;
    }
  }
}
