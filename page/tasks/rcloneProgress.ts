// rclone's output as task progress and failed-file entries.
import { isFileSystemObject, isRcloneErrorRecord, isRcloneTroubleRecord, parseRcloneLogRecord } from '../tools/rcloneOutput';
import { dropEmptyFields } from './display';
import type { TaskProgressPatch } from './taskRecord';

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

/** An object that rclone reports as failed, or as left out of the transfer. */
export interface FailedObject {
  /** Named whole, exactly as rclone names it. */
  object: string;
  /** Left out (a duplicate, a symbolic link, a pipe) rather than failed. */
  skipped: boolean;
}

/**
 * The object that a line of rclone's JSON log reports as failed or left out;
 * undefined for any other line. Messages about no object (retry summaries
 * such as "Attempt 1/3 failed with 2 errors") or about a whole file system
 * ("Local file system at /x") name no failed file, and neither do plain
 * lines or the statistics block.
 */
export function failedObjectFromLine(line: string): FailedObject | undefined {
  const record = parseRcloneLogRecord(line);
  if (!record || record.object === undefined || isFileSystemObject(record)) return undefined;
  if (!isRcloneTroubleRecord(record)) return undefined;
  // Below level error, only a notice that the object was left out gets here.
  return { object: record.object, skipped: !isRcloneErrorRecord(record) };
}

/** The failed-entry text of a line: the object that `failedObjectFromLine` finds. */
export function failedEntryFromLine(line: string): string | undefined {
  return failedObjectFromLine(line)?.object;
}
