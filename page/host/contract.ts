// The page's contract with the native host, the one place that describes it:
// every command the page calls, with its arguments and answer, and every kind
// of event the host sends on a channel. The wrappers in this folder call the
// host only through `invokeHostCommand` and `HostChannel`, which take their
// types from here, so a misspelt command or a wrong answer type fails the
// type check; the tests' fake host (page/testing/fakeHost.ts) is typed by it
// too.
//
// Transport: the page posts `{"cmd": name, "args": {...}}` as JSON text to the
// web view's script-message handler "moravel" and gets the answer back as JSON
// text, or a rejection whose text is the host's own. A channel passed inside
// the arguments travels as `{"__channel": id}`; its events come back through
// `window.__moravelHost.deliver` (./host-globals.d.ts) as `[id, event]` pairs.
//
// Refusals common to every command: "Command <name> not allowed by ACL" and
// "Command <name> not found" (granted but not built).

import type { HostChannel } from './bridge';

// ---- child processes ("process|") -----------------------------------------
// The host starts only the command forms the tool layers build.

/** The tools the host may start, by their bundle names. */
export type ToolProgram = 'binaries/rclone' | 'binaries/restic';

export interface ToolOptions {
  /** Added to the inherited environment. */
  env?: Record<string, string>;
  /** Working directory of the child. */
  cwd?: string;
}

/** How a child ended: an exit code, or null with the signal that ended it. */
export interface ToolExit {
  code: number | null;
  signal: number | null;
  /** Set when the host ended the child and had to kill it after the grace, with no chance to clean up. */
  forced?: true;
}

export interface ToolOutput extends ToolExit {
  stdout: string;
  stderr: string;
}

/** The host's handle of a child (what "process|kill" takes) and its process id. */
export interface StartedChild {
  handle: number;
  pid: number;
}

/**
 * A child's events, in order: "Started" (only on a "process|execute"
 * channel, before the answer), then "Stdout" and "Stderr" chunks of output
 * (whole lines, but a line may run on into the next chunk) and "Error" texts,
 * and last "Terminated". A killed child terminates with code 1 and no signal,
 * and "forced" when it did not end within the grace after SIGTERM.
 */
export type ChildEvent =
  | { event: 'Stdout' | 'Stderr' | 'Error'; payload: string }
  | { event: 'Started'; payload: StartedChild }
  | { event: 'Terminated'; payload: ToolExit };

interface ToolRun {
  program: ToolProgram;
  args: readonly string[];
  options: ToolOptions;
}

// ---- files ("fs|") --------------------------------------------------------
// Every path is RELATIVE to a base directory; the host joins the two, removes
// "." and ".." lexically, resolves symbolic links along the part that exists
// and checks the result against the grant: anything below the
// application-data folder, and restic's cache folder ("restic" under the
// cache folder) for an existence check and removal. An absolute path stands
// for itself and must pass the same check. No link is followed between the
// check and the use: a folder swapped for a link meanwhile makes the call
// fail. Folders are created 0700, files 0600. The flags default to false.
// Contents, reading and stat follow a symbolic link at the end of the path;
// remove and rename act on the link itself, and a recursive removal never
// goes through a link.
//
// Failures reject with the host's text:
//   "forbidden path: <resolved absolute path>"  outside the grant; nothing is touched
//   "failed to <action> <resolved absolute path>: <system reason>"
//       e.g. "failed to read /home/u/.local/share/app.moravel.desktop/x: No such file or directory"
//       "failed to read <path>: Not a regular file"  a FIFO, device or socket is never
//       read or appended to (reading one could wait for ever)
//   "invalid arguments: ...", "unknown base directory: ..."

/** 'appData': the per-user application-data folder; 'cache': the user's cache folder. */
export type BaseDirectory = 'appData' | 'cache';

export interface FileInfo {
  /** Size in bytes. */
  size: number;
  isFile: boolean;
  isDirectory: boolean;
  /** The path itself is a symbolic link; the other fields describe its target. */
  isSymlink: boolean;
  /** Last modification, milliseconds since the Unix epoch. */
  mtime: number;
  /** Last access, milliseconds since the Unix epoch. */
  atime: number;
  /** Permission bits. */
  mode: number;
  /** No one may write to it. */
  readonly: boolean;
}

interface FsPath {
  path: string;
  baseDir: BaseDirectory;
}

// ---- HTTP ("http|") -------------------------------------------------------
// Only addresses under the service base URL are admitted; every other one is
// refused ("url not allowed on the configured scope: <url>") before anything
// is sent. A response whose body nobody reads is dropped after a minute.

export interface ResponseHead {
  status: number;
  statusText: string;
  /** The address that answered, after redirects. */
  url: string;
  headers: [string, string][];
  /** The request's id, for reading or dropping its body. */
  rid: number;
}

/** A response body in order: base64 chunks, then one end or error. */
export type BodyEvent = { chunk: string } | { end: true } | { error: string };

// ---- mount points ("mounts|") ---------------------------------------------
// The host keeps a record of the mount points this application made, so that
// one left dead by an rclone child that has gone (Unmount, window close, the
// application killed) is detached, now or at the next start, and never one
// that something else mounted.

/**
 * What releasing a mount point found once its rclone child had ended: nothing
 * mounted there any more, a dead mount it unmounted lazily, a live one still
 * there, or only a mount the application did not make, which it left alone.
 */
export type MountPointRelease = 'none' | 'detached' | 'serving' | 'foreign';

// ---- the whole contract ---------------------------------------------------

/** Kinds of channel events, by the name `listen` takes. */
export interface HostEvents {
  process: ChildEvent;
  httpBody: BodyEvent;
}

type NoArgs = Record<string, never>;

/** Every host command the page calls: its arguments and its answer. */
export interface HostCommands {
  'app|version': { args: NoArgs; answer: string };
  /** The folder of the executable, where rclone and restic sit beside it. */
  get_binary_dir: { args: NoArgs; answer: string };
  'path|resolve_directory': { args: { directory: 'appData' }; answer: string };
  /** The parts joined with the system's separator and normalised. */
  'path|join': { args: { paths: string[] }; answer: string };

  /** Runs a child to its end; output beyond the host's cap fails the call. With a channel, "Started" comes first, so the run can be killed. */
  'process|execute': { args: ToolRun & { onEvent?: HostChannel<ChildEvent> }; answer: ToolOutput };
  /** Starts a child whose events come on the channel. */
  'process|spawn': { args: ToolRun & { onEvent: HostChannel<ChildEvent> }; answer: StartedChild };
  /** Kills a child by its handle; killing a child that has ended does nothing. */
  'process|kill': { args: { handle: number }; answer: null };
  /** Starts nothing: the text a start of the same command would be refused with, or null when it would start. */
  'process|check': { args: ToolRun; answer: string | null };

  'fs|exists': { args: FsPath; answer: boolean };
  'fs|mkdir': { args: FsPath & { recursive?: boolean }; answer: null };
  /** Invalid UTF-8 becomes U+FFFD. */
  'fs|read_text_file': { args: FsPath; answer: string };
  /** Without append the file is replaced whole and atomically (a new file renamed over it), keeping its mode; with append the text is added at the end and the file created if absent. */
  'fs|write_text_file': { args: FsPath & { contents: string; append?: boolean }; answer: null };
  'fs|stat': { args: FsPath; answer: FileInfo };
  'fs|rename': {
    args: { oldPath: string; oldBaseDir: BaseDirectory; newPath: string; newBaseDir: BaseDirectory };
    answer: null;
  };
  'fs|remove': { args: FsPath & { recursive?: boolean }; answer: null };

  /** Starts a request; answers its id. A body that is not text goes as base64. */
  'http|fetch': {
    args: { method: string; url: string; headers: readonly (readonly [string, string])[]; body?: string | { base64: string } };
    answer: number;
  };
  /** Sends the request; answers once the response head has arrived, whatever its status. */
  'http|fetch_send': { args: { rid: number }; answer: ResponseHead };
  'http|fetch_read_body': { args: { rid: number; streamChannel: HostChannel<BodyEvent> }; answer: null };
  'http|fetch_cancel': { args: { rid: number }; answer: null };

  /** The system's open dialog, modal to the window: the chosen absolute path(s), or null when cancelled. */
  'dialog|open': {
    args: { title: string; directory: boolean; multiple: boolean; defaultPath?: string };
    answer: string | string[] | null;
  };
  /** Web, mail and telephone addresses only; any other is refused with "Not allowed to open url <url>". */
  'opener|open_url': { args: { url: string }; answer: null };
  'opener|reveal_item_in_dir': { args: { path: string }; answer: null };

  /** Records the mount point before rclone mounts it. */
  'mounts|claim': { args: { mountPoint: string }; answer: null };
  /** Called once the mount's rclone child has ended. */
  'mounts|release': { args: { mountPoint: string }; answer: MountPointRelease };
  /** How many files written through rclone's mounts since the instant (ms since the epoch) its cache still has to upload. */
  'mounts|pending_uploads': { args: { since: number }; answer: number };

  // Repository passwords in the system's credential storage; a failure's
  // text never holds the password.
  store_repository_password: { args: { repoId: string; password: string }; answer: null };
  read_repository_password: { args: { repoId: string }; answer: string | null };
  /** One that is not stored is no failure. */
  remove_repository_password: { args: { repoId: string }; answer: null };
}

export type HostCommand = keyof HostCommands;
export type HostArgs<C extends HostCommand> = HostCommands[C]['args'];
export type HostAnswer<C extends HostCommand> = HostCommands[C]['answer'];

/** The arguments parameter of a call: optional where the command takes none. */
export type HostArgsParam<C extends HostCommand> = NoArgs extends HostArgs<C> ? [args?: HostArgs<C>] : [args: HostArgs<C>];

/** Every command of the contract, at run time (the test build checks them against the host). */
export const hostCommands = Object.keys({
  'app|version': 1,
  get_binary_dir: 1,
  'path|resolve_directory': 1,
  'path|join': 1,
  'process|execute': 1,
  'process|spawn': 1,
  'process|kill': 1,
  'process|check': 1,
  'fs|exists': 1,
  'fs|mkdir': 1,
  'fs|read_text_file': 1,
  'fs|write_text_file': 1,
  'fs|stat': 1,
  'fs|rename': 1,
  'fs|remove': 1,
  'http|fetch': 1,
  'http|fetch_send': 1,
  'http|fetch_read_body': 1,
  'http|fetch_cancel': 1,
  'dialog|open': 1,
  'opener|open_url': 1,
  'opener|reveal_item_in_dir': 1,
  'mounts|claim': 1,
  'mounts|release': 1,
  'mounts|pending_uploads': 1,
  store_repository_password: 1,
  read_repository_password: 1,
  remove_repository_password: 1,
} satisfies Record<HostCommand, 1>) as HostCommand[];
