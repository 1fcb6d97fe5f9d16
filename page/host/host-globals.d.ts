// What the native host puts on, and takes from, the page's window; the
// messages themselves are described in ./contract.ts.

/** The web view's script-message handler that carries page calls to the host. */
interface MoravelMessageHandler {
  postMessage(message: string): Promise<unknown>;
}

/** One host event: the receiving channel's id and the event itself. */
type HostEventEntry = readonly [channelId: number, event: unknown];

/** Receiver of host events, shared by every copy of the bridge module on the page. */
interface MoravelHostReceiver {
  /**
   * Called by the host with the events of one batch, in order. Settles once
   * every event has been handled (handlers may take their time); the host
   * sends the next batch only then.
   */
  deliver(batch: readonly HostEventEntry[]): Promise<void> | undefined;
  nextChannelId(): number;
  register(id: number, handler: (event: unknown) => unknown): void;
  unregister(id: number): void;
  /** Work to finish before the window goes (pending saves); the host waits for it, within a bound. */
  closing: Array<() => Promise<void> | void>;
  /** Called by the host when the window is being closed; settles once every piece of that work has. */
  beforeClose(): Promise<void>;
}

interface Window {
  webkit?: {
    messageHandlers: {
      moravel?: MoravelMessageHandler;
    };
  };
  __moravelHost?: MoravelHostReceiver;
}
