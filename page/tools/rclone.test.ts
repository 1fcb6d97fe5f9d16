import { readFileSync } from 'node:fs';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { MemoryFileSystem } from '../testing/memoryFs';
import { installToolHost, type ScriptedProcesses } from '../testing/scriptedProcess';
import {
  cancelCreateRemote,
  createRemote,
  createRemoteArguments,
  deleteRemote,
  joinPathSegments,
  listFolder,
  listRemotes,
  localPathArgument,
  makeFolder,
  normalizeRemoteOptions,
  pickRcloneError,
  readFolder,
  remoteNameProblem,
  remoteTarget,
} from './rclone';
import { whenRunLogIdle } from './runLog';

const fixture = (name: string) => readFileSync(new URL(`./fixtures/${name}`, import.meta.url), 'utf8');

let proc: ScriptedProcesses;
let fs: MemoryFileSystem;
beforeEach(() => void ({ processes: proc, files: fs } = installToolHost()));

describe('path rules', () => {
  it.each([
    // A backslash is part of the folder name: "a\b" is one folder, not b in a.
    { segments: ['a\\b', '/c/'], joined: 'a\\b/c' },
    { segments: undefined, joined: '' },
    { segments: null, joined: '' },
    { segments: [], joined: '' },
    { segments: ['a', '/', 'b'], joined: 'a//b' },
    { segments: ['', 'a', '', 'b'], joined: 'a/b' },
    { segments: ['//x\\\\'], joined: 'x\\\\' },
    { segments: ['\\'], joined: '\\' },
    { segments: ['a b', '50%', '?#x'], joined: 'a b/50%/?#x' },
  ])('joinPathSegments($segments) is "$joined"', ({ segments, joined }) => {
    expect(joinPathSegments(segments)).toBe(joined);
  });

  it.each([
    { name: 'gd', path: '', target: 'gd:' },
    { name: 'gd', path: 'x/y', target: 'gd:x/y' },
  ])('remoteTarget($name, "$path") is $target', ({ name, path, target }) => {
    expect(remoteTarget(name, path)).toBe(target);
  });

  // rclone 1.60's own rule, checked against `rclone config create`.
  it.each([
    ['gd', true],
    ['my drive', true],
    ['a.b_c-d', true],
    ['x-', true],
    ['.', true],
    ['-x', false],
    [' x', false],
    ['x ', false],
    ['', false],
    ['é', false],
    ['a:b', false],
    ['a/b', false],
    [':s3,env_auth', false],
    ['a+b', false],
    ['a\nb', false],
  ])('remote name %j accepted: %s', (name, ok) => {
    expect(remoteNameProblem(name) === undefined).toBe(ok);
  });

  it.each([
    ['/home/u/-x', '/home/u/-x'],
    ['-x', './-x'],
    ['--max-transfer=1', './--max-transfer=1'],
    ['C:\\Users\\u', 'C:\\Users\\u'],
    ['', ''],
  ])('local path %j is passed as %j', (path, argument) => {
    expect(localPathArgument(path)).toBe(argument);
  });
});

type Options = Record<string, string>;

describe('normalizeRemoteOptions', () => {
  it.each<{ name: string; type: string; options?: Options; result: Options }>([
    { name: 'no options', type: 'sftp', options: undefined, result: {} },
    { name: 'another type unchanged', type: 'drive', options: { host: 'h:1' }, result: { host: 'h:1' } },
    {
      name: 'empty host: no default port',
      type: 'sftp',
      options: { host: '  ', user: 'u' },
      result: { host: '  ', user: 'u' },
    },
    {
      name: 'sftp default port',
      type: 'sftp',
      options: { host: 'h', user: 'u' },
      result: { host: 'h', user: 'u', port: '22' },
    },
    {
      name: 'sftp URL with port',
      type: 'sftp',
      options: { host: 'sftp://files.example.com:2222' },
      result: { host: 'files.example.com', port: '2222' },
    },
    {
      name: 'typed port wins over the URL',
      type: 'sftp',
      options: { port: ' 23 ', host: 'sftp://h:2222' },
      result: { port: '23', host: 'h' },
    },
    {
      name: 'ftps: tls and 990',
      type: 'ftp',
      options: { host: 'ftps://ftp.example.com' },
      result: { host: 'ftp.example.com', tls: 'true', port: '990' },
    },
    {
      name: 'ftps with a port',
      type: 'ftp',
      options: { host: 'ftps://h:2121' },
      result: { host: 'h', tls: 'true', port: '2121' },
    },
    {
      name: 'ftp URL with its default port',
      type: 'ftp',
      options: { host: 'ftp://h:21/pub' },
      result: { host: 'h', port: '21' },
    },
    { name: 'smb name:port', type: 'smb', options: { host: 'nas:4455' }, result: { host: 'nas', port: '4455' } },
    {
      name: 'smb typed port kept',
      type: 'smb',
      options: { host: 'nas:4455', port: '139' },
      result: { host: 'nas', port: '139' },
    },
    { name: 'smb default port', type: 'smb', options: { host: ' nas ' }, result: { host: 'nas', port: '445' } },
    // rclone 1.60 joins host and port with a colon: an IPv6 address keeps its brackets.
    { name: 'IPv6 in brackets', type: 'ftp', options: { host: '[::1]' }, result: { host: '[::1]', port: '21' } },
    {
      name: 'IPv6 with port',
      type: 'sftp',
      options: { host: '[fe80::1]:2200' },
      result: { host: '[fe80::1]', port: '2200' },
    },
    {
      name: 'not a URL: cut at "/" and split the port',
      type: 'sftp',
      options: { host: 'my host:2022/home' },
      result: { host: 'my host', port: '2022' },
    },
    // The dialog fills the port in with the default: that counts as not typed.
    {
      name: 'sftp address with a port, default port left in',
      type: 'sftp',
      options: { host: '127.0.0.1:47802', user: 'u', port: '22' },
      result: { host: '127.0.0.1', user: 'u', port: '47802' },
    },
    {
      name: 'ftp URL with a port, default port left in',
      type: 'ftp',
      options: { host: 'ftp://ftp.example.com:2121', port: '21' },
      result: { host: 'ftp.example.com', port: '2121' },
    },
    {
      name: 'ftps, default port left in',
      type: 'ftp',
      options: { host: 'ftps://ftp.example.com', port: '21' },
      result: { host: 'ftp.example.com', port: '990', tls: 'true' },
    },
    {
      name: 'smb name:port, default port left in',
      type: 'smb',
      options: { host: 'nas:4455', port: '445' },
      result: { host: 'nas', port: '4455' },
    },
    {
      name: 'IPv6 with port, default port left in',
      type: 'sftp',
      options: { host: '[::1]:2222', port: '22' },
      result: { host: '[::1]', port: '2222' },
    },
    {
      name: 'no port in the host, default port left in',
      type: 'sftp',
      options: { host: 'h', port: '22' },
      result: { host: 'h', port: '22' },
    },
    {
      name: 'another typed port wins over the address',
      type: 'sftp',
      options: { host: '127.0.0.1:47802', port: '2200' },
      result: { host: '127.0.0.1', port: '2200' },
    },
    // Without brackets, the last group of an IPv6 address is no port; the brackets come on.
    {
      name: 'IPv6 without brackets',
      type: 'sftp',
      options: { host: '::1', port: '22' },
      result: { host: '[::1]', port: '22' },
    },
    {
      name: 'IPv6 without brackets, no port',
      type: 'smb',
      options: { host: 'fe80::1' },
      result: { host: '[fe80::1]', port: '445' },
    },
    {
      name: 'existing tls kept in place',
      type: 'ftp',
      options: { tls: 'false', host: 'ftps://h' },
      result: { tls: 'true', host: 'h', port: '990' },
    },
  ])('$name', ({ type, options, result }) => {
    const normalized = normalizeRemoteOptions(type, options);
    expect(normalized).toEqual(result);
    expect(Object.keys(normalized)).toEqual(Object.keys(result));
  });

  it('jottacloud with a login token and no config type puts config_type first', () => {
    const out = normalizeRemoteOptions('jottacloud', { config_login_token: 'tok', x: '1' });
    expect(Object.entries(out)).toEqual([
      ['config_type', 'standard'],
      ['config_login_token', 'tok'],
      ['x', '1'],
    ]);
    const given = { config_type: 'legacy', config_login_token: 'tok' };
    expect(normalizeRemoteOptions('jottacloud', given)).toBe(given);
  });
});

describe('pickRcloneError', () => {
  it.each([
    { name: 'an "Error: " line wins', stderr: 'NOTICE: something\nError: bad thing', stdout: '', message: 'bad thing' },
    {
      name: "rclone's output for an unknown type",
      stderr: fixture('create-unknown-type.stderr.txt').trim(),
      stdout: '',
      message: 'couldn\'t find backend for type "nosuchtype"',
    },
    { name: 'stdout when stderr is empty', stderr: '', stdout: '  it failed here  ', message: 'it failed here' },
    { name: 'both empty', stderr: '', stdout: '', message: 'rclone config create failed' },
    {
      name: 'fatal notice',
      stderr: 'a\r\nx NOTICE: Fatal error: boom\r\ny CRITICAL: c',
      stdout: 'z',
      message: 'x NOTICE: Fatal error: boom',
    },
    { name: 'critical', stderr: 'a\nb CRITICAL: c\nd failed', stdout: '', message: 'b CRITICAL: c' },
    {
      name: '"failed" is case-sensitive',
      stderr: 'first\nFailed upper\nthen failed',
      stdout: '',
      message: 'then failed',
    },
    { name: 'otherwise the first line', stderr: '\n  first \nsecond', stdout: '', message: 'first' },
    { name: 'long lines are cut', stderr: `Error: ${'x'.repeat(600)}`, stdout: '', message: 'x'.repeat(500) },
  ])('$name', ({ stderr, stdout, message }) => {
    expect(pickRcloneError(stderr, stdout)).toBe(message);
  });
});

describe('remote creation', () => {
  it.each([
    {
      name: 'browser authorisation',
      args: ['g', 'drive', undefined, true],
      list: ['config', 'create', 'g', 'drive', 'config_is_local=true', '--obscure'],
    },
    {
      name: 'sftp with host and user',
      args: ['s', 'sftp', { host: 'h', user: 'u' }, false],
      list: ['config', 'create', 's', 'sftp', 'host=h', 'user=u', 'port=22', '--non-interactive', '--obscure'],
    },
    {
      name: 'values are passed as they are',
      args: ['w', 'webdav', { url: 'https://x/a=b', pass: ' p =w ' }, false],
      list: ['config', 'create', 'w', 'webdav', 'url=https://x/a=b', 'pass= p =w ', '--non-interactive', '--obscure'],
    },
  ] as const)('$name', ({ args, list }) => {
    expect(createRemoteArguments(...(args as unknown as Parameters<typeof createRemoteArguments>))).toEqual(list);
  });

  it.each<{ name: string; type: string; options: Options; error: RegExp }>([
    { name: '-x', type: 'local', options: {}, error: /Invalid remote name "-x"/ },
    { name: ' x', type: 'local', options: {}, error: /Invalid remote name/ },
    { name: 'x', type: '--config=/tmp/a', options: {}, error: /Invalid remote type/ },
    { name: 'x', type: 'local', options: { '--dump': 'headers' }, error: /Invalid option name "--dump"/ },
    { name: 'x', type: 'local', options: { 'a=b': 'c' }, error: /Invalid option name/ },
    // A line break would add lines, even whole remotes, to rclone's configuration file.
    {
      name: 'x',
      type: 'sftp',
      options: { host: 'h', user: 'u\n[evil]\ntype = local' },
      error: /must not contain a line break/,
    },
  ])('refuses $name / $type / $options before anything runs', async ({ name, type, options, error }) => {
    await expect(createRemote(name, type, { options })).rejects.toThrow(error);
    expect(proc.calls).toEqual([]);
  });

  it('reports the end once, with the chosen message, and writes nothing to the run log', async () => {
    const finish = vi.fn();
    const child = await createRemote('s', 'sftp', { options: { host: 'h', pass: 'secret' }, finish });
    expect(child.pid).toBe(proc.lastChild!.pid);
    expect(proc.lastChild!.call.options).toEqual({});
    proc.lastChild!.stdout('{"Error": ""}\n');
    proc.lastChild!.stderr('2024/01/01 NOTICE: x\n');
    proc.lastChild!.stderr('Error: auth failed\n');
    proc.lastChild!.close(1);
    proc.lastChild!.close(0);
    await vi.waitFor(() => expect(finish).toHaveBeenCalled());
    expect(finish.mock.calls).toEqual([[false, 'auth failed']]);

    const ok = vi.fn();
    await createRemote('t', 'local', { finish: ok });
    proc.lastChild!.close(0);
    expect(ok.mock.calls).toEqual([[true]]);
    await whenRunLogIdle();
    expect(fs.listFiles()).toEqual([]);
  });

  /**
   * rclone's configuration as the scripted runs see it: the dump lists the
   * names, a delete removes one, and a creation writes its remote as soon as
   * it runs (rclone 1.60 does, before it knows whether the remote works).
   */
  function configHolding(...names: string[]) {
    const held = new Set(names);
    proc.answer = ({ args }) => {
      if (args[1] === 'dump') {
        return { stdout: JSON.stringify(Object.fromEntries([...held].map((name) => [name, { type: 'webdav' }]))) };
      }
      if (args[1] === 'delete') held.delete(args[2]);
      return {};
    };
    proc.beforeSpawnAnswer = (child) => {
      if (child.call.args[1] === 'create') held.add(child.call.args[2]);
    };
    return held;
  }
  const ended = (finish: ReturnType<typeof vi.fn>) => vi.waitFor(() => expect(finish).toHaveBeenCalled());
  const deletes = () => proc.executes.filter((call) => call.args[1] === 'delete').map((call) => call.args[2]);

  it.each([
    { how: 'fails', end: (child: NonNullable<ScriptedProcesses['lastChild']>) => child.close(1) },
    { how: 'is killed', end: () => void cancelCreateRemote() },
  ])('a creation that $how removes the remote it wrote, then reports', async ({ end }) => {
    const config = configHolding('other');
    const finish = vi.fn();
    await createRemote('sf', 'seafile', { options: { user: 'u', pass: 'p' }, finish });
    expect(config.has('sf')).toBe(true);
    proc.lastChild!.stderr(fixture('create-seafile-no-url.stderr.txt'));
    end(proc.lastChild!);
    await ended(finish);
    expect(deletes()).toEqual(['sf']);
    expect([...config]).toEqual(['other']);
    expect(finish.mock.calls).toEqual([
      [
        false,
        'operation not supported on this remote. If you need a 2FA code on your account, ' +
          'use the command: rclone config reconnect <remote name>:',
      ],
    ]);
  });

  it('a failed creation never removes a remote that was there before it, nor one rclone did not write', async () => {
    const config = configHolding('sf');
    const finish = vi.fn();
    await createRemote('sf', 'seafile', { options: { user: 'u', pass: 'p' }, finish });
    proc.lastChild!.close(1);
    await ended(finish);
    expect(deletes()).toEqual([]);
    expect(config.has('sf')).toBe(true);

    // Nothing written: nothing to remove.
    configHolding();
    proc.beforeSpawnAnswer = undefined;
    const second = vi.fn();
    await createRemote('x', 'webdav', { options: { url: 'u' }, finish: second });
    proc.lastChild!.close(2);
    await ended(second);
    expect(deletes()).toEqual([]);

    // A configuration that cannot be read before: nothing is known to be the run's own.
    proc.queueExecute(new Error('rclone is gone'));
    const third = vi.fn();
    await createRemote('y', 'webdav', { options: { url: 'u' }, finish: third });
    proc.lastChild!.close(1);
    await ended(third);
    expect(deletes()).toEqual([]);
  });

  it('a removal that fails is told with the reason', async () => {
    configHolding();
    const finish = vi.fn();
    await createRemote('sf', 'seafile', { options: { user: 'u' }, finish });
    const answer = proc.answer;
    proc.answer = (call) =>
      call.args[1] === 'delete' ? { stderr: 'Failed to save config: permission denied\n' } : answer(call);
    proc.lastChild!.stderr('Error: bad\n');
    proc.lastChild!.close(1);
    await ended(finish);
    expect(finish.mock.calls).toEqual([
      [
        false,
        'bad Removing the unfinished remote failed: deleteRemote failed: Failed to save config: permission denied',
      ],
    ]);
  });

  it('the next creation waits for the removal, so the name is free again', async () => {
    configHolding();
    let letGo!: () => void;
    const answer = proc.answer;
    proc.answer = async (call) => {
      if (call.args[1] === 'delete') await new Promise<void>((resolve) => (letGo = resolve));
      return answer(call);
    };
    const finish = vi.fn();
    await createRemote('sf', 'seafile', { options: { user: 'u' }, finish });
    proc.lastChild!.close(1);
    await vi.waitFor(() => expect(deletes()).toEqual(['sf']));
    const spawns = proc.calls.filter((call) => call.kind === 'spawn').length;
    const next = createRemote('sf', 'seafile', { options: { user: 'u' } });
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(proc.calls.filter((call) => call.kind === 'spawn')).toHaveLength(spawns);
    letGo();
    await next;
    expect(proc.calls.filter((call) => call.kind === 'spawn')).toHaveLength(spawns + 1);
    expect(finish).toHaveBeenCalledTimes(1);
  });

  it('a creation started right after a cancel waits for the canceled one to end and be cleared', async () => {
    const config = configHolding();
    const finish = vi.fn();
    await createRemote('gd', 'drive', { interactiveOAuth: true, finish });
    const canceled = proc.lastChild!;
    proc.killCloses = false;
    await cancelCreateRemote();
    expect(canceled.killed).toBe(true);
    const next = createRemote('gd', 'drive', { interactiveOAuth: true });
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(proc.children).toHaveLength(1);
    canceled.close(1);
    await next;
    expect(finish.mock.calls).toEqual([[false, 'rclone config create failed']]);
    expect(deletes()).toEqual(['gd']);
    expect(proc.children).toHaveLength(2);
    expect([...config]).toEqual(['gd']);
  });

  it('an exit 0 that leaves a question open fails and removes the half-made remote', async () => {
    configHolding();
    const finish = vi.fn();
    await createRemote('g', 'drive', { finish });
    proc.lastChild!.stdout(fixture('create-open-question.stdout.json'));
    proc.lastChild!.close(0);
    await ended(finish);
    expect(finish.mock.calls).toEqual([
      [
        false,
        'rclone needs "config_is_local" to finish this remote, which this dialog cannot give. Nothing was added.',
      ],
    ]);
    expect(proc.calls.at(-1)!.args).toEqual(['config', 'delete', 'g']);

    // rclone's own complaint about a value stands in the message; a failed removal is told too.
    const answer = proc.answer;
    proc.answer = (call) =>
      call.args[1] === 'delete' ? { stderr: 'Failed to load config file: permission denied\n' } : answer(call);
    const refused = vi.fn();
    await createRemote('s', 'sftp', { options: { host: 'h' }, finish: refused });
    proc.lastChild!.stdout('{"State": "s1", "Option": {"Name": "user"}, "Error": "user is required "}\n');
    proc.lastChild!.close(0);
    await ended(refused);
    expect(refused.mock.calls).toEqual([
      [
        false,
        'rclone needs "user" to finish this remote (user is required), which this dialog cannot give. ' +
          'Removing the unfinished remote failed: deleteRemote failed: Failed to load config file: permission denied',
      ],
    ]);

    // The answer of a finished creation has an empty state.
    const done = vi.fn();
    await createRemote('a', 'alias', { options: { remote: '/tmp' }, finish: done });
    const calls = proc.calls.length;
    proc.lastChild!.stdout(fixture('create-done.stdout.json'));
    proc.lastChild!.close(0);
    expect(done.mock.calls).toEqual([[true]]);
    expect(proc.calls).toHaveLength(calls);
  });

  // rclone exits 0 when it cannot write its file: the remote is only in what it printed.
  it.each([
    { output: 'standard error', stream: 'stderr' as const },
    { output: 'standard output', stream: 'stdout' as const },
  ])('an exit 0 after a save that failed is a failure with rclone’s words, in $output', async ({ stream }) => {
    const config = configHolding();
    proc.beforeSpawnAnswer = undefined;
    const finish = vi.fn();
    await createRemote('n', 'local', { finish });
    proc.lastChild!.stdout(fixture('create-done.stdout.json'));
    proc.lastChild![stream](fixture('create-not-saved.stderr.txt'));
    proc.lastChild!.close(0);
    await ended(finish);
    expect(finish.mock.calls).toEqual([
      [
        false,
        'Failed to save config after 10 tries: failed to create temp file for new config: ' +
          'open ~/dotfiles/rclone.conf3018750622: read-only file system. Nothing was added.',
        true,
      ],
    ]);
    expect(deletes()).toEqual([]);
    expect([...config]).toEqual([]);

    // Had one of its saves gone through, what it wrote goes like any leftover.
    configHolding();
    const again = vi.fn();
    await createRemote('m', 'local', { finish: again });
    proc.lastChild![stream](fixture('create-not-saved.stderr.txt'));
    proc.lastChild!.close(0);
    await ended(again);
    expect(deletes()).toEqual(['m']);
    expect(again.mock.calls[0]).toEqual([
      false,
      expect.stringMatching(/^Failed to save config .* Nothing was added\.$/),
      true,
    ]);
  });

  it('a failed exit keeps its own message; a notice that only names the words is no failure', async () => {
    configHolding();
    proc.beforeSpawnAnswer = undefined;
    const failed = vi.fn();
    await createRemote('n', 'local', { finish: failed });
    proc.lastChild!.stderr(fixture('create-not-saved.stderr.txt'));
    proc.lastChild!.stderr('Error: the real reason\n');
    proc.lastChild!.close(1);
    await ended(failed);
    expect(failed.mock.calls).toEqual([[false, 'the real reason']]);

    const ok = vi.fn();
    await createRemote('o', 'local', { finish: ok });
    proc.lastChild!.stderr(
      '2026/12/18 08:00:00 NOTICE : Failed to save config: a file named so: Updated modification time\n',
    );
    proc.lastChild!.close(0);
    expect(ok.mock.calls).toEqual([[true]]);
  });

  it('cancel kills the latest creation child only, and does nothing once it has ended', async () => {
    const finish = vi.fn();
    await createRemote('first', 'drive', { interactiveOAuth: true });
    const first = proc.lastChild!;
    await createRemote('second', 'drive', { interactiveOAuth: true, finish });
    await cancelCreateRemote();
    await Promise.resolve();
    expect(first.killed).toBe(false);
    expect(proc.lastChild!.killed).toBe(true);
    await vi.waitFor(() => expect(finish).toHaveBeenCalled());
    expect(finish.mock.calls).toEqual([[false, 'rclone config create failed']]);
    await cancelCreateRemote();
    expect(finish).toHaveBeenCalledTimes(1);
  });

  it("SugarSync's password goes obscured, each time anew; everything else as typed", async () => {
    const options = { config_username: 'me@example.com', config_password: 'config_password=p w' };
    const passed = async () => {
      await createRemote('ss', 'sugarsync', { options });
      return proc.lastChild!.call.args;
    };
    const [first, second] = [await passed(), await passed()];
    const obscured = (args: string[]) => args.find((arg) => arg.startsWith('config_password='))!.slice(16);
    expect(first).toEqual([
      'config',
      'create',
      'ss',
      'sugarsync',
      'config_username=me@example.com',
      `config_password=${obscured(first)}`,
      '--non-interactive',
      '--obscure',
    ]);
    expect(obscured(first)).toMatch(/^[A-Za-z0-9_-]{40,}$/);
    expect(obscured(second)).not.toBe(obscured(first));
    // Other back ends' passwords are left for rclone's --obscure.
    await createRemote('w', 'webdav', { options: { url: 'http://h', pass: 'p w' } });
    expect(proc.lastChild!.call.args).toContain('pass=p w');
  });

  it('a refused start reaches the caller and finish is never called', async () => {
    proc.refuseNextSpawn(new Error('sidecar missing'));
    const finish = vi.fn();
    await expect(createRemote('x', 'local', { finish })).rejects.toThrow('sidecar missing');
    expect(finish).not.toHaveBeenCalled();
  });
});

describe('short runs', () => {
  it('deleteRemote fails on any standard error, whatever the exit code', async () => {
    proc.answer = () => ({ code: 0, stderr: fixture('delete-no-config.stderr.txt') });
    await expect(deleteRemote('x')).rejects.toThrow(
      /^deleteRemote failed: \S+ \S+ NOTICE: Config file ".*" not found - using defaults$/,
    );
    proc.answer = () => ({ code: 3, stdout: ' done \n' });
    await expect(deleteRemote('x')).resolves.toBe('done');
    expect(proc.calls.at(-1)!.args).toEqual(['config', 'delete', 'x']);
    await expect(deleteRemote('-x')).rejects.toThrow(/Invalid remote name/);
    expect(proc.calls).toHaveLength(2);
  });

  it('deleteRemote fails when rclone could not save, though it exits 0', async () => {
    proc.answer = () => ({ code: 0, stderr: fixture('delete-not-saved.stderr.txt') });
    await expect(deleteRemote('hd')).rejects.toThrow(
      /^deleteRemote failed: \S+ \S+ ERROR : Failed to save config after 10 tries: .*: read-only file system$/,
    );
  });

  it('listRemotes reads the dump', async () => {
    proc.answer = () => ({ code: 0, stdout: fixture('config-dump.stdout.json') });
    expect(await listRemotes()).toEqual([
      { name: 'al', type: 'alias' },
      { name: 'aws', type: 's3', provider: 'aws' },
      { name: 'b2x', type: 'b2', provider: 'b2' },
      { name: 'dav', type: 'webdav', vendor: 'nextcloud' },
      { name: 'gd', type: 'drive' },
    ]);
    expect(proc.calls[0].args).toEqual(['config', 'dump']);
    proc.answer = () => ({ code: 1, stdout: '', stderr: 'boom' });
    expect(await listRemotes()).toEqual([]);
    proc.answer = () => ({ code: 0, stdout: '{"x": ' });
    await expect(listRemotes()).rejects.toThrow(SyntaxError);
    proc.answer = () => ({ stdout: '{"odd": {"provider": "Wasabi", "type": "s3"}, "none": {}}' });
    expect(await listRemotes()).toEqual([
      { name: 'odd', type: 's3', provider: 'Wasabi' },
      { name: 'none', type: '' },
    ]);
  });

  it('listFolder decodes the path, orders folders first by collation, and filters by mode', async () => {
    const lsjson = [
      { Path: 'b', Name: 'b', IsDir: true },
      { Path: 'C', Name: 'C', IsDir: false },
      { Path: 'a', Name: 'a', IsDir: false },
      { Path: 'A', Name: 'A', IsDir: true },
      { Path: 'only-path' },
      {},
    ];
    proc.answer = () => ({ code: 0, stdout: JSON.stringify(lsjson), stderr: 'NOTICE: ignored' });
    expect(await listFolder('gd', ['my%20files', '50%25'])).toEqual([
      { name: 'A', type: 'dir' },
      { name: 'b', type: 'dir' },
      { name: '', type: 'file' },
      { name: 'a', type: 'file' },
      { name: 'C', type: 'file' },
      { name: 'only-path', type: 'file' },
    ]);
    expect(proc.calls[0].args).toEqual([
      'lsjson',
      'gd:my files/50%',
      '--fast-list',
      '--no-mimetype',
      '--no-modtime',
      '--metadata=false',
    ]);
    expect((await listFolder('gd', [], 'dirs')).map((e) => e.name)).toEqual(['A', 'b']);
    expect(proc.calls[1].args[1]).toBe('gd:');
    expect((await listFolder('gd', [], 'files')).map((e) => e.name)).toEqual(['', 'a', 'C', 'only-path']);
  });

  it.each([
    { name: 'exit 3, no stderr', out: { code: 3 }, error: 'listR failed with exit code 3' },
    { name: 'no exit code', out: { code: null }, error: 'listR failed with exit code null' },
    {
      name: "rclone's error",
      out: { code: 1, stderr: fixture('lsjson-unknown-remote.stderr.txt') },
      error: /Failed to create file system for "nosuch:"/,
    },
    { name: 'not JSON', out: { code: 0, stdout: 'nope' }, error: 'listR failed: invalid json from rclone' },
  ])('listFolder fails: $name', async ({ out, error }) => {
    proc.answer = () => out;
    await expect(listFolder('gd', [])).rejects.toThrow(error);
  });

  it('readFolder gives a renewed token that rclone could not save as a warning beside the entries', async () => {
    const stderr = fixture('lsjson-token-not-saved.stderr.txt');
    const warning =
      'rclone could not save its configuration, so a renewed sign-in token or setting may be lost: ' +
      'Failed to save config after 10 tries: failed to create temp file for new config: ' +
      'open ~/dotfiles/rclone.conf2926738061: read-only file system';
    proc.answer = () => ({ code: 0, stdout: '[{"Name": "a.txt", "IsDir": false}]', stderr });
    expect(await readFolder('hd', [])).toEqual({ entries: [{ name: 'a.txt', type: 'file' }], warnings: [warning] });
    for (const stdout of ['', '{}']) {
      proc.answer = () => ({ code: 0, stdout, stderr });
      expect(await readFolder('hd', [])).toEqual({ entries: [], warnings: [warning] });
    }
    proc.answer = () => ({ code: 0, stdout: '[]', stderr: 'NOTICE: ignored' });
    expect(await readFolder('hd', [])).toEqual({ entries: [], warnings: [] });
    // A listing that failed fails with all of rclone's words.
    proc.answer = () => ({ code: 1, stderr: `${stderr}Failed to create file system\n` });
    await expect(readFolder('hd', [])).rejects.toThrow(/Failed to save config .*\nFailed to create file system$/s);
  });

  it.each([
    { stdout: '', list: [] },
    { stdout: '{"Name": "x"}', list: [] },
  ])('listFolder of $stdout is empty', async ({ stdout, list }) => {
    proc.answer = () => ({ stdout });
    expect(await listFolder('gd', [])).toEqual(list);
  });

  it('listFolder refuses a malformed escape or a bad name before anything runs', async () => {
    await expect(listFolder('gd', ['100%'])).rejects.toThrow(URIError);
    await expect(listFolder('-gd', [])).rejects.toThrow(/Invalid remote name/);
    expect(proc.calls).toEqual([]);
  });

  it('makeFolder builds the target from encoded parts and fails on any standard error', async () => {
    await makeFolder('gd', ['a%20b'], ' /new%2Fone\\ ');
    expect(proc.calls[0].args).toEqual(['mkdir', 'gd:a b/new/one\\']);
    proc.answer = () => ({ code: 0, stderr: ' denied \n' });
    await expect(makeFolder('gd', [], 'x')).rejects.toThrow(/^mkdirR failed: denied$/);
    await expect(makeFolder('gd', [], '  / ')).rejects.toThrow(/^mkdirR: empty name$/);
    expect(proc.calls).toHaveLength(2);
  });
});

describe('a fresh page', () => {
  it('holds no creation child: cancel kills nothing', async () => {
    vi.resetModules();
    await (await import('./rclone')).cancelCreateRemote();
    expect(proc.kills).toEqual([]);
    expect(proc.calls).toEqual([]);
  });
});
