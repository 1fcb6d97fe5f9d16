// The one stand-in for the native host in unit tests. It answers the host
// commands of page/host/contract.ts through the same web-view message handler
// and channel delivery as the real host, so the page's own wrappers in
// page/host run unchanged above it. A test fills the part of the contract it
// needs: with the parts in this folder (memoryFs, scriptedProcess,
// nodeProcess, memoryStorage's credentials) or with handlers of its own. A
// command left unfilled is refused as the real host refuses one it lacks.
import { vi } from 'vitest';
import type { HostChannel } from '../host/bridge';
import type { HostAnswer, HostArgs, HostCommand } from '../host/contract';
import { receiver } from '../host/receiver';

/** A channel as the host holds it: what is sent reaches the page's handler. */
export interface FakeChannel<E> {
  readonly id: number;
  /** Hands the event to the page at once (the real host sends batches from its loop); settles once handled. */
  send(event: E): void | Promise<void>;
}

type HostSideValue<T> = T extends HostChannel<infer E> ? FakeChannel<E> : T;

/** A command's arguments as the host receives them: each channel as a `FakeChannel`. */
export type HostSideArgs<C extends HostCommand> = { [K in keyof HostArgs<C>]: HostSideValue<HostArgs<C>[K]> };

/** An answer the host hands back as it is, not as JSON text: for the page's own failure on a bad answer. */
export class RawAnswer {
  constructor(readonly reply: unknown) {}
}

export type HostHandler<C extends HostCommand> = (
  args: HostSideArgs<C>,
) => HostAnswer<C> | RawAnswer | Promise<HostAnswer<C> | RawAnswer>;

/** Handlers for some of the contract's commands. */
export type HostPart = { [C in HostCommand]?: HostHandler<C> };

/** A call as the host received it, channels still as `{__channel: id}`. */
export interface HostCall {
  cmd: string;
  args: Record<string, unknown>;
}

function channelOf<E>(id: number): FakeChannel<E> {
  return {
    id,
    send: (event) => receiver.deliver([[id, event]]),
  };
}

function isChannelRef(value: unknown): value is { __channel: number } {
  return (
    typeof value === 'object' && value !== null && typeof (value as { __channel?: unknown }).__channel === 'number'
  );
}

export class FakeHost {
  /** Every call in the order the page made it. */
  readonly calls: HostCall[] = [];
  readonly #handlers: Record<string, (args: never) => unknown> = {};

  constructor(...parts: HostPart[]) {
    this.fill(...parts);
  }

  /** Adds (or replaces) the handlers of these parts. */
  fill(...parts: HostPart[]): this {
    for (const part of parts) Object.assign(this.#handlers, part);
    return this;
  }

  /** The web view's message handler: JSON text in, JSON text (or a rejection) out. */
  readonly postMessage = async (message: string): Promise<unknown> => {
    const { cmd, args } = JSON.parse(message) as HostCall;
    this.calls.push({ cmd, args });
    const handler = this.#handlers[cmd];
    if (!handler) throw new Error(`Command ${cmd} not found`);
    const hostSide = Object.fromEntries(
      Object.entries(args).map(([key, value]) => [key, isChannelRef(value) ? channelOf(value.__channel) : value]),
    );
    const answer = await handler(hostSide as never);
    return answer instanceof RawAnswer ? answer.reply : JSON.stringify(answer ?? null);
  };
}

/**
 * Puts a fake host with these parts in the real one's place for the current
 * test (undone by `vi.unstubAllGlobals`).
 */
export function installFakeHost(...parts: HostPart[]): FakeHost {
  const host = new FakeHost(...parts);
  vi.stubGlobal('webkit', { messageHandlers: { moravel: { postMessage: host.postMessage } } });
  return host;
}
