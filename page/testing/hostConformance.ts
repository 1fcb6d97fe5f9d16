// The cases on which the fake host's parts claim to behave like the real
// host, run through the page's own wrappers against whichever host is in
// place: by hostConformance.test.ts against each part, and in the test
// build's window against the real host (tests/e2e/permissions.test.mjs), so
// a fake cannot drift from what it stands for.
import { errorText } from '../host/errorText';
import { makeDirectory, pathExists, readTextFile, removePath, renamePath, statPath, writeTextFile } from '../host/fs';
import { runToolToCompletion, spawnTool, type ToolExit, type ToolProgram } from '../host/process';

export interface ConformanceContext {
  /** A folder below the application-data folder, relative to it, that the case may fill; it exists. */
  dataFolder: string;
  /** An absolute folder on disk that a tool may write into. */
  scratch: string;
  /** The folder of the bundled tools. */
  toolDir: string;
}

export interface ConformanceCase {
  name: string;
  service: 'fs' | 'process';
  /** Claimed by the scripted process part too: it needs no real tool run. */
  scripted?: boolean;
  run(context: ConformanceContext): Promise<void>;
}

function check(condition: boolean, what: string): void {
  if (!condition) throw new Error(what);
}

function same(actual: unknown, expected: unknown, what: string): void {
  check(
    JSON.stringify(actual) === JSON.stringify(expected),
    `${what}: ${JSON.stringify(actual)}, not ${JSON.stringify(expected)}`,
  );
}

async function fails(promise: Promise<unknown>, pattern: RegExp, what: string): Promise<void> {
  const outcome = await promise.then(
    () => 'no failure',
    (error: unknown) => errorText(error),
  );
  check(pattern.test(outcome), `${what}: "${outcome}" does not match ${pattern}`);
}

const escaped = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** The host's text of a failed file operation on `path` (absolute in the host's text). */
const fsFailure = (action: string, path: string, reason: string) =>
  new RegExp(`^failed to ${escaped(action)} /.*${escaped(path)}: ${escaped(reason)}$`);

const appData = { baseDir: 'appData' } as const;

/** Starts a tool and records its hooks in order; resolves with the record and the child. */
async function recordedSpawn(program: ToolProgram, args: string[]) {
  const record: string[] = [];
  let closed!: (exit: ToolExit) => void;
  const close = new Promise<ToolExit>((resolve) => (closed = resolve));
  const child = await spawnTool(
    program,
    args,
    {},
    {
      onStdout: (line) => record.push(`stdout ${line}`),
      onStderr: (line) => record.push(`stderr ${line}`),
      onClose: (exit) => {
        record.push('close');
        closed(exit);
      },
    },
  );
  return { record, child, close };
}

/** A copy slowed down far enough to run until it is killed (the test build admits "--bwlimit" when told to). */
const slowCopy = (context: ConformanceContext) => [
  'copy',
  `${context.toolDir}/rclone`,
  `${context.scratch}/slow-copy`,
  '--bwlimit',
  '1k',
];

export const conformanceCases: ConformanceCase[] = [
  {
    name: 'a written file reads back; a write replaces it whole and an append adds to it',
    service: 'fs',
    async run({ dataFolder }) {
      const file = `${dataFolder}/a.txt`;
      await writeTextFile(file, 'one ✓', appData);
      await writeTextFile(file, 'two', appData);
      same(await readTextFile(file, appData), 'two', 'after a replacing write');
      await writeTextFile(file, ' three', { ...appData, append: true });
      same(await readTextFile(file, appData), 'two three', 'after an append');
      await writeTextFile(`${dataFolder}/new.txt`, 'x', { ...appData, append: true });
      same(await readTextFile(`${dataFolder}/new.txt`, appData), 'x', 'an append creates the file');
    },
  },
  {
    name: 'a write needs its folder; reading, stat and removal of a missing file fail',
    service: 'fs',
    async run({ dataFolder }) {
      await fails(
        writeTextFile(`${dataFolder}/none/b.txt`, 'x', appData),
        fsFailure('write', `${dataFolder}/none/b.txt`, 'No such file or directory'),
        'a write into a missing folder',
      );
      const missing = `${dataFolder}/missing.txt`;
      await fails(readTextFile(missing, appData), fsFailure('read', missing, 'No such file or directory'), 'a read');
      await fails(statPath(missing, appData), fsFailure('stat', missing, 'No such file or directory'), 'a stat');
      await fails(removePath(missing, appData), fsFailure('remove', missing, 'No such file or directory'), 'a removal');
      same(await pathExists(missing, appData), false, 'a missing file exists');
    },
  },
  {
    name: 'stat tells files from folders and counts bytes',
    service: 'fs',
    async run({ dataFolder }) {
      await writeTextFile(`${dataFolder}/s.txt`, 'héllo', appData);
      const file = await statPath(`${dataFolder}/s.txt`, appData);
      same([file.size, file.isFile, file.isDirectory, file.isSymlink], [6, true, false, false], 'a file');
      const folder = await statPath(dataFolder, appData);
      same([folder.isFile, folder.isDirectory], [false, true], 'a folder');
      same(await pathExists(dataFolder, appData), true, 'a folder exists');
    },
  },
  {
    name: 'a folder inside a missing one needs a recursive mkdir; an existing one only passes that',
    service: 'fs',
    async run({ dataFolder }) {
      const nested = `${dataFolder}/m/n`;
      await fails(
        makeDirectory(nested, appData),
        fsFailure('create directory', nested, 'No such file or directory'),
        'a plain mkdir of a nested folder',
      );
      await makeDirectory(nested, { ...appData, recursive: true });
      await makeDirectory(nested, { ...appData, recursive: true });
      await fails(
        makeDirectory(nested, appData),
        fsFailure('create directory', nested, 'File exists'),
        'mkdir of an existing folder',
      );
      same(await pathExists(nested, appData), true, 'the nested folder exists');
    },
  },
  {
    name: 'a rename replaces its target; removing a full folder needs recursive',
    service: 'fs',
    async run({ dataFolder }) {
      await makeDirectory(`${dataFolder}/r`, appData);
      await writeTextFile(`${dataFolder}/r/new`, 'new', appData);
      await writeTextFile(`${dataFolder}/r/old`, 'old', appData);
      await renamePath(`${dataFolder}/r/new`, `${dataFolder}/r/old`, { oldBaseDir: 'appData', newBaseDir: 'appData' });
      same(await readTextFile(`${dataFolder}/r/old`, appData), 'new', 'the target');
      same(await pathExists(`${dataFolder}/r/new`, appData), false, 'the renamed file is still there');
      await fails(
        removePath(`${dataFolder}/r`, appData),
        fsFailure('remove', `${dataFolder}/r`, 'Directory not empty'),
        'a plain removal of a full folder',
      );
      await removePath(`${dataFolder}/r`, { ...appData, recursive: true });
      same(await pathExists(`${dataFolder}/r`, appData), false, 'the removed folder exists');
    },
  },
  {
    name: 'a killed child closes with code 1 and no signal, after its output; a second kill does nothing',
    service: 'process',
    scripted: true,
    async run(context) {
      const { record, child, close } = await recordedSpawn('binaries/rclone', slowCopy(context));
      await child.kill();
      same(await close, { code: 1, signal: null }, 'the close');
      same(record.at(-1), 'close', 'the last hook');
      await child.kill();
    },
  },
  {
    name: 'a run to completion answers the code and output of a tool, also of one that fails',
    service: 'process',
    async run() {
      const version = await runToolToCompletion('binaries/rclone', ['version']);
      same([version.code, version.signal], [0, null], 'rclone version');
      check(
        /^rclone v1\.60/.test(version.stdout),
        `rclone version printed ${JSON.stringify(version.stdout.slice(0, 40))}`,
      );
      const missing = await runToolToCompletion('binaries/restic', [
        '-r',
        `/no-such-repository-${Date.now()}`,
        'snapshots',
      ]);
      check(
        missing.code !== 0 && missing.code !== null,
        `a listing of a repository nobody made ended with ${missing.code}`,
      );
      check(/repository does not exist/.test(missing.stderr), `its error output: ${JSON.stringify(missing.stderr)}`);
    },
  },
  {
    name: 'a spawned tool hands on whole lines with their line feeds, and closes after the last',
    service: 'process',
    async run() {
      const { record, close } = await recordedSpawn('binaries/restic', ['version']);
      same(await close, { code: 0, signal: null }, 'the close');
      same(record.at(-1), 'close', 'the last hook');
      const lines = record.slice(0, -1);
      check(lines.length > 0 && lines.every((line) => line.endsWith('\n')), `lines: ${JSON.stringify(lines)}`);
      check(/^stdout restic 0\.18/.test(lines[0]), `first line: ${JSON.stringify(lines[0])}`);
    },
  },
  {
    name: 'a run to completion whose signal aborts ends with code 1',
    service: 'process',
    async run(context) {
      const abort = new AbortController();
      const run = runToolToCompletion('binaries/rclone', slowCopy(context), {}, abort.signal);
      abort.abort();
      const out = await run;
      same([out.code, out.signal], [1, null], 'the end');
    },
  },
  {
    name: 'a program outside the bundle is refused',
    service: 'process',
    async run() {
      await fails(
        spawnTool('binaries/sh' as ToolProgram, ['-c', 'true'], {}, {}),
        /binaries\/sh|external_bins|not allowed/,
        'starting binaries/sh',
      );
    },
  },
];
