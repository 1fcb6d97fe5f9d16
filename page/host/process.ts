// The companion tools as child processes of the host.
//
// Host commands (JSON arguments):
//   "process|execute" {program, args, options: {env?, cwd?}}
//       -> {code, signal, stdout, stderr} once the child has ended
//   "process|spawn"   {program, args, options: {env?, cwd?}, onEvent: channel}
//       -> the child's handle (a number, the host's own, not the system's pid);
//          then on the channel {event: "Stdout" | "Stderr", payload: one line with its
//          terminator}, {event: "Error", payload: text}, and last
//          {event: "Terminated", payload: {code, signal}}
//   "process|kill"    {pid: handle} -> null; a killed child closes with code 1 and no
//          signal; killing a child that has ended already does nothing.
// `env` entries are added to the host's environment; `cwd` is the child's working
// directory. Only the two tools may be started, with any arguments.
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
  /** The host's handle of the child. */
  pid: number;
  kill(): Promise<void>;
}

type ChildEvent =
  | { event: 'Stdout' | 'Stderr' | 'Error'; payload: string }
  | { event: 'Terminated'; payload: ToolExit };

/** Runs a tool and resolves once it has ended; there is no time limit. */
export function runToolToCompletion(
  program: ToolProgram,
  args: readonly string[],
  options: ToolOptions = {},
): Promise<ToolOutput> {
  return invokeHostCommand<ToolOutput>('process|execute', { program, args, options });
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
  const channel = new HostChannel<ChildEvent>((message) => {
    switch (message.event) {
      case 'Stdout':
        hooks.onStdout?.(message.payload);
        break;
      case 'Stderr':
        hooks.onStderr?.(message.payload);
        break;
      case 'Error':
        hooks.onError?.(message.payload);
        break;
      case 'Terminated':
        // Nothing follows the close; the channel is done.
        channel.close();
        hooks.onClose?.({ code: message.payload.code ?? null, signal: message.payload.signal ?? null });
        break;
    }
  });
  let pid: number;
  try {
    pid = await invokeHostCommand<number>('process|spawn', { program, args, options, onEvent: channel });
  } catch (error) {
    channel.close();
    throw error;
  }
  return { pid, kill: () => killTool(pid) };
}

/** Ends a child started by `spawnTool`; does nothing when it has ended already. */
export async function killTool(pid: number): Promise<void> {
  await invokeHostCommand<null>('process|kill', { pid });
}
