import { afterEach, describe, expect, it, vi } from 'vitest';
import { HostChannel, invokeHostCommand, listen } from './bridge';
import { onWindowClose } from './window';

const page = globalThis as unknown as Window;

/** Stands in for the web view's message handler; answers with `answer`. */
function fakeHost(answer: (request: { cmd: string; args: unknown }) => Promise<unknown>) {
  const postMessage = vi.fn((message: string) => answer(JSON.parse(message)));
  vi.stubGlobal('webkit', { messageHandlers: { moravel: { postMessage } } });
  return postMessage;
}

function deliver(batch: HostEventEntry[]) {
  page.__moravelHost!.deliver(batch);
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('invokeHostCommand', () => {
  it('sends the command with its arguments as JSON and parses the answer', async () => {
    const channel = listen('process');
    const postMessage = fakeHost(async ({ cmd }) =>
      cmd === 'get_binary_dir' ? JSON.stringify('C:\\Apps\\moravel') : '{"handle":1,"pid":2}',
    );

    await expect(invokeHostCommand('get_binary_dir')).resolves.toBe('C:\\Apps\\moravel');
    const spawnArgs = { program: 'binaries/rclone', args: ['x'], options: {}, onEvent: channel } as const;
    await expect(invokeHostCommand('process|spawn', spawnArgs)).resolves.toEqual({ handle: 1, pid: 2 });

    expect(postMessage.mock.calls.map(([message]) => message)).toEqual([
      '{"cmd":"get_binary_dir","args":{}}',
      `{"cmd":"process|spawn","args":{"program":"binaries/rclone","args":["x"],"options":{},"onEvent":{"__channel":${channel.id}}}}`,
    ]);
    channel.close();
  });

  it.each([
    ['an Error', () => new Error('Command get_binary_dirx not found')],
    ['a string', () => 'Command get_binary_dirx not found'],
  ])('rejects with an Error carrying exactly the host text when the host rejects with %s', async (_, reason) => {
    fakeHost(() => Promise.reject(reason()));
    // @ts-expect-error a command outside the contract fails the type check
    const failure = await invokeHostCommand('get_binary_dirx').catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe('Command get_binary_dirx not found');
  });

  it('rejects clearly when the answer is not JSON text', async () => {
    fakeHost(async () => 'not json');
    await expect(invokeHostCommand('app|version')).rejects.toThrow('host answered app|version with invalid JSON');
    fakeHost(async () => undefined);
    await expect(invokeHostCommand('app|version')).rejects.toThrow('host answered app|version without JSON text');
  });

  it.each([
    ['no webkit object', undefined],
    ['no moravel handler', { messageHandlers: {} }],
  ])('rejects when the page runs outside the host (%s)', async (_, webkit) => {
    vi.stubGlobal('webkit', webkit);
    await expect(invokeHostCommand('get_binary_dir')).rejects.toThrow(new Error('host bridge unavailable'));
  });
});

describe('HostChannel', () => {
  it('delivers events to each channel in order, within and across batches', () => {
    const a: unknown[] = [];
    const b: unknown[] = [];
    const first = new HostChannel((event) => a.push(event));
    const second = new HostChannel((event) => b.push(event));

    deliver([
      [first.id, { line: 'a1' }],
      [second.id, 'b1'],
      [first.id, { line: 'a2' }],
    ]);
    deliver([[second.id, 'b2'], [first.id, { exit: 0 }]]);

    expect(a).toEqual([{ line: 'a1' }, { line: 'a2' }, { exit: 0 }]);
    expect(b).toEqual(['b1', 'b2']);
    first.close();
    second.close();
  });

  it('drops events for closed and unknown channels silently', () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const kept: unknown[] = [];
    const closed: unknown[] = [];
    const open = new HostChannel((event) => kept.push(event));
    const gone = new HostChannel((event) => closed.push(event));
    gone.close();

    deliver([[gone.id, 'late'], [999_999, 'nobody'], [open.id, 'still here']]);

    expect(closed).toEqual([]);
    expect(kept).toEqual(['still here']);
    expect(errors).not.toHaveBeenCalled();
    open.close();
  });

  it('keeps delivering the rest of a batch when one handler throws', () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: string[] = [];
    const flaky = new HostChannel<string>((event) => {
      if (event === 'boom') throw new Error('handler broke');
      seen.push(`flaky:${event}`);
    });
    const steady = new HostChannel<string>((event) => seen.push(`steady:${event}`));

    deliver([[flaky.id, 'boom'], [steady.id, 'x'], [flaky.id, 'y']]);

    expect(seen).toEqual(['steady:x', 'flaky:y']);
    expect(errors).toHaveBeenCalledTimes(1);
    flaky.close();
    steady.close();
  });

  it('lets a handler take its time: the rest of its batch, and the next batch, wait until it settles', async () => {
    const seen: string[] = [];
    let finishSlow!: () => void;
    const slow = new HostChannel<string>((event) => {
      seen.push(`slow:${event}`);
      if (event === 'big') return new Promise<void>((resolve) => (finishSlow = resolve));
    });
    const other = new HostChannel<string>((event) => seen.push(`other:${event}`));

    const first = page.__moravelHost!.deliver([[slow.id, 'big'], [other.id, 'a']]);
    const second = page.__moravelHost!.deliver([[other.id, 'b'], [slow.id, 'small']]);
    expect(first).toBeInstanceOf(Promise);
    expect(second).toBeInstanceOf(Promise);
    await Promise.resolve();
    expect(seen).toEqual(['slow:big']);

    finishSlow();
    await second;
    expect(seen).toEqual(['slow:big', 'other:a', 'other:b', 'slow:small']);
    // Nothing pending any more: a plain batch is handled at once.
    expect(page.__moravelHost!.deliver([[other.id, 'c']])).toBeUndefined();
    expect(seen.at(-1)).toBe('other:c');
    slow.close();
    other.close();
  });

  it('holds events that arrive before a handler is set and hands them over in order', () => {
    const channel = new HostChannel<number>();
    deliver([[channel.id, 1], [channel.id, 2]]);
    const seen: number[] = [];
    channel.onmessage = (event) => seen.push(event);
    deliver([[channel.id, 3]]);
    expect(seen).toEqual([1, 2, 3]);
    channel.close();
  });

  it('has a distinct positive integer id and serialises to it', () => {
    const channels = [new HostChannel(), new HostChannel(), new HostChannel()];
    const ids = channels.map((channel) => channel.id);
    expect(new Set(ids).size).toBe(3);
    for (const channel of channels) {
      expect(Number.isInteger(channel.id) && channel.id > 0).toBe(true);
      expect(JSON.parse(JSON.stringify({ onEvent: channel }))).toEqual({ onEvent: { __channel: channel.id } });
      channel.close();
    }
  });
});

describe('module installation', () => {
  it('reuses the installed receiver on a second load', async () => {
    const installed = page.__moravelHost;
    vi.resetModules();
    const again = await import('./bridge');
    expect(page.__moravelHost).toBe(installed);

    // A channel of the second copy gets its events through the shared receiver.
    const seen: unknown[] = [];
    const channel = new again.HostChannel((event) => seen.push(event));
    const earlier = new HostChannel();
    expect(channel.id).not.toBe(earlier.id);
    deliver([[channel.id, 'ok']]);
    expect(seen).toEqual(['ok']);
    channel.close();
    earlier.close();
  });
});

describe('closing the window', () => {
  it('waits for every piece of closing work, also when one fails', async () => {
    const done: string[] = [];
    onWindowClose(async () => {
      await new Promise((resolve) => setTimeout(resolve, 20));
      done.push('slow');
    });
    onWindowClose(() => {
      throw new Error('broken');
    });
    onWindowClose(async () => {
      done.push('quick');
    });
    await (globalThis as unknown as Window).__moravelHost!.beforeClose();
    expect(done.sort()).toEqual(['quick', 'slow']);
  });
});
