// The companion tools as child processes of the host (commands "process|",
// described in ./contract.ts).
import { invokeHostCommand, listen } from './bridge';
import type { StartedChild, ToolExit, ToolOptions, ToolOutput, ToolProgram } from './contract';

export type { ToolExit, ToolOptions, ToolOutput, ToolProgram } from './contract';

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
  if (!signal) return invokeHostCommand('process|execute', { program, args, options });
  let handle: number | undefined;
  const kill = () => {
    if (handle !== undefined) killTool(handle).catch((error) => console.warn('moravel: kill failed', error));
  };
  const channel = listen('process', (message) => {
    if (message.event !== 'Started') return;
    handle = message.payload.handle;
    if (signal.aborted) kill();
  });
  signal.addEventListener('abort', kill, { once: true });
  return invokeHostCommand('process|execute', { program, args, options, onEvent: channel }).finally(() => {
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
  const channel = listen('process', (message) => {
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
        hooks.onClose?.({
          code: message.payload.code ?? null,
          signal: message.payload.signal ?? null,
          ...(message.payload.forced === true ? { forced: true as const } : {}),
        });
        return;
    }
  });
  let started: StartedChild;
  try {
    started = await invokeHostCommand('process|spawn', { program, args, options, onEvent: channel });
  } catch (error) {
    channel.close();
    throw error;
  }
  return { pid: started.pid, kill: () => killTool(started.handle) };
}

/** Ends a child by the host's handle; does nothing when it has ended already. */
export async function killTool(handle: number): Promise<void> {
  await invokeHostCommand('process|kill', { handle });
}

/**
 * Asks the host whether it would start this command, without starting it:
 * the host's refusal text, or undefined when it would start. The host's own
 * rule decides, so the answer is the one a start would get at this moment.
 */
export async function toolCommandRefusal(
  program: ToolProgram,
  args: readonly string[],
  options: ToolOptions = {},
): Promise<string | undefined> {
  return (await invokeHostCommand('process|check', { program, args, options })) ?? undefined;
}
