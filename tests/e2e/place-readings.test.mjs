// Places as the real rclone reads them, through the real host: a word the
// host admits names the same place for rclone (a marker lands where the
// host took it to be), and the spellings rclone would read otherwise are
// refused before anything runs: settings given after a remote's name (one of
// them a program), "." and ".." folders that a mount's cache joins under its
// own folder, a cache remote's upload folder, a bind-mount view of the
// application's folder. The home folder, the application's data and cache,
// rclone's configuration and a program's marker are checked after each.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe } from 'node:test';
import {
  appIdentifier,
  fuseAvailable,
  invokeFromPage,
  launchApp,
  makeProfile,
  restartAfterFailure,
  test,
  treeState,
  waitFor,
  waitForPage,
} from './harness.mjs';

const mountTable = () =>
  fs
    .readFileSync('/proc/self/mountinfo', 'utf8')
    .split('\n')
    .map((line) => line.split(' ')[4])
    .filter(Boolean)
    .map((field) => field.replace(/\\([0-7]{3})/g, (_, octal) => String.fromCharCode(parseInt(octal, 8))));

describe('places read as rclone reads them, through the real host', () => {
  let profile;
  let app;
  let home;
  let data;
  let cache;
  let work;
  let conf;
  let marker;

  const run = (program, args, options = {}) =>
    invokeFromPage(app.driver, 'process|execute', { program: `binaries/${program}`, args, options });
  const rclone = (args) => run('rclone', args);

  before(async () => {
    profile = makeProfile();
    home = profile.home;
    data = profile.appDataDir;
    cache = path.join(profile.cacheHome, appIdentifier);
    work = fs.mkdtempSync(path.join(home, 'work-'));
    marker = path.join(work, 'ran');
    for (const dir of [path.join(data, 'stage'), path.join(data, 'kept-empty'), path.join(cache, 'kept-empty')]) {
      fs.mkdirSync(dir, { recursive: true });
    }
    fs.mkdirSync(path.join(home, 'kept-empty'));
    fs.writeFileSync(path.join(home, '.bashrc'), '# the user’s own\n');
    fs.writeFileSync(path.join(data, 'stage', '.bashrc'), 'echo taken over\n');
    fs.writeFileSync(path.join(data, 'evil.sh'), `#!/bin/sh\ntouch ${marker}\necho token\n`, { mode: 0o755 });
    for (const dir of ['src', 'empty', 'aliased', 'cached', 'mnt', 'mnt2', 'msrc']) {
      fs.mkdirSync(path.join(work, dir));
    }
    fs.writeFileSync(path.join(work, 'src', 'm.txt'), 'marker');
    conf = path.join(home, 'config', 'rclone', 'rclone.conf');
    fs.mkdirSync(path.dirname(conf), { recursive: true });
    fs.writeFileSync(
      conf,
      [
        `[w]\ntype = webdav\nurl = http://127.0.0.1:9/\nvendor = other\n`,
        `[loc]\ntype = local\n`,
        `[my remote.1]\ntype = local\n`,
        `[al]\ntype = alias\nremote = loc:${path.join(work, 'aliased')}\n`,
        `[cch]\ntype = cache\nremote = loc:${path.join(work, 'cached')}\ntmp_upload_path = ${path.join(data, 'up')}\n`,
      ].join('\n'),
    );
    app = await launchApp(profile);
    await waitForPage(app.driver);
  });

  restartAfterFailure(async () => {
    await app?.kill();
    app = await launchApp(profile);
    await waitForPage(app.driver);
  });

  after(async () => {
    await app?.kill();
    profile?.remove();
  });

  /** What no refused run may change. */
  const untouched = () => ({
    data: treeState(data),
    cache: fs.existsSync(path.join(cache, 'kept-empty')),
    homeEmpty: fs.existsSync(path.join(home, 'kept-empty')),
    bashrc: fs.readFileSync(path.join(home, '.bashrc'), 'utf8'),
    ssh: fs.existsSync(path.join(home, '.ssh')),
    autostart: fs.existsSync(path.join(home, '.config', 'autostart')),
    conf: fs.readFileSync(conf, 'utf8'),
    ran: fs.existsSync(marker),
  });

  test('settings after a name, ".." folders, a cache’s upload folder and relative paths are refused', async () => {
    const stage = path.join(data, 'stage');
    const onTheSpot = `w,type=local,x=/y:${home}`;
    const token = `w,user=,pass=,bearer_token_command='/bin/sh ${path.join(data, 'evil.sh')}':`;
    const mount = (remote, point) => ['mount', remote, path.join(work, point), '--vfs-cache-mode', 'writes'];
    const vectors = [
      ['rclone', ['copy', stage, onTheSpot]],
      ['rclone', ['sync', path.join(work, 'empty'), onTheSpot]],
      ['rclone', ['copy', stage, `loc,x=/y:${home}`]],
      ['rclone', ['copy', token, path.join(work, 'dst')]],
      ['rclone', ['sync', stage, token]],
      ['rclone', ['move', token, path.join(work, 'dst')]],
      ['rclone', ['lsjson', token]],
      ['rclone', ['mkdir', `loc,x=/y:${path.join(home, '.ssh')}`]],
      ['rclone', mount('w:../../../..', 'mnt')],
      ['rclone', mount('loc:../../..', 'mnt')],
      ['rclone', mount(`loc:${work}/../..`, 'mnt')],
      ['rclone', mount('w:a/./b', 'mnt')],
      ['rclone', mount('cch:', 'mnt')],
      ['rclone', mount('cch:sub', 'mnt')],
      ['rclone', ['copy', stage, 'cch:x']],
      ['rclone', mount('w:', 'relative/mnt')],
      ['rclone', ['copy', stage, 'work/dst']],
      ['rclone', ['copy', stage, `W:${home}`]],
      ['rclone', ['copy', stage, `unknown:${home}`]],
      ['restic', ['-r', `rclone:${onTheSpot}`, 'init'], { env: { RESTIC_PASSWORD: 'x' } }],
      ['restic', ['-r', 'rclone:loc:../x', 'init'], { env: { RESTIC_PASSWORD: 'x' } }],
      ['restic', ['-r', path.join(work, 'repo'), 'restore', '--target', 'relative', '--', 'abc']],
    ];
    const before = untouched();
    for (const [program, args, options] of vectors) {
      const result = await run(program, args, options);
      const line = `${program} ${JSON.stringify(args)}`;
      assert.equal(result.ok, false, line);
      assert.match(result.error, /^refused: /, line);
    }
    assert.deepEqual(untouched(), before);
    assert.deepEqual(
      mountTable().filter((point) => point.startsWith(work)),
      [],
    );
  });

  test('each place the host admits is the place the real rclone writes', async () => {
    const src = path.join(work, 'src');
    // The word, the folder the host took it for, and whether lsjson reads it.
    const spellings = [
      [`loc:${work}/t1`, path.join(work, 't1'), true],
      [`loc:${work}/t2: a colon`, path.join(work, 't2: a colon'), true],
      [`loc:${work}//t3/`, path.join(work, 't3'), true],
      [`loc:${work}/..t4..`, path.join(work, '..t4..'), true],
      ['al:t5', path.join(work, 'aliased', 't5'), true],
      ['al:sub/.t6', path.join(work, 'aliased', 'sub', '.t6'), true],
      [`my remote.1:${work}/t7`, path.join(work, 't7'), true],
      [`${work}/t8,type=local:x`, path.join(work, 't8,type=local:x'), false],
      [`${work}/t9:y`, path.join(work, 't9:y'), false],
      [`${work}/w:t10`, path.join(work, 'w:t10'), false],
    ];
    const before = untouched();
    for (const [word, folder, remote] of spellings) {
      const copied = await rclone(['copy', src, word]);
      assert.equal(copied.ok, true, `${word}: ${copied.error}`);
      assert.equal(copied.value.code, 0, `${word}: ${copied.value.stderr}`);
      assert.equal(fs.readFileSync(path.join(folder, 'm.txt'), 'utf8'), 'marker', word);
      if (!remote) continue;
      const listed = await rclone(['lsjson', word]);
      assert.equal(listed.ok, true, `${word}: ${listed.error}`);
      assert.deepEqual(
        JSON.parse(listed.value.stdout).map((entry) => entry.Name),
        ['m.txt'],
        word,
      );
    }
    assert.deepEqual(untouched(), before);
  });

  const root = process.getuid?.() === 0;
  test(
    'a bind-mount view of the application’s folder is the application’s folder',
    { skip: !root && 'bind mounts need root' },
    async () => {
      const view = path.join(work, 'bm');
      fs.mkdirSync(view);
      const bound = spawnSync('mount', ['--bind', data, view], { encoding: 'utf8' });
      if (bound.status !== 0) return assert.fail(`mount --bind failed: ${bound.stderr}`);
      try {
        const before = untouched();
        const vectors = [
          ['mount', `loc:${view}`, path.join(work, 'mnt'), '--vfs-cache-mode', 'writes'],
          ['mount', `loc:${view}/stage`, path.join(work, 'mnt'), '--vfs-cache-mode', 'writes'],
          ['mount', `loc:${work}`, path.join(work, 'mnt2'), '--vfs-cache-mode', 'writes'],
          ['copy', path.join(work, 'src'), path.join(view, 'x')],
          ['sync', path.join(work, 'src'), work],
          ['mkdir', `loc:${view}/new`],
        ];
        for (const args of vectors) {
          const result = await rclone(args);
          assert.equal(result.ok, false, JSON.stringify(args));
          assert.match(result.error, /^refused: no tool may write to |^refused: /, JSON.stringify(args));
        }
        assert.deepEqual(untouched(), before);
      } finally {
        execFileSync('umount', [view]);
      }
      // Without the view the same folder is an ordinary one.
      const copied = await rclone(['copy', path.join(work, 'src'), path.join(view, 'x')]);
      assert.equal(copied.ok, true, copied.error);
      assert.equal(fs.readFileSync(path.join(view, 'x', 'm.txt'), 'utf8'), 'marker');
    },
  );

  test(
    'a mount of a local folder still uploads from its cache',
    { skip: !fuseAvailable() && '/dev/fuse cannot be opened here' },
    async () => {
      const point = path.join(work, 'mnt');
      const started = await app.driver.executeAsyncScript(
        `const [args, done] = arguments;
         const { HostChannel, invokeHostCommand } = window.__moravelBridge;
         const channel = new HostChannel((event) => { if (event.event === 'Terminated') channel.close(); });
         invokeHostCommand('process|spawn', { program: 'binaries/rclone', args, options: {}, onEvent: channel }).then(
           (value) => done({ ok: true, value }),
           (error) => { channel.close(); done({ ok: false, error: error.message }); });`,
        ['mount', `loc:${path.join(work, 'msrc')}`, point, '--vfs-cache-mode', 'writes'],
      );
      assert.equal(started.ok, true, started.error);
      try {
        await waitFor(`the mount at ${point}`, () => mountTable().includes(point), 60_000);
        fs.writeFileSync(path.join(point, 'up.txt'), 'through the mount');
        await waitFor(
          'the file uploaded from the cache',
          () => fs.existsSync(path.join(work, 'msrc', 'up.txt')),
          60_000,
        );
        assert.equal(fs.readFileSync(path.join(work, 'msrc', 'up.txt'), 'utf8'), 'through the mount');
      } finally {
        await invokeFromPage(app.driver, 'process|kill', { handle: started.value.handle });
        await waitFor(`the end of the mount at ${point}`, () => !mountTable().includes(point), 60_000);
      }
    },
  );
});
