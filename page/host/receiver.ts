// The page's end of the host's event delivery: the host calls
// `window.__moravelHost` to hand over channel events and to announce that the
// window is closing.

// In the web view this is `window`; under unit tests it is Node's global.
const scope = globalThis as unknown as Window;

function createHostReceiver(): MoravelHostReceiver {
  const channels = new Map<number, (event: unknown) => unknown>();
  let lastChannelId = 0;
  const closing: MoravelHostReceiver['closing'] = [];
  const failed = (id: number, error: unknown) => console.error(`moravel: handler of host channel ${id} failed`, error);

  // Hands the events on from `start`; when a handler answers with a promise,
  // the rest waits for it, so events stay in order.
  function deliverFrom(batch: readonly HostEventEntry[], start: number): Promise<void> | undefined {
    for (let index = start; index < batch.length; index++) {
      const entry = batch[index];
      if (!Array.isArray(entry) || typeof entry[0] !== 'number') {
        console.error('moravel: malformed host event', entry);
        continue;
      }
      // Looked up per event: a handler may close a channel mid-batch.
      const handler = channels.get(entry[0]);
      if (!handler) continue;
      let pending: unknown;
      try {
        pending = handler(entry[1]);
      } catch (error) {
        failed(entry[0], error);
        continue;
      }
      if (pending instanceof Promise) {
        return pending.then(
          () => deliverFrom(batch, index + 1),
          (error: unknown) => {
            failed(entry[0], error);
            return deliverFrom(batch, index + 1);
          },
        );
      }
    }
    return undefined;
  }

  // The host may send the next batch while one is still being handled: it
  // then waits for that one, so events keep their order across batches.
  let busy: Promise<void> | undefined;
  const track = (handling: Promise<void>): Promise<void> => {
    const tracked: Promise<void> = handling.then(() => {
      if (busy === tracked) busy = undefined;
    });
    busy = tracked;
    return tracked;
  };

  return {
    deliver(batch) {
      if (!Array.isArray(batch)) {
        console.error('moravel: host event batch is not a list', batch);
        return undefined;
      }
      if (busy) return track(busy.then(() => deliverFrom(batch, 0)));
      const handling = deliverFrom(batch, 0);
      return handling ? track(handling) : undefined;
    },
    nextChannelId: () => ++lastChannelId,
    register: (id, handler) => void channels.set(id, handler),
    unregister: (id) => void channels.delete(id),
    closing,
    async beforeClose() {
      // Each piece on its own: one that fails or throws stops no other.
      await Promise.allSettled(closing.map(async (work) => work()));
    },
  };
}

// Should the module be evaluated twice, both copies share one receiver, so
// channel ids stay unique and every channel keeps getting its events.
export const receiver: MoravelHostReceiver = (scope.__moravelHost ??= createHostReceiver());
