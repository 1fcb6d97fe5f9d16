// The Backup section in the real window with the real restic, driven through
// what a user touches: buttons, typing, and the native GTK dialogs through
// xdotool. Repositories live in a local folder and on a WebDAV remote served
// on loopback; passwords go to a private Secret Service.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { chooseInOpenDialog } from './gtkWindows.mjs';
import { chooseOnceDateAhead } from './scheduleEditor.mjs';
import {
  buildDir,
  byButtonText,
  byDialogTitle,
  freePort,
  inPageOk,
  invokeFromPage,
  launchApp,
  makeProfile,
  readTree,
  restartAfterFailure,
  screenshot as takeScreenshot,
  sleep,
  startKeyringSession,
  waitFor,
  waitForPage,
  writeTree,
  test,
} from './harness.mjs';

const password = 'e2e "pass" word ✓ -x';
const davPassword = 'dav secret 12345678901234';

/**
 * Watches every process below the app (the one `rootPid()` names, also
 * after a restart): their command lines as seen, and the most restic
 * password checks ("snapshots") alive at one moment.
 */
function watchChildren(rootPid) {
  const seen = new Map();
  let maxChecks = 0;
  let checksAlive = 0;
  let stopped = false;
  const tick = () => {
    const parents = new Map();
    const lines = new Map();
    for (const entry of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        if (fields[0] === 'Z') continue;
        parents.set(Number(entry), Number(fields[1]));
        lines.set(Number(entry), fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').filter(Boolean));
      } catch {
        // Ended while we looked.
      }
    }
    const root = rootPid();
    const below = (pid) => {
      for (let at = parents.get(pid); at !== undefined && at > 1; at = parents.get(at)) if (at === root) return true;
      return false;
    };
    const isCheck = (args) => path.basename(args[0] ?? '') === 'restic' && args.includes('snapshots');
    const checkPids = [];
    for (const [pid, args] of lines) {
      if (!below(pid)) continue;
      // A child reads as its parent until its exec, which a loaded machine
      // may delay: the same line under itself is no run of its own.
      if ((lines.get(parents.get(pid)) ?? []).join('\0') === args.join('\0')) continue;
      seen.set(`${pid}:${args.join(' ')}`, args);
      if (isCheck(args)) checkPids.push(pid);
    }
    // The scan takes a while: count only the checks still alive at its end,
    // looked at again within a moment of each other.
    const checks = checkPids.filter((pid) => {
      try {
        const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
        return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
      } catch {
        return false;
      }
    }).length;
    checksAlive = checks;
    maxChecks = Math.max(maxChecks, checks);
  };
  const loop = async () => {
    while (!stopped) {
      tick();
      await sleep(15);
    }
  };
  const done = loop();
  return {
    commandLines: () => [...seen.values()],
    checksAlive: () => checksAlive,
    resetMax: () => (maxChecks = checksAlive),
    maxChecks: () => maxChecks,
    stop: async () => {
      stopped = true;
      await done;
    },
  };
}

/** Processes below `rootPid` whose command line `match` accepts. */
function processesBelow(rootPid, match) {
  const parents = new Map();
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
      if (match(fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').filter(Boolean)))
        found.push(Number(entry));
    } catch {
      // Ended while we looked.
    }
  }
  return found.filter((pid) => {
    for (let at = parents.get(pid); at !== undefined && at > 1; at = parents.get(at)) if (at === rootPid) return true;
    return false;
  });
}

describe('the Backup section', () => {
  let keyring;
  let profile;
  let app;
  let driver;
  let dav;
  let watcher;
  let work;
  const at = (...parts) => path.join(work, ...parts);

  const button = byButtonText;
  const dialog = byDialogTitle;
  // A dialog that is still closing covers the page for a moment: try again then.
  const click = async (locator) => {
    const deadline = Date.now() + 30_000;
    for (;;) {
      try {
        const element = await driver.wait(until.elementLocated(locator), 30_000);
        await driver.wait(until.elementIsEnabled(element), 30_000);
        await element.click();
        return;
      } catch (error) {
        const retry = ['ElementClickInterceptedError', 'StaleElementReferenceError', 'ElementNotInteractableError'];
        if (!retry.includes(error.name) || Date.now() > deadline) throw error;
        await sleep(100);
      }
    }
  };
  // Replaces the text as a user would: select all, then type over it.
  const typeInto = async (id, text) => {
    const input = await driver.findElement(By.id(id));
    await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    if (text !== '') await input.sendKeys(text);
  };
  const visibleText = () => driver.executeScript('return document.body.innerText');
  const waitForText = (text, timeoutMs = 60000) =>
    waitFor(`"${text}" on screen`, async () => (await visibleText()).includes(text), timeoutMs);
  // What still shows when it does not go is told.
  const waitGone = (locator, timeoutMs = 60000) =>
    waitFor('it to go', async () => (await driver.findElements(locator)).length === 0, timeoutMs).catch(
      async (error) => {
        const [still] = await driver.findElements(locator);
        throw new Error(`${error.message}; it reads: ${still ? await still.getText() : '(gone now)'}`);
      },
    );
  const screenshot = (name) => takeScreenshot(driver, name);
  const repos = () => inPageOk(driver, 'return hooks.schedules.useBackupRepositoryStore.getState().repos;');
  const cardOf = (id) => By.css(`[data-repository-card="${id}"]`);
  const restic = (...args) =>
    spawnSync(path.join(buildDir, 'restic'), args, {
      env: { ...process.env, RESTIC_PASSWORD: password },
      encoding: 'utf8',
    });

  // An awkward source: a leading dash and blanks in the folder name, and
  // inside it unicode, a decomposed accent, a backslash and a trailing blank.
  const sourceName = '-src dir  x';
  const sourceFiles = {
    'plain.txt': 'plain\n',
    'crème ✓.txt': 'composed\n',
    'cre\u0300me.txt': 'decomposed\n',
    'back\\slash.txt': 'backslash\n',
    'trailing blank ': 'blank\n',
    '-n': 'named like an option\n',
    'nested/deeper/data.bin': randomBytes(64 * 1024),
  };

  before(async () => {
    keyring = await startKeyringSession();
    profile = makeProfile();
    work = fs.mkdtempSync(path.join(profile.home, 'backup-'));
    fs.mkdirSync(at('local repo'));
    writeTree(at(sourceName), sourceFiles);
    fs.mkdirSync(at('-restore into'));
    fs.mkdirSync(at('served', 'repos'), { recursive: true });

    const port = await freePort();
    dav = spawn(path.join(buildDir, 'rclone'), ['serve', 'webdav', at('served'), '--addr', `127.0.0.1:${port}`], {
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let davLog = '';
    dav.stderr.on('data', (d) => (davLog += d));
    await waitFor(
      'the WebDAV server',
      () => davLog.includes('Serving') || davLog.includes(`127.0.0.1:${port}`),
      30_000,
    );
    fs.writeFileSync(at('rclone.conf'), `[dav]\ntype = webdav\nurl = http://127.0.0.1:${port}/\nvendor = other\n`);

    await start();
    watcher = watchChildren(() => app.appPid());
    await openList();
    await waitForText('No backup repository yet.');
    await screenshot('backup-empty');
  });

  async function start() {
    app = await launchApp(profile, {
      extraEnv: { DBUS_SESSION_BUS_ADDRESS: keyring.address, RCLONE_CONFIG: at('rclone.conf') },
    });
    driver = app.driver;
    await waitForPage(driver);
    await driver.manage().setTimeouts({ script: 120000 });
    await driver.manage().window().setRect({ width: 1280, height: 820 });
  }

  // The tests build on what the ones before them made (repositories, a
  // snapshot, a schedule); after a failure the next one meets a fresh window.
  restartAfterFailure(async () => {
    await app?.kill();
    await start();
  });

  /** The list of repositories, from wherever the window is. */
  async function openList() {
    // On a repository's page the Backup tab is the selected one already: its Back button leads to the list.
    if (/#\/backup\/./.test(await driver.getCurrentUrl())) await click(button('Back'));
    else await click(By.xpath('//*[@role="tab"][normalize-space(.)="Backup"]'));
  }
  /** The page of the repository named `name`. */
  async function openRepository(name) {
    await openList();
    const { id } = (await repos()).find((r) => r.name === name);
    await click(By.css(`[data-repository-card="${id}"] button`));
  }

  after(async () => {
    await watcher?.stop();
    await app?.kill();
    dav?.kill();
    profile?.remove();
    await keyring?.stop();
  });

  const createRepository = async ({ name, folder, remoteFolder, secret }) => {
    await click(button('Create Repository'));
    await driver.wait(until.elementLocated(dialog('Create Backup Repository')), 30_000);
    await typeInto('repo-name', name);
    if (folder) {
      await click(button('Choose Folder'));
      await chooseInOpenDialog('Select Local Repository Folder', folder);
      // Right after the native chooser has gone, a loaded machine's web engine
      // may answer a query with its unnamed error once: asked again then.
      await waitFor(
        'the chosen folder in the dialog',
        () =>
          driver
            .findElement(By.id('repo-local-path'))
            .getAttribute('value')
            .then(
              (value) => value === folder,
              (error) => {
                if (error?.name !== 'WebDriverError') throw error;
                console.log(`# the folder field could not be read (${error.message || 'no message'}); reading again`);
                return false;
              },
            ),
        30_000,
      );
    } else {
      await click(button('Cloud Remote'));
      await click(By.xpath(`//*[@role="treeitem"][.//span[normalize-space(.)=${JSON.stringify(remoteFolder)}]]`));
    }
    await typeInto('repo-password', secret);
  };

  test('a new local repository, adopted by a second definition with the right password only', async () => {
    await openList();
    await createRepository({ name: 'Local one', folder: at('local repo'), secret: ` ${password} ` });
    assert.match(
      await visibleText(),
      new RegExp(`Repo URI: ${at('local repo').replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`),
    );
    await screenshot('backup-create-local');
    await click(button('Create'));
    await waitGone(dialog('Create Backup Repository'));
    assert.ok(fs.existsSync(at('local repo', 'config')), 'restic initialised the folder');
    const [first] = await repos();
    assert.deepEqual(
      { name: first.name, type: first.type, repo: first.repo },
      { name: 'Local one', type: 'local', repo: at('local repo') },
    );
    assert.equal(first.password, undefined);
    // The password went to the credential storage, trimmed.
    assert.deepEqual(await invokeFromPage(driver, 'read_repository_password', { repoId: first.id }), {
      ok: true,
      value: password,
    });

    await createRepository({ name: 'Adopted', folder: at('local repo'), secret: 'not the password' });
    await click(button('Create'));
    await waitForText('wrong password');
    assert.equal((await repos()).length, 1, 'a wrong password adopts nothing');
    await screenshot('backup-create-wrong-password');
    await typeInto('repo-password', password);
    await click(button('Create'));
    await waitGone(dialog('Create Backup Repository'));
    const listed = await repos();
    assert.deepEqual(
      listed.map((r) => r.name),
      ['Adopted', 'Local one'],
    );
    assert.equal(listed[0].repo, listed[1].repo);
    assert.notEqual(listed[0].id, listed[1].id);
  });

  test('a repository on a WebDAV remote, and the sizes of all three', async () => {
    await openList();
    await createRepository({ name: 'On WebDAV', remoteFolder: 'repos', secret: davPassword });
    await waitForText('Repo URI: dav:/repos');
    await screenshot('backup-create-remote');
    await click(button('Create'));
    await waitGone(dialog('Create Backup Repository'), 90000);
    const [remote] = await repos();
    assert.equal(remote.repo, 'rclone:dav:repos');
    assert.equal(remote.type, 'rclone');
    assert.ok(fs.existsSync(at('served', 'repos', 'config')));
    // The kind line names the remote's provider and the remote.
    await waitFor('the kind line', async () => / \u2022 [^\n]+ \u2022 dav\n/.test(await visibleText()));
    await waitFor(
      'every size',
      async () => {
        const sizes = await driver.executeScript(
          `return [...document.querySelectorAll('[data-repository-size]')].map((e) => e.textContent);`,
        );
        return sizes.length === 3 && sizes.every((text) => /^Size: \d+(\.\d)? (B|KB|MB)$/.test(text));
      },
      90000,
    );
    await screenshot('backup-repositories');
  });

  test('superseded password checks end: at most one restic check runs while typing', async () => {
    await openRepository('On WebDAV');
    await waitForText('No snapshots yet.', 90000);
    await click(button('New Backup'));
    await driver.wait(until.elementLocated(By.id('backup-password')), 30_000);
    watcher.resetMax();
    // Each key is a new check against the remote, which takes its time. The
    // stored password itself needs no run, and a check superseded before its
    // restic got going may never show: the first key's check is waited for,
    // so that one check is seen running while the rest is typed.
    const input = await driver.findElement(By.id('backup-password'));
    await input.sendKeys(davPassword[0]);
    await waitFor('the first check to run', () => watcher.maxChecks() === 1, 60_000);
    for (const char of davPassword.slice(1)) await input.sendKeys(char);
    await waitForText('Password verified', 90000);
    assert.equal(watcher.maxChecks(), 1, `${watcher.maxChecks()} checks ran at once`);
    await waitFor('the last check to end', () => watcher.checksAlive() === 0, 30000);
    await click(button('Cancel'));
    await click(button('Back'));
  });

  test('a backup of an awkwardly named folder through the dialogs, then its snapshot and paths', async () => {
    await openRepository('Local one');
    await waitForText('No snapshots yet.', 60000);
    await click(button('New Backup'));
    await click(button('Choose Folders'));
    await chooseInOpenDialog('Choose Folders to Backup', at(sourceName));
    const sourceRows = () =>
      driver.executeScript(`return [...document.querySelectorAll('[data-backup-source]')].map((e) => e.textContent);`);
    await waitFor('the chosen folder in the list', async () => (await sourceRows()).length > 0, 30_000);
    assert.deepEqual(await sourceRows(), [at(sourceName)]);
    await typeInto('backup-excludes', '**/*.skip\n\n');
    await typeInto('backup-password', 'wrong one');
    await waitForText('wrong password', 60000);
    assert.equal(await driver.findElement(button('Start Backup')).isEnabled(), false);
    await typeInto('backup-password', password);
    await waitForText('Password verified', 60000);
    await screenshot('backup-new-backup');
    await click(button('Start Backup'));
    await waitForText('Snapshot ', 120000);
    await driver.wait(until.elementLocated(By.css('[data-snapshot]')), 60000);
    const task = await inPageOk(driver, 'return hooks.useTaskStore.getState().tasks.find((t) => t.type === "backup");');
    assert.equal(task.status, 'completed');
    assert.deepEqual(task.failedFiles, []);
    await screenshot('backup-repository');

    await click(button('View Files'));
    await driver.wait(until.elementLocated(dialog('Snapshot Files')), 30_000);
    assert.ok((await visibleText()).includes(at(sourceName)));
    await screenshot('backup-snapshot-files');
    await click(button('Close'));
  });

  test('a restore into an empty folder gives the same bytes', async () => {
    await openRepository('Local one');
    await driver.wait(until.elementLocated(By.css('[data-snapshot]')), 60000);
    await click(button('Restore'));
    await driver.wait(until.elementLocated(dialog('Restore Snapshot')), 30_000);
    await click(button('Choose Folder'));
    await chooseInOpenDialog('Choose Restore Target Folder', at('-restore into'));
    await driver.wait(
      async () => (await driver.findElement(By.id('restore-target')).getAttribute('value')) === at('-restore into'),
      30_000,
    );
    await typeInto('restore-password', password);
    // Accepted on this page before: no restic run is needed.
    await waitForText('Password verified', 60000);
    await screenshot('backup-restore');
    await click(button('Start Restore'));
    const task = await waitFor(
      'the restore task to end',
      () =>
        inPageOk(
          driver,
          'return hooks.useTaskStore.getState().tasks.find((t) => t.type === "restore" && t.status === "completed");',
        ),
      120000,
    );
    assert.equal(task.title, 'Restore: Local one');
    assert.equal(task.restoreTarget, at('-restore into'));
    assert.deepEqual(task.failedFiles, []);
    assert.equal(task.progress, 100);
    assert.deepEqual(readTree(at('-restore into', sourceName)), readTree(at(sourceName)));
  });

  test('a scheduled backup is saved with its plan and without a password', async () => {
    if ((await driver.findElements(button('New Backup'))).length === 0) await openRepository('Local one');
    await click(button('New Backup'));
    // Sources stay while the page is shown (after a restart, they are chosen
    // again); the password was accepted before.
    await driver.wait(until.elementLocated(By.id('backup-password')), 30_000);
    if ((await driver.findElements(By.css('[data-backup-source]'))).length === 0) {
      await click(button('Choose Folders'));
      await chooseInOpenDialog('Choose Folders to Backup', at(sourceName));
      await waitFor(
        'the chosen folder in the list',
        async () => (await driver.findElements(By.css('[data-backup-source]'))).length > 0,
      );
      await typeInto('backup-excludes', '**/*.skip\n\n');
    }
    await typeInto('backup-password', password);
    await waitForText('Password verified', 60000);
    await click(button('Enable Schedule'));
    await driver.wait(until.elementLocated(By.id('schedule-once-date')), 30_000);
    // A run a day ahead, which the save still finds far enough away.
    await chooseOnceDateAhead(driver);
    await screenshot('backup-schedule');
    await click(button('Save Scheduled Backup'));
    await waitGone(dialog('New Backup'));
    await waitForText('Scheduled backup saved. Next run: ');
    const [schedule] = await inPageOk(driver, 'return hooks.schedules.useScheduleStore.getState().schedules;');
    const local = (await repos()).find((r) => r.name === 'Local one');
    assert.equal(schedule.name, 'Backup: Local one');
    assert.equal(schedule.target, 'backup');
    assert.deepEqual(schedule.payload, {
      repoId: local.id,
      repoName: 'Local one',
      repo: local.repo,
      sources: [sourceName],
      cwd: work,
      excludes: ['**/*.skip'],
      preserveAbsolutePath: false,
    });
    const stored = await driver.executeScript('return localStorage.getItem("moravel.schedules.v1")');
    assert.ok(!stored.includes(password) && !stored.includes('password'));
  });

  test('deleting a snapshot: a wrong password keeps it, the right one deletes it', async () => {
    await openRepository('Local one');
    await driver.wait(until.elementLocated(By.css('[data-snapshot]')), 60000);
    const [snapshotId] = await driver.executeScript(
      `return [...document.querySelectorAll('[data-snapshot]')].map((e) => e.dataset.snapshot);`,
    );
    await click(By.xpath('//*[@data-snapshot]//button[normalize-space(.)="Delete"]'));
    await typeInto('snapshot-delete-password', 'wrong one');
    await click(button('Delete Snapshot'));
    await waitForText('wrong password', 60000);
    await screenshot('backup-delete-snapshot');
    assert.match(restic('-r', at('local repo'), '--no-cache', 'snapshots', '--json').stdout, new RegExp(snapshotId));
    await typeInto('snapshot-delete-password', password);
    await click(button('Delete Snapshot'));
    await waitGone(dialog('Delete Snapshot'));
    await waitForText('No snapshots yet.', 60000);
    assert.deepEqual(JSON.parse(restic('-r', at('local repo'), '--no-cache', 'snapshots', '--json').stdout), []);
  });

  test('without its stored password a repository still works through the typed one', async () => {
    await openList();
    const adopted = (await repos()).find((r) => r.name === 'Adopted');
    assert.deepEqual(await invokeFromPage(driver, 'remove_repository_password', { repoId: adopted.id }), {
      ok: true,
      value: null,
    });
    // Every visit fetches every size again.
    await click(By.xpath('//*[@role="tab"][normalize-space(.)="Task"]'));
    await click(By.xpath('//*[@role="tab"][normalize-space(.)="Backup"]'));
    // The list is drawn anew after the visit: no card yet is "not yet".
    await waitFor(
      'the size to be unavailable',
      async () => {
        const [card] = await driver.findElements(cardOf(adopted.id));
        return card && (await card.getAttribute('textContent')).includes('Size: Unavailable');
      },
      60000,
    );
    await click(By.css(`[data-repository-card="${adopted.id}"] button`));
    await waitForText('Load snapshots failed.', 60000);
    await click(button('New Backup'));
    await typeInto('backup-password', password);
    await waitForText('Password verified', 60000);
    await typeInto('backup-password', '');
    await click(button('Cancel'));
    await click(button('Back'));
  });

  test('deleting a definition asks restic for the password; data and snapshots stay', async () => {
    await openList();
    const local = (await repos()).find((r) => r.name === 'Local one');
    assert.equal(restic('-r', at('local repo'), '--no-cache', 'backup', '--', at(sourceName)).status, 0);
    await click(By.xpath(`//*[@data-repository-card="${local.id}"]//button[normalize-space(.)="Delete"]`));
    const deleteButton = By.xpath('//*[@role="dialog"]//button[normalize-space(.)="Delete"]');
    await typeInto('repo-delete-password', 'wrong one');
    await click(deleteButton);
    await waitForText('wrong password', 60000);
    await screenshot('backup-delete-repository');
    await typeInto('repo-delete-password', password);
    await click(deleteButton);
    await waitGone(cardOf(local.id));
    assert.deepEqual(
      (await repos()).map((r) => r.name),
      ['On WebDAV', 'Adopted'],
    );
    assert.deepEqual(await invokeFromPage(driver, 'read_repository_password', { repoId: local.id }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(await inPageOk(driver, 'return hooks.schedules.useScheduleStore.getState().schedules;'), []);
    const left = JSON.parse(restic('-r', at('local repo'), '--no-cache', 'snapshots', '--json').stdout);
    assert.equal(left.length, 1);
  });

  test('no password ever stood on a command line of the app’s children', async () => {
    const lines = watcher.commandLines();
    const restics = lines.filter((args) => path.basename(args[0] ?? '') === 'restic');
    assert.ok(restics.length >= 5, `restic runs seen: ${restics.length}`);
    assert.ok(
      lines.some((args) => args.includes('serve') && args.includes('restic')),
      'rclone under restic was seen',
    );
    for (const args of lines) {
      const text = args.join(' ');
      for (const secret of [password, davPassword, 'e2e "pass"', 'dav secret']) assert.ok(!text.includes(secret), text);
    }
    const stderr = app.stderr();
    for (const secret of [password, davPassword]) assert.ok(!stderr.includes(secret));
  });
  /** Starts a backup of "big source" into the WebDAV repository and waits for its card to show progress. */
  async function startDavBackupOfBigSource() {
    const onDav = (await repos()).find((r) => r.name === 'On WebDAV');
    await click(By.xpath('//*[@role="tab"][normalize-space(.)="Backup"]'));
    await click(By.css(`[data-repository-card="${onDav.id}"] button`));
    await click(button('New Backup'));
    await click(button('Choose Folders'));
    await chooseInOpenDialog('Choose Folders to Backup', at('big source'));
    await typeInto('backup-password', davPassword);
    await waitForText('Password verified', 60000);
    await click(button('Start Backup'));
    await waitGone(dialog('New Backup'));
    await click(By.xpath('//*[@role="tab"][normalize-space(.)="Task"]'));
    await click(By.xpath('//*[@role="tab"][normalize-space(.)="Backups"]'));
    const card = await driver.wait(until.elementLocated(By.css('[data-task-list="backup"] [data-task-id]')), 30_000);
    const taskId = await card.getAttribute('data-task-id');
    await waitFor(
      'progress of the backup',
      async () => (await card.findElement(By.css('[data-task-progress]')).getText()) !== '0%',
      60000,
    );
    return { onDav, card, taskId };
  }

  test('a backup canceled from its card reads "Canceled", with no list of what the cancel itself wrote', async () => {
    // Enough data that the backup through the WebDAV remote is still running when canceled.
    fs.mkdirSync(at('big source'));
    const chunk = 32 * 1024 * 1024;
    const handle = fs.openSync(at('big source', 'big.bin'), 'w');
    for (let i = 0; i < 16; i++) fs.writeSync(handle, randomBytes(chunk));
    fs.closeSync(handle);
    const { card, taskId } = await startDavBackupOfBigSource();
    await click(By.xpath(`//*[@data-task-id="${taskId}"]//button[normalize-space(.)="Cancel task"]`));
    await waitFor(
      'the card to read Canceled',
      async () => (await card.findElement(By.css('[data-task-status]')).getText()) === 'Canceled',
      30000,
    );
    // Whatever restic wrote on its way out, the card lists nothing of it.
    const runLog = path.join(profile.appDataDir, 'logs/moravel.log');
    await waitFor(
      'restic to have ended',
      async () => {
        await inPageOk(driver, 'await hooks.whenRunLogIdle();');
        return fs.readFileSync(runLog, 'utf8').includes(`[task:${taskId}] [close_backup]`);
      },
      30000,
    );
    const task = await inPageOk(
      driver,
      'return hooks.useTaskStore.getState().tasks.find((t) => t.id === args[0]);',
      taskId,
    );
    const shown = await card.getAttribute('innerText');
    assert.doesNotMatch(shown, /View failed files|Cancel task/);
    assert.match(shown, /Delete/);
    for (const entry of task.failedFiles) assert.match(entry, /context canceled|signal \w+ received/, entry);
    // The window's frame can trail the page by a moment.
    await sleep(1000);
    await screenshot('backup-canceled');
  });
  test('a restic killed hard leaves its lock; the next operation on the repository removes only stale locks', async () => {
    const locks = () => fs.readdirSync(at('served', 'repos', 'locks'));
    const { onDav, card, taskId } = await startDavBackupOfBigSource();
    assert.ok(locks().length > 0, 'the running backup holds a lock');

    // The back end hangs: restic cannot remove its lock when told to stop,
    // and is killed after the grace.
    // The rclone that the backup's restic started (a password check's may still be ending).
    const parentArgs = (pid) => {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const parent = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1];
      return fs.readFileSync(`/proc/${parent}/cmdline`, 'utf8').split('\0');
    };
    const backends = processesBelow(app.appPid(), (args) => args.includes('serve') && args.includes('restic')).filter(
      (pid) => parentArgs(pid).includes('backup'),
    );
    assert.equal(backends.length, 1);
    process.kill(backends[0], 'SIGSTOP');
    await click(By.xpath(`//*[@data-task-id="${taskId}"]//button[normalize-space(.)="Cancel task"]`));
    await waitFor(
      'the card to read Canceled',
      async () => (await card.findElement(By.css('[data-task-status]')).getText()) === 'Canceled',
      30000,
    );
    const runLog = path.join(profile.appDataDir, 'logs/moravel.log');
    const logged = async () => {
      await inPageOk(driver, 'await hooks.whenRunLogIdle();');
      return fs.readFileSync(runLog, 'utf8');
    };
    await waitFor(
      'restic to have been killed',
      async () => (await logged()).includes(`[task:${taskId}] [forced_end]`),
      30000,
    );
    const left = locks();
    assert.ok(left.length > 0, 'the killed restic left its lock');
    assert.doesNotMatch(await card.getAttribute('innerText'), /View failed files/);

    // Opening the repository lists its snapshots, after an unlock.
    await click(By.xpath('//*[@role="tab"][normalize-space(.)="Backup"]'));
    await click(By.css(`[data-repository-card="${onDav.id}"] button`));
    await waitFor('the unlock', async () => (await logged()).includes('[unlock] stale locks removed'), 60000);
    await waitFor('the stale lock to go', () => locks().every((name) => !left.includes(name)), 30_000);
    const unlocks = watcher
      .commandLines()
      .filter((args) => path.basename(args[0] ?? '') === 'restic' && args.includes('unlock'));
    assert.deepEqual(
      unlocks.map((args) => args.slice(1)),
      [['-r', onDav.repo, 'unlock']],
      (await logged())
        .split('\n')
        .filter((line) => line.includes('[RESTIC]'))
        .join('\n'),
    );
    await click(button('Back'));
  });
});
