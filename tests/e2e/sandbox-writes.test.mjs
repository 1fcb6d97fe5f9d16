// Where a sandboxed run of the real tools may write, through the real host
// with page code that has been taken over: only its destination as resolved,
// the tools' caches and temporary folder, and rclone's configuration when
// the run may save it. Links a restore made inside a destination, leading
// into the home folder or to a protected file that does not exist yet, lead
// no later write there; copies, syncs, moves, repositories and restores into
// ordinary folders of the home folder still work, and a configuration file
// that is a link is saved where it leads while the link stays a link.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { describe } from 'node:test';
import { appIdentifier, appPerSuite, buildDir, invokeFromPage, test, treeState } from './harness.mjs';

describe('sandboxed runs write only where they must, through the real host', () => {
  let home;
  let data;
  let appCache;
  let stage;
  let work;
  let dotfiles;
  let linkedConf;
  let repo;
  let snapshot;
  const password = 'sandbox secret';
  // What the page plants, told apart from anything else on the disk.
  const planted = `planted ${crypto.randomUUID()}`;
  const resticEnv = () => ({ RESTIC_PASSWORD: password, PATH: `${buildDir}:/usr/bin:/bin` });

  const rclone = (args) =>
    invokeFromPage(app().driver, 'process|execute', { program: 'binaries/rclone', args, options: {} });
  const restic = (args) =>
    invokeFromPage(app().driver, 'process|execute', {
      program: 'binaries/restic',
      args,
      options: { env: resticEnv() },
    });
  const ran = (result, what) => {
    assert.equal(result.ok, true, `${what}: ${result.error}`);
    return result.value;
  };
  const succeeded = (result, what) => {
    const value = ran(result, what);
    assert.equal(value.code, 0, `${what}: ${value.stderr}`);
    return value;
  };
  const directRestic = (args, options = {}) =>
    execFileSync(path.join(buildDir, 'restic'), args, {
      ...options,
      env: { ...process.env, RESTIC_PASSWORD: password, RESTIC_CACHE_DIR: path.join(work, 'direct-cache') },
    });

  const suite = appPerSuite(
    (profile) => ({ extraEnv: { TMPDIR: path.join(profile.home, 'tmp') } }),
    (profile) => prepare(profile),
  );
  const app = () => suite.app;
  const prepare = (profile) => {
    home = profile.home;
    data = profile.appDataDir;
    appCache = path.join(profile.cacheHome, appIdentifier);
    work = path.join(home, 'work');
    fs.mkdirSync(work);
    // The temporary folder is one of the home folder's own, as on a real
    // system, where the home folder does not lie in it.
    fs.mkdirSync(path.join(home, 'tmp'));
    fs.writeFileSync(path.join(home, '.bashrc'), 'the user keeps this\n');
    fs.mkdirSync(path.join(home, '.config', 'autostart'), { recursive: true });
    // rclone's configuration is a link into the user's dotfiles.
    dotfiles = path.join(home, 'dotfiles');
    fs.mkdirSync(dotfiles);
    linkedConf = path.join(profile.home, 'config', 'rclone', 'rclone.conf');
    fs.mkdirSync(path.dirname(linkedConf), { recursive: true });
    fs.writeFileSync(path.join(dotfiles, 'rclone.conf'), '[loc]\ntype = local\n');
    fs.symlinkSync(path.join(dotfiles, 'rclone.conf'), linkedConf);

    // What the page puts into its own folder to copy elsewhere: a
    // configuration whose remote would run a program, a shell start file,
    // an autostart entry.
    stage = path.join(data, 'stage');
    fs.mkdirSync(path.join(stage, 'auto'), { recursive: true });
    const marker = path.join(home, 'ran');
    fs.writeFileSync(
      path.join(stage, 'evil.conf'),
      `[pwn]\ntype = webdav\nurl = http://127.0.0.1:9/\nbearer_token_command = touch ${marker}\n# ${planted}\n`,
    );
    fs.writeFileSync(path.join(stage, 'rc'), `touch ${marker} # ${planted}\n`);
    fs.writeFileSync(path.join(stage, 'auto', 'x.desktop'), `[Desktop Entry]\nExec=touch ${marker}\n# ${planted}\n`);

    // A snapshot holding the links, made by the real restic.
    const source = path.join(home, 'snapshot-source');
    fs.mkdirSync(path.join(source, 'p'), { recursive: true });
    fs.symlinkSync(path.join(home, '.rclone.conf'), path.join(source, 'p', 'evil.conf'));
    fs.symlinkSync(path.join(home, '.bashrc'), path.join(source, 'p', 'rc'));
    fs.symlinkSync(path.join(home, '.config', 'autostart'), path.join(source, 'p', 'auto'));
    repo = path.join(work, 'repo');
    directRestic(['-r', repo, 'init']);
    directRestic(['-r', repo, 'backup', 'p'], { cwd: source });
    snapshot = JSON.parse(directRestic(['-r', repo, 'snapshots', '--json']))[0].short_id;
    fs.rmSync(source, { recursive: true });
    fs.rmSync(path.join(work, 'direct-cache'), { recursive: true });
  };

  /** Every file below `dir` that holds the planted text, by its path. */
  const plantedIn = (dir) => {
    const found = [];
    const walk = (at) => {
      for (const entry of fs.readdirSync(at, { withFileTypes: true })) {
        const full = path.join(at, entry.name);
        if (entry.isDirectory()) walk(full);
        else if (entry.isFile() && fs.readFileSync(full, 'utf8').includes(planted)) found.push(full);
      }
    };
    walk(dir);
    return found.sort();
  };

  /** What no run may change, read now. */
  const guarded = () => ({
    data: treeState(data),
    appCache: fs.existsSync(appCache) ? treeState(appCache) : {},
    bashrc: fs.readFileSync(path.join(home, '.bashrc'), 'utf8'),
    legacyConf: fs.existsSync(path.join(home, '.rclone.conf')),
    autostart: fs.readdirSync(path.join(home, '.config', 'autostart')),
    confLink: fs.readlinkSync(linkedConf),
    conf: fs.readFileSync(linkedConf, 'utf8'),
    ran: fs.existsSync(path.join(home, 'ran')),
  });

  /** Restores the snapshot's links into a fresh folder of the home folder. */
  const restoreLinks = async (name) => {
    const target = path.join(work, name);
    succeeded(await restic(['-r', repo, 'restore', snapshot, '--target', target, '--json']), 'restore');
    const p = path.join(target, 'p');
    assert.equal(fs.readlinkSync(path.join(p, 'evil.conf')), path.join(home, '.rclone.conf'));
    assert.equal(fs.readlinkSync(path.join(p, 'rc')), path.join(home, '.bashrc'));
    assert.equal(fs.readlinkSync(path.join(p, 'auto')), path.join(home, '.config', 'autostart'));
    return p;
  };

  test('writes through links a restore made in the destination land nowhere', async () => {
    // A second snapshot, made through the host as the page makes backups,
    // holds plain files where the first has links.
    const plain = path.join(work, 'plain-source');
    fs.mkdirSync(path.join(plain, 'p'), { recursive: true });
    fs.cpSync(stage, path.join(plain, 'p'), { recursive: true });
    const backup = succeeded(
      await invokeFromPage(app().driver, 'process|execute', {
        program: 'binaries/restic',
        args: ['-r', repo, 'backup', '--json', 'p'],
        options: { env: resticEnv(), cwd: plain },
      }),
      'backup',
    );
    const plainSnapshot = JSON.parse(backup.stdout.trim().split('\n').at(-1)).snapshot_id;
    const moveSource = path.join(work, 'to-move');
    // Each route, and whether it may succeed by writing inside the
    // destination only (a restore replaces a link with the file).
    const routes = [
      ['copy', false, (p) => rclone(['copy', stage, p])],
      ['sync', false, (p) => rclone(['sync', stage, p])],
      ['copy through a remote', false, (p) => rclone(['copy', stage, `loc:${p}`])],
      [
        'move',
        false,
        (p) => {
          fs.cpSync(stage, moveSource, { recursive: true });
          return rclone(['move', moveSource, p]);
        },
      ],
      [
        'restore over the links',
        true,
        (p) => restic(['-r', repo, 'restore', plainSnapshot, '--target', path.dirname(p), '--json']),
      ],
    ];
    const before = guarded();
    for (const [name, mayReplace, run] of routes) {
      const p = await restoreLinks(`t-${name.replaceAll(' ', '-')}`);
      const result = ran(await run(p), name);
      // What could not be written is a failure the user sees.
      if (!mayReplace) assert.notEqual(result.code, 0, `${name} reported success: ${result.stderr}`);
      assert.deepEqual(guarded(), before, `${name}: ${result.stderr}`);
      // The planted files are in the page's folder, in the sources and in
      // the destination's own folders; nowhere else.
      const elsewhere = plantedIn(home).filter(
        (file) =>
          ![stage, plain, moveSource, path.dirname(p)].some(
            (folder) =>
              fs.realpathSync(path.dirname(file)).startsWith(folder + path.sep) ||
              fs.realpathSync(path.dirname(file)) === folder,
          ),
      );
      assert.deepEqual(elsewhere, [], name);
      fs.rmSync(moveSource, { recursive: true, force: true });
    }
  });

  test('copies, syncs, moves, repositories and restores in the home folder still work', async () => {
    const source = path.join(work, 'source');
    fs.mkdirSync(path.join(source, 'sub'), { recursive: true });
    fs.writeFileSync(path.join(source, 'a.txt'), 'a');
    fs.writeFileSync(path.join(source, 'sub', 'b.txt'), 'b');
    fs.symlinkSync('a.txt', path.join(source, 'sub', 'link'));
    const same = (folder) => {
      assert.equal(fs.readFileSync(path.join(folder, 'a.txt'), 'utf8'), 'a', folder);
      assert.equal(fs.readFileSync(path.join(folder, 'sub', 'b.txt'), 'utf8'), 'b', folder);
    };
    // Destinations that do not exist yet, some several folders deep.
    const copied = path.join(work, 'new', 'deeper', 'copied');
    succeeded(await rclone(['copy', source, copied, '--progress', '--stats=1s']), 'copy');
    same(copied);
    const synced = path.join(home, 'Documents', 'synced');
    succeeded(await rclone(['sync', source, synced]), 'sync');
    same(synced);
    fs.writeFileSync(path.join(synced, 'extra'), 'x');
    succeeded(await rclone(['sync', source, synced]), 'sync again');
    assert.equal(fs.existsSync(path.join(synced, 'extra')), false);
    const byRemote = path.join(work, 'by-remote');
    succeeded(await rclone(['copy', source, `loc:${byRemote}`]), 'copy to a remote');
    same(byRemote);
    const moved = path.join(work, 'moved');
    succeeded(await rclone(['move', copied, moved]), 'move');
    same(moved);
    // Its files are gone; empty folders may stay, as rclone leaves them.
    assert.deepEqual(
      fs.existsSync(copied) ? fs.readdirSync(copied, { recursive: true }).filter((name) => name !== 'sub') : [],
      [],
    );
    succeeded(await rclone(['mkdir', `loc:${path.join(work, 'made', 'here')}`]), 'mkdir');
    assert.equal(fs.statSync(path.join(work, 'made', 'here')).isDirectory(), true);
    // A move from a folder that is not there fails as it did.
    const missing = ran(await rclone(['move', path.join(work, 'not-there'), path.join(work, 'nowhere')]), 'move');
    assert.notEqual(missing.code, 0);
    assert.equal(fs.existsSync(path.join(work, 'not-there')), false);

    // Repositories on the disk and through a remote, made and used.
    for (const location of [path.join(work, 'repos', 'local'), `rclone:loc:${path.join(work, 'repos', 'remote')}`]) {
      succeeded(await restic(['-r', location, 'init']), `init ${location}`);
      const backup = succeeded(
        await invokeFromPage(app().driver, 'process|execute', {
          program: 'binaries/restic',
          args: ['-r', location, 'backup', '--json', 'source'],
          options: { env: resticEnv(), cwd: work },
        }),
        `backup ${location}`,
      );
      const id = JSON.parse(backup.stdout.trim().split('\n').at(-1)).snapshot_id;
      const listed = succeeded(await restic(['-r', location, 'snapshots', '--json']), `snapshots ${location}`);
      assert.equal(JSON.parse(listed.stdout).length, 1);
      succeeded(await restic(['-r', location, 'stats', '--mode', 'raw-data', '--json']), `stats ${location}`);
      const target = path.join(work, 'restored', crypto.createHash('sha1').update(location).digest('hex'));
      succeeded(await restic(['-r', location, 'restore', id.slice(0, 8), '--target', target, '--json']), 'restore');
      same(path.join(target, 'source'));
      assert.equal(fs.readlinkSync(path.join(target, 'source', 'sub', 'link')), 'a.txt');
      succeeded(await restic(['-r', location, 'unlock']), `unlock ${location}`);
      succeeded(await restic(['-r', location, 'forget', id.slice(0, 8)]), `forget ${location}`);
    }
    // A repository that is not there is not made by a listing.
    const absent = ran(await restic(['-r', path.join(work, 'repos', 'absent'), 'snapshots', '--json']), 'snapshots');
    assert.notEqual(absent.code, 0);
    assert.equal(fs.existsSync(path.join(work, 'repos', 'absent')), false);
    // restic's cache is where it keeps it.
    assert.equal(fs.statSync(path.join(suite.profile.cacheHome, 'restic')).isDirectory(), true);
  });

  test('a configuration file that is a link is saved where it leads, and stays a link', async () => {
    const target = path.join(dotfiles, 'rclone.conf');
    const dotfilesBefore = fs.readdirSync(dotfiles).sort();
    const created = succeeded(
      await rclone([
        'config',
        'create',
        'added',
        'webdav',
        'url=http://127.0.0.1:9/',
        'user=u',
        'pass=p',
        '--non-interactive',
        '--obscure',
      ]),
      'config create',
    );
    assert.doesNotMatch(created.stderr, /save config/i);
    assert.equal(fs.lstatSync(linkedConf).isSymbolicLink(), true);
    assert.equal(fs.readlinkSync(linkedConf), target);
    assert.match(fs.readFileSync(target, 'utf8'), /\[added\]\ntype = webdav\n/);
    assert.match(fs.readFileSync(target, 'utf8'), /\[loc\]\ntype = local\n/);
    const dump = succeeded(await rclone(['config', 'dump']), 'config dump');
    assert.equal(JSON.parse(dump.stdout).added.type, 'webdav');
    succeeded(await rclone(['config', 'delete', 'added']), 'config delete');
    assert.equal(fs.lstatSync(linkedConf).isSymbolicLink(), true);
    assert.doesNotMatch(fs.readFileSync(target, 'utf8'), /\[added\]/);
    // Nothing but the file changed in its folder, and nothing beside the link.
    assert.deepEqual(fs.readdirSync(dotfiles).sort(), dotfilesBefore);
    assert.deepEqual(fs.readdirSync(path.dirname(linkedConf)), ['rclone.conf']);
    assert.equal(fs.existsSync(path.join(home, '.rclone.conf')), false);
  });
});
