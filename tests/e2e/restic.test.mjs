// Backups and restores with the bundled restic, driven through the page's own
// restic layer in the real window and run by the real host.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe } from 'node:test';
import {
  buildDir,
  inPage,
  inPageOk,
  launchApp,
  makeProfile,
  readTree,
  waitFor,
  waitForPage,
  writeTree,
  test,
  restartAfterFailure,
} from './harness.mjs';

/** Live processes whose command line holds `arg`. */
function processesWithArg(arg) {
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      if (stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z')) continue;
      if (fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').includes(arg)) pids.push(Number(entry));
    } catch {
      // Ended while we looked.
    }
  }
  return pids;
}

// Polled often: some of what is waited for lasts only a moment.
const until = (what, check, timeoutMs = 30_000) => waitFor(what, check, timeoutMs, 20);

const restoreInPage = `
  const [config, snapshotId, targetPath] = args;
  const { useTaskStore } = hooks;
  const taskId = 'restore-' + Date.now();
  useTaskStore.getState().addTask({ id: taskId, group: 'backup', type: 'restore', status: 'transferring',
    createdAt: new Date().toISOString(), progress: 0, failedFiles: [], restoreTarget: targetPath });
  const taskHooks = restic.restoreRunHooks(taskId, config.password);
  const code = await new Promise((resolve, reject) => {
    restic.runRestore({ taskId, config, snapshotId, targetPath,
      hooks: { ...taskHooks, onClose: (exit) => { taskHooks.onClose(exit); resolve(exit.code); } } }).catch(reject);
  });
  return { code, task: useTaskStore.getState().tasks.find((t) => t.id === taskId) };`;

describe('restic through the window', () => {
  const password = 'e2e "pass" word & more';
  let profile;
  let app;
  let work;
  let repo;
  let src;

  before(async () => {
    profile = makeProfile();
    work = fs.mkdtempSync(path.join(profile.home, 'restic-'));
    repo = path.join(work, 'repo');
    src = path.join(work, 'src');
    writeTree(src, {
      'docs/a.txt': 'alpha\n',
      'docs/b.log': 'left out\n',
      'photos/p.bin': randomBytes(32 * 1024),
      '-n': 'named like an option\n',
    });
    await start();
  });

  async function start() {
    app = await launchApp(profile);
    await waitForPage(app.driver);
    await app.driver.wait(() => app.driver.executeScript('return !!window.__moravelAutomation?.restic'), 30_000);
    await app.driver.manage().setTimeouts({ script: 120000 });
    await inPageOk(app.driver, 'await hooks.startup.whenPageStarted();');
  }

  restartAfterFailure(async () => {
    await app?.kill();
    await start();
  });

  after(async () => {
    await app?.kill();
    profile?.remove();
  });

  test('the executable folder leads restic’s search path', async () => {
    assert.equal(await inPageOk(app.driver, 'return hooks.restic.getBinaryDir();'), buildDir);
  });

  test('initialise, back up, list, size, restore and forget', async () => {
    const { driver } = app;
    const config = { repo, password };
    await inPageOk(driver, 'await hooks.restic.initRepository(args[0]);', config);

    const backup = await inPageOk(
      driver,
      `const run = await hooks.restic.startBackup(args[0]);
       await run.completion;
       return hooks.useTaskStore.getState().tasks.find((t) => t.id === run.taskId);`,
      { repoName: 'e2e', config, sources: ['docs', 'photos', '-n'], cwd: src, excludes: ['*.log'] },
    );
    assert.equal(backup.status, 'completed');
    assert.equal(backup.progress, 100);
    assert.equal(backup.title, 'Backup: e2e');
    assert.deepEqual(backup.failedFiles, []);

    const snapshots = await inPageOk(driver, 'return hooks.restic.listSnapshots(args[0]);', config);
    assert.equal(snapshots.length, 1);
    assert.deepEqual(snapshots[0].paths.map((p) => path.relative(src, p)).sort(), ['-n', 'docs', 'photos']);
    const size = await inPageOk(driver, 'return hooks.restic.readRepositorySize(args[0]);', config);
    assert.ok(size > 32 * 1024, `size ${size}`);

    const target = path.join(work, 'restored');
    const restored = await inPageOk(driver, restoreInPage, config, snapshots[0].id, target);
    assert.equal(restored.code, 0);
    assert.equal(restored.task.status, 'completed');
    assert.equal(restored.task.progress, 100);
    assert.match(restored.task.transferred, /^32 KB \(\d+ files\)$/);
    const expected = readTree(src);
    delete expected['docs/b.log'];
    assert.deepEqual(readTree(target), expected);

    const wrong = await inPage(driver, 'await hooks.restic.verifyRepositoryPassword(args[0]);', {
      repo,
      password: 'nope',
    });
    assert.deepEqual(wrong, { ok: false, error: 'Fatal: wrong password or no key found' });

    await inPageOk(
      driver,
      'await hooks.restic.forgetSnapshot({ config: args[0], snapshotId: args[1] });',
      config,
      snapshots[0].id,
    );
    assert.deepEqual(await inPageOk(driver, 'return hooks.restic.listSnapshots(args[0]);', config), []);

    await inPageOk(driver, 'await hooks.whenRunLogIdle(); await hooks.settleTaskSaves();');
    const log = fs.readFileSync(path.join(profile.appDataDir, 'logs/moravel.log'), 'utf8');
    assert.match(
      log,
      /\[RESTIC\] \[INFO\] \[task:[^\]]+\] \[start_backup\] -r \S+ backup --json --exclude \*\.log -- docs photos -n\n/,
    );
    assert.match(log, /\[summary_received\] restic emitted summary \(snapshot saved\)/);
    assert.match(log, /\[close_restore\] code=0 signal=null/);
    assert.ok(!log.includes(password), 'no password in the run log');
    const tasks = fs.readFileSync(path.join(profile.appDataDir, 'tasks/tasks.json'), 'utf8');
    assert.ok(!tasks.includes(password), 'no password in the task history');
  });

  test('a missing source and an item that cannot be restored are named on their tasks', async () => {
    const { driver } = app;
    const config = { repo, password };
    writeTree(src, { 'notes/report: final.txt': 'report\n' });
    const backup = await inPageOk(
      driver,
      `const run = await hooks.restic.startBackup(args[0]);
       await run.completion;
       return hooks.useTaskStore.getState().tasks.find((t) => t.id === run.taskId);`,
      { repoName: 'e2e', config, sources: ['notes', 'not here'], cwd: src, excludes: [] },
    );
    // restic skips the missing source and still ends with code 0.
    assert.deepEqual([backup.status, backup.failedFiles], ['completed', ['not here does not exist, skipping']]);

    const [snapshot] = (await inPageOk(driver, 'return hooks.restic.listSnapshots(args[0]);', config)).slice(-1);
    const target = path.join(work, 'blocked');
    // A folder with content where the file has to go.
    writeTree(target, { 'notes/report: final.txt/inner/keep.txt': 'keep\n' });
    const restored = await inPageOk(driver, restoreInPage, config, snapshot.id, target);
    assert.equal(restored.code, 1);
    const item = '/notes/report: final.txt';
    assert.deepEqual(restored.task.failedFiles, [
      `${item}: remove ${path.join(target, item)}: directory not empty`,
      'Fatal: There were 1 errors',
    ]);

    await inPageOk(driver, 'await hooks.settleTaskSaves();');
    const stored = JSON.parse(fs.readFileSync(path.join(profile.appDataDir, 'tasks/tasks.json'), 'utf8')).tasks;
    assert.deepEqual(stored.find((t) => t.id === backup.id).failedFiles, backup.failedFiles);
  });

  test('a cancelled backup keeps the password off its command line and leaves no lock', async () => {
    const { driver } = app;
    const config = { repo, password };
    const listLocks = () => {
      const locks = spawnSync(path.join(buildDir, 'restic'), ['-r', repo, 'list', 'locks', '--no-lock'], {
        env: { ...process.env, RESTIC_PASSWORD: password, XDG_CACHE_HOME: profile.cacheHome },
        encoding: 'utf8',
      });
      assert.equal(locks.status, 0, locks.stderr);
      return locks.stdout.split('\n').filter(Boolean);
    };
    writeTree(src, { 'big/data.bin': randomBytes(160 * 1024 * 1024) });
    const taskId = await inPageOk(
      driver,
      `const run = await hooks.restic.startBackup(args[0]);
       window.__e2eBackup = run.completion.then(() => 'ok', (error) => error.message);
       return run.taskId;`,
      { repoName: 'e2e', config, sources: ['big'], cwd: src, excludes: [] },
    );
    const [pid] = await until('the restic child', () => processesWithArg(repo).length && processesWithArg(repo));
    const args = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
    assert.ok(args.includes('backup'));
    assert.ok(!args.some((arg) => arg.includes(password)), 'no password on the command line');
    assert.ok(fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`RESTIC_PASSWORD=${password}`));
    assert.equal(path.basename(fs.readlinkSync(`/proc/${pid}/cwd`)), 'src');
    // Cancel as soon as the running backup holds its lock, long before it could finish.
    await until('the running backup to hold its lock', () => fs.readdirSync(path.join(repo, 'locks')).length === 1);

    const ended = await inPageOk(
      driver,
      `hooks.useTaskStore.getState().cancelTask(args[0]);
       await hooks.restic.cancelResticTask(args[0]);
       const outcome = await window.__e2eBackup;
       return { outcome, task: hooks.useTaskStore.getState().tasks.find((t) => t.id === args[0]),
                running: hooks.restic.resticChildren.has(args[0]) };`,
      taskId,
    );
    assert.equal(ended.outcome, 'Backup exited with code 1.');
    assert.equal(ended.task.status, 'canceled');
    assert.equal(ended.running, false);

    assert.deepEqual(listLocks(), []);
  });
});
