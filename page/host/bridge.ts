// The page's only road to the native host: command calls through the web
// view's script-message handler, and events pushed back by the host through
// `window.__moravelHost.deliver`. What goes either way is in ./contract.ts.

import type { HostAnswer, HostArgsParam, HostCommand, HostEvents } from './contract';
import { errorText } from './errorText';
import { receiver } from './receiver';

// In the web view this is `window`; under unit tests it is Node's global.
const scope = globalThis as unknown as Window;

// The errors that carry a text answered by the host itself, as opposed to
// failures on the page's side of the bridge.
const hostRejections = new WeakSet<object>();

/** True for a refusal or failure answered by the host; its message is the host's text as sent. */
export function isHostRejection(error: unknown): boolean {
  return typeof error === 'object' && error !== null && hostRejections.has(error);
}

/** An error as the host's own answer; tests use it to stand in for one. */
export function hostRejection(text: string): Error {
  const error = new Error(text);
  hostRejections.add(error);
  return error;
}

/**
 * Calls a host command. Resolves with the host's answer; rejects with an
 * Error whose message is the host's own text.
 */
export async function invokeHostCommand<C extends HostCommand>(
  command: C,
  ...[args = {}]: HostArgsParam<C>
): Promise<HostAnswer<C>> {
  const handler = scope.webkit?.messageHandlers?.moravel;
  if (!handler) {
    throw new Error('host bridge unavailable');
  }
  const request = JSON.stringify({ cmd: command, args });
  let reply: unknown;
  try {
    reply = await handler.postMessage(request);
  } catch (reason) {
    throw hostRejection(errorText(reason));
  }
  if (typeof reply !== 'string') {
    throw new Error(`host answered ${command} without JSON text`);
  }
  try {
    return JSON.parse(reply) as HostAnswer<C>;
  } catch {
    throw new Error(`host answered ${command} with invalid JSON`);
  }
}

/**
 * An ordered stream of events from the host, such as a child process's
 * output. Pass the channel inside a command's arguments; it serialises to
 * its id.
 */
export class HostChannel<T = unknown> {
  readonly id: number;
  // A handler may answer with a promise: later events wait until it settles.
  #handler: ((event: T) => unknown) | undefined;
  // Events that arrive before a handler is set are kept, in order, so none
  // is lost between creating the channel and listening to it.
  #pending: T[] = [];

  constructor(onEvent?: (event: T) => unknown) {
    this.id = receiver.nextChannelId();
    this.#handler = onEvent;
    receiver.register(this.id, (event) => this.#receive(event as T));
  }

  get onmessage(): ((event: T) => unknown) | undefined {
    return this.#handler;
  }

  set onmessage(handler: ((event: T) => unknown) | undefined) {
    this.#handler = handler;
    // Hand over what arrived while nobody listened, always to the handler
    // in place at that moment.
    while (this.#handler && this.#pending.length > 0) {
      const event = this.#pending.shift() as T;
      try {
        this.#handler(event);
      } catch (error) {
        console.error(`moravel: handler of host channel ${this.id} failed`, error);
      }
    }
  }

  /** Stops delivery; later events for this channel are dropped. */
  close(): void {
    receiver.unregister(this.id);
    this.#handler = undefined;
    this.#pending = [];
  }

  toJSON(): { __channel: number } {
    return { __channel: this.id };
  }

  #receive(event: T): unknown {
    if (this.#handler) return this.#handler(event);
    this.#pending.push(event);
  }
}

/** A channel for one kind of host event, to pass inside a command's arguments. */
export function listen<K extends keyof HostEvents>(
  _kind: K,
  onEvent?: (event: HostEvents[K]) => unknown,
): HostChannel<HostEvents[K]> {
  return new HostChannel<HostEvents[K]>(onEvent);
}
