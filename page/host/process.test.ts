import { afterEach, describe, expect, it, vi } from 'vitest';
import { spawnTool } from './process';

const page = globalThis as unknown as Window;

interface Request {
  cmd: string;
  args: { onEvent?: { __channel: number } } & Record<string, unknown>;
}

/** Stands in for the host: records the calls and answers each with `answer`. */
function fakeHost(answer: (request: Request) => Promise<unknown>) {
  const requests: Request[] = [];
  vi.stubGlobal('webkit', {
    messageHandlers: {
      moravel: {
        postMessage: (message: string) => {
          const request = JSON.parse(message) as Request;
          requests.push(request);
          return answer(request);
        },
      },
    },
  });
  return requests;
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
    const requests = fakeHost(async ({ cmd }) => (cmd === 'process|spawn' ? '7' : 'null'));
    const { calls, hooks } = recordingHooks();

    const child = await spawnTool('binaries/rclone', ['ls', 'remote:'], { env: { A: 'b' } }, hooks);
    expect(child.pid).toBe(7);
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
    expect(requests[1]).toEqual({ cmd: 'process|kill', args: { pid: 7 } });
  });

  it('delivers output and close that arrive before the answer, and tolerates missing hooks', async () => {
    let answer!: (value: string) => void;
    const requests = fakeHost(() => new Promise((resolve) => (answer = resolve)));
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
    answer('3');

    await expect(started).resolves.toMatchObject({ pid: 3 });
    expect(closes).toEqual([{ code: null, signal: 9 }]);
  });

  it('rejects with the host text when the tool is refused and listens to nothing', async () => {
    const refusal = 'program not allowed on the configured shell scope: binaries/rclone';
    const requests = fakeHost(() => Promise.reject(new Error(refusal)));
    const { calls, hooks } = recordingHooks();

    await expect(spawnTool('binaries/rclone', [], {}, hooks)).rejects.toThrow(new Error(refusal));
    deliver(requests[0].args.onEvent!.__channel, { event: 'Stdout', payload: 'stray\n' });
    expect(calls).toEqual([]);
  });
});
