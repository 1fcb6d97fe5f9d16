// How rclone's output lines read when it runs with "--progress": the
// statistics block is redrawn on standard output, and rclone's own log lines
// ("2024-05-01 10:00:00 ERROR : a.txt: Failed to copy: ...") go there too,
// between two blocks. Standard error then only gets rclone's final summary.

/** A line that starts with rclone's date and time stamp: one of its log messages. */
export function isRcloneLogLine(line: string): boolean {
  return /^\s*\d{4}[-/]\d{2}[-/]\d{2} \d{2}:\d{2}:\d{2}(?:\.\d+)?\s/.test(line);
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
export function isRcloneTroubleLine(line: string): boolean {
  return /error|failed|fatal/i.test(line);
}
