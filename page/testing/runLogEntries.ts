// Reads the run log back through the (fake) host as entries, for assertions
// on events, levels and messages.
import { readTextFile } from '../host/fs';
import { runLogPath, whenRunLogIdle } from '../tools/runLog';

export interface LoggedLine {
  tool: string;
  level: string;
  taskId: string;
  event: string;
  message: string;
}

const linePattern = /^\[[^\]]+\] \[([A-Z]+)\] \[([A-Z]+)\](?: \[task:([^\]]*)\])? \[([a-z_]+)\](?: (.*))?$/;

/** Every line of the run log, optionally only those of one task. */
export async function loggedLines(taskId?: string): Promise<LoggedLine[]> {
  await whenRunLogIdle();
  const text = await readTextFile(runLogPath, { baseDir: 'appData' }).catch(() => '');
  const lines = text
    .split('\n')
    .filter((line) => line !== '')
    .map((line) => {
      const match = linePattern.exec(line);
      if (!match) throw new Error(`not a run-log line: ${line}`);
      return { tool: match[1], level: match[2], taskId: match[3] ?? '', event: match[4], message: match[5] ?? '' };
    });
  return taskId === undefined ? lines : lines.filter((line) => line.taskId === taskId);
}

/** "<event> <LEVEL>: <message>" of one task's lines, for compact comparisons. */
export async function loggedEvents(taskId: string): Promise<string[]> {
  return (await loggedLines(taskId)).map((line) => `${line.event} ${line.level}: ${line.message}`);
}
