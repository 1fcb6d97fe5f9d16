// The companion tools as child processes of the host.
//
// Host commands (JSON arguments):
//   "process|execute" {program, args, options: {env?, cwd?}, onEvent?: channel}
//       -> {code, signal, stdout, stderr} once the child has ended; with a channel,
//          {event: "Started", payload: {handle, pid}} comes first, so the run can be
//          killed; output beyond the host's cap fails the call
//   "process|spawn"   {program, args, options: {env?, cwd?}, onEvent: channel}
//       -> {handle, pid}: the host's handle of the child and its process id; then on
//          the channel {event: "Stdout" | "Stderr", payload: a chunk of output (whole
//          lines, but a line may run on into the next chunk)}, {event: "Error",
//          payload: text}, and last {event: "Terminated", payload: {code, signal}}
//   "process|kill"    {pid: handle} -> null; a killed child closes with code 1 and no
//          signal; killing a child that has ended already does nothing.
// `env` entries are added to the host's environment; `cwd` is the child's working
// directory. The host starts only the command forms the tool layers build.
import { HostChannel, invokeHostCommand } from './bridge';

/** The tools the host may start, by their bundle names. */
export type ToolProgram = 'binaries/rclone' | 'binaries/restic';

export interface ToolOptions {
  /** Added to the inherited environment. */
  env?: Record<string, string>;
  /** Working directory of the child. */
  cwd?: string;
}

/** How a child ended: an exit code, or null with the signal that ended it. */
export interface ToolExit {
  code: number | null;
  signal: number | null;
}

export interface ToolOutput extends ToolExit {
  stdout: string;
  stderr: string;
}

/** Callbacks of a live child; each output call carries one line, terminator included. */
export interface RunHooks {
  onStdout?(line: string): void;
  onStderr?(line: string): void;
  /** Once, after the last line. */
  onClose?(exit: ToolExit): void;
  onError?(message: string): void;
}

export interface ToolChild {
  /** The child's process id. */
  pid: number;
  kill(): Promise<void>;
}

interface StartedChild {
  handle: number;
  pid: number;
}

type ChildEvent =
  | { event: 'Stdout' | 'Stderr' | 'Error'; payload: string }
  | { event: 'Started'; payload: StartedChild }
  | { event: 'Terminated'; payload: ToolExit };

/** How long the page's script thread may hand lines on before it lets other work run. */
const sliceMs = 5;

/** Lets other work of the page run (a message, so no timer clamping applies). */
function yieldToPage(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/**
 * Turns a stream's chunks into lines, terminator included: a line that runs
 * on into the next chunk waits for it, and a carriage return stays with its
 * line feed. Hands the lines on in slices that never hold the page for long.
 */
export class LineSplitter {
  #partial = '';

  constructor(private readonly onLine: ((line: string) => void) | undefined) {}

  /** Resolves once every whole line of the chunk has been handed on (at once when that was quick). */
  push(chunk: string): void | Promise<void> {
    const text = this.#partial === '' ? chunk : this.#partial + chunk;
    this.#partial = '';
    return this.#handFrom(text, 0);
  }

  /** Hands on what is left without a line end, as a line of its own. */
  flush(): void {
    if (this.#partial === '') return;
    const rest = this.#partial;
    this.#partial = '';
    this.#hand(rest);
  }

  #handFrom(text: string, from: number): void | Promise<void> {
    const began = performance.now();
    let start = from;
    for (let count = 1; ; count++) {
      const end = text.indexOf('\n', start);
      if (end < 0) {
        this.#partial = text.slice(start);
        return;
      }
      this.#hand(text.slice(start, end + 1));
      start = end + 1;
      if (count % 128 === 0 && start < text.length && performance.now() - began > sliceMs) {
        return yieldToPage().then(() => this.#handFrom(text, start));
      }
    }
  }

  #hand(line: string): void {
    try {
      this.onLine?.(line);
    } catch (error) {
      console.error('moravel: an output handler failed', error);
    }
  }
}

/**
 * Runs a tool and resolves once it has ended; there is no time limit. An
 * abort of `signal` kills the run, which then ends with code 1.
 */
export function runToolToCompletion(
  program: ToolProgram,
  args: readonly string[],
  options: ToolOptions = {},
  signal?: AbortSignal,
): Promise<ToolOutput> {
  if (!signal) return invokeHostCommand<ToolOutput>('process|execute', { program, args, options });
  let handle: number | undefined;
  const kill = () => {
    if (handle !== undefined) killTool(handle).catch((error) => console.warn('moravel: kill failed', error));
  };
  const channel = new HostChannel<ChildEvent>((message) => {
    if (message.event !== 'Started') return;
    handle = message.payload.handle;
    if (signal.aborted) kill();
  });
  signal.addEventListener('abort', kill, { once: true });
  return invokeHostCommand<ToolOutput>('process|execute', { program, args, options, onEvent: channel }).finally(() => {
    handle = undefined;
    signal.removeEventListener('abort', kill);
    channel.close();
  });
}

/**
 * Starts a tool whose output arrives line by line through `hooks`. Resolves
 * as soon as the host has started it; rejects with the host's text when the
 * tool cannot be started.
 */
export async function spawnTool(
  program: ToolProgram,
  args: readonly string[],
  options: ToolOptions,
  hooks: RunHooks,
): Promise<ToolChild> {
  const stdout = new LineSplitter((line) => hooks.onStdout?.(line));
  const stderr = new LineSplitter((line) => hooks.onStderr?.(line));
  const channel = new HostChannel<ChildEvent>((message) => {
    switch (message.event) {
      case 'Stdout':
        return stdout.push(message.payload);
      case 'Stderr':
        return stderr.push(message.payload);
      case 'Error':
        hooks.onError?.(message.payload);
        return;
      case 'Terminated':
        // Nothing follows the close; the channel is done.
        channel.close();
        stdout.flush();
        stderr.flush();
        hooks.onClose?.({ code: message.payload.code ?? null, signal: message.payload.signal ?? null });
        return;
    }
  });
  let started: StartedChild;
  try {
    started = await invokeHostCommand<StartedChild>('process|spawn', { program, args, options, onEvent: channel });
  } catch (error) {
    channel.close();
    throw error;
  }
  return { pid: started.pid, kill: () => killTool(started.handle) };
}

/** Ends a child by the host's handle; does nothing when it has ended already. */
export async function killTool(handle: number): Promise<void> {
  await invokeHostCommand<null>('process|kill', { pid: handle });
}
