// One live rclone child (a transfer or a mount): its run-log entries, its
// place in a map of running children, and the caller's hooks.
import { errorText } from '../host/errorText';
import { spawnTool, type RunHooks, type ToolChild, type ToolExit } from '../host/process';
import { rcloneProgram } from './rclone';
import { argumentListText, writeRunLog, type RunLogEvent } from './runLog';

/** The caller's side of a live run; the host's error events are not listened to. */
export type ToolRunHooks = Pick<RunHooks, 'onStdout' | 'onStderr' | 'onClose'>;

export interface LiveRun {
  /** Task identifier, or mount identifier. */
  id: string;
  args: string[];
  children: Map<string, ToolChild>;
  events: { start: RunLogEvent; spawn: RunLogEvent; close: RunLogEvent };
  /** The "stderr" run-log message for one output chunk, or undefined for none. */
  logStdout(chunk: string): string | undefined;
  logStderr(chunk: string): string | undefined;
  hooks: ToolRunHooks;
}

const nullable = (value: number | null | undefined) => (value === null || value === undefined ? 'null' : String(value));

export async function startLiveRun(run: LiveRun): Promise<ToolChild> {
  const log = (level: 'info' | 'error', event: RunLogEvent, message?: string) =>
    writeRunLog({ tool: 'rclone', level, taskId: run.id, event, message });

  log('info', run.events.start, argumentListText(run.args));

  // Events that arrive before the host's answer to the spawn wait for it, so
  // the log reads start, spawn, output, close, and a child that has already
  // closed is never put into the map.
  let answered = false;
  let closed = false;
  const early: Array<() => void> = [];
  const deliver = (handle: () => void) => {
    if (closed) return;
    if (answered) handle();
    else early.push(handle);
  };
  const output = (chunk: string, toLog: (chunk: string) => string | undefined, hook?: (chunk: string) => void) => {
    const message = toLog(chunk);
    if (message !== undefined) log('error', 'stderr', message);
    hook?.(chunk);
  };
  const close = (exit: ToolExit) => {
    closed = true;
    run.hooks.onClose?.(exit);
    run.children.delete(run.id);
    log(
      exit.code === 0 ? 'info' : 'error',
      run.events.close,
      `code=${nullable(exit.code)} signal=${nullable(exit.signal)}`,
    );
  };

  let child: ToolChild;
  try {
    child = await spawnTool(
      rcloneProgram,
      run.args,
      {},
      {
        onStdout: (chunk) => deliver(() => output(chunk, run.logStdout, run.hooks.onStdout)),
        onStderr: (chunk) => deliver(() => output(chunk, run.logStderr, run.hooks.onStderr)),
        onClose: (exit) => deliver(() => close(exit)),
      },
    );
  } catch (error) {
    log('error', 'spawn_error', errorText(error));
    throw error;
  }
  run.children.set(run.id, child);
  log('info', run.events.spawn, `pid=${child.pid}`);
  answered = true;
  for (const handle of early.splice(0)) handle();
  return child;
}
