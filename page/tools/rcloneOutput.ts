// How rclone's output lines read when a transfer runs with "--progress" and
// "--use-json-log": the statistics block is redrawn on standard output, and
// rclone's log messages come on standard error, one JSON object a line, with
// the object they are about (a file, a folder, the file system) in a field of
// its own. rclone's final error, after the last retry, stays a plain line
// ("2024/05/01 10:00:00.123456 Failed to copy: ...").

/** rclone's date and time stamp at the start of a plain line. */
const stampPattern = /^\s*\d{4}[-/]\d{2}[-/]\d{2} \d{2}:\d{2}:\d{2}(?:\.\d+)?\s+/;

/** A plain line without its date and time stamp. */
export function withoutRcloneStamp(line: string): string {
  return line.replace(stampPattern, '');
}

/**
 * A line of the statistics block: "Transferred:", "Errors: 2 (retrying may
 * help)", "Elapsed time:", "Transferring:" or a " * name: 40% ..." line. The
 * last line of a block has no line end, so the next block's first line may be
 * glued onto it; the line still starts with the label.
 */
export function isRcloneStatsLine(line: string): boolean {
  return (
    /^\s*(?:Transferred|Errors|Checks|Deleted|Renamed|Server Side Copies|Server Side Moves|Elapsed time|Transferring)\s*:/.test(
      line,
    ) || /^\s*\*\s/.test(line)
  );
}

/** Lines that a transfer's run log keeps: those naming an error, a failure or something fatal. */
/** rclone's output as lines: every carriage return ends a line too (progress redraws); empty pieces are dropped. */
export function splitOutputLines(text: string): string[] {
  return text
    .replace(/\r/g, '\n')
    .split('\n')
    .filter((line) => line !== '');
}

export function isRcloneTroubleLine(line: string): boolean {
  return /error|failed|fatal/i.test(line);
}

// rclone's own words when it could not write its configuration file: after
// its retries ("after 10 tries"), or for one value a back end set (a renewed
// token, a setting it found). Either way it goes on, and may still exit 0.
const configSavePattern =
  /^(?:Failed to save config after \d+ tries: |Failed saving config ".*" in section ".*" of the config file: )/;
const plainLevelPattern = /^(?:ERROR|NOTICE|CRITICAL|INFO|DEBUG)\s*:\s*/;

/**
 * rclone's report, in its own words, that it could not save its
 * configuration file; undefined for any other line. A plain line is read
 * without its date and level, a JSON one by its message: about no object,
 * so no file name can pass for one.
 */
export function configSaveFailure(line: string): string | undefined {
  const record = parseRcloneLogRecord(line);
  const message = record
    ? record.object === undefined
      ? record.msg
      : ''
    : withoutRcloneStamp(line).trim().replace(plainLevelPattern, '');
  return configSavePattern.test(message) ? message.trim() : undefined;
}

/** Every such report in an output text, in order. */
export function configSaveFailures(text: string): string[] {
  return splitOutputLines(text).flatMap((line) => configSaveFailure(line) ?? []);
}

/**
 * What a run that went on after rclone could not save its configuration
 * tells the user: the run's own work may be done, but what rclone meant to
 * keep (a renewed sign-in token) is not in the file.
 */
export function configNotSavedWarning(report: string): string {
  return `rclone could not save its configuration, so a renewed sign-in token or setting may be lost: ${report}`;
}

/** One log message of rclone's JSON log. */
export interface RcloneLogRecord {
  /** "debug", "info", "warning" (rclone's NOTICE), "error" or "critical". */
  level: string;
  msg: string;
  /** What the message is about, exactly as rclone names it; absent for messages about nothing in particular. */
  object?: string;
  /** Go type of the object: "*local.Object", "*fs.Dir", "*webdav.Fs", "string", ... */
  objectType?: string;
}

/** A line of rclone's JSON log, or undefined for any other line. */
export function parseRcloneLogRecord(line: string): RcloneLogRecord | undefined {
  const trimmed = line.trim();
  if (!trimmed.startsWith('{')) return undefined;
  let value: unknown;
  try {
    value = JSON.parse(trimmed);
  } catch {
    return undefined;
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return undefined;
  const { level, msg, object, objectType } = value as Record<string, unknown>;
  if (typeof level !== 'string' || typeof msg !== 'string') return undefined;
  const record: RcloneLogRecord = { level, msg };
  if (typeof object === 'string' && object !== '') record.object = object;
  if (typeof objectType === 'string' && objectType !== '') record.objectType = objectType;
  return record;
}

/** The object is a whole file system ("Local file system at /x"), not a file or folder in it. */
export function isFileSystemObject(record: RcloneLogRecord): boolean {
  return /(?:^|\.)Fs$/.test(record.objectType ?? '');
}

/**
 * A notice that an object was left out of the transfer: a second object
 * whose name equals one already listed, a symbolic link, or something that
 * is neither file nor folder.
 */
export function isRcloneSkipMessage(msg: string): boolean {
  return /^(?:Duplicate (?:object|directory) found|Can't follow symlink|Can't transfer non file\/directory)/.test(msg);
}

/** A message at level error or above. */
export function isRcloneErrorRecord(record: RcloneLogRecord): boolean {
  return record.level === 'error' || record.level === 'critical';
}

/** A message that tells of a failure, or of an object left out. */
export function isRcloneTroubleRecord(record: RcloneLogRecord): boolean {
  return isRcloneErrorRecord(record) || isRcloneSkipMessage(record.msg);
}

const levelNames: Record<string, string> = { warning: 'NOTICE', critical: 'CRITICAL' };

/** A JSON log message in rclone's plain form, "ERROR : a.txt: Failed to copy: ...", for the run log. */
export function plainRcloneLogText(record: RcloneLogRecord): string {
  const level = levelNames[record.level] ?? record.level.toUpperCase();
  return record.object === undefined ? `${level} : ${record.msg}` : `${level} : ${record.object}: ${record.msg}`;
}
