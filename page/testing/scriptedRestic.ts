// A scripted stand-in for the host's child-process service (page/host/process.ts)
// for unit tests of the restic runs: `vi.mock('../host/process', () =>
// import('../testing/scriptedRestic'))`. Tests queue the outputs of awaited
// runs, and drive live children by hand: their output, their close, a refused
// start, or a close that arrives before the start has been answered.
import type { RunHooks, ToolChild, ToolOptions, ToolOutput, ToolProgram } from '../host/process';

export interface ScriptedChild {
  program: ToolProgram;
  args: string[];
  options: ToolOptions;
  pid: number;
  closed: boolean;
  stdout(text: string): void;
  stderr(text: string): void;
  close(code: number | null, signal?: number | null): void;
}

export interface ExecuteCall {
  program: ToolProgram;
  args: string[];
  options: ToolOptions;
}

interface Script {
  executes: ExecuteCall[];
  answers: Array<Partial<ToolOutput> | Error>;
  children: ScriptedChild[];
  kills: number[];
  spawnRefusal: Error | undefined;
  closeBeforeAnswer: number | null | undefined;
  lastPid: number;
}

let script: Script = fresh();

function fresh(): Script {
  return {
    executes: [],
    answers: [],
    children: [],
    kills: [],
    spawnRefusal: undefined,
    closeBeforeAnswer: undefined,
    lastPid: 100,
  };
}

export function resetScript(): void {
  script = fresh();
}

/** The answers of the next awaited runs, in order: an output, or a refusal to start. */
export function queueExecute(...answers: Array<Partial<ToolOutput> | Error>): void {
  script.answers.push(...answers);
}

export const executes = (): ExecuteCall[] => script.executes;
export const children = (): ScriptedChild[] => script.children;
export const kills = (): number[] => script.kills;

/** The next spawn is refused with this error. */
export function refuseNextSpawn(error: Error): void {
  script.spawnRefusal = error;
}

/** The next child closes with this code before its spawn has been answered. */
export function closeNextBeforeAnswer(code: number | null): void {
  script.closeBeforeAnswer = code;
}

export async function runToolToCompletion(
  program: ToolProgram,
  args: readonly string[],
  options: ToolOptions = {},
): Promise<ToolOutput> {
  script.executes.push({ program, args: [...args], options });
  const answer = script.answers.shift() ?? {};
  if (answer instanceof Error) throw answer;
  return { code: 0, signal: null, stdout: '', stderr: '', ...answer };
}

export async function spawnTool(
  program: ToolProgram,
  args: readonly string[],
  options: ToolOptions,
  hooks: RunHooks,
): Promise<ToolChild> {
  const refusal = script.spawnRefusal;
  script.spawnRefusal = undefined;
  if (refusal) throw refusal;
  const pid = ++script.lastPid;
  const child: ScriptedChild = {
    program,
    args: [...args],
    options,
    pid,
    closed: false,
    stdout: (text) => {
      if (!child.closed) hooks.onStdout?.(text);
    },
    stderr: (text) => {
      if (!child.closed) hooks.onStderr?.(text);
    },
    close: (code, signal = null) => {
      if (child.closed) return;
      child.closed = true;
      hooks.onClose?.({ code, signal });
    },
  };
  script.children.push(child);
  const early = script.closeBeforeAnswer;
  script.closeBeforeAnswer = undefined;
  if (early !== undefined) child.close(early);
  return { pid, kill: () => killTool(pid) };
}

/** Like the host: a killed child closes with code 1; a kill of an ended child does nothing. */
export async function killTool(pid: number): Promise<void> {
  script.kills.push(pid);
  const child = script.children.find((candidate) => candidate.pid === pid);
  if (child && !child.closed) queueMicrotask(() => child.close(1));
}
