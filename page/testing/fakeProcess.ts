// A scripted stand-in for the host's child-process service (page/host/process.ts)
// for unit tests of the tool layer:
//   vi.mock('../host/process', () => import('../testing/fakeProcess'));
// Short runs answer with what `fakeProcess.answer` gives; live children are
// driven by the test through the returned `FakeChild`.
import type { RunHooks, ToolChild, ToolOptions, ToolOutput, ToolProgram } from '../host/process';

export interface ToolCall {
  kind: 'execute' | 'spawn';
  program: ToolProgram;
  args: string[];
  options: ToolOptions;
}

export interface FakeChild {
  pid: number;
  call: ToolCall;
  hooks: RunHooks;
  /** True once killTool was called for it while it ran. */
  killed: boolean;
  closed: boolean;
  stdout(line: string): void;
  stderr(line: string): void;
  close(code: number | null, signal?: number | null): void;
}

class FakeProcessService {
  calls: ToolCall[] = [];
  children: FakeChild[] = [];
  kills: number[] = [];
  /** The answer of a short run; defaults to success with no output. */
  answer: (call: ToolCall) => Partial<ToolOutput> | Promise<Partial<ToolOutput>> = () => ({});
  /** When set, the spawn is refused with this error. */
  refuseSpawn: Error | undefined;
  /** Called after a child is created and before the spawn answers; may emit events early. */
  beforeSpawnAnswer: ((child: FakeChild) => void) | undefined;
  /** A kill closes the child with code 1 unless this is false. */
  killCloses = true;
  private lastPid = 100;

  get lastChild(): FakeChild | undefined {
    return this.children.at(-1);
  }

  runToolToCompletion = async (program: ToolProgram, args: readonly string[], options: ToolOptions = {}): Promise<ToolOutput> => {
    const call: ToolCall = { kind: 'execute', program, args: [...args], options };
    this.calls.push(call);
    const out = await this.answer(call);
    return { code: 0, signal: null, stdout: '', stderr: '', ...out };
  };

  spawnTool = async (program: ToolProgram, args: readonly string[], options: ToolOptions, hooks: RunHooks): Promise<ToolChild> => {
    const call: ToolCall = { kind: 'spawn', program, args: [...args], options };
    this.calls.push(call);
    await Promise.resolve();
    if (this.refuseSpawn) throw this.refuseSpawn;
    const pid = ++this.lastPid;
    const child: FakeChild = {
      pid,
      call,
      hooks,
      killed: false,
      closed: false,
      stdout: (line) => hooks.onStdout?.(line),
      stderr: (line) => hooks.onStderr?.(line),
      close: (code, signal = null) => {
        child.closed = true;
        hooks.onClose?.({ code, signal });
      },
    };
    this.children.push(child);
    this.beforeSpawnAnswer?.(child);
    return { pid, kill: () => this.killTool(pid) };
  };

  killTool = async (pid: number): Promise<void> => {
    this.kills.push(pid);
    const child = this.children.find((c) => c.pid === pid);
    if (!child || child.closed) return;
    child.killed = true;
    if (this.killCloses) queueMicrotask(() => child.close(1));
  };
}

export let fakeProcess = new FakeProcessService();

export function resetFakeProcess(): FakeProcessService {
  fakeProcess = new FakeProcessService();
  return fakeProcess;
}

// The same exports as page/host/process.ts.
export type { RunHooks, ToolChild, ToolExit, ToolOptions, ToolOutput, ToolProgram } from '../host/process';
export const runToolToCompletion: FakeProcessService['runToolToCompletion'] = (...args) => fakeProcess.runToolToCompletion(...args);
export const spawnTool: FakeProcessService['spawnTool'] = (...args) => fakeProcess.spawnTool(...args);
export const killTool: FakeProcessService['killTool'] = (...args) => fakeProcess.killTool(...args);
