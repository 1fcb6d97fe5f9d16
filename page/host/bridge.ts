// The page's only road to the native host: command calls through the web
// view's script-message handler, and events pushed back by the host through
// `window.__moravelHost.deliver`.

// In the web view this is `window`; under unit tests it is Node's global.
const scope = globalThis as unknown as Window;

function createHostReceiver(): MoravelHostReceiver {
  const channels = new Map<number, (event: unknown) => void>();
  let lastChannelId = 0;
  return {
    deliver(batch) {
      if (!Array.isArray(batch)) {
        console.error('moravel: host event batch is not a list', batch);
        return;
      }
      for (const entry of batch) {
        if (!Array.isArray(entry) || typeof entry[0] !== 'number') {
          console.error('moravel: malformed host event', entry);
          continue;
        }
        // Looked up per event: a handler may close a channel mid-batch.
        const handler = channels.get(entry[0]);
        if (!handler) continue;
        try {
          handler(entry[1]);
        } catch (error) {
          console.error(`moravel: handler of host channel ${entry[0]} failed`, error);
        }
      }
    },
    nextChannelId: () => ++lastChannelId,
    register: (id, handler) => void channels.set(id, handler),
    unregister: (id) => void channels.delete(id),
  };
}

// Should the module be evaluated twice, both copies share one receiver, so
// channel ids stay unique and every channel keeps getting its events.
const receiver: MoravelHostReceiver = (scope.__moravelHost ??= createHostReceiver());

/** Text of a rejection from the host, which may come as an Error or a bare string. */
function hostErrorText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (reason && typeof (reason as { message?: unknown }).message === 'string') {
    return (reason as { message: string }).message;
  }
  return String(reason);
}

/**
 * Calls a host command. Resolves with the host's answer; rejects with an
 * Error whose message is the host's own text.
 */
export async function invokeHostCommand<T>(
  command: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  const handler = scope.webkit?.messageHandlers?.moravel;
  if (!handler) {
    throw new Error('host bridge unavailable');
  }
  const request = JSON.stringify({ cmd: command, args });
  let reply: unknown;
  try {
    reply = await handler.postMessage(request);
  } catch (reason) {
    throw new Error(hostErrorText(reason));
  }
  if (typeof reply !== 'string') {
    throw new Error(`host answered ${command} without JSON text`);
  }
  try {
    return JSON.parse(reply) as T;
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
  #handler: ((event: T) => void) | undefined;
  // Events that arrive before a handler is set are kept, in order, so none
  // is lost between creating the channel and listening to it.
  #pending: T[] = [];

  constructor(onEvent?: (event: T) => void) {
    this.id = receiver.nextChannelId();
    this.#handler = onEvent;
    receiver.register(this.id, (event) => this.#receive(event as T));
  }

  get onmessage(): ((event: T) => void) | undefined {
    return this.#handler;
  }

  set onmessage(handler: ((event: T) => void) | undefined) {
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

  #receive(event: T): void {
    if (this.#handler) {
      this.#handler(event);
    } else {
      this.#pending.push(event);
    }
  }
}

// The end-to-end tests drive the host through this very module.
if (scope.navigator?.webdriver === true) {
  scope.__moravelBridge = { invokeHostCommand, HostChannel };
}
