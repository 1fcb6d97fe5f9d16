// A scripted part of the fake host (./fakeHost.ts): the child-process
// commands ("process|"), `installFakeHost(processes.commands)`. Runs to
// completion answer with what the test queued or with `answer`; live
// children stay until the test drives their output and close, or until
// killed. It keeps the host's rules that ./hostConformance.ts checks: a
// killed child closes with code 1 and no signal, a kill of an ended child
// does nothing, and nothing follows the close.
import type { ChildEvent, ToolOptions, ToolOutput, ToolProgram } from '../host/contract';
import { installFakeHost, type FakeChannel, type FakeHost, type HostPart } from './fakeHost';
import { MemoryFileSystem } from './memoryFs';

export interface ToolCall {
  kind: 'execute' | 'spawn';
  program: ToolProgram;
  args: string[];
  options: ToolOptions;
}

export interface ScriptedChild {
  /** The host's handle and process id alike. */
  pid: number;
  call: ToolCall;
  /** True once killed while it ran. */
  killed: boolean;
  closed: boolean;
  /** Sends a chunk of output; the page's wrapper splits it into lines. */
  stdout(text: string): void;
  stderr(text: string): void;
  /** `forced`: the host had to kill it after the grace. */
  close(code: number | null, signal?: number | null, forced?: boolean): void;
}

export class ScriptedProcesses {
  readonly calls: ToolCall[] = [];
  readonly children: ScriptedChild[] = [];
  /** Handles of every kill, in order. */
  readonly kills: number[] = [];
  /** The answer of a run to completion that nothing was queued for; defaults to success with no output. */
  answer: (call: ToolCall) => Partial<ToolOutput> | Promise<Partial<ToolOutput>> = () => ({});
  /** Called after a child is created and before the spawn answers; may send events early. */
  beforeSpawnAnswer: ((child: ScriptedChild) => void) | undefined;
  /** Commands the page asked about without starting them ("process|check"). */
  readonly checks: Array<Omit<ToolCall, 'kind'>> = [];
  /** The answer to such a question: the host's refusal text, or null when it would start the command. */
  refusal: (call: Omit<ToolCall, 'kind'>) => string | null = () => null;
  /** A kill closes the child with code 1 unless this is false. */
  killCloses = true;
  #queued: Array<Partial<ToolOutput> | Error> = [];
  #spawnRefusal: Error | undefined;
  #lastPid = 100;

  get lastChild(): ScriptedChild | undefined {
    return this.children.at(-1);
  }

  /** The runs to completion so far. */
  get executes(): ToolCall[] {
    return this.calls.filter((call) => call.kind === 'execute');
  }

  /** The answers of the next runs to completion, in order: an output, or a refusal to start. */
  queueExecute(...answers: Array<Partial<ToolOutput> | Error>): void {
    this.#queued.push(...answers);
  }

  /** The next spawn is refused with this error's text. */
  refuseNextSpawn(error: Error): void {
    this.#spawnRefusal = error;
  }

  readonly commands: HostPart = {
    'process|execute': async ({ program, args, options, onEvent }) => {
      const call: ToolCall = { kind: 'execute', program, args: [...args], options };
      this.calls.push(call);
      if (onEvent) {
        const pid = ++this.#lastPid;
        await onEvent.send({ event: 'Started', payload: { handle: pid, pid } });
      }
      const queued = this.#queued.shift();
      if (queued instanceof Error) throw queued;
      const out = queued ?? (await this.answer(call));
      return { code: 0, signal: null, stdout: '', stderr: '', ...out };
    },

    'process|spawn': async ({ program, args, options, onEvent }) => {
      const call: ToolCall = { kind: 'spawn', program, args: [...args], options };
      this.calls.push(call);
      const refusal = this.#spawnRefusal;
      this.#spawnRefusal = undefined;
      if (refusal) throw refusal;
      const child = this.#child(++this.#lastPid, call, onEvent);
      this.children.push(child);
      this.beforeSpawnAnswer?.(child);
      return { handle: child.pid, pid: child.pid };
    },

    'process|check': async ({ program, args, options }) => {
      const call = { program, args: [...args], options };
      this.checks.push(call);
      return this.refusal(call);
    },

    'process|kill': async ({ handle }) => {
      this.kills.push(handle);
      const child = this.children.find((candidate) => candidate.pid === handle);
      if (child && !child.closed) {
        child.killed = true;
        if (this.killCloses) queueMicrotask(() => child.close(1));
      }
      return null;
    },
  };

  #child(pid: number, call: ToolCall, channel: FakeChannel<ChildEvent>): ScriptedChild {
    // Output after the close is sent too: the page has closed the channel then.
    const send = (event: ChildEvent) => void channel.send(event);
    const child: ScriptedChild = {
      pid,
      call,
      killed: false,
      closed: false,
      stdout: (text) => send({ event: 'Stdout', payload: text }),
      stderr: (text) => send({ event: 'Stderr', payload: text }),
      close: (code, signal = null, forced = false) => {
        if (child.closed) return;
        send({ event: 'Terminated', payload: forced ? { code, signal, forced: true } : { code, signal } });
        child.closed = true;
      },
    };
    return child;
  }
}

/** The host the tool layers' tests usually need: fresh scripted processes over these (or fresh) in-memory files. */
export function installToolHost(files = new MemoryFileSystem()): {
  host: FakeHost;
  processes: ScriptedProcesses;
  files: MemoryFileSystem;
} {
  const processes = new ScriptedProcesses();
  return { host: installFakeHost(processes.commands, files.commands), processes, files };
}
