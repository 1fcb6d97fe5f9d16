import { readFileSync } from 'node:fs';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ToolExit } from '../host/process';
import type { FakeHost } from '../testing/fakeHost';
import type { MemoryFileSystem } from '../testing/memoryFs';
import { installToolHost, type ScriptedProcesses } from '../testing/scriptedProcess';
import { isMacPlatform } from '../host/platform';
import { mountArguments, mountChildren, mountSubcommand, runMount, unmount } from './rcloneMount';
import {
  cancelTransfer,
  runTransfer,
  transferArguments,
  transferChildren,
  type TransferEndpoint,
} from './rcloneTransfer';
import { whenRunLogIdle } from './runLog';

const fixture = (name: string) => readFileSync(new URL(`../tasks/fixtures/${name}`, import.meta.url), 'utf8');
/** Output as the host delivers it: one line per chunk, terminator included. */
const chunks = (text: string) => text.match(/[^\n]*\n|[^\n]+$/g) ?? [];

let host: FakeHost;
let proc: ScriptedProcesses;
let fs: MemoryFileSystem;
beforeEach(async () => {
  await whenRunLogIdle();
  ({ host, processes: proc, files: fs } = installToolHost());
});

/** The run log as [event, level, message] rows, one per entry (first line of each). */
async function logRows(): Promise<string[][]> {
  await whenRunLogIdle();
  const text = fs.file('logs/moravel.log') ?? '';
  const rows: string[][] = [];
  for (const line of text.split('\n').filter(Boolean)) {
    const m = /^\[[^\]]+\] \[RCLONE\] \[(INFO|ERROR)\] \[task:([^\]]+)\] \[(\w+)\](?: (.*))?$/.exec(line);
    if (!m) throw new Error(`unexpected log line ${line}`);
    rows.push([m[2], m[3], m[1], m[4] ?? '']);
  }
  return rows;
}

const local = (path: string): TransferEndpoint => ({ remoteName: '', path: [path] });
const remote = (remoteName: string, ...path: string[]): TransferEndpoint => ({ remoteName, path });
const fixed = [
  '--progress',
  '--stats=1s',
  '--log-format=date,time,microseconds',
  '--disable-http2',
  '--no-unicode-normalization',
  '--use-json-log',
  '--stats-file-name-length=0',
];

describe('transfer command line', () => {
  it.each([
    {
      name: 'remote folder to local folder',
      mode: 'copy',
      src: remote('gd', 'photos', '2024'),
      dst: local('/home/u/Pictures'),
      args: ['copy', 'gd:photos/2024', '/home/u/Pictures'],
    },
    { name: "a remote's root", mode: 'sync', src: local('/a'), dst: remote('gd'), args: ['sync', '/a', 'gd:'] },
    {
      name: 'remote paths are joined, not decoded',
      mode: 'move',
      src: remote('s3', 'a%20b', '/x/'),
      dst: remote('gd', '50%'),
      args: ['move', 's3:a%20b/x', 'gd:50%'],
    },
    // A backslash is part of a folder name: "x\\y" is not the folder y in x.
    {
      name: 'a backslash stays in its segment',
      mode: 'sync',
      src: local('/a'),
      dst: remote('al', 'C', 'x\\y', '\\'),
      args: ['sync', '/a', 'al:C/x\\y/\\'],
    },
    {
      name: 'local paths stay as they are',
      mode: 'copy',
      src: local('C:\\Users\\u'),
      dst: local('/tmp/x y'),
      args: ['copy', 'C:\\Users\\u', '/tmp/x y'],
    },
    // A local path beginning with "-" would be read as a flag.
    {
      name: 'local path with a leading "-"',
      mode: 'copy',
      src: local('-v'),
      dst: local('--dump=bodies'),
      args: ['copy', './-v', './--dump=bodies'],
    },
  ] as const)('$name', ({ mode, src, dst, args }) => {
    expect(transferArguments(mode, src, dst)).toEqual([...args, ...fixed]);
  });

  it.each(['-x', ' x', 'a/b', ':s3,env_auth=true'])('refuses the remote name %j before anything runs', async (name) => {
    await expect(
      runTransfer({ taskId: 't', mode: 'copy', src: local('/a'), dst: remote(name), hooks: {} }),
    ).rejects.toThrow(/Invalid remote name/);
    expect(proc.calls).toEqual([]);
    expect(await logRows()).toEqual([]);
  });
});

describe('runTransfer', () => {
  it('hands output on, logs the troubled lines of both streams, and forgets the child at its close', async () => {
    const seen: string[] = [];
    let exit: ToolExit | undefined;
    const child = await runTransfer({
      taskId: 't1',
      mode: 'copy',
      src: local('/src'),
      dst: remote('gd', 'a'),
      hooks: {
        onStdout: (l) => seen.push(`out ${l}`),
        onStderr: (l) => seen.push(`err ${l}`),
        onClose: (e) => (exit = e),
      },
    });
    expect(transferChildren.get('t1')).toBe(child);
    const fake = proc.lastChild!;
    expect(fake.call).toMatchObject({ program: 'binaries/rclone', options: {} });
    for (const line of chunks(fixture('copy-failed.stdout.txt'))) fake.stdout(line);
    fake.stderr('2024/01/01 10:00:00.000000 NOTICE: nothing wrong\n');
    for (const line of chunks(fixture('copy-failed.stderr.txt'))) fake.stderr(line);
    fake.close(1);
    fake.stdout('late\n');
    expect(exit).toEqual({ code: 1, signal: null });
    expect(transferChildren.has('t1')).toBe(false);
    expect(seen).toContain('err 2024/01/01 10:00:00.000000 NOTICE: nothing wrong\n');
    expect(seen).not.toContain('out late\n');
    expect(seen.filter((l) => l.startsWith('out'))).toHaveLength(chunks(fixture('copy-failed.stdout.txt')).length);

    const rows = await logRows();
    expect(rows.map((r) => r.slice(0, 3))).toEqual([
      ['t1', 'start', 'INFO'],
      ['t1', 'spawn', 'INFO'],
      // rclone's JSON messages in its plain form, its final plain line as it
      // stands; the statistics block on standard output ("Errors: 1") and the
      // notice are not logged.
      ['t1', 'stderr', 'ERROR'],
      ['t1', 'stderr', 'ERROR'],
      ['t1', 'stderr', 'ERROR'],
      ['t1', 'close', 'ERROR'],
    ]);
    expect(rows[0][3]).toBe(`copy /src gd:a ${fixed.join(' ')}`);
    expect(rows[1][3]).toBe(`pid=${fake.pid}`);
    expect(rows[2][3]).toMatch(/^ERROR : sub\/x\.txt: Failed to copy: mkdir .*: not a directory$/);
    expect(rows[3][3]).toMatch(/^ERROR : Attempt 1\/1 failed with 1 errors/);
    expect(rows[4][3]).toMatch(/Failed to copy: mkdir .*: not a directory$/);
    expect(rows[5][3]).toBe('code=1 signal=null');
  });

  it('logs the objects that rclone leaves out, named whole', async () => {
    await runTransfer({ taskId: 'aw', mode: 'copy', src: local('/src'), dst: local('/dst'), hooks: {} });
    for (const line of chunks(fixture('copy-awkward.stderr.txt'))) proc.lastChild!.stderr(line);
    proc.lastChild!.close(1);
    const logged = (await logRows()).filter((r) => r[1] === 'stderr').map((r) => r[3]);
    expect(logged.slice(0, 3)).toEqual([
      "NOTICE : pipe: Can't transfer non file/directory",
      "NOTICE : link: Can't follow symlink without -L/--copy-links",
      expect.stringMatching(/^ERROR : report: final\.txt: Failed to copy: open .*report: final\.txt: is a directory$/),
    ]);
  });

  it('a clean exit closes at info level', async () => {
    await runTransfer({ taskId: 'ok', mode: 'copy', src: local('/a'), dst: local('/b'), hooks: {} });
    for (const line of chunks(fixture('copy-ok.stdout.txt'))) proc.lastChild!.stdout(line);
    proc.lastChild!.close(0);
    expect((await logRows()).map((r) => r.slice(1))).toEqual([
      ['start', 'INFO', `copy /a /b ${fixed.join(' ')}`],
      ['spawn', 'INFO', `pid=${proc.lastChild!.pid}`],
      ['close', 'INFO', 'code=0 signal=null'],
    ]);
  });

  it('a child that closes before the spawn answers never stays in the map', async () => {
    proc.beforeSpawnAnswer = (child) => {
      child.stderr('ERROR : x: failed\n');
      child.close(null, 9);
    };
    const events: string[] = [];
    await runTransfer({
      taskId: 'early',
      mode: 'copy',
      src: local('/a'),
      dst: local('/b'),
      hooks: { onStderr: () => events.push('stderr'), onClose: () => events.push('close') },
    });
    expect(transferChildren.has('early')).toBe(false);
    expect(events).toEqual(['stderr', 'close']);
    expect((await logRows()).map((r) => `${r[1]} ${r[3]}`)).toEqual([
      `start copy /a /b ${fixed.join(' ')}`,
      `spawn pid=${proc.lastChild!.pid}`,
      'stderr ERROR : x: failed',
      'close code=null signal=9',
    ]);
  });

  it('a refused spawn logs start and spawn_error only', async () => {
    proc.refuseNextSpawn(new Error('no such program'));
    await expect(
      runTransfer({ taskId: 'r', mode: 'copy', src: local('/a'), dst: local('/b'), hooks: {} }),
    ).rejects.toThrow('no such program');
    expect(transferChildren.has('r')).toBe(false);
    expect((await logRows()).map((r) => `${r[1]} ${r[2]} ${r[3]}`)).toEqual([
      `start INFO copy /a /b ${fixed.join(' ')}`,
      'spawn_error ERROR no such program',
    ]);
  });

  it('cancel kills the running child; without one it does nothing', async () => {
    await cancelTransfer('nothing');
    expect(proc.kills).toEqual([]);
    let closed: ToolExit | undefined;
    await runTransfer({
      taskId: 'c',
      mode: 'copy',
      src: local('/a'),
      dst: local('/b'),
      hooks: { onClose: (e) => (closed = e) },
    });
    await cancelTransfer('c');
    expect(proc.kills).toEqual([proc.lastChild!.pid]);
    await vi.waitFor(() => expect(closed).toEqual({ code: 1, signal: null }));
    expect(transferChildren.has('c')).toBe(false);
  });

  it('a refused kill reaches the caller and the entry stays until the close', async () => {
    await runTransfer({ taskId: 'k', mode: 'copy', src: local('/a'), dst: local('/b'), hooks: {} });
    host.fill({
      'process|kill': () => {
        throw new Error('kill refused');
      },
    });
    await expect(cancelTransfer('k')).rejects.toThrow('kill refused');
    expect(transferChildren.has('k')).toBe(true);
    proc.lastChild!.close(0);
    expect(transferChildren.has('k')).toBe(false);
  });
});

describe('mount command line', () => {
  const base = { remoteName: 'gd', remotePath: ['media', 'music'], mountPoint: 'X:' };
  it.each([
    { name: 'defaults', run: base, tail: [] },
    { name: "a remote's root", run: { ...base, remotePath: [] }, target: 'gd:', tail: [] },
    {
      name: 'blank times fall back, spaces are trimmed',
      run: { ...base, options: { dirCacheTime: '  ', pollInterval: ' 30s ', cacheMode: 'full' as const } },
      cache: 'full',
      times: ['5m', '30s'],
      tail: [],
    },
    {
      name: 'read-only before the cache size',
      run: { ...base, options: { readOnly: true, cacheMaxSize: ' 10G ' } },
      tail: ['--read-only', '--vfs-cache-max-size', '10G'],
    },
    {
      name: 'blank cache size adds nothing',
      run: { ...base, options: { cacheMaxSize: '   ', readOnly: false } },
      tail: [],
    },
    // A mount point beginning with "-" would be read as a flag.
    {
      name: 'mount point with a leading "-"',
      run: { ...base, mountPoint: '--allow-other' },
      point: './--allow-other',
      tail: [],
    },
  ])(
    '$name',
    ({ run, target = 'gd:media/music', cache = 'writes', times = ['5m', '1m'], point = run.mountPoint, tail }) => {
      expect(mountArguments(run, 'mount')).toEqual([
        'mount',
        target,
        point,
        '--vfs-cache-mode',
        cache,
        '--dir-cache-time',
        times[0],
        '--poll-interval',
        times[1],
        ...tail,
      ]);
    },
  );

  it('refuses a remote name rclone would not read as one', () => {
    expect(() => mountArguments({ ...base, remoteName: '-o' }, 'mount')).toThrow(/Invalid remote name/);
  });

  it.each([
    { platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (X11; Linux x86_64)', sub: 'mount' },
    { platform: 'MacIntel', userAgent: '', sub: 'nfsmount' },
    { platform: '', userAgent: 'Mozilla/5.0 (Macintosh; Intel MAC OS X 10_15_7)', sub: 'nfsmount' },
    { platform: 'Win32', userAgent: 'Mozilla/5.0 (Windows NT 10.0)', sub: 'mount' },
  ])('platform $platform / $userAgent mounts with $sub', ({ platform, userAgent, sub }) => {
    expect(mountSubcommand(platform, userAgent)).toBe(sub);
    expect(isMacPlatform(platform, userAgent)).toBe(sub === 'nfsmount');
  });
});

describe('runMount', () => {
  it('logs every standard-error chunk, keeps the child until its close, and unmount kills it', async () => {
    await unmount('none');
    expect(proc.kills).toEqual([]);
    const out: string[] = [];
    let closed: ToolExit | undefined;
    const child = await runMount({
      mountId: 'm1',
      remoteName: 'gd',
      remotePath: [],
      mountPoint: '/mnt/gd',
      options: { readOnly: true },
      hooks: { onStdout: (l) => out.push(l), onStderr: (l) => out.push(l), onClose: (e) => (closed = e) },
    });
    expect(mountChildren.get('m1')).toBe(child);
    expect(proc.lastChild!.call.args[0]).toBe('mount');
    proc.lastChild!.stdout('plain output\n');
    proc.lastChild!.stderr('2024/01/01 10:00:00 NOTICE: serving\n');
    await unmount('m1');
    await vi.waitFor(() => expect(closed).toEqual({ code: 1, signal: null }));
    expect(mountChildren.has('m1')).toBe(false);
    expect(out).toEqual(['plain output\n', '2024/01/01 10:00:00 NOTICE: serving\n']);
    expect((await logRows()).map((r) => `${r[1]} ${r[2]} ${r[3]}`)).toEqual([
      'start_mount INFO mount gd: /mnt/gd --vfs-cache-mode writes --dir-cache-time 5m --poll-interval 1m --read-only',
      `spawn_mount INFO pid=${child.pid}`,
      'stderr ERROR 2024/01/01 10:00:00 NOTICE: serving',
      'close_mount ERROR code=1 signal=null',
    ]);
  });

  it('a refused spawn logs spawn_error and records nothing', async () => {
    proc.refuseNextSpawn(new Error('not allowed'));
    await expect(
      runMount({ mountId: 'm2', remoteName: 'gd', remotePath: [], mountPoint: '/m', hooks: {} }),
    ).rejects.toThrow('not allowed');
    expect(mountChildren.has('m2')).toBe(false);
    expect((await logRows()).map((r) => r[1])).toEqual(['start_mount', 'spawn_error']);
  });
});
