import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type HostPart } from '../testing/fakeHost';
import type { StartedChild, ToolOutput } from './contract';
import { LineSplitter, runToolToCompletion, spawnTool } from './process';

const page = globalThis as unknown as Window;

/** A fake host with these process commands; answers the calls it receives. */
function fakeHost(part: HostPart) {
  return installFakeHost({ 'process|kill': () => null, ...part }).calls as Array<{
    cmd: string;
    args: { onEvent?: { __channel: number } } & Record<string, unknown>;
  }>;
}

function deliver(channel: number, ...events: unknown[]) {
  page.__moravelHost!.deliver(events.map((event) => [channel, event] as const));
}

function recordingHooks() {
  const calls: unknown[][] = [];
  return {
    calls,
    hooks: {
      onStdout: (line: string) => calls.push(['stdout', line]),
      onStderr: (line: string) => calls.push(['stderr', line]),
      onError: (message: string) => calls.push(['error', message]),
      onClose: (exit: unknown) => calls.push(['close', exit]),
    },
  };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('spawnTool', () => {
  it('routes each event to its hook in order and closes the channel after the close event', async () => {
    const requests = fakeHost({ 'process|spawn': () => ({ handle: 7, pid: 4242 }) });
    const { calls, hooks } = recordingHooks();

    const child = await spawnTool('binaries/rclone', ['ls', 'remote:'], { env: { A: 'b' } }, hooks);
    expect(child.pid).toBe(4242);
    const channel = requests[0].args.onEvent!.__channel;
    expect(requests[0]).toEqual({
      cmd: 'process|spawn',
      args: {
        program: 'binaries/rclone',
        args: ['ls', 'remote:'],
        options: { env: { A: 'b' } },
        onEvent: { __channel: channel },
      },
    });

    deliver(
      channel,
      { event: 'Stdout', payload: 'one\n' },
      { event: 'Stderr', payload: 'warn\n' },
      { event: 'Error', payload: 'unreadable line' },
      { event: 'Stdout', payload: 'two' },
      { event: 'Terminated', payload: { code: 0, signal: null } },
      { event: 'Stdout', payload: 'after the close' },
    );
    deliver(channel, { event: 'Terminated', payload: { code: 1, signal: null } });

    expect(calls).toEqual([
      ['stdout', 'one\n'],
      ['stderr', 'warn\n'],
      ['error', 'unreadable line'],
      ['stdout', 'two'],
      ['close', { code: 0, signal: null }],
    ]);

    await child.kill();
    expect(requests[1]).toEqual({ cmd: 'process|kill', args: { handle: 7 } });
  });

  it('delivers output and close that arrive before the answer, and tolerates missing hooks', async () => {
    let answer!: (value: StartedChild) => void;
    const requests = fakeHost({ 'process|spawn': () => new Promise((resolve) => (answer = resolve)) });
    const closes: unknown[] = [];
    const started = spawnTool('binaries/restic', ['backup'], { cwd: '/data' }, {
      onClose: (exit) => closes.push(exit),
    });

    const channel = requests[0].args.onEvent!.__channel;
    deliver(
      channel,
      { event: 'Stdout', payload: 'early\n' },
      { event: 'Terminated', payload: { code: null, signal: 9 } },
    );
    answer({ handle: 3, pid: 31337 });

    await expect(started).resolves.toMatchObject({ pid: 31337 });
    expect(closes).toEqual([{ code: null, signal: 9 }]);
  });

  it('rejects with the host text when the tool is refused and listens to nothing', async () => {
    const refusal = 'program not allowed on the configured shell scope: binaries/rclone';
    const requests = fakeHost({
      'process|spawn': () => {
        throw new Error(refusal);
      },
    });
    const { calls, hooks } = recordingHooks();

    await expect(spawnTool('binaries/rclone', [], {}, hooks)).rejects.toThrow(new Error(refusal));
    deliver(requests[0].args.onEvent!.__channel, { event: 'Stdout', payload: 'stray\n' });
    expect(calls).toEqual([]);
  });
});

describe('LineSplitter', () => {
  it('hands on whole lines, joining a line split across chunks, also inside a character or a CR LF', () => {
    const lines: string[] = [];
    const splitter = new LineSplitter((line) => lines.push(line));
    for (const chunk of ['a\nb', 'c\r', '\nd✓', '\n\n', 'tail']) expect(splitter.push(chunk)).toBeUndefined();
    expect(lines).toEqual(['a\n', 'bc\r\n', 'd✓\n', '\n']);
    splitter.flush();
    splitter.flush();
    expect(lines).toEqual(['a\n', 'bc\r\n', 'd✓\n', '\n', 'tail']);
  });

  it('lets the page run between slices of a large chunk and keeps going after a failing handler', async () => {
    const lines: string[] = [];
    let slow = true;
    const splitter = new LineSplitter((line) => {
      if (line === 'boom\n') throw new Error('handler failed');
      lines.push(line);
      // The first lines take long, so the first slice runs out.
      if (slow && lines.length === 300) slow = false;
      if (slow) {
        const until = performance.now() + 0.05;
        while (performance.now() < until);
      }
    });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const chunk = Array.from({ length: 5000 }, (_, i) => (i === 10 ? 'boom\n' : `line ${i}\n`)).join('');
    let otherWorkRan = false;
    setTimeout(() => (otherWorkRan = true), 0);
    const pending = splitter.push(chunk);
    expect(pending).toBeInstanceOf(Promise);
    const handedBeforeYield = lines.length;
    expect(handedBeforeYield).toBeLessThan(4999);
    await pending;
    expect(otherWorkRan).toBe(true);
    expect(lines).toHaveLength(4999);
    expect(lines.at(-1)).toBe('line 4999\n');
    expect(errors).toHaveBeenCalledTimes(1);
  });
});

describe('host events of one batch', () => {
  it('wait for a handler that is still slicing, so later events stay in order', async () => {
    const requests = fakeHost({ 'process|spawn': () => ({ handle: 1, pid: 2 }) });
    const { calls, hooks } = recordingHooks();
    await spawnTool('binaries/rclone', ['copy', 'a', 'b'], {}, hooks);
    const channel = requests[0].args.onEvent!.__channel;
    const big = Array.from({ length: 200000 }, (_, i) => `out ${i}\n`).join('');
    const settled = page.__moravelHost!.deliver([
      [channel, { event: 'Stdout', payload: big }],
      [channel, { event: 'Stderr', payload: 'after\n' }],
      [channel, { event: 'Terminated', payload: { code: 0, signal: null } }],
    ]);
    await settled;
    expect(calls).toHaveLength(200002);
    expect(calls.at(-3)).toEqual(['stdout', 'out 199999\n']);
    expect(calls.slice(-2)).toEqual([
      ['stderr', 'after\n'],
      ['close', { code: 0, signal: null }],
    ]);
  });
});

describe('runToolToCompletion', () => {
  it('runs without a channel, and with an abort signal kills the run through its handle', async () => {
    let finish!: (value: ToolOutput) => void;
    const requests = fakeHost({ 'process|execute': () => new Promise((resolve) => (finish = resolve)) });
    const plain = runToolToCompletion('binaries/rclone', ['config', 'dump']);
    finish({ code: 0, signal: null, stdout: '{}', stderr: '' });
    await expect(plain).resolves.toEqual({ code: 0, signal: null, stdout: '{}', stderr: '' });
    expect(requests[0].args.onEvent).toBeUndefined();

    const abort = new AbortController();
    const run = runToolToCompletion('binaries/rclone', ['lsjson', 'gd:'], {}, abort.signal);
    const channel = requests[1].args.onEvent!.__channel;
    abort.abort();
    expect(requests).toHaveLength(2);
    page.__moravelHost!.deliver([[channel, { event: 'Started', payload: { handle: 12, pid: 999 } }]]);
    expect(requests[2]).toEqual({ cmd: 'process|kill', args: { handle: 12 } });
    finish({ code: 1, signal: null, stdout: '', stderr: '' });
    await expect(run).resolves.toMatchObject({ code: 1 });
  });
});
