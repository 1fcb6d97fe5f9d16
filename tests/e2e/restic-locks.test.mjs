// Locks in a restic repository, in the real window with the real restic: a
// backup killed together with the application leaves its lock behind, and
// after a restart deleting a snapshot works without the user doing anything;
// the lock of a restic that runs outside the application stays, and its
// message is what the user reads.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import {
  buildDir,
  byButtonText,
  byDialogTitle,
  exitTimeoutMs,
  inPageOk,
  launchApp,
  makeProfile,
  screenshot as takeScreenshot,
  startKeyringSession,
  test,
  waitFor,
  within,
  waitForPage,
} from './harness.mjs';

const password = 'locked "out" ✓';

describe('restic locks', () => {
  let keyring;
  let profile;
  let app;
  let work;
  let outside;
  const at = (...parts) => path.join(work, ...parts);
  const repo = () => at('repo');
  const driver = () => app.driver;
  const resticPath = path.join(buildDir, 'restic');
  const restic = (...args) =>
    spawnSync(resticPath, ['-r', repo(), ...args], {
      env: { ...process.env, RESTIC_PASSWORD: password },
      encoding: 'utf8',
      // A restic that waits on a lock fails the test rather than stalling the runner.
      timeout: 120_000,
    });
  const snapshotIds = () => JSON.parse(restic('--no-cache', 'snapshots', '--json').stdout).map((s) => s.id);
  // A lock is written under a temporary name first: only a lock by its final name counts.
  const locks = () => fs.readdirSync(at('repo', 'locks')).filter((name) => /^[0-9a-f]{64}$/.test(name));
  /** The lock the process `pid` holds; the app's own short runs (a listing) may hold others meanwhile. */
  const lockOf = (pid) =>
    locks().find((id) => {
      const shown = restic('--no-cache', '--no-lock', 'cat', 'lock', id);
      // A lock removed since the listing is no one's.
      return shown.status === 0 && JSON.parse(shown.stdout).pid === pid;
    });
  const visibleText = () => driver().executeScript('return document.body.innerText');
  const screenshot = (name) => takeScreenshot(driver(), `restic-locks-${name}`);

  async function click(locator) {
    const element = await driver().wait(until.elementLocated(locator), 30_000);
    await driver().wait(until.elementIsEnabled(element), 30_000);
    await element.click();
  }

  async function start() {
    app = await launchApp(profile, { extraEnv: { DBUS_SESSION_BUS_ADDRESS: keyring.address } });
    await waitForPage(driver());
    await driver().manage().window().setRect({ width: 1280, height: 820 });
  }

  /** Opens the repository's page and waits for its snapshots. */
  async function openRepository() {
    await click(By.xpath('//*[@role="tab"][normalize-space(.)="Backup"]'));
    await click(By.css('[data-repository-card="locked-repo"] button'));
    await waitFor(
      'the snapshots',
      async () => (await driver().findElements(By.css('[data-snapshot]'))).length > 0,
      60_000,
    );
  }

  /** Asks to delete the snapshot shown first, typing the password. */
  async function deleteFirstSnapshot() {
    const [snapshotId] = await driver().executeScript(
      `return [...document.querySelectorAll('[data-snapshot]')].map((e) => e.dataset.snapshot);`,
    );
    await click(By.xpath(`//*[@data-snapshot="${snapshotId}"]//button[normalize-space(.)="Delete"]`));
    const input = await driver().wait(until.elementLocated(By.id('snapshot-delete-password')), 30_000);
    // The dialog may still be opening: type until the field holds the password.
    await waitFor('the typed password', async () => {
      await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
      await input.sendKeys(password);
      return (await input.getAttribute('value')) === password;
    });
    await click(byButtonText('Delete Snapshot'));
    return snapshotId;
  }

  before(async () => {
    keyring = await startKeyringSession();
    profile = makeProfile();
    work = fs.mkdtempSync(path.join(profile.home, 'locks-'));
    fs.mkdirSync(at('small'));
    fs.writeFileSync(at('small', 'a.txt'), 'alpha\n');
    fs.writeFileSync(at('big.bin'), randomBytes(256 * 1024 * 1024));
    assert.equal(restic('init').status, 0);
    for (let i = 0; i < 2; i++) assert.equal(restic('backup', at('small')).status, 0);
    await start();
    await inPageOk(
      driver(),
      `await hooks.schedules.useBackupRepositoryStore.getState().addRepo(
         { id: 'locked-repo', name: 'Locked', type: 'local', repo: args[0], createdAt: new Date().toISOString() }, args[1]);`,
      repo(),
      password,
    );
  });

  after(async () => {
    outside?.kill('SIGKILL');
    await app?.kill();
    profile?.remove();
    await keyring?.stop();
  });

  test('a backup killed with the application leaves its lock; after a restart a snapshot deletes all the same', async () => {
    await inPageOk(
      driver(),
      `await restic.startBackup({ repoName: 'Locked', config: { repo: args[0], password: args[1] },
         sources: ['big.bin'], cwd: args[2], excludes: [] });`,
      repo(),
      password,
      work,
    );
    const resticPid = await waitFor('the backup’s restic', async () => {
      const pids = await inPageOk(driver(), 'return [...restic.resticChildren.values()].map((c) => c.pid);');
      return pids.length === 1 && pids[0];
    });
    const lock = await waitFor('the backup to hold its lock', () => lockOf(resticPid), 60_000);
    // Killed hard, both: neither can remove the lock.
    process.kill(resticPid, 'SIGKILL');
    process.kill(app.appPid(), 'SIGKILL');
    await app.exited(exitTimeoutMs);
    await app.kill();
    const left = locks().filter((name) => name === lock);
    assert.equal(left.length, 1, 'the killed backup left its lock');

    await start();
    await openRepository();
    const before = snapshotIds();
    const deleted = await deleteFirstSnapshot();
    await waitFor(
      'the dialog to close',
      async () => (await driver().findElements(byDialogTitle('Delete Snapshot'))).length === 0,
      60_000,
    ).catch(async (error) => {
      throw new Error(`${error.message}; the page reads: ${await visibleText()}`);
    });
    assert.deepEqual(
      snapshotIds(),
      before.filter((id) => id !== deleted),
    );
    assert.deepEqual(
      locks().filter((name) => left.includes(name)),
      [],
      'the stale lock went',
    );
  });

  test('the lock of a restic running outside stays, and its message shows in the dialog', async () => {
    await app.kill();
    // What a failed test before may have left: its killed backup's lock, which restic judges stale.
    assert.equal(restic('--no-cache', 'unlock').status, 0);
    await start();
    await openRepository();
    // A backup from standard input holds its lock for as long as its input stays open.
    outside = spawn(resticPath, ['-r', repo(), 'backup', '--stdin', '--stdin-filename', 'held.txt'], {
      env: { ...process.env, RESTIC_PASSWORD: password },
      stdio: ['pipe', 'ignore', 'ignore'],
    });
    const held = [await waitFor('the outside lock', () => lockOf(outside.pid), 60_000)];
    const before = snapshotIds();
    await deleteFirstSnapshot();
    const dialog = await driver().findElement(byDialogTitle('Delete Snapshot'));
    await waitFor(
      "restic's message",
      async () => /repository is already locked by PID \d+/.test(await dialog.getText()),
      60_000,
    );
    assert.match(await dialog.getText(), /the `unlock` command can be used to remove stale locks/);
    await screenshot('live-lock');
    assert.deepEqual([lockOf(outside.pid)], held, 'the live lock stays');
    assert.deepEqual(snapshotIds(), before);
    assert.equal(outside.exitCode, null, 'the outside restic runs on');
    await click(byButtonText('Cancel'));
    const exited = new Promise((resolve) => outside.once('exit', resolve));
    outside.stdin.end('held\n');
    await within(exited, 60_000, 'the outside restic did not end');
  });
});
