// Copy, move and sync runs of rclone: the command line, the run log, and the
// running children by task, so the Task page can cancel them. The output is
// handed on as it comes; reading it is the task engine's business.
import type { ToolChild } from '../host/process';
import {
  assertRemoteName,
  joinPathSegments,
  localPathArgument,
  localRemoteName,
  rcloneProgram,
  remoteTarget,
} from './rclone';
import { CancelRequests } from './cancelRequests';
import { commandRefusal } from './commandRefusal';
import { startLiveRun, type ToolRunHooks } from './rcloneLiveRun';
import {
  isRcloneTroubleLine,
  isRcloneTroubleRecord,
  parseRcloneLogRecord,
  plainRcloneLogText,
  splitOutputLines,
} from './rcloneOutput';

export type TransferMode = 'copy' | 'move' | 'sync';

export interface TransferEndpoint {
  /** An rclone remote, or `localRemoteName` for the local file system. */
  remoteName: string;
  /** Remote: plain folder names, empty for the root. Local: the absolute folder as its only element. */
  path: string[];
}

export interface TransferRun {
  taskId: string;
  mode: TransferMode;
  src: TransferEndpoint;
  dst: TransferEndpoint;
  hooks: ToolRunHooks;
}

/** The running transfer child of each task, from the spawn's answer to its close. */
export const transferChildren = new Map<string, ToolChild>();

const cancelRequests = new CancelRequests();

/**
 * True from `cancelTransfer` until the child's close has been handed on: its
 * exit code then tells of the kill, not of a failure. The close may arrive
 * before the Task page has marked the record canceled.
 */
export function isTransferCancelRequested(taskId: string): boolean {
  return cancelRequests.has(taskId);
}

export function endpointArgument(endpoint: TransferEndpoint): string {
  if (endpoint.remoteName === localRemoteName) return localPathArgument(endpoint.path[0] ?? '');
  assertRemoteName(endpoint.remoteName);
  return remoteTarget(endpoint.remoteName, joinPathSegments(endpoint.path));
}

export function transferArguments(mode: TransferMode, src: TransferEndpoint, dst: TransferEndpoint): string[] {
  return [
    mode,
    endpointArgument(src),
    endpointArgument(dst),
    '--progress',
    '--stats=1s',
    '--log-format=date,time,microseconds',
    '--disable-http2',
    // Two names that differ only in their Unicode form ("é" written as one
    // character or as "e" and an accent) are two files; by default rclone
    // takes them for one and leaves the second out.
    '--no-unicode-normalization',
    // Log messages as JSON, each naming its object in a field of its own,
    // since a file name may itself hold ": ".
    '--use-json-log',
    // The statistics list the files being written by their whole names (by
    // default cut to 45 characters), so a stopped run can name them.
    '--stats-file-name-length=0',
  ];
}

/**
 * The lines of a chunk that a transfer's "stderr" entry keeps, or undefined
 * for none: JSON messages of failures and of objects left out, in rclone's
 * plain form, and, with `plainToo`, plain lines that name an error.
 */
function troubleLines(chunk: string, plainToo: boolean): string | undefined {
  const kept: string[] = [];
  for (const line of splitOutputLines(chunk)) {
    const record = parseRcloneLogRecord(line);
    if (record) {
      if (isRcloneTroubleRecord(record)) kept.push(plainRcloneLogText(record));
    } else if (plainToo && isRcloneTroubleLine(line)) kept.push(line);
  }
  return kept.length > 0 ? kept.join('\n') : undefined;
}

/** Starts rclone for a transfer; resolves with the child once it runs. */
export async function runTransfer(run: TransferRun): Promise<ToolChild> {
  // Refused endpoints fail here, before anything is logged or started.
  const args = transferArguments(run.mode, run.src, run.dst);
  return startLiveRun({
    id: run.taskId,
    args,
    children: transferChildren,
    events: { start: 'start', spawn: 'spawn', close: 'close' },
    // Standard output carries the statistics block ("Errors: 1", names of
    // files being copied), which is not logged.
    logStdout: (chunk) => troubleLines(chunk, false),
    logStderr: (chunk) => troubleLines(chunk, true),
    hooks: {
      ...run.hooks,
      onClose: (exit) => {
        try {
          run.hooks.onClose?.(exit);
        } finally {
          cancelRequests.closed(run.taskId);
        }
      },
    },
  });
}

/** Why this transfer would not start (the host's refusal), or undefined when it would; starts nothing. */
export function transferRefusal(mode: TransferMode, src: TransferEndpoint, dst: TransferEndpoint) {
  return commandRefusal(rcloneProgram, () => ({ args: transferArguments(mode, src, dst) }));
}

/** Kills the task's transfer child; resolves at once when it has none. */
export async function cancelTransfer(taskId: string): Promise<void> {
  await cancelRequests.kill(transferChildren, taskId);
}
