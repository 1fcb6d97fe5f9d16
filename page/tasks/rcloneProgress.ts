// rclone's output as task progress and failed-file entries.
import { isRcloneStatsLine } from '../tools/rcloneOutput';
import { dropEmptyFields } from './display';
import type { TaskProgressPatch } from './taskRecord';

/** Every carriage return ends a line too; empty pieces are dropped. */
export function splitOutputLines(text: string): string[] {
  return text
    .replace(/\r/g, '\n')
    .split('\n')
    .filter((line) => line !== '');
}

/** The fields of one "Transferred:" statistics line; undefined for any other line. */
export function parseRcloneProgressLine(line: string): TaskProgressPatch | undefined {
  if (!line.includes('Transferred:')) return undefined;
  const progress = /,\s*([0-9]{1,3})%\s*,/.exec(line);
  const transferred = /Transferred:\s*([^,]+),/.exec(line);
  const speed = /,\s*([0-9.]+\s*[A-Za-z]+\/s)\s*,\s*ETA/.exec(line);
  // rclone writes the time left as "1m42s", "0s" or "-" (or with colons):
  // the whole token is kept, not only its leading digits.
  const eta = /ETA\s*(-|[0-9][0-9A-Za-z.:]*)/.exec(line);
  return dropEmptyFields({
    progress: progress ? Number.parseInt(progress[1], 10) : undefined,
    transferred: transferred?.[1].trim(),
    speed: speed?.[1].trim(),
    eta: eta?.[1].trim(),
  });
}

/**
 * The object that a failure line names, or the trimmed line itself; undefined
 * for lines that report no failure. The statistics block's "Errors: 2
 * (retrying may help)" counts failures but names none, so it gives nothing.
 */
export function failedEntryFromLine(line: string): string | undefined {
  if (!/error|failed/i.test(line)) return undefined;
  if (isRcloneStatsLine(line)) return undefined;
  const named = /ERROR\s*:\s*(.+?)\s*:\s*(.*)/i.exec(line);
  // A name of white space only ("ERROR : : x") names nothing.
  if (named && named[1].trim() !== '') return named[1].trim();
  return line.trim();
}
