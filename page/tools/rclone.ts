// rclone's remote configuration, one-level listings and folder creation, and
// the path rules every rclone command line of the application uses to name a
// place on a remote. rclone runs with the inherited environment and its own
// default configuration file; nothing here writes to the run log, so no
// option value of a new remote (passwords included) is ever logged.
import { errorText } from '../host/errorText';
import { runToolToCompletion, spawnTool, type ToolChild } from '../host/process';
import { configNotSavedWarning, configSaveFailures } from './rcloneOutput';

export const rcloneProgram = 'binaries/rclone';

/** The remote name of a transfer endpoint that stands for the local file system. */
export const localRemoteName = '';

export interface RemoteInfo {
  name: string;
  /** Back-end type; empty when the configuration has none. */
  type: string;
  /** S3 provider: only on S3-provider remotes and on every "b2" remote. */
  provider?: string;
  /** WebDAV vendor: only on WebDAV-vendor remotes. */
  vendor?: string;
}

export interface DirEntry {
  name: string;
  type: 'dir' | 'file';
}

export type ListMode = 'all' | 'files' | 'dirs';

// ---------------------------------------------------------------------------
// Path rules

/**
 * Drops empty segments, trims slashes off each, joins with "/". A segment is
 * one folder name, so a backslash in it is part of the name (on Linux "x\y"
 * is one folder, and "x/y" another).
 */
export function joinPathSegments(segments?: readonly string[] | null): string {
  return (segments ?? [])
    .filter((segment) => segment !== '')
    .map((segment) => segment.replace(/^\/+|\/+$/g, ''))
    .join('/');
}

/** "name:path", or "name:" (the remote's root) for an empty path. */
export function remoteTarget(remoteName: string, path: string): string {
  return path === '' ? `${remoteName}:` : `${remoteName}:${path}`;
}

// rclone's own rule for remote names (1.60): only 0-9, A-Z, a-z, "_", "-",
// "." and space, and no "-" or space first. A name that breaks it would be
// read by rclone as a flag ("-x"), a local path ("a/b:"), or an on-the-fly
// back end (":s3,..."), so it is refused before anything runs. rclone also
// trims a trailing space when it stores a name, so "x " would silently write
// over the remote "x": refused as well.
const remoteNamePattern = /^[0-9A-Za-z_.](?:[0-9A-Za-z_. -]*[0-9A-Za-z_.-])?$/;

export function remoteNameProblem(name: string): string | undefined {
  if (remoteNamePattern.test(name)) return undefined;
  return (
    `Invalid remote name "${name}": use only letters A-Z and a-z, digits, "_", "-", "." and spaces, ` +
    'not starting with "-" or a space and not ending with a space.'
  );
}

/** Fails with a clear message when rclone would not read `name` as a remote name. */
export function assertRemoteName(name: string): void {
  const problem = remoteNameProblem(name);
  if (problem !== undefined) throw new Error(problem);
}

/**
 * A local path as a command-line argument. One that begins with "-" would be
 * read as a flag; "./" in front keeps it the same path.
 */
export function localPathArgument(path: string): string {
  return path.startsWith('-') ? `./${path}` : path;
}

/** Joins URL-encoded components and decodes them; a malformed escape throws URIError. */
function decodedPath(components: readonly string[]): string {
  return decodeURIComponent(joinPathSegments(components));
}

// ---------------------------------------------------------------------------
// Remote creation

export type RemoteOptions = Record<string, string>;

const defaultPorts: Record<string, string> = { ftp: '21', sftp: '22', smb: '445' };
const schemePattern = /^[a-z][a-z0-9+.-]*:\/\//i;

/** The options as `config create` gets them: default ports, host names split out of addresses. */
export function normalizeRemoteOptions(type: string, options?: RemoteOptions | null): RemoteOptions {
  if (!options) return {};
  if (type === 'jottacloud' && (options.config_login_token ?? '') !== '' && options.config_type === undefined) {
    return { config_type: 'standard', ...options };
  }
  if (!Object.hasOwn(defaultPorts, type)) return options;

  const result: RemoteOptions = { ...options };
  let host = (result.host ?? '').trim();
  if (host === '') return result;
  let port = (result.port ?? '').trim();
  // The dialog fills the port in with the default: one still holding it was
  // not typed, and a port written with the host wins.
  if (port === defaultPorts[type]) port = '';

  let url: URL | undefined;
  try {
    url = new URL(schemePattern.test(host) ? host : `${type}://${host}`);
  } catch {
    url = undefined;
  }
  if (url) {
    if (url.hostname !== '') host = url.hostname;
    // The URL parser already drops a port equal to its scheme's default.
    if (port === '' && url.port !== '') port = url.port;
    if (type === 'ftp' && url.protocol.toLowerCase() === 'ftps:') {
      result.tls = 'true';
      if (port === '') port = '990';
    }
  } else {
    const slash = host.indexOf('/');
    if (slash >= 0) host = host.slice(0, slash);
    // A second colon makes it an IPv6 address without brackets: its last group is no port.
    if (!host.startsWith('[') && host.indexOf(':') === host.lastIndexOf(':')) {
      const split = /^(.*):(\d+)$/.exec(host);
      if (split) {
        host = split[1];
        if (port === '') port = split[2];
      }
    }
  }
  if (host.startsWith('[')) host = host.slice(1);
  if (host.endsWith(']')) host = host.slice(0, -1);
  // rclone 1.60 puts host and port together with a colon between them: an
  // IPv6 address connects only in brackets ("too many colons" without).
  result.host = host.includes(':') ? `[${host}]` : host;
  // A new "tls" was appended above, so a new "port" lands after it.
  result.port = port !== '' ? port : defaultPorts[type];
  return result;
}

/** The line of rclone's output that best says why `config create` failed. */
export function pickRcloneError(stderr: string, stdout: string): string {
  const text = stderr !== '' ? stderr : stdout;
  if (text === '') return 'rclone config create failed';
  const lines = text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '');
  const chosen =
    lines.find((line) => line.startsWith('Error: ')) ??
    lines.find((line) => line.includes('NOTICE: Fatal error:')) ??
    lines.find((line) => line.includes('CRITICAL:')) ??
    lines.find((line) => line.includes('failed')) ??
    lines[0] ??
    '';
  return chosen.replace(/^Error:\s*/, '').slice(0, 500);
}

export interface CreateRemoteRequest {
  options?: RemoteOptions;
  /** Browser authorisation: the child waits until the user has finished or it is canceled. */
  interactiveOAuth?: boolean;
  /**
   * Called at most once, when the child has ended. `notSaved`: rclone went
   * on to its end but could not save its configuration file.
   */
  finish?: (ok: boolean, message?: string, notSaved?: boolean) => void;
}

/**
 * The child of the latest creation run, and when its end has been handled
 * (a leftover removed, `finish` called); replaced by the next one, kept
 * after it ends.
 */
let createRemoteRun: { child: ToolChild; ended: Promise<void> } | undefined;

/**
 * Checks that no key or value changes the meaning of the command line or of
 * the configuration file: a key beginning with "-" would be a flag, one with
 * "=" would move text into the value, and a line break in either would add
 * lines (even whole remotes) to rclone's configuration file.
 */
function assertOptions(options: RemoteOptions): void {
  for (const [key, value] of Object.entries(options)) {
    if (key === '' || key.startsWith('-') || key.includes('=') || /[\r\n]/.test(key)) {
      throw new Error(`Invalid option name "${key}".`);
    }
    if (/[\r\n]/.test(value)) throw new Error(`The value of "${key}" must not contain a line break.`);
  }
}

export function createRemoteArguments(
  name: string,
  type: string,
  options: RemoteOptions | undefined,
  interactiveOAuth: boolean | undefined,
): string[] {
  assertRemoteName(name);
  if (type.startsWith('-')) throw new Error(`Invalid remote type "${type}".`);
  const normalized = normalizeRemoteOptions(type, options);
  assertOptions(normalized);
  const args = ['config', 'create', name, type];
  for (const [key, value] of Object.entries(normalized)) args.push(`${key}=${value}`);
  args.push(interactiveOAuth ? 'config_is_local=true' : '--non-interactive');
  // rclone obscures password values itself.
  args.push('--obscure');
  return args;
}

/**
 * With --non-interactive, rclone exits 0 also when it still has a question:
 * it prints the question as JSON and leaves the remote half-made. Gives the
 * failure text for such an output, or undefined when rclone has finished.
 */
export function openQuestion(stdout: string): string | undefined {
  const start = stdout.indexOf('{');
  const end = stdout.lastIndexOf('}');
  if (start < 0 || end < start) return undefined;
  let answer: unknown;
  try {
    answer = JSON.parse(stdout.slice(start, end + 1));
  } catch {
    return undefined;
  }
  if (answer === null || typeof answer !== 'object') return undefined;
  const { State: state, Option: option, Error: error } = answer as Record<string, unknown>;
  if (typeof state !== 'string' || state === '') return undefined;
  const asked = option !== null && typeof option === 'object' ? (option as Record<string, unknown>).Name : undefined;
  const what = typeof asked === 'string' && asked !== '' ? `"${asked}"` : 'more settings';
  const reason = typeof error === 'string' && error.trim() !== '' ? ` (${error.trim()})` : '';
  return `rclone needs ${what} to finish this remote${reason}, which this dialog cannot give.`.slice(0, 500);
}

/**
 * rclone's report that it could not save its configuration file, as the
 * failure of the run that meant to change it; undefined when it said none.
 */
export function notSavedMessage(stderr: string, stdout: string): string | undefined {
  const report = configSaveFailures(stderr)[0] ?? configSaveFailures(stdout)[0];
  if (report === undefined) return undefined;
  return (/[.!?]$/.test(report) ? report : `${report}.`).slice(0, 500);
}

/** Removals of what failed creations left behind, until they are done. */
let leftoverRemovals: Promise<unknown> = Promise.resolve();

/** Resolves once what failed creations left behind has been removed. */
export function whenCreationsCleared(): Promise<void> {
  return leftoverRemovals.then(() => undefined);
}

/** Whether rclone's configuration holds `name`; undefined when it cannot be read. */
async function isConfigured(name: string): Promise<boolean | undefined> {
  try {
    return (await listRemotes()).some((remote) => remote.name === name);
  } catch {
    return undefined;
  }
}

/**
 * rclone writes a remote before it knows whether the remote works, and a
 * failed or stopped run leaves it there. Removes it when the creation made
 * it; gives the text to add to the failure when the removal failed.
 */
function removeLeftover(name: string, configuredBefore: boolean | undefined): Promise<string | undefined> {
  // Only a remote that was not there before the run is the run's own.
  if (configuredBefore !== false) return Promise.resolve(undefined);
  const removal = (async () => {
    try {
      if (await isConfigured(name)) await deleteRemote(name);
      return undefined;
    } catch (error) {
      return `Removing the unfinished remote failed: ${errorText(error)}`;
    }
  })();
  leftoverRemovals = Promise.all([leftoverRemovals, removal]);
  return removal;
}

// rclone's fixed key for obscuring: obscuring keeps a password from being
// read at a glance, it is no encryption.
const obscureKey = new Uint8Array([
  0x9c, 0x93, 0x5b, 0x48, 0x73, 0x0a, 0x55, 0x4d, 0x6b, 0xfd, 0x7c, 0x63, 0xc8, 0x86, 0xa9, 0x2b, 0xd3, 0x90, 0x19,
  0x8e, 0xb8, 0x12, 0x8a, 0xfb, 0xf4, 0xde, 0x16, 0x2b, 0x8b, 0x95, 0xf6, 0x38,
]);

/** A text as `rclone obscure` writes it: a random IV and the text under AES-CTR, in URL-safe base64 without padding. */
export async function obscureForRclone(text: string): Promise<string> {
  const iv = crypto.getRandomValues(new Uint8Array(16));
  const key = await crypto.subtle.importKey('raw', obscureKey, 'AES-CTR', false, ['encrypt']);
  const sealed = await crypto.subtle.encrypt(
    { name: 'AES-CTR', counter: iv, length: 128 },
    key,
    new TextEncoder().encode(text),
  );
  const bytes = [...iv, ...new Uint8Array(sealed)];
  return btoa(String.fromCharCode(...bytes))
    .replace(/\+/g, '-')
    .replace(/\//g, '_')
    .replace(/=+$/, '');
}

// Settings that rclone 1.60 reads as obscured though they are no option of
// their back end, so --obscure leaves them as given: SugarSync's sign-in
// password, which rclone only sends to SugarSync for a token and never stores.
const obscuredAnswers: Record<string, readonly string[]> = { sugarsync: ['config_password'] };

/** The argument list with those settings' values obscured. */
async function withObscuredAnswers(type: string, args: readonly string[]): Promise<string[]> {
  const keys = Object.hasOwn(obscuredAnswers, type) ? obscuredAnswers[type] : [];
  return Promise.all(
    args.map(async (arg) => {
      const key = keys.find((candidate) => arg.startsWith(`${candidate}=`));
      return key === undefined ? arg : `${key}=${await obscureForRclone(arg.slice(key.length + 1))}`;
    }),
  );
}

/**
 * Starts `rclone config create`; resolves with the child once it runs. A run
 * that fails, or is canceled, leaves no remote behind unless that remote was
 * configured before it started.
 */
export async function createRemote(name: string, type: string, request: CreateRemoteRequest = {}): Promise<ToolChild> {
  const args = await withObscuredAnswers(
    type,
    createRemoteArguments(name, type, request.options, request.interactiveOAuth),
  );
  await whenCreationsCleared();
  const configuredBefore = await isConfigured(name);
  let stdout = '';
  let stderr = '';
  let finished = false;
  let endHandled = () => {};
  const ended = new Promise<void>((resolve) => (endHandled = resolve));
  const succeed = () => {
    endHandled();
    request.finish?.(true);
  };
  // `removed`: what the message adds once the run's remote is gone.
  const fail = (message: string, removed?: string, notSaved?: boolean) =>
    void removeLeftover(name, configuredBefore).then((problem) => {
      const added = problem ?? (configuredBefore === false ? removed : undefined);
      endHandled();
      const text = added === undefined ? message : `${message} ${added}`;
      if (notSaved) request.finish?.(false, text, true);
      else request.finish?.(false, text);
    });
  const child = await spawnTool(
    rcloneProgram,
    args,
    {},
    {
      onStdout: (chunk) => {
        stdout += chunk;
      },
      onStderr: (chunk) => {
        stderr += chunk;
      },
      onClose: ({ code }) => {
        if (finished) return;
        finished = true;
        if (code !== 0) {
          fail(pickRcloneError(stderr.trim(), stdout.trim()));
          return;
        }
        // rclone exits 0 also when it could not write the remote into its
        // file: the remote exists only in what it printed.
        const notSaved = notSavedMessage(stderr, stdout);
        if (notSaved !== undefined) {
          fail(notSaved, 'Nothing was added.', true);
          return;
        }
        const question = openQuestion(stdout);
        if (question === undefined) {
          succeed();
          return;
        }
        // A remote without its answers would only fail later.
        fail(question, 'Nothing was added.');
      },
    },
  );
  createRemoteRun = { child, ended };
  return child;
}

/**
 * Ends the latest creation child, if one is held; its close then reports a
 * failure. A creation started next waits until what it left is removed.
 */
export async function cancelCreateRemote(): Promise<void> {
  const run = createRemoteRun;
  if (!run) return;
  await run.child.kill();
  leftoverRemovals = Promise.all([leftoverRemovals, run.ended]);
}

// ---------------------------------------------------------------------------
// Short runs

export async function deleteRemote(name: string): Promise<string> {
  assertRemoteName(name);
  const out = await runToolToCompletion(rcloneProgram, ['config', 'delete', name]);
  const stderr = out.stderr.trim();
  if (stderr !== '') throw new Error(`deleteRemote failed: ${stderr}`);
  return out.stdout.trim();
}

const nonEmptyText = (value: unknown): value is string => typeof value === 'string' && value !== '';

export async function listRemotes(): Promise<RemoteInfo[]> {
  const out = await runToolToCompletion(rcloneProgram, ['config', 'dump']);
  if (out.stdout.trim() === '') return [];
  const dump: unknown = JSON.parse(out.stdout);
  if (dump === null || typeof dump !== 'object' || Array.isArray(dump)) return [];
  return Object.entries(dump as Record<string, Record<string, unknown> | null>).map(([name, config]) => {
    const type = typeof config?.type === 'string' ? config.type : '';
    const configuredProvider = config?.provider;
    if (nonEmptyText(configuredProvider) || type === 'b2') {
      const provider = type === 'b2' ? 'b2' : configuredProvider === 'AWS' ? 'aws' : (configuredProvider as string);
      return { name, type, provider };
    }
    const vendor = config?.vendor;
    if (nonEmptyText(vendor)) {
      return { name, type, vendor };
    }
    return { name, type };
  });
}

const collator = new Intl.Collator();

/** One folder level, and what went wrong beside it though the listing worked. */
export interface FolderListing {
  entries: DirEntry[];
  /** For the user: a renewed token that rclone could not save, for one. */
  warnings: string[];
}

/** One folder level of a remote: folders first, then files, each by the user's collation. */
export async function readFolder(
  remoteName: string,
  components: readonly string[],
  mode: ListMode = 'all',
): Promise<FolderListing> {
  assertRemoteName(remoteName);
  const target = remoteTarget(remoteName, decodedPath(components));
  const out = await runToolToCompletion(rcloneProgram, [
    'lsjson',
    target,
    '--fast-list',
    '--no-mimetype',
    '--no-modtime',
    '--metadata=false',
  ]);
  if (out.code !== 0) {
    const stderr = out.stderr.trim();
    throw new Error(stderr !== '' ? stderr : `listR failed with exit code ${out.code ?? 'null'}`);
  }
  // A listing that worked may still have renewed the remote's token and
  // failed to keep it: the next run would sign in with the old one.
  const warnings = configSaveFailures(out.stderr).map(configNotSavedWarning);
  if (out.stdout.trim() === '') return { entries: [], warnings };
  let parsed: unknown;
  try {
    parsed = JSON.parse(out.stdout);
  } catch {
    throw new Error('listR failed: invalid json from rclone');
  }
  if (!Array.isArray(parsed)) return { entries: [], warnings };
  const entries: DirEntry[] = parsed.map((item: Record<string, unknown> | null) => ({
    name: String(item?.Name ?? item?.Path ?? ''),
    type: item?.IsDir === true ? 'dir' : 'file',
  }));
  entries.sort((a, b) => (a.type === b.type ? collator.compare(a.name, b.name) : a.type === 'dir' ? -1 : 1));
  if (mode === 'files') return { entries: entries.filter((entry) => entry.type === 'file'), warnings };
  if (mode === 'dirs') return { entries: entries.filter((entry) => entry.type === 'dir'), warnings };
  return { entries, warnings };
}

/** `readFolder`'s entries; its warnings go to the console. */
export async function listFolder(
  remoteName: string,
  components: readonly string[],
  mode: ListMode = 'all',
): Promise<DirEntry[]> {
  const { entries, warnings } = await readFolder(remoteName, components, mode);
  for (const warning of warnings) console.warn(`Listing ${remoteName}:`, warning);
  return entries;
}

/** Creates the folder `name` (URL-encoded) under the parent components. */
export async function makeFolder(remoteName: string, parent: readonly string[], name: string): Promise<void> {
  // A backslash stays part of the name, as in every path segment.
  const cleaned = name.trim().replace(/^\/+|\/+$/g, '');
  if (cleaned === '') throw new Error('mkdirR: empty name');
  assertRemoteName(remoteName);
  const target = remoteTarget(remoteName, decodedPath([...parent, cleaned]));
  const out = await runToolToCompletion(rcloneProgram, ['mkdir', target]);
  const stderr = out.stderr.trim();
  if (stderr !== '') throw new Error(`mkdirR failed: ${stderr}`);
}
