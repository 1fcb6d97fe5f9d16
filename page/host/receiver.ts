// The page's end of the host's event delivery: the host calls
// `window.__moravelHost` to hand over channel events and to announce that the
// window is closing.

// In the web view this is `window`; under unit tests it is Node's global.
const scope = globalThis as unknown as Window;

function createHostReceiver(): MoravelHostReceiver {
  const channels = new Map<number, (event: unknown) => void>();
  let lastChannelId = 0;
  const closing: MoravelHostReceiver['closing'] = [];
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
