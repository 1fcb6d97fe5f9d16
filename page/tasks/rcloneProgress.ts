// rclone's output as task progress and failed-file entries.
import {
  isFileSystemObject,
  isRcloneErrorRecord,
  isRcloneTroubleRecord,
  parseRcloneLogRecord,
} from '../tools/rcloneOutput';
import { dropEmptyFields } from './display';
import type { TaskProgressPatch } from './taskRecord';

/** The fields of one "Transferred:" statistics line; undefined for any other line. Every reader of the line goes through here. */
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

/**
 * rclone's statistics as a back end relays them, each line behind "rclone: "
 * (restic passes on the rclone it started this way): the patch of the first
 * amount line, its percent clamped to 0..100; undefined when there is none.
 */
export function parseRelayedRcloneProgress(lines: readonly string[]): TaskProgressPatch | undefined {
  for (const line of lines) {
    if (!line.startsWith('rclone:')) continue;
    const patch = parseRcloneProgressLine(line.slice('rclone:'.length));
    // The count line ("Transferred: 3 / 3, 100%") carries no percent of its own.
    if (patch?.progress === undefined || patch.transferred === undefined) continue;
    return { ...patch, progress: Math.min(100, Math.max(0, patch.progress)) };
  }
  return undefined;
}

/** A file of the "Transferring:" list: its name, or only its beginning when rclone cut the line. */
export interface TransferringFile {
  name: string;
  /** rclone cut the line at its width (80 columns when not writing to a terminal): `name` is the beginning only. */
  cut: boolean;
}

/**
 * The file on a " * name: 40% /1.2Mi, 3Mi/s, 5s" line of the "Transferring:"
 * list; undefined for other lines. A line that rclone cut before the
 * percent gives the beginning of the name.
 */
export function transferringFile(line: string): TransferringFile | undefined {
  if (!line.startsWith(' * ')) return undefined;
  const whole = /^ \* (.*):\s*\d{1,3}% \//.exec(line) ?? /^ \* (.*): transferring$/.exec(line);
  if (whole) return whole[1] === '' ? undefined : { name: whole[1], cut: false };
  // What is left of the percent part after the cut goes too.
  const begin = line.slice(3).replace(/:\s*\d{0,3}%?\s*$/, '');
  return begin === '' ? undefined : { name: begin, cut: true };
}

/** The amount line that opens a statistics block, alone or glued onto the last " * " line of the block before. */
const blockStart = /^\s*Transferred:.*ETA/;
const gluedBlockStart = /^ \* .*?(Transferred:\s.*ETA.*)$/;

/**
 * The files that rclone's latest statistics block lists as being written.
 * rclone redraws the block every second; a block opens with its amount line,
 * which comes glued onto the last line of the block before it (the block
 * has no line end of its own). Names are whole only with
 * "--stats-file-name-length=0" and when the line fits rclone's width.
 */
export class TransferringFiles {
  #files: TransferringFile[] = [];
  #before: TransferringFile[] = [];
  #listing = false;

  note(line: string): void {
    const glued = gluedBlockStart.exec(line);
    if (glued || blockStart.test(line)) {
      // The list line that the new block is glued onto ends the old block.
      const last = glued && this.#listing ? transferringFile(line.slice(0, line.length - glued[1].length)) : undefined;
      this.#before = last ? [...this.#files, last] : this.#files;
      this.#files = [];
      this.#listing = false;
      return;
    }
    if (/^\s*Transferring:\s*$/.test(line)) {
      this.#listing = true;
      return;
    }
    if (!this.#listing) return;
    const file = transferringFile(line);
    if (file) this.#files.push(file);
    else this.#listing = false;
  }

  /** The latest block's list, in the order rclone gives it; whole once rclone's output has ended. */
  get files(): readonly TransferringFile[] {
    return this.#files;
  }

  /**
   * While rclone still runs, the latest block's last line may not have come
   * (it has no line end until the next block): the files of the block
   * before count too.
   */
  get filesWhileRunning(): readonly TransferringFile[] {
    const named = new Set(this.#files.map((file) => file.name));
    return [...this.#files, ...this.#before.filter((file) => !named.has(file.name))];
  }
}
