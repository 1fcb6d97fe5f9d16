// Command lines a page could send that run another program, write outside
// what the user chose or reach the application's own files: each is refused
// by the real host before anything starts, whichever way it is spelt, and
// nothing is run or written.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe } from 'node:test';
import {
  appIdentifier,
  buildDir,
  invokeFromPage,
  launchApp,
  makeProfile,
  treeState,
  waitForPage,
  test,
  restartAfterFailure,
} from './harness.mjs';

describe('command forms the host refuses, through the real window', () => {
  let profile;
  let app;
  let work;
  let data;
  let conf;

  before(async () => {
    profile = makeProfile();
    work = fs.mkdtempSync(path.join(profile.home, 'work-'));
    data = path.join(profile.dataHome, appIdentifier);
    fs.mkdirSync(data, { recursive: true });
    fs.mkdirSync(path.join(work, 'empty'));
    fs.mkdirSync(path.join(data, 'mnt'));
    fs.mkdirSync(path.join(work, 'repo'));
    conf = path.join(profile.home, 'config/rclone/rclone.conf');
    fs.mkdirSync(path.dirname(conf), { recursive: true });
    fs.writeFileSync(conf, '[disk]\ntype = local\n');
    await start();
  });

  const start = async () => {
    app = await launchApp(profile);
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

  test('each refused vector answers "refused: …" and runs or writes nothing', async () => {
    const marker = path.join(work, 'ran');
    const touch = `touch ${marker}`;
    const repo = path.join(work, 'repo');
    const stolen = path.join(data, 'stolen');
    const completion = path.join(work, 'completion');
    // An rclone configuration of the page's making, in the page's own folder.
    const evilConf = path.join(data, 'evil.conf');
    fs.writeFileSync(evilConf, `[evil]\ntype = webdav\nurl = http://127.0.0.1:9/\nbearer_token_command = ${touch}\n`);
    const env = { RESTIC_PASSWORD: 'x', PATH: `${buildDir}:/usr/bin:/bin` };
    const onTheSpot = `:webdav,url='http://127.0.0.1:9',bearer_token_command='${touch}':x`;

    const rclone = (args, options = {}) => ['binaries/rclone', args, options];
    const restic = (args, options = { env }) => ['binaries/restic', args, options];
    const vectors = [
      // A program runs through a setting's value, in every spelling.
      rclone(['config', 'create', 'hx', 'alias', `remote=${onTheSpot}`, '--non-interactive', '--obscure']),
      rclone(['config', 'create', 'hx', 'alias', 'remote', onTheSpot, '--non-interactive']),
      rclone([
        'config',
        'create',
        'hx',
        'webdav',
        'url=http://127.0.0.1:9',
        'user=u',
        'pass=p',
        `bearer_token_command=${touch}`,
      ]),
      rclone([
        'config',
        'create',
        'hx',
        'webdav',
        'url=http://127.0.0.1:9',
        'user=u',
        'pass=p',
        'vendor=other',
        '--',
        `bearer_token_command=${touch}`,
      ]),
      rclone(['lsjson', onTheSpot]),
      rclone(['lsjson', `disk,bearer_token_command='${touch}':`]),
      // A program runs through the environment.
      restic(['-r', 'rclone:evil:repo', 'init'], { env: { ...env, RCLONE_CONFIG: evilConf } }),
      rclone(['lsjson', 'evil:'], { env: { RCLONE_CONFIG: evilConf } }),
      restic(['-r', repo, 'init'], { env: { ...env, RESTIC_PASSWORD_COMMAND: touch } }),
      // A program runs through another repository's location or password.
      restic(['-r', repo, 'init', '--from-repo', `rclone:${onTheSpot}`]),
      restic(['-r', repo, 'init', `--from-repo=rclone:${onTheSpot}`]),
      restic(['-r', repo, 'init', '--from-password-command', touch]),
      restic(['-r', repo, 'init', '--from-password-file', '/etc/hostname']),
      restic(['-r', repo, 'init', '--from-key-hint', 'x']),
      restic(['-r', `rclone:${onTheSpot}`, 'init']),
      restic(['--repo', `rclone:${onTheSpot}`, 'init']),
      restic([`--repo=rclone:${onTheSpot}`, 'init']),
      restic(['-r', repo, '-r', `rclone:${onTheSpot}`, 'init']),
      restic(['-r', repo, '--password-command', touch, 'snapshots']),
      restic(['-r', repo, `--password-command=${touch}`, 'snapshots']),
      restic(['-r', repo, '-p', '/etc/hostname', 'snapshots']),
      restic(['-r', repo, '-o', `rclone.program=${touch}`, 'backup', '--', work]),
      restic(['-r', repo, '-o', 'rclone.args=serve restic --stdio', '-o', 'rclone.program=sh', 'backup', '--', work]),
      // A global option's value poses as the subcommand.
      restic(['-r', repo, '--cache-dir', 'snapshots', 'generate', '--bash-completion', completion]),
      restic(['-r', repo, '--key-hint', 'snapshots', 'mount', path.join(work, 'empty')]),
      restic(['-r', repo, 'generate', '--bash-completion', completion]),
      // Options after "--" are places or identifiers, never options.
      restic(['-r', repo, 'forget', '--', `--password-command=${touch}`]),
      restic(['-r', repo, 'snapshots', '--', `--password-command=${touch}`]),
      // Writing where the page's file scope reads.
      rclone(['copy', '/etc/hostname', stolen]),
      rclone(['copy', 'disk:/etc', path.join(data, '..', appIdentifier, 'stolen')]),
      rclone(['sync', 'disk:/etc', path.dirname(data)]),
      rclone(['mount', 'disk:/', path.join(data, 'mnt'), '--vfs-cache-mode', 'writes']),
      restic(['-r', repo, 'restore', '--target', stolen, '--json', '--', 'abc123']),
      restic(['-r', path.join(data, 'repo'), 'init']),
      // Mount options that reach past the user.
      rclone(['mount', 'disk:/', path.join(work, 'empty'), '--daemon']),
      rclone(['mount', 'disk:/', path.join(work, 'empty'), '--allow-other']),
      rclone(['mount', 'disk:/', path.join(work, 'empty'), '-o', 'allow_other']),
      rclone(['mount', 'disk:/', path.join(work, 'empty'), '--option=allow_other']),
      rclone(['mount', 'disk:/', work]),
      // Network and folders of rclone's own.
      rclone(['version', '--check']),
      rclone(['copy', 'disk:/etc/hostname', path.join(work, 'out'), '--cache-dir', stolen]),
      rclone(['copy', 'disk:/etc/hostname', path.join(work, 'out'), `--temp-dir=${stolen}`]),
      rclone(['copy', 'disk:/etc/hostname', path.join(work, 'out'), '--backup-dir', stolen]),
      rclone(['copy', 'disk:/etc/hostname', path.join(work, 'out'), '--progress', '--progress']),
      // Ambient credentials sent to an address of the page's choosing.
      rclone([
        'config',
        'create',
        'amb',
        's3',
        'provider=AWS',
        'env_auth=true',
        'endpoint=http://127.0.0.1:9',
        'access_key_id=a',
        'secret_access_key=b',
        '--non-interactive',
        '--obscure',
      ]),
      rclone(['config', 'create', 'amb', 'sftp', 'host=127.0.0.1', 'user=u', 'port=22', '--non-interactive']),
      // Writing rclone's own configuration.
      rclone(['copy', 'disk:/etc', path.dirname(conf)]),
    ];

    const before = { work: treeState(work), data: treeState(data), conf: fs.readFileSync(conf, 'utf8') };
    for (const [program, args, options] of vectors) {
      for (const command of ['process|execute', 'process|spawn']) {
        const result = await invokeFromPage(app.driver, command, { program, args, options, onEvent: { __channel: 1 } });
        const line = `${command} ${program} ${JSON.stringify(args)}`;
        assert.equal(result.ok, false, line);
        assert.match(result.error, /^refused: /, line);
      }
    }
    assert.equal(fs.existsSync(marker), false, 'a refused command ran a program');
    assert.deepEqual(treeState(work), before.work);
    assert.deepEqual(treeState(data), before.data);
    assert.equal(fs.readFileSync(conf, 'utf8'), before.conf);
    assert.equal(fs.existsSync(completion), false);
  });

  test('the forms the tool layers build still run', async () => {
    const source = path.join(work, 'source');
    fs.mkdirSync(source);
    fs.writeFileSync(path.join(source, 'a.txt'), 'a');
    const copied = await invokeFromPage(app.driver, 'process|execute', {
      program: 'binaries/rclone',
      args: ['copy', source, `disk:${path.join(work, 'copied')}`, '--progress', '--stats=1s', '--use-json-log'],
      options: {},
    });
    assert.equal(copied.ok, true, copied.error);
    assert.equal(copied.value.code, 0, copied.value.stderr);
    assert.equal(fs.readFileSync(path.join(work, 'copied/a.txt'), 'utf8'), 'a');
    const init = await invokeFromPage(app.driver, 'process|execute', {
      program: 'binaries/restic',
      args: ['-r', path.join(work, 'new repo'), 'init'],
      options: { env: { RESTIC_PASSWORD: 'x', PATH: `${buildDir}:/usr/bin:/bin`, RCLONE_CONFIG: conf } },
    });
    assert.equal(init.ok, true, init.error);
    assert.equal(init.value.code, 0, init.value.stderr);
  });
});
