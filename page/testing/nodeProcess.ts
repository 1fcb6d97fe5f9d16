// A part of the fake host (./fakeHost.ts) that runs the real bundled tools
// from Node: the child-process commands ("process|"), for integration tests
// of the tool layer without the window, `installFakeHost(processes.commands)`.
// It keeps the host's rules, which ./hostConformance.ts checks against the
// real host: output arrives in chunks, the close comes after the last of it,
// and a child ended by kill closes with code 1.
import { spawn as spawnChild, type ChildProcess } from 'node:child_process';
import path from 'node:path';
// Node's own URL: under jsdom the global one is jsdom's, which fileURLToPath refuses.
import { URL as NodeURL, fileURLToPath } from 'node:url';
import type { ChildEvent, ToolOptions, ToolProgram } from '../host/contract';
import type { FakeChannel, HostPart } from './fakeHost';

/** Where the build placed rclone and restic beside the executable. */
export const toolDir = path.resolve(
  process.env.MORAVEL_BUILD_DIR ?? fileURLToPath(new NodeURL('../../build', import.meta.url)),
);

const killGraceMs = 5000;

function toolPath(program: ToolProgram): string {
  if (program !== 'binaries/rclone' && program !== 'binaries/restic') {
    throw new Error(`sidecar not configured under bundle.external_bins: ${program}`);
  }
  return path.join(toolDir, program.split('/')[1]);
}

/** Resolves once the stream has ended, having handed on each chunk as text. */
function forEachChunk(stream: NodeJS.ReadableStream, onChunk: (chunk: string) => void): Promise<void> {
  return new Promise((resolve) => {
    stream.setEncoding('utf8');
    stream.on('data', onChunk);
    stream.on('end', resolve);
  });
}

function signalNumber(signal: NodeJS.Signals | null): number | null {
  if (signal === null) return null;
  const numbers: Partial<Record<NodeJS.Signals, number>> = { SIGINT: 2, SIGKILL: 9, SIGTERM: 15, SIGHUP: 1 };
  return numbers[signal] ?? -1;
}

export class NodeProcesses {
  readonly #children = new Map<number, { child: ChildProcess; killed: boolean }>();
  #lastHandle = 0;

  /** Handles of children that have not closed yet. */
  running(): number[] {
    return [...this.#children.keys()];
  }

  readonly commands: HostPart = {
    'process|execute': async ({ program, args, options, onEvent }) => {
      let stdout = '';
      let stderr = '';
      const exit = await this.#run(program, args, options, onEvent, (event) => {
        if (event.event === 'Stdout') stdout += event.payload;
        else if (event.event === 'Stderr') stderr += event.payload;
        else if (event.event === 'Started') return onEvent?.send(event);
      });
      return { ...exit, stdout, stderr };
    },

    'process|spawn': ({ program, args, options, onEvent }) =>
      new Promise((resolve, reject) => {
        void this.#run(program, args, options, onEvent, (event) => {
          if (event.event === 'Started') resolve(event.payload);
          else return onEvent.send(event);
        }).catch(reject);
      }),

    // No grammar here: every command would start.
    'process|check': async () => null,

    'process|kill': async ({ handle }) => {
      const entry = this.#children.get(handle);
      if (!entry || entry.child.exitCode !== null || entry.child.signalCode !== null) return null;
      entry.killed = true;
      entry.child.kill('SIGTERM');
      const timer = setTimeout(() => entry.child.kill('SIGKILL'), killGraceMs);
      entry.child.once('exit', () => clearTimeout(timer));
      return null;
    },
  };

  /** Runs a child to its end, handing each event to `emit`; rejects when it cannot start. */
  async #run(
    program: ToolProgram,
    args: readonly string[],
    options: ToolOptions,
    channel: FakeChannel<ChildEvent> | undefined,
    emit: (event: ChildEvent) => unknown,
  ): Promise<{ code: number | null; signal: number | null }> {
    const child = spawnChild(toolPath(program), [...args], {
      cwd: options.cwd || undefined,
      env: { ...process.env, ...options.env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    await new Promise<void>((resolve, reject) => {
      child.once('spawn', resolve);
      child.once('error', reject);
    });
    const handle = ++this.#lastHandle;
    const entry = { child, killed: false };
    this.#children.set(handle, entry);
    await emit({ event: 'Started', payload: { handle, pid: child.pid! } });
    // Chunks go out one after the other, each once the page has handled the one before.
    let sent: Promise<unknown> = Promise.resolve();
    const send = (event: ChildEvent) => (sent = sent.then(() => emit(event)));
    const read = Promise.all([
      forEachChunk(child.stdout!, (chunk) => void send({ event: 'Stdout', payload: chunk })),
      forEachChunk(child.stderr!, (chunk) => void send({ event: 'Stderr', payload: chunk })),
    ]);
    const [code, signal] = await new Promise<[number | null, NodeJS.Signals | null]>((resolve) =>
      child.once('close', (exitCode, exitSignal) => resolve([exitCode, exitSignal])),
    );
    await read;
    await sent;
    this.#children.delete(handle);
    const exit = entry.killed ? { code: 1, signal: null } : { code, signal: signalNumber(signal) };
    if (channel) await emit({ event: 'Terminated', payload: exit });
    return exit;
  }
}
