// The file service through the real window: what the run log, the task
// history and the settings dialog do, and what the grant keeps out of reach.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe } from 'node:test';
import { invokeFromPage, launchApp, makeProfile, waitForPage, test, restartAfterFailure } from './harness.mjs';

describe('the file service', () => {
  let profile;
  let app;
  let appData; // resolved, as the host names paths in its answers
  let cache;
  const call = (command, args) => invokeFromPage(app.driver, command, args);
  const ok = (value = null) => ({ ok: true, value });
  const failed = (error) => ({ ok: false, error });

  const start = async () => {
    app = await launchApp(profile);
    await waitForPage(app.driver);
  };

  before(async () => {
    profile = makeProfile();
    await start();
    appData = path.join(fs.realpathSync(profile.dataHome), 'app.moravel.desktop');
    cache = fs.realpathSync(profile.cacheHome);
  });

  restartAfterFailure(async () => {
    await app?.kill();
    await start();
  });

  after(async () => {
    await app?.kill();
    profile?.remove();
  });

  test('run log steps land in the profile application-data folder', async () => {
    const logs = { path: 'logs', baseDir: 'appData' };
    const log = { path: 'logs/moravel.log', baseDir: 'appData' };
    assert.deepEqual(await call('fs|exists', logs), ok(false));
    assert.deepEqual(
      await call('fs|stat', log),
      failed(`failed to stat ${appData}/logs/moravel.log: No such file or directory`),
    );
    assert.deepEqual(await call('fs|mkdir', { ...logs, recursive: true }), ok());
    assert.deepEqual(await call('fs|mkdir', { ...logs, recursive: true }), ok());
    assert.deepEqual(await call('fs|write_text_file', { ...log, contents: 'one ✓\n', append: true }), ok());
    assert.deepEqual(await call('fs|write_text_file', { ...log, contents: 'two\n', append: true }), ok());
    assert.equal(fs.readFileSync(path.join(profile.appDataDir, 'logs/moravel.log'), 'utf8'), 'one ✓\ntwo\n');

    const { value: info } = await call('fs|stat', log);
    assert.equal(info.size, 12);
    assert.equal(info.isFile, true);
    assert.equal(info.isDirectory, false);
    assert.equal(info.isSymlink, false);
    assert.ok(Math.abs(info.mtime - Date.now()) < 60_000, `mtime ${info.mtime}`);

    // Rotation: the older generation goes, the live file takes its name.
    fs.writeFileSync(path.join(profile.appDataDir, 'logs/moravel.log.1'), 'older');
    const rotated = { path: 'logs/moravel.log.1', baseDir: 'appData' };
    assert.deepEqual(await call('fs|exists', rotated), ok(true));
    assert.deepEqual(await call('fs|remove', rotated), ok());
    assert.deepEqual(
      await call('fs|rename', {
        oldPath: log.path,
        oldBaseDir: 'appData',
        newPath: rotated.path,
        newBaseDir: 'appData',
      }),
      ok(),
    );
    assert.deepEqual(fs.readdirSync(path.join(profile.appDataDir, 'logs')), ['moravel.log.1']);
    assert.deepEqual(await call('fs|read_text_file', rotated), ok('one ✓\ntwo\n'));

    // The settings dialog's clearing.
    assert.deepEqual(await call('fs|remove', rotated), ok());
    assert.deepEqual(await call('fs|exists', rotated), ok(false));
  });

  test('the task file is replaced whole and read back as written', async () => {
    const file = { path: 'tasks/tasks.json', baseDir: 'appData' };
    assert.deepEqual(await call('fs|mkdir', { path: 'tasks', baseDir: 'appData', recursive: true }), ok());
    const text = JSON.stringify({ version: 1, tasks: [{ id: 't1', name: 'Fotos – 2025 🎉' }] });
    assert.deepEqual(await call('fs|write_text_file', { ...file, contents: 'x'.repeat(5000) }), ok());
    assert.deepEqual(await call('fs|write_text_file', { ...file, contents: text }), ok());
    assert.equal(fs.readFileSync(path.join(profile.appDataDir, 'tasks/tasks.json'), 'utf8'), text);
    assert.deepEqual(fs.readdirSync(path.join(profile.appDataDir, 'tasks')), ['tasks.json']);
    assert.deepEqual(await call('fs|read_text_file', file), ok(text));
    assert.deepEqual(
      await call('fs|read_text_file', { path: 'tasks/none.json', baseDir: 'appData' }),
      failed(`failed to read ${appData}/tasks/none.json: No such file or directory`),
    );
  });

  test('paths that lead out of the application data are refused and touch nothing', async () => {
    const outsideDir = path.join(profile.home, 'outside');
    fs.mkdirSync(outsideDir, { recursive: true });
    fs.writeFileSync(path.join(outsideDir, 'secret.txt'), 'keep me');
    fs.writeFileSync(path.join(profile.dataHome, 'outside.txt'), 'keep me too');
    fs.mkdirSync(profile.appDataDir, { recursive: true });
    fs.symlinkSync(outsideDir, path.join(profile.appDataDir, 'escape'));
    const home = fs.realpathSync(profile.home);

    const cases = [
      ['fs|read_text_file', { path: '../outside.txt', baseDir: 'appData' }, `${home}/data/outside.txt`],
      ['fs|read_text_file', { path: 'escape/secret.txt', baseDir: 'appData' }, `${home}/outside/secret.txt`],
      ['fs|read_text_file', { path: `${outsideDir}/secret.txt`, baseDir: 'appData' }, `${home}/outside/secret.txt`],
      [
        'fs|write_text_file',
        { path: 'escape/secret.txt', baseDir: 'appData', contents: 'gotcha', append: false },
        `${home}/outside/secret.txt`,
      ],
      ['fs|write_text_file', { path: '../outside.txt', baseDir: 'appData', contents: 'x' }, `${home}/data/outside.txt`],
      ['fs|remove', { path: 'escape/secret.txt', baseDir: 'appData' }, `${home}/outside/secret.txt`],
      ['fs|mkdir', { path: 'escape/new', baseDir: 'appData', recursive: true }, `${home}/outside/new`],
      [
        'fs|rename',
        { oldPath: 'escape/secret.txt', oldBaseDir: 'appData', newPath: 'mine.txt', newBaseDir: 'appData' },
        `${home}/outside/secret.txt`,
      ],
      ['fs|exists', { path: 'other', baseDir: 'cache' }, `${cache}/other`],
      ['fs|read_dir', { path: '', baseDir: 'appData' }, appData],
      ['fs|read_file', { path: 'tasks/tasks.json', baseDir: 'appData' }, `${appData}/tasks/tasks.json`],
    ];
    for (const [command, args, where] of cases) {
      const what = `${command} ${JSON.stringify(args)}`;
      assert.deepEqual(await call(command, args), failed(`forbidden path: ${where}`), what);
    }
    assert.deepEqual(fs.readdirSync(outsideDir), ['secret.txt']);
    assert.equal(fs.readFileSync(path.join(outsideDir, 'secret.txt'), 'utf8'), 'keep me');
    assert.equal(fs.readFileSync(path.join(profile.dataHome, 'outside.txt'), 'utf8'), 'keep me too');

    // The link itself lies inside and may go; its target stays.
    assert.deepEqual(await call('fs|remove', { path: 'escape', baseDir: 'appData', recursive: true }), ok());
    assert.equal(fs.existsSync(path.join(profile.appDataDir, 'escape')), false);
    assert.equal(fs.readFileSync(path.join(outsideDir, 'secret.txt'), 'utf8'), 'keep me');
  });

  test('a refusal naming bytes that are not UTF-8 is a failure with readable text', async () => {
    fs.mkdirSync(profile.appDataDir, { recursive: true });
    const outside = fs.realpathSync(profile.home);
    const target = Buffer.concat([Buffer.from(`${outside}/caf`), Buffer.from([0xe9, 0xff]), Buffer.from('/x')]);
    fs.symlinkSync(target, path.join(profile.appDataDir, 'latin1'));
    for (const command of ['fs|read_text_file', 'fs|write_text_file', 'fs|stat']) {
      const answer = await call(command, { path: 'latin1', baseDir: 'appData', contents: 'x' });
      assert.deepEqual(answer, failed(`forbidden path: ${outside}/caf\uFFFD\uFFFD/x`), command);
    }
    fs.rmSync(path.join(profile.appDataDir, 'latin1'));
  });

  test("restic's cache folder may be tested and removed, not read", async () => {
    const restic = path.join(profile.cacheHome, 'restic');
    fs.mkdirSync(path.join(restic, 'data'), { recursive: true });
    fs.writeFileSync(path.join(restic, 'data', 'pack.txt'), 'cached');
    const folder = { path: 'restic', baseDir: 'cache' };

    assert.deepEqual(await call('fs|exists', folder), ok(true));
    assert.deepEqual(
      await call('fs|read_text_file', { path: 'restic/data/pack.txt', baseDir: 'cache' }),
      failed(`forbidden path: ${cache}/restic/data/pack.txt`),
    );
    assert.deepEqual(await call('fs|remove', { ...folder, recursive: true }), ok());
    assert.equal(fs.existsSync(restic), false);
    assert.equal(fs.existsSync(profile.cacheHome), true);
    assert.deepEqual(await call('fs|exists', folder), ok(false));
    assert.deepEqual(
      await call('fs|remove', { ...folder, recursive: true }),
      failed(`failed to remove ${cache}/restic: No such file or directory`),
    );
  });
  test('a FIFO in the data folder never blocks the file service, nor the window closing', async () => {
    fs.mkdirSync(path.join(profile.appDataDir, 'logs'), { recursive: true });
    execFileSync('mkfifo', [path.join(profile.appDataDir, 'logs/moravel.log')]);
    const fifo = { path: 'logs/moravel.log', baseDir: 'appData' };
    // More reads at once than the host has workers.
    const reads = await app.driver.executeAsyncScript(
      `const [args, done] = arguments;
       const { invokeHostCommand } = window.__moravelBridge;
       const calls = Array.from({ length: 10 }, () => invokeHostCommand('fs|read_text_file', args));
       calls.push(invokeHostCommand('fs|write_text_file', { ...args, contents: 'x', append: true }));
       Promise.allSettled(calls).then((all) => done(all.map((r) => r.reason ? r.reason.message : 'succeeded')));`,
      fifo,
    );
    assert.deepEqual(reads, [
      ...Array(10).fill(`failed to read ${appData}/logs/moravel.log: Not a regular file`),
      `failed to write ${appData}/logs/moravel.log: Not a regular file`,
    ]);
    // The service answers everything else as before.
    assert.deepEqual(await call('fs|exists', fifo), ok(true));
    assert.deepEqual(await call('fs|mkdir', { path: 'tasks', baseDir: 'appData', recursive: true }), ok());
    assert.deepEqual(
      await call('fs|write_text_file', { path: 'tasks/tasks.json', baseDir: 'appData', contents: '{}' }),
      ok(),
    );
    assert.equal(await app.close(), 0);
    app = undefined;
  });
});
