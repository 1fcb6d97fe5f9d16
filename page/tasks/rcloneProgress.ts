// rclone's output as task progress and failed-file entries.
import { isCanceledMessage } from '../tools/cancelRequests';
import {
  isFileSystemObject,
  isRcloneErrorRecord,
  isRcloneTroubleRecord,
  parseRcloneLogRecord,
} from '../tools/rcloneOutput';
import { dropEmptyFields } from './display';
import type { TaskProgressPatch } from './taskRecord';

// The statistics lines as rclone 1.60 writes them with --progress, matched
// whole: a file name in the block's list may hold any of their text.
const size = String.raw`\d+(?:\.\d+)? (?:B|KiB|MiB|GiB|TiB|PiB|EiB)`;
const duration = String.raw`\d[0-9a-z\u00b5.]*`;
/** "Transferred:   \t    1.027 MiB / 2.861 MiB, 36%, 1.013 MiB/s, ETA 1m42s" (or "-" for the percent and the time left). */
const amountForm = String.raw`Transferred:[ \t]+(${size} \/ ${size}), (?:(\d+)%|-), (${size}\/s), ETA (-|${duration})`;
const amountLine = new RegExp(`^${amountForm}$`);
/** The file counts: "Transferred:            2 / 3, 67%". */
const countLine = /^Transferred:[ \t]+(\d+ \/ \d+), (?:\d+%|-)$/;
/** The last line of a block without a list, with the next block glued on (it has no line end of its own). */
const elapsedThenAmount = new RegExp(`^Elapsed time:[ \\t]+${duration}(${amountForm})$`);
/** A list line with the next block's first line glued on: the last such form on the line. */
const listThenAmount = new RegExp(`^( \\* .*)(${amountForm})$`);
/** Lines that only rclone writes in a block: each begins with its label. */
const blockLine = /^(?:Transferred|Errors|Checks|Deleted|Renamed|Server Side Copies|Server Side Moves|Elapsed time):/;

function amountPatch(match: RegExpExecArray, at = 1): TaskProgressPatch {
  return dropEmptyFields({
    progress: match[at + 1] === undefined ? undefined : Number.parseInt(match[at + 1], 10),
    transferred: match[at],
    speed: match[at + 2],
    eta: match[at + 3],
  });
}

/** One of rclone's own statistics lines that moves the record, and whether it opens a block. */
function ownStatisticsLine(line: string): { patch: TaskProgressPatch; opensBlock: boolean } | undefined {
  const amount = amountLine.exec(line);
  if (amount) return { patch: amountPatch(amount), opensBlock: true };
  const count = countLine.exec(line);
  if (count) return { patch: { transferred: count[1] }, opensBlock: false };
  const glued = elapsedThenAmount.exec(line);
  if (glued) return { patch: amountPatch(glued, 2), opensBlock: true };
  return undefined;
}

/**
 * The fields of one of rclone's "Transferred:" statistics lines, whole or
 * glued onto the "Elapsed time:" line before it; undefined for any other
 * line. A list line with a statistics line glued on needs the line after
 * it to tell which it is: `RcloneStatistics` reads those.
 */
export function parseRcloneProgressLine(line: string): TaskProgressPatch | undefined {
  return ownStatisticsLine(line)?.patch;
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
 * lines or the statistics block. Once the user has stopped the run
 * (`stopped`), a message that the work was canceled tells of that stop.
 */
export function failedObjectFromLine(line: string, stopped = false): FailedObject | undefined {
  const record = parseRcloneLogRecord(line);
  if (!record || record.object === undefined || isFileSystemObject(record)) return undefined;
  if (!isRcloneTroubleRecord(record)) return undefined;
  if (stopped && isCanceledMessage(record.msg)) return undefined;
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
    if (!line.startsWith('rclone: ')) continue;
    const amount = amountLine.exec(line.slice('rclone: '.length));
    // Only an amount with a percent moves the record.
    if (!amount || amount[2] === undefined) continue;
    const patch = amountPatch(amount);
    return { ...patch, progress: Math.min(100, Math.max(0, patch.progress!)) };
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

/**
 * rclone's statistics blocks on standard output: the progress they report
 * and the files their list names as being written. rclone redraws the block
 * every second; a block opens with its amount line, which comes glued onto
 * the last line of the block before it (the block has no line end of its
 * own). A list line that ends like an amount line is that glue only when
 * the next line goes on with the block; otherwise a name held the text.
 * Names are whole only with "--stats-file-name-length=0" and when the line
 * fits rclone's width.
 */
export class RcloneStatistics {
  #files: TransferringFile[] = [];
  #before: TransferringFile[] = [];
  #listing = false;
  /** A list line that ends like an amount line, until the next line tells which it is. */
  #undecided: { line: string; head: string; patch: TaskProgressPatch } | undefined;

  /** Reads one line; gives the progress that rclone's own lines report with it. */
  note(line: string): TaskProgressPatch | undefined {
    const undecided = this.#undecided;
    this.#undecided = undefined;
    let decided: TaskProgressPatch | undefined;
    if (undecided && blockLine.test(line)) {
      this.#openBlock(undecided.head);
      decided = undecided.patch;
    } else if (undecided) {
      this.#listLine(undecided.line);
    }
    const own = ownStatisticsLine(line);
    if (own) {
      if (own.opensBlock) this.#openBlock();
      return decided ? { ...decided, ...own.patch } : own.patch;
    }
    if (line.startsWith(' * ')) {
      const glued = listThenAmount.exec(line);
      if (glued) this.#undecided = { line, head: glued[1], patch: amountPatch(glued, 3) };
      else this.#listLine(line);
    } else if (/^Transferring:$/.test(line)) {
      this.#listing = true;
    } else {
      this.#listing = false;
    }
    return decided;
  }

  /** The list line before the glued block ends the old block. */
  #openBlock(lastLine?: string) {
    const last = lastLine !== undefined && this.#listing ? transferringFile(lastLine) : undefined;
    this.#before = last ? [...this.#files, last] : this.#files;
    this.#files = [];
    this.#listing = false;
  }

  #listLine(line: string) {
    if (!this.#listing) return;
    const file = transferringFile(line);
    if (file) this.#files.push(file);
    else this.#listing = false;
  }

  /** The latest block's list, in the order rclone gives it; whole once rclone's output has ended. */
  get files(): readonly TransferringFile[] {
    const pending = this.#undecided && this.#listing ? transferringFile(this.#undecided.line) : undefined;
    return pending ? [...this.#files, pending] : this.#files;
  }

  /**
   * While rclone still runs, the latest block's last line may not have come
   * (it has no line end until the next block): the files of the block
   * before count too.
   */
  get filesWhileRunning(): readonly TransferringFile[] {
    const latest = this.files;
    const named = new Set(latest.map((file) => file.name));
    return [...latest, ...this.#before.filter((file) => !named.has(file.name))];
  }
}
