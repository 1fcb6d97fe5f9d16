// A stand-in for the host's child-process service (page/host/process.ts) that
// runs the real bundled tools from Node, for integration tests of the tool
// layer without the window:
//   vi.mock('../host/process', () => import('../testing/nodeProcess'));
// It keeps the host's contract: lines arrive with their terminators, the close
// comes after the last line, and a child ended by kill closes with code 1.
import { spawn as spawnChild, type ChildProcess } from 'node:child_process';
import path from 'node:path';
// Node's own URL: under jsdom the global one is jsdom's, which fileURLToPath refuses.
import { URL as NodeURL, fileURLToPath } from 'node:url';
import type { RunHooks, ToolChild, ToolOptions, ToolOutput, ToolProgram } from '../host/process';

/** Where the build placed rclone and restic beside the executable. */
export const toolDir = path.resolve(
  process.env.MORAVEL_BUILD_DIR ?? fileURLToPath(new NodeURL('../../build', import.meta.url)),
);

const killGraceMs = 5000;
const children = new Map<number, { child: ChildProcess; killed: boolean }>();
let lastHandle = 0;

function toolPath(program: ToolProgram): string {
  const name = program.split('/').pop();
  if (program !== 'binaries/rclone' && program !== 'binaries/restic') {
    throw new Error(`sidecar not configured under bundle.external_bins ["binaries/rclone","binaries/restic"]`);
  }
  return path.join(toolDir, name!);
}

function start(program: ToolProgram, args: readonly string[], options: ToolOptions = {}): ChildProcess {
  return spawnChild(toolPath(program), [...args], {
    cwd: options.cwd || undefined,
    env: { ...process.env, ...options.env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
}

/** Splits a stream into lines that keep their terminators; the tail comes at the end. */
function forEachLine(stream: NodeJS.ReadableStream, onLine: (line: string) => void): Promise<void> {
  return new Promise((resolve) => {
    let pending = '';
    stream.setEncoding('utf8');
    stream.on('data', (chunk: string) => {
      pending += chunk;
      let at: number;
      while ((at = pending.indexOf('\n')) >= 0) {
        onLine(pending.slice(0, at + 1));
        pending = pending.slice(at + 1);
      }
    });
    stream.on('end', () => {
      if (pending) onLine(pending);
      resolve();
    });
  });
}

export function runToolToCompletion(
  program: ToolProgram,
  args: readonly string[],
  options?: ToolOptions,
): Promise<ToolOutput> {
  return new Promise((resolve, reject) => {
    let child: ChildProcess;
    try {
      child = start(program, args, options);
    } catch (error) {
      reject(error);
      return;
    }
    let stdout = '';
    let stderr = '';
    const read = Promise.all([
      forEachLine(child.stdout!, (l) => (stdout += l)),
      forEachLine(child.stderr!, (l) => (stderr += l)),
    ]);
    child.on('error', (error) => reject(error));
    child.on('exit', (code, signal) => {
      void read.then(() =>
        resolve({ code, signal: signal ? signalNumber(signal) : null, stdout, stderr }),
      );
    });
  });
}

export async function spawnTool(
  program: ToolProgram,
  args: readonly string[],
  options: ToolOptions,
  hooks: RunHooks,
): Promise<ToolChild> {
  const child = start(program, args, options);
  const handle = ++lastHandle;
  const entry = { child, killed: false };
  children.set(handle, entry);
  const read = Promise.all([
    forEachLine(child.stdout!, (l) => hooks.onStdout?.(l)),
    forEachLine(child.stderr!, (l) => hooks.onStderr?.(l)),
  ]);
  child.on('error', (error) => hooks.onError?.(error.message));
  child.on('exit', (code, signal) => {
    void read.then(() => {
      children.delete(handle);
      if (entry.killed) hooks.onClose?.({ code: 1, signal: null });
      else hooks.onClose?.({ code, signal: signal ? signalNumber(signal) : null });
    });
  });
  return { pid: handle, kill: () => killTool(handle) };
}

export async function killTool(pid: number): Promise<void> {
  const entry = children.get(pid);
  if (!entry || entry.child.exitCode !== null || entry.child.signalCode !== null) return;
  entry.killed = true;
  entry.child.kill('SIGTERM');
  const timer = setTimeout(() => entry.child.kill('SIGKILL'), killGraceMs);
  entry.child.once('exit', () => clearTimeout(timer));
}

/** Handles of children that have not closed yet. */
export function runningChildren(): number[] {
  return [...children.keys()];
}

function signalNumber(signal: NodeJS.Signals): number {
  const numbers: Partial<Record<NodeJS.Signals, number>> = { SIGINT: 2, SIGKILL: 9, SIGTERM: 15, SIGHUP: 1 };
  return numbers[signal] ?? -1;
}
