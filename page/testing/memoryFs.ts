// An in-memory part of the fake host (./fakeHost.ts): the file commands
// ("fs|"), `installFakeHost(fs.commands)`. It follows the host's rules that
// the page relies on (./hostConformance.ts checks them against the real host):
// writes need the parent folder, a replacing write lands whole, an append
// creates the file, stat and read fail on a missing file, rename replaces the
// target. Tests can make operations fail, hold them until released (and so
// let them finish in any order), or give them a latency.
import type { BaseDirectory, FileInfo } from '../host/contract';
import type { HostPart } from './fakeHost';

export type FsOperation =
  'makeDirectory' | 'pathExists' | 'statPath' | 'readTextFile' | 'writeTextFile' | 'renamePath' | 'removePath';

export interface FsCall {
  op: FsOperation;
  /** "<baseDir>:<relative path>". */
  path: string;
  newPath?: string;
  contents?: string;
  append?: boolean;
}

/** A held operation: it has not started its effect until released. */
export interface HeldOperation {
  /** Resolves once a matching call has arrived and is waiting. */
  readonly reached: Promise<FsCall>;
  /** Lets the call go on and take its effect. */
  release(): void;
  /** Ends the call with this error and no effect. */
  fail(error?: Error): void;
}

interface Matcher {
  op: FsOperation;
  /** Relative path, compared with the call's path under any base directory. */
  path?: string;
  /** Only a write whose append flag is this. */
  append?: boolean;
}

interface FailRule extends Matcher {
  error: Error;
  remaining: number;
}

interface HoldRule extends Matcher {
  arrive: (call: FsCall) => void;
  wait: Promise<void>;
}

const encoder = new TextEncoder();

function key(path: string, baseDir: BaseDirectory): string {
  const parts = path.split('/').filter((part) => part !== '' && part !== '.');
  return `${baseDir}:${parts.join('/')}`;
}

function relative(fullKey: string): string {
  return fullKey.slice(fullKey.indexOf(':') + 1);
}

function parentOf(fullKey: string): string {
  const colon = fullKey.indexOf(':');
  const rel = fullKey.slice(colon + 1);
  const slash = rel.lastIndexOf('/');
  return slash < 0 ? `${fullKey.slice(0, colon)}:` : `${fullKey.slice(0, colon)}:${rel.slice(0, slash)}`;
}

function hostError(action: string, fullKey: string, reason: string): Error {
  return new Error(`failed to ${action} /${fullKey.replace(':', '/')}: ${reason}`);
}

export class MemoryFileSystem {
  readonly files = new Map<string, string>();
  readonly dirs = new Set<string>();
  /** Every call in the order it was made. */
  readonly calls: FsCall[] = [];
  /** Every write in the order it took effect. */
  readonly landedWrites: FsCall[] = [];
  /** Calls that have started and not yet ended. */
  inFlight = 0;
  #failRules: FailRule[] = [];
  #holdRules: HoldRule[] = [];
  #latency: ((call: FsCall) => number) | undefined;

  // ---- set-up and inspection --------------------------------------------

  /** Puts a file in place (creating its folders), bypassing every rule. */
  setFile(path: string, contents: string, baseDir: BaseDirectory = 'appData'): void {
    const fileKey = key(path, baseDir);
    for (let dir = parentOf(fileKey); !dir.endsWith(':'); dir = parentOf(dir)) this.dirs.add(dir);
    this.files.set(fileKey, contents);
  }

  file(path: string, baseDir: BaseDirectory = 'appData'): string | undefined {
    return this.files.get(key(path, baseDir));
  }

  /** Relative paths of the files under a base directory, sorted. */
  listFiles(baseDir: BaseDirectory = 'appData'): string[] {
    const prefix = `${baseDir}:`;
    return [...this.files.keys()]
      .filter((k) => k.startsWith(prefix))
      .map((k) => k.slice(prefix.length))
      .sort();
  }

  callsOf(op: FsOperation): FsCall[] {
    return this.calls.filter((call) => call.op === op);
  }

  /** The next `times` matching calls fail with `error` and take no effect. */
  fail(matcher: Matcher, error: Error = new Error('simulated failure'), times = 1): void {
    this.#failRules.push({ ...matcher, error, remaining: times });
  }

  /** The next matching call waits until the returned handle releases it. */
  hold(matcher: Matcher): HeldOperation {
    let arrive!: (call: FsCall) => void;
    const reached = new Promise<FsCall>((resolve) => (arrive = resolve));
    let release!: () => void;
    let fail!: (error: Error) => void;
    const wait = new Promise<void>((resolve, reject) => {
      release = resolve;
      fail = reject;
    });
    wait.catch(() => {});
    this.#holdRules.push({ ...matcher, arrive, wait });
    return { reached, release, fail: (error = new Error('simulated failure')) => fail(error) };
  }

  /** Every call waits this many (real or fake) milliseconds before its effect. */
  setLatency(latency: ((call: FsCall) => number) | undefined): void {
    this.#latency = latency;
  }

  // ---- the host's commands ------------------------------------------------

  readonly commands: HostPart = {
    'fs|mkdir': async ({ path, baseDir, recursive }) => (await this.makeDirectory(path, { baseDir, recursive }), null),
    'fs|exists': ({ path, baseDir }) => this.pathExists(path, { baseDir }),
    'fs|stat': ({ path, baseDir }) => this.statPath(path, { baseDir }),
    'fs|read_text_file': ({ path, baseDir }) => this.readTextFile(path, { baseDir }),
    'fs|write_text_file': async ({ path, baseDir, contents, append }) => (
      await this.writeTextFile(path, contents, { baseDir, append }),
      null
    ),
    'fs|rename': async ({ oldPath, oldBaseDir, newPath, newBaseDir }) => (
      await this.renamePath(oldPath, newPath, { oldBaseDir, newBaseDir }),
      null
    ),
    'fs|remove': async ({ path, baseDir, recursive }) => (await this.removePath(path, { baseDir, recursive }), null),
  };

  // The operations, by the names of the wrappers in page/host/fs.ts.

  makeDirectory = (path: string, options: { baseDir: BaseDirectory; recursive?: boolean }): Promise<void> =>
    this.#run({ op: 'makeDirectory', path: key(path, options.baseDir) }, (call) => {
      if (this.files.has(call.path)) throw hostError('create directory', call.path, 'File exists');
      if (this.dirs.has(call.path) || call.path.endsWith(':')) {
        if (options.recursive) return;
        throw hostError('create directory', call.path, 'File exists');
      }
      const missing: string[] = [];
      for (let dir = call.path; !dir.endsWith(':') && !this.dirs.has(dir); dir = parentOf(dir)) {
        if (this.files.has(dir)) throw hostError('create directory', call.path, 'Not a directory');
        missing.push(dir);
      }
      if (missing.length > 1 && !options.recursive) {
        throw hostError('create directory', call.path, 'No such file or directory');
      }
      for (const dir of missing) this.dirs.add(dir);
    });

  pathExists = (path: string, options: { baseDir: BaseDirectory }): Promise<boolean> =>
    this.#run({ op: 'pathExists', path: key(path, options.baseDir) }, (call) => this.#exists(call.path));

  statPath = (path: string, options: { baseDir: BaseDirectory }): Promise<FileInfo> =>
    this.#run({ op: 'statPath', path: key(path, options.baseDir) }, (call) => {
      const contents = this.files.get(call.path);
      const isDirectory = this.dirs.has(call.path);
      if (contents === undefined && !isDirectory) throw hostError('stat', call.path, 'No such file or directory');
      return {
        size: contents === undefined ? 4096 : encoder.encode(contents).length,
        isFile: contents !== undefined,
        isDirectory,
        isSymlink: false,
        mtime: 0,
        atime: 0,
        mode: 0o644,
        readonly: false,
      };
    });

  readTextFile = (path: string, options: { baseDir: BaseDirectory }): Promise<string> =>
    this.#run({ op: 'readTextFile', path: key(path, options.baseDir) }, (call) => {
      const contents = this.files.get(call.path);
      if (contents === undefined) {
        throw hostError('read', call.path, this.dirs.has(call.path) ? 'Is a directory' : 'No such file or directory');
      }
      return contents;
    });

  writeTextFile = (
    path: string,
    contents: string,
    options: { baseDir: BaseDirectory; append?: boolean },
  ): Promise<void> =>
    this.#run(
      { op: 'writeTextFile', path: key(path, options.baseDir), contents, append: options.append ?? false },
      (call) => {
        const parent = parentOf(call.path);
        if (!parent.endsWith(':') && !this.dirs.has(parent)) {
          throw hostError('write', call.path, 'No such file or directory');
        }
        if (this.dirs.has(call.path)) throw hostError('write', call.path, 'Is a directory');
        const before = call.append ? (this.files.get(call.path) ?? '') : '';
        this.files.set(call.path, before + contents);
        this.landedWrites.push(call);
      },
    );

  renamePath = (
    oldPath: string,
    newPath: string,
    options: { oldBaseDir: BaseDirectory; newBaseDir: BaseDirectory },
  ): Promise<void> =>
    this.#run(
      { op: 'renamePath', path: key(oldPath, options.oldBaseDir), newPath: key(newPath, options.newBaseDir) },
      (call) => {
        const contents = this.files.get(call.path);
        if (contents === undefined) throw hostError('rename', call.path, 'No such file or directory');
        const target = call.newPath as string;
        const parent = parentOf(target);
        if (!parent.endsWith(':') && !this.dirs.has(parent)) {
          throw hostError('rename', call.path, 'No such file or directory');
        }
        this.files.delete(call.path);
        this.files.set(target, contents);
      },
    );

  removePath = (path: string, options: { baseDir: BaseDirectory; recursive?: boolean }): Promise<void> =>
    this.#run({ op: 'removePath', path: key(path, options.baseDir) }, (call) => {
      if (this.files.delete(call.path)) return;
      if (!this.dirs.has(call.path)) throw hostError('remove', call.path, 'No such file or directory');
      const inside = [...this.files.keys(), ...this.dirs].filter((k) => k.startsWith(`${call.path}/`));
      if (inside.length > 0 && !options.recursive) throw hostError('remove', call.path, 'Directory not empty');
      for (const k of inside) {
        this.files.delete(k);
        this.dirs.delete(k);
      }
      this.dirs.delete(call.path);
    });

  // ---- internals ------------------------------------------------------------

  #exists(fullKey: string): boolean {
    return this.files.has(fullKey) || this.dirs.has(fullKey);
  }

  #matches(rule: Matcher, call: FsCall): boolean {
    if (rule.op !== call.op) return false;
    if (rule.path !== undefined && relative(call.path) !== relative(key(rule.path, 'appData'))) return false;
    return rule.append === undefined || rule.append === call.append;
  }

  async #run<T>(call: FsCall, effect: (call: FsCall) => T): Promise<T> {
    this.calls.push(call);
    this.inFlight += 1;
    try {
      const holdIndex = this.#holdRules.findIndex((rule) => this.#matches(rule, call));
      if (holdIndex >= 0) {
        const [rule] = this.#holdRules.splice(holdIndex, 1);
        rule.arrive(call);
        await rule.wait;
      }
      const latency = this.#latency?.(call) ?? 0;
      if (latency > 0) await new Promise((resolve) => setTimeout(resolve, latency));
      else await Promise.resolve();
      const failRule = this.#failRules.find((rule) => rule.remaining > 0 && this.#matches(rule, call));
      if (failRule) {
        failRule.remaining -= 1;
        throw failRule.error;
      }
      return effect(call);
    } finally {
      this.inFlight -= 1;
    }
  }
}
