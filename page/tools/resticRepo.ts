// What every restic run needs: the repository, the environment restic runs
// in, and the short repository commands that are awaited to the end.
//
// The repository password reaches restic only through RESTIC_PASSWORD in the
// child's environment: never on a command line, never in the run log, and it
// is masked in any text of restic's that is shown to the user.
import { errorText } from '../host/errorText';
import { readBinaryDir } from '../host/path';
import { isWindowsPlatform, webViewPlatform } from '../host/platform';
import { runToolToCompletion, type ToolOutput } from '../host/process';
import { writeRunLog } from './runLog';

export interface ResticRepoConfig {
  /** A local folder path, or "rclone:" followed by a remote name, a colon and a path on it. */
  repo: string;
  password: string;
  /** An rclone configuration file for the rclone that restic starts itself. */
  rcloneConfigPath?: string;
}

export const resticProgram = 'binaries/restic';

/** Fixed search-path folders after the executable's own, per platform. */
export const resticPathEnv = {
  windows: { folders: ['C:\\Windows\\system32', 'C:\\Windows', 'C:\\Program Files\\rclone'], separator: ';' },
  other: {
    folders: ['/opt/homebrew/bin', '/usr/local/bin', '/usr/bin', '/bin', '/usr/sbin', '/sbin'],
    separator: ':',
  },
} as const;

// The executable's folder, where the shipped rclone lives; empty until
// `loadBinaryDir` has answered, and for good when it could not.
let binaryDir = '';

export function getBinaryDir(): string {
  return binaryDir;
}

/** Asks the host once for the executable's folder; never fails. */
export async function loadBinaryDir(): Promise<void> {
  try {
    const dir = await readBinaryDir();
    binaryDir = typeof dir === 'string' ? dir : '';
  } catch (error) {
    console.warn('get_binary_dir failed; restic gets the fixed search path only', error);
  }
}

/** The search path given to restic: the executable's folder first, so restic finds the shipped rclone. */
export function resticSearchPath(dir: string, platform: string): string {
  const { folders, separator } = isWindowsPlatform(platform) ? resticPathEnv.windows : resticPathEnv.other;
  return [dir, ...folders].filter((folder) => folder !== '').join(separator);
}

/** Environment entries of a restic run, in the order RESTIC_PASSWORD, PATH, RCLONE_CONFIG. */
export function buildResticEnv(config: ResticRepoConfig, dir: string, platform: string): Record<string, string> {
  const env: Record<string, string> = {
    RESTIC_PASSWORD: config.password,
    PATH: resticSearchPath(dir, platform),
  };
  const rcloneConfig = config.rcloneConfigPath?.trim() ?? '';
  if (rcloneConfig !== '') env.RCLONE_CONFIG = rcloneConfig;
  return env;
}

/** The environment of a restic run on this page. */
export function resticEnv(config: ResticRepoConfig): Record<string, string> {
  return buildResticEnv(config, binaryDir, webViewPlatform());
}

/** Replaces every occurrence of the password in a text restic wrote, also as it stands inside a JSON text. */
export function maskPassword(text: string, password: string): string {
  if (password === '') return text;
  let masked = text.split(password).join('***');
  const escaped = JSON.stringify(password).slice(1, -1);
  if (escaped !== password) masked = masked.split(escaped).join('***');
  return masked;
}

/**
 * The fatal message of one line of restic's standard error: the message of a
 * JSON "exit_error" line (restic's form under --json), or a line that begins
 * with "Fatal:". Nothing for any other line.
 */
export function resticFatalMessage(line: string): string | undefined {
  const trimmed = line.trim();
  if (trimmed.startsWith('{')) {
    try {
      const value: unknown = JSON.parse(trimmed);
      if (value && typeof value === 'object' && !Array.isArray(value)) {
        const { message_type: type, message } = value as Record<string, unknown>;
        if (type === 'exit_error' && typeof message === 'string' && message.trim() !== '') return message.trim();
      }
    } catch {
      // Not JSON: not restic's exit line.
    }
    return undefined;
  }
  return /^Fatal:/.test(trimmed) ? trimmed : undefined;
}

/** restic's output split at line feeds, with or without a carriage return before them. */
export function resticOutputLines(text: string): string[] {
  return text.split(/\r?\n/);
}

/**
 * The text a failed restic command shows: its standard error trimmed, with
 * each JSON "exit_error" line read as its message, the password masked; the
 * fallback when nothing is left.
 */
export function resticErrorText(stderr: string, password: string, fallback: string): string {
  const text = resticOutputLines(stderr)
    .map((line) => resticFatalMessage(line) ?? line)
    .join('\n')
    .trim();
  return text === '' ? fallback : maskPassword(text, password);
}

// Repositories whose restic this application had to kill after the grace,
// with no chance to remove its lock, and the unlock under way for each.
const lockSuspects = new Set<string>();
const unlocking = new Map<string, Promise<void>>();

/**
 * Notes that restic had to be killed hard on the repository of `config`: the
 * next operation on it first removes stale locks.
 */
export function noteForcedEnd(config: ResticRepoConfig, taskId?: string): void {
  lockSuspects.add(config.repo);
  writeRunLog({
    tool: 'restic',
    level: 'error',
    taskId,
    event: 'forced_end',
    message: 'restic was killed after the grace; stale locks are removed before the next operation',
  });
}

/** Whether restic's standard error says it could not lock the repository. */
export function isLockFailure(stderr: string | undefined): boolean {
  return /unable to create lock in backend|repository is already locked/.test(stderr ?? '');
}

/**
 * Runs restic's plain "unlock": only the locks that restic itself judges
 * stale go (those of a restic that no longer runs on this host, and old
 * ones); a live restic's lock stays. Runs side by side on one repository
 * share one unlock. Never fails: a failed unlock is logged, and the
 * operation goes on either way.
 */
export function unlockStaleLocks(config: ResticRepoConfig, taskId?: string): Promise<void> {
  let running = unlocking.get(config.repo);
  if (!running) {
    running = (async () => {
      try {
        const output = await runToolToCompletion(resticProgram, ['-r', config.repo, 'unlock'], {
          env: resticEnv(config),
        });
        if (output.code === 0) {
          lockSuspects.delete(config.repo);
          writeRunLog({ tool: 'restic', level: 'info', taskId, event: 'unlock', message: 'stale locks removed' });
        } else {
          writeRunLog({
            tool: 'restic',
            level: 'error',
            taskId,
            event: 'unlock',
            message: resticErrorText(output.stderr ?? '', config.password, 'restic unlock failed'),
          });
        }
      } catch (error) {
        writeRunLog({
          tool: 'restic',
          level: 'error',
          taskId,
          event: 'unlock',
          message: maskPassword(errorText(error), config.password),
        });
      } finally {
        unlocking.delete(config.repo);
      }
    })();
    unlocking.set(config.repo, running);
  }
  return running;
}

/**
 * Removes stale locks when restic was killed hard on this repository; a
 * failed unlock is tried again before the next operation.
 */
export function removeStaleLocks(config: ResticRepoConfig): Promise<void> | undefined {
  // Nothing to wait for in the usual case: the operation starts at once.
  return lockSuspects.has(config.repo) ? unlockStaleLocks(config) : undefined;
}

/**
 * Notes in the run log that restic found the repository locked, before the
 * stale locks are removed and the operation is tried once more.
 */
export function noteLockedRepository(taskId?: string): void {
  writeRunLog({
    tool: 'restic',
    level: 'info',
    taskId,
    event: 'unlock',
    message: 'the repository is locked: stale locks are removed and the operation is tried once more',
  });
}

async function runRestic(
  config: ResticRepoConfig,
  args: readonly string[],
  fallback: string,
  signal?: AbortSignal,
): Promise<ToolOutput> {
  const stale = removeStaleLocks(config);
  if (stale) await stale;
  const run = () =>
    runToolToCompletion(resticProgram, ['-r', config.repo, ...args], { env: resticEnv(config) }, signal);
  let output = await run();
  // A lock left by a restic that was killed or crashed goes, and the command
  // runs once more; a live restic's lock stays, and its message is the failure.
  if (output.code !== 0 && isLockFailure(output.stderr) && !signal?.aborted) {
    noteLockedRepository();
    await unlockStaleLocks(config);
    output = await run();
  }
  if (output.forced) noteForcedEnd(config);
  if (output.code !== 0) throw new Error(resticErrorText(output.stderr ?? '', config.password, fallback));
  return output;
}

export async function initRepository(config: ResticRepoConfig): Promise<void> {
  await runRestic(config, ['init'], 'restic init failed');
}

/** restic's snapshot objects as it lists them; unreadable output gives an empty list. */
export async function listSnapshots(config: ResticRepoConfig): Promise<unknown[]> {
  const { stdout } = await runRestic(config, ['snapshots', '--json'], 'restic snapshots failed');
  const text = (stdout ?? '').trim();
  if (text === '') return [];
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value : [];
  } catch (error) {
    console.warn('restic snapshots printed no JSON list', error);
    return [];
  }
}

/**
 * Succeeds when restic opens the repository with the password. An abort of
 * `signal` ends the restic run (and the rclone it started) at once.
 */
export async function verifyRepositoryPassword(config: ResticRepoConfig, signal?: AbortSignal): Promise<void> {
  await runRestic(config, ['snapshots', '--json'], 'Invalid repository password', signal);
}

/** Deletes one snapshot; nothing is pruned. */
export async function forgetSnapshot({
  config,
  snapshotId,
}: {
  config: ResticRepoConfig;
  snapshotId: string;
}): Promise<void> {
  // "--" keeps an identifier that begins with "-" from being read as an option.
  const { stderr } = await runRestic(config, ['forget', '--', snapshotId], 'Delete snapshot failed');
  // restic ends with 0 when no snapshot matched ("Ignoring …"): nothing was deleted.
  const ignored = resticOutputLines(stderr ?? '')
    .map((line) => line.trim())
    .filter((line) => line.startsWith('Ignoring '));
  if (ignored.length > 0) throw new Error(maskPassword(ignored.join('\n'), config.password));
}

const sizeKeys = new Set(['total_size', 'totalSize', 'total_bytes', 'totalBytes', 'total_size_bytes', 'size']);

function sizeNumber(value: unknown): number {
  if (typeof value === 'number') return Number.isFinite(value) ? value : 0;
  if (typeof value === 'string') {
    const text = value.trim();
    if (text === '') return 0;
    const number = Number(text);
    return Number.isFinite(number) ? number : 0;
  }
  return 0;
}

/** The first size above 0 in a JSON value: listed keys of an object first, then its members in turn. */
export function searchSize(value: unknown): number {
  if (Array.isArray(value)) {
    for (const element of value) {
      const size = searchSize(element);
      if (size > 0) return size;
    }
    return 0;
  }
  if (!value || typeof value !== 'object') return 0;
  const members = Object.entries(value as Record<string, unknown>);
  for (const [key, member] of members) {
    if (!sizeKeys.has(key)) continue;
    const size = sizeNumber(member);
    if (size > 0) return size;
  }
  for (const [, member] of members) {
    const size = searchSize(member);
    if (size > 0) return size;
  }
  return 0;
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/** The size in one stats run's output: the whole text as JSON, else line by line; 0 when none. */
export function findRepositorySize(output: string): number {
  const text = output.trim();
  if (text === '') return 0;
  const whole = parseJson(text);
  if (whole !== undefined && whole !== null) {
    const size = searchSize(whole);
    if (size > 0) return size;
  }
  for (const line of resticOutputLines(text)) {
    const value = parseJson(line.trim());
    if (value === undefined || value === null) continue;
    const size = searchSize(value);
    if (size > 0) return size;
  }
  return 0;
}

const statsRuns = [
  ['stats', '--mode', 'raw-data', '--json'],
  ['stats', '--mode', 'restore-size', '--json'],
  ['stats', '--json'],
];

/** The repository's size in bytes: the first of the three stats runs that finds one above 0. */
export async function readRepositorySize(config: ResticRepoConfig): Promise<number> {
  let size = 0;
  for (const args of statsRuns) {
    const { stdout } = await runRestic(config, args, 'Read repository size failed');
    size = findRepositorySize(stdout ?? '');
    if (size > 0) return size;
  }
  return size;
}
