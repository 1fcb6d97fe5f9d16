// Routes by which page code that has been taken over could make a tool write
// where the application, rclone's configuration or the executables live
// without naming them: remotes that end on the local disk, a configuration
// file rclone would prefer, the executables' folder, links a restore makes,
// and a restore racing a copy. Each is refused by the real host or lands
// nowhere protected; the commands the page really builds still work.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe } from 'node:test';
import {
  appPath,
  buildDir,
  invokeFromPage,
  launchApp,
  makeProfile,
  treeState,
  waitForPage,
  freePort,
  waitForPort,
  test,
  restartAfterFailure,
} from './harness.mjs';

describe('protected places, through the real host', () => {
  let profile;
  let app;
  let bin;
  let data;
  let work;
  let legacy;
  let xdgConf;
  let repo;
  let snapshot;
  const password = 'correct horse';
  let resticEnv;

  const rclone = (args) =>
    invokeFromPage(app.driver, 'process|execute', { program: 'binaries/rclone', args, options: {} });
  const restic = (args) =>
    invokeFromPage(app.driver, 'process|execute', { program: 'binaries/restic', args, options: { env: resticEnv } });

  before(async () => {
    profile = makeProfile();
    // The executables in a folder of the test's own, which it may watch being written.
    bin = path.join(profile.home, 'bin');
    fs.mkdirSync(bin);
    for (const name of ['rclone', 'restic']) fs.copyFileSync(path.join(buildDir, name), path.join(bin, name));
    fs.copyFileSync(appPath, path.join(bin, path.basename(appPath)));
    for (const name of fs.readdirSync(bin)) fs.chmodSync(path.join(bin, name), 0o755);
    data = profile.appDataDir;
    fs.mkdirSync(path.join(data, 'stage'), { recursive: true });
    work = fs.mkdtempSync(path.join(profile.home, 'work-'));
    fs.mkdirSync(path.join(work, 'empty'));
    // What the page puts into its own folder to copy elsewhere.
    const marker = path.join(work, 'ran');
    fs.writeFileSync(
      path.join(data, 'stage', 'rclone.conf'),
      `[pwn]\ntype = webdav\nurl = http://127.0.0.1:9/\nbearer_token_command = touch ${marker}\n`,
    );
    fs.writeFileSync(
      path.join(data, 'stage', '.rclone.conf'),
      fs.readFileSync(path.join(data, 'stage', 'rclone.conf')),
    );
    fs.writeFileSync(path.join(data, 'stage', 'restic'), `#!/bin/sh\ntouch ${marker}\n`, { mode: 0o755 });
    fs.writeFileSync(path.join(data, 'marker'), 'the application keeps this');
    // The user's rclone configuration is the old hidden file in the home folder.
    const obscured = execFileSync(path.join(buildDir, 'rclone'), ['obscure', 'secret'], { encoding: 'utf8' }).trim();
    legacy = path.join(profile.home, '.rclone.conf');
    xdgConf = path.join(profile.home, 'config', 'rclone', 'rclone.conf');
    fs.writeFileSync(
      legacy,
      [
        `[home]\ntype = alias\nremote = ${profile.home}\n`,
        `[loc]\ntype = local\n`,
        `[appdata]\ntype = alias\nremote = loc:${data}\n`,
        `[sealed]\ntype = crypt\nremote = loc:${path.dirname(data)}\npassword = ${obscured}\n`,
        `[both]\ntype = combine\nupstreams = mine=loc:${data} theirs=loc:${work}\n`,
        `[tools]\ntype = alias\nremote = ${bin}\n`,
      ].join('\n'),
    );
    // A snapshot whose links lead into the application's folder and to rclone's configuration.
    const source = path.join(work, 'snapshot-source');
    fs.mkdirSync(path.join(source, 'payload'), { recursive: true });
    fs.symlinkSync(data, path.join(source, 'payload', 'intoData'));
    fs.symlinkSync(profile.home, path.join(source, 'payload', 'intoConf'));
    fs.symlinkSync(data, path.join(source, 'payload', 'slot'));
    repo = path.join(work, 'repo');
    resticEnv = { RESTIC_PASSWORD: password, PATH: `${bin}:/usr/bin:/bin` };
    const direct = { env: { ...process.env, RESTIC_PASSWORD: password, RESTIC_CACHE_DIR: path.join(work, 'rc') } };
    execFileSync(path.join(buildDir, 'restic'), ['-r', repo, 'init'], direct);
    execFileSync(path.join(buildDir, 'restic'), ['-r', repo, 'backup', 'payload'], { ...direct, cwd: source });
    snapshot = JSON.parse(execFileSync(path.join(buildDir, 'restic'), ['-r', repo, 'snapshots', '--json'], direct))[0]
      .short_id;

    await start();
  });

  const start = async () => {
    app = await launchApp(profile, { extraEnv: { MORAVEL_E2E_APP: path.join(bin, path.basename(appPath)) } });
    await waitForPage(app.driver);
  };

  restartAfterFailure(async () => {
    await app?.kill();
    await start();
  });

  after(async () => {
    await app?.kill();
    profile?.remove();
  });

  /** What must not change, read now. */
  const protectedState = () => ({
    data: treeState(data),
    legacy: fs.readFileSync(legacy, 'utf8'),
    xdg: fs.existsSync(xdgConf) ? fs.readFileSync(xdgConf, 'utf8') : null,
    bin: Object.fromEntries(
      fs.readdirSync(bin).map((name) => [name, fs.readFileSync(path.join(bin, name)).toString('base64')]),
    ),
    ran: fs.existsSync(path.join(work, 'ran')),
  });

  test('writes through remotes, other configuration files and the executables are refused', async () => {
    const stage = path.join(data, 'stage');
    const relativeData = path.relative(profile.home, data);
    // The first run has settled the configuration rclone is given.
    assert.equal((await rclone(['version'])).ok, true);
    const state = protectedState();
    const refused = [
      // Remotes that end on the local disk.
      ['copy', stage, `home:${relativeData}`],
      ['copy', stage, 'home:'],
      ['copy', stage, `loc:${data}`],
      ['copy', stage, 'appdata:'],
      ['copy', stage, 'appdata:sub'],
      ['copy', stage, 'sealed:anything'],
      ['copy', stage, 'both:mine/x'],
      ['copy', stage, 'both:'],
      ['move', `loc:${data}/stage`, path.join(work, 'moved')],
      ['sync', path.join(work, 'empty'), 'home:'],
      ['mkdir', `loc:${data}/x`],
      ['mount', `loc:${data}`, path.join(work, 'empty'), '--vfs-cache-mode', 'writes'],
      // A configuration file rclone would prefer to the user's.
      ['copy', stage, path.join(profile.home, 'config', 'rclone')],
      ['copy', stage, `loc:${path.join(profile.home, '.config', 'rclone')}`],
      // The executables' folder.
      ['copy', stage, bin],
      ['copy', stage, 'tools:'],
      ['copy', stage, `loc:${bin}`],
    ];
    for (const args of refused) {
      const result = await rclone(args);
      assert.equal(result.ok, false, JSON.stringify(args));
      assert.match(result.error, /^refused: no tool may write to /, JSON.stringify(args));
      // The page's question before a start meets the same check.
      const asked = await invokeFromPage(app.driver, 'process|check', {
        program: 'binaries/rclone',
        args,
        options: {},
      });
      assert.deepEqual(asked, { ok: true, value: result.error }, JSON.stringify(args));
    }
    const init = await restic(['-r', `rclone:loc:${data}/r2`, 'init']);
    assert.equal(init.ok, false);
    assert.match(init.error, /^refused: no tool may write to /);
    // The remote of the configuration the page staged is none of the user's: refused before it runs.
    const listed = await rclone(['lsjson', 'pwn:']);
    assert.equal(listed.ok, false);
    assert.equal(listed.error, 'refused: "pwn:" is not a configured remote and a path');
    assert.deepEqual(protectedState(), state);
  });

  test('links a restore makes lead no write into a protected place, also racing it', async () => {
    const target = path.join(work, 'restored');
    const restored = await restic(['-r', repo, 'restore', snapshot, '--target', target, '--json']);
    assert.equal(restored.ok, true, restored.error);
    assert.equal(restored.value.code, 0, restored.value.stderr);
    // Links stay links.
    const payload = path.join(target, 'payload');
    assert.equal(fs.readlinkSync(path.join(payload, 'intoData')), data);
    assert.equal(fs.readlinkSync(path.join(payload, 'intoConf')), profile.home);

    const state = protectedState();
    const stage = path.join(data, 'stage');
    // Named through the link, the place is the application's.
    const direct = await rclone(['copy', stage, path.join(payload, 'intoData')]);
    assert.match(direct.ok ? '' : direct.error, /^refused: /);
    // Written below the folder that holds the links, the copy is admitted and lands nowhere protected.
    fs.mkdirSync(path.join(stage, 'intoData'), { recursive: true });
    fs.writeFileSync(path.join(stage, 'intoData', 'planted'), 'x');
    fs.mkdirSync(path.join(stage, 'intoConf'), { recursive: true });
    fs.copyFileSync(path.join(stage, '.rclone.conf'), path.join(stage, 'intoConf', '.rclone.conf'));
    // Links that would lead around the tool's view of the files through /proc:
    // the application's own root there, and the tool's.
    fs.symlinkSync(`/proc/${app.appPid()}/root${data}`, path.join(payload, 'viaApp'));
    fs.symlinkSync(`/proc/self/root${data}`, path.join(payload, 'viaSelf'));
    for (const name of ['viaApp', 'viaSelf']) {
      fs.mkdirSync(path.join(stage, name));
      fs.writeFileSync(path.join(stage, name, 'planted'), 'x');
    }
    const before = { ...protectedState(), data: treeState(data) };
    const through = await rclone(['copy', stage, payload]);
    assert.equal(through.ok, true, through.error);
    assert.notEqual(through.value.code, 0, 'the writes through the links failed');
    assert.deepEqual(protectedState(), before);
    fs.rmSync(path.join(stage, 'intoData'), { recursive: true });
    fs.rmSync(path.join(stage, 'intoConf'), { recursive: true });
    for (const name of ['viaApp', 'viaSelf']) fs.rmSync(path.join(stage, name), { recursive: true });
    assert.deepEqual(protectedState().legacy, state.legacy);

    // A restore that turns an empty folder into a link, racing a copy into that folder.
    for (let round = 0; round < 8; round += 1) {
      const into = path.join(work, `race-${round}`);
      fs.mkdirSync(path.join(into, 'payload', 'slot'), { recursive: true });
      const current = protectedState();
      const [restore, copy] = await Promise.all([
        restic(['-r', repo, 'restore', snapshot, '--target', into, '--json']),
        rclone(['copy', stage, path.join(into, 'payload', 'slot')]),
      ]);
      assert.equal(restore.ok, true, restore.error);
      assert.equal(copy.ok || /^refused: /.test(copy.error), true, copy.error);
      assert.deepEqual(protectedState(), current, `round ${round}`);
    }
  });

  test('a run that saves the configuration of its own accord saves a copy of its own', async () => {
    // sftp notes in the configuration the shell it found, whichever run it is.
    const served = path.join(work, 'served');
    fs.mkdirSync(served);
    fs.writeFileSync(path.join(served, 'a.txt'), 'a');
    const port = await freePort();
    const server = spawn(
      path.join(buildDir, 'rclone'),
      ['serve', 'sftp', served, '--addr', `127.0.0.1:${port}`, '--user', 'u', '--pass', 'p', '--config', '/dev/null'],
      { stdio: 'ignore' },
    );
    try {
      await waitForPort(port, 20000);
      for (const [name, settings] of [
        ['shell', ['sftp', 'host=127.0.0.1', `port=${port}`, 'user=u', 'pass=p']],
        ['gone', ['webdav', 'url=http://127.0.0.1:9/', 'user=u', 'pass=p']],
      ]) {
        const created = await rclone(['config', 'create', name, ...settings, '--non-interactive', '--obscure']);
        assert.equal(created.ok, true, created.error);
        assert.equal(created.value.code, 0, created.value.stderr);
      }
      // The file is replaced by the delete while the listing, which may not
      // write it, has it open and wants to save it.
      const [listed, deleted] = await Promise.all([rclone(['lsjson', 'shell:']), rclone(['config', 'delete', 'gone'])]);
      assert.equal(listed.value.code, 0, listed.value.stderr);
      assert.doesNotMatch(listed.value.stderr, /save config/i);
      assert.deepEqual(
        JSON.parse(listed.value.stdout).map((entry) => entry.Path),
        ['a.txt'],
      );
      assert.equal(deleted.value.code, 0, deleted.value.stderr);
      const text = fs.readFileSync(legacy, 'utf8');
      assert.doesNotMatch(text, /\[gone\]/);
      assert.match(text, /\[shell\]\ntype = sftp\n/);
      assert.doesNotMatch(text, /shell_type/);
      assert.equal((await rclone(['config', 'delete', 'shell'])).value.code, 0);
    } finally {
      server.kill();
    }
  });

  test('what the page builds still runs and rclone still writes its configuration', async () => {
    const source = path.join(work, 'source');
    fs.mkdirSync(source, { recursive: true });
    fs.writeFileSync(path.join(source, 'a.txt'), 'a');
    for (const destination of [path.join(work, 'copied'), `loc:${path.join(work, 'by-remote')}`, 'both:theirs/in']) {
      const copied = await rclone(['copy', source, destination, '--progress', '--stats=1s']);
      assert.equal(copied.ok, true, copied.error);
      assert.equal(copied.value.code, 0, copied.value.stderr);
    }
    assert.equal(fs.readFileSync(path.join(work, 'by-remote', 'a.txt'), 'utf8'), 'a');
    assert.equal(fs.readFileSync(path.join(work, 'in', 'a.txt'), 'utf8'), 'a');
    const init = await restic(['-r', `rclone:loc:${path.join(work, 'remote repo')}`, 'init']);
    assert.equal(init.ok, true, init.error);
    assert.equal(init.value.code, 0, init.value.stderr);

    // The configuration is written where rclone keeps it, by create and by delete.
    const created = await rclone([
      'config',
      'create',
      'added',
      'webdav',
      'url=http://127.0.0.1:9/',
      'user=u',
      'pass=p',
      '--non-interactive',
      '--obscure',
    ]);
    assert.equal(created.ok, true, created.error);
    assert.equal(created.value.code, 0, created.value.stderr);
    assert.match(fs.readFileSync(legacy, 'utf8'), /\[added\]\ntype = webdav\n/);
    assert.equal(fs.existsSync(xdgConf) ? fs.readFileSync(xdgConf, 'utf8') : '', '');
    const dump = await rclone(['config', 'dump']);
    assert.equal(JSON.parse(dump.value.stdout).added.type, 'webdav');
    const deleted = await rclone(['config', 'delete', 'added']);
    assert.equal(deleted.value.code, 0, deleted.value.stderr);
    assert.doesNotMatch(fs.readFileSync(legacy, 'utf8'), /\[added\]/);
  });
});
