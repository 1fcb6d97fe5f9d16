// The Migrate page and the Task Center in the real window, with the real
// rclone: local folders chosen in the native dialog, a WebDAV remote served
// on loopback chosen in the folder picker, transfers followed, cancelled and
// inspected as a user would, and a weekly schedule saved and deleted.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { chooseInOpenDialog, findWindow, keys, visibleWindows } from './gtkWindows.mjs';
import {
  appPath,
  buildDir,
  clickOnce,
  findButton,
  freePort,
  inPageOk,
  launchApp,
  makeProfile,
  rcloneRunsOf,
  screenshot as takeScreenshot,
  waitFor,
  waitForPage,
  whenDrawn,
  test,
  restartAfterFailure,
} from './harness.mjs';

const sourceTitle = '选择本地文件夹（来源）';
const destinationTitle = '选择本地文件夹（目标）';
const overlapping = "can't sync or move files on overlapping remotes";

/** Every file below `root`, by its path relative to it. */
function filesBelow(root, prefix = '') {
  const found = {};
  for (const entry of fs.readdirSync(path.join(root, prefix), { withFileTypes: true })) {
    const relative = path.join(prefix, entry.name);
    if (entry.isDirectory()) Object.assign(found, filesBelow(root, relative));
    else found[relative] = fs.readFileSync(path.join(root, relative));
  }
  return found;
}

describe('Migrate and Task Center', () => {
  let profile;
  let app;
  let dav;
  let files;
  let launchOptions;
  const at = (...parts) => path.join(files, ...parts);
  const served = (...parts) => path.join(files, 'dav', ...parts);

  before(async () => {
    profile = makeProfile();
    files = path.join(profile.home, 'files');
    // 6 MiB in nested folders, one with a name beyond ASCII.
    for (const [name, size] of [
      ['a.bin', 1],
      ['b.bin', 1],
      ['deep/c.bin', 1],
      ['deep/deeper/d.bin', 1],
      ['Fotos – 2025 🎉/e f.bin', 2],
    ]) {
      fs.mkdirSync(path.dirname(at('src', name)), { recursive: true });
      fs.writeFileSync(at('src', name), crypto.randomBytes(size * 1024 * 1024));
    }
    fs.mkdirSync(at('bad'));
    fs.writeFileSync(at('bad/ok.txt'), 'readable');
    fs.writeFileSync(at('bad/secret.txt'), 'nobody reads this', { mode: 0o000 });
    fs.mkdirSync(at('slow'));
    fs.writeFileSync(at('slow/big.bin'), crypto.randomBytes(64 * 1024 * 1024));
    fs.mkdirSync(at('ov/inner'), { recursive: true });
    // Folders whose names begin like the chosen ones: the dialog's location
    // field then has no single completion to add to a typed name.
    for (const decoy of ['src-decoy', 'ov-decoy', 'ov/inner-decoy']) fs.mkdirSync(at(decoy));
    fs.writeFileSync(at('ov/keep.txt'), 'keep');
    for (const dir of ['incoming', 'ov/inner', 'closing']) fs.mkdirSync(served(dir), { recursive: true });
    fs.writeFileSync(served('ov/keep.txt'), 'keep');

    const port = await freePort();
    dav = spawn(path.join(buildDir, 'rclone'), ['serve', 'webdav', served(), '--addr', `127.0.0.1:${port}`], {
      env: { ...process.env, RCLONE_CONFIG: '/dev/null' },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let davLog = '';
    dav.stderr.on('data', (d) => (davLog += d));
    await waitFor('the WebDAV server', () => davLog.includes('Server started'), 30_000);
    fs.writeFileSync(at('rclone.conf'), `[dav]\ntype = webdav\nurl = http://127.0.0.1:${port}/\nvendor = other\n`);

    // Root reads every file; without these two capabilities the mode of the
    // unreadable file holds for the app and its rclone children too.
    const wrapper = path.join(profile.home, 'run-without-dac.sh');
    fs.writeFileSync(
      wrapper,
      `#!/bin/sh\nexec setpriv --bounding-set -dac_override,-dac_read_search '${appPath}' "$@"\n`,
      { mode: 0o755 },
    );
    launchOptions = {
      // A bandwidth limit keeps a copy running long enough to be watched and canceled.
      extraEnv: { MORAVEL_E2E_APP: wrapper, RCLONE_CONFIG: at('rclone.conf'), RCLONE_BWLIMIT: '2M' },
    };
    await start();
  });

  async function start() {
    app = await launchApp(profile, launchOptions);
    await waitForPage(app.driver);
    // A folder picker drawn before the remote list has come keeps no remote
    // current; the first screen shows the remote once the list is in.
    await app.driver.wait(until.elementLocated(By.css('main [role="link"][aria-label="dav"]')), 90000);
  }

  restartAfterFailure(async () => {
    await app?.kill();
    await start();
  });

  after(async () => {
    await app?.kill();
    dav?.kill();
    profile?.remove();
  });

  // --- what the user touches ----------------------------------------------

  const driver = () => app.driver;
  const xpathText = (text) => JSON.stringify(text);
  const button = (text, scope = driver()) => findButton(scope, text);

  const headings = { Migrate: 'Migrate', Task: 'Task Center' };
  async function openSection(label) {
    await driver()
      .findElement(By.xpath(`//header//*[@role="tab"][normalize-space()=${xpathText(label)}]`))
      .click();
    await driver().wait(
      until.elementLocated(By.xpath(`//main//h1[normalize-space()=${xpathText(headings[label])}]`)),
      30_000,
    );
  }

  /** What a card shows, line by line as laid out (cut texts whole). */
  const shownText = (element) => driver().executeScript('return arguments[0].innerText;', element);

  const screenshot = (name) => takeScreenshot(driver(), name);

  const summary = () =>
    driver().executeScript(
      `return [...document.querySelectorAll('[data-summary]')].map((node) => node.lastElementChild.textContent);`,
    );

  async function chooseLocal(side, folder) {
    await driver()
      .findElement(By.css(`[data-local-tile="${side}"]`))
      .click();
    await chooseInOpenDialog(side === 'source' ? sourceTitle : destinationTitle, folder);
    await driver().wait(
      until.elementLocated(By.css(`[data-local-tile="${side}"][data-selected]`)),
      30_000,
      `the ${side} tile shows ${folder}`,
    );
    assert.equal((await summary())[side === 'source' ? 0 : 1], folder);
  }

  /** Picks a folder of the remote in a picker, opening its parents on the way. */
  async function chooseRemote(pickerTitle, folders) {
    const picker = await driver().findElement(By.css(`[data-picker-title="${pickerTitle}"]`));
    for (const [index, name] of folders.entries()) {
      // The tree is drawn anew as folders are listed: an item that goes
      // while it is looked up is looked up again.
      const item = await waitFor(
        `the folder ${name} in the ${pickerTitle} picker`,
        async () =>
          (await picker.findElements(By.xpath(`.//*[@role="treeitem"][normalize-space(.)=${xpathText(name)}]`)))[0],
        30_000,
      );
      if (index < folders.length - 1) await item.findElement(By.css('button[aria-label="Expand"]')).click();
      else await item.click();
    }
  }

  async function chooseMode(label) {
    await driver()
      .findElement(By.xpath(`//label[normalize-space()=${xpathText(label)}]`))
      .click();
  }

  /** The newest card of the Transfers tab. */
  async function newestTaskCard() {
    return driver().wait(until.elementLocated(By.css('[data-task-list="transfer"] [data-task-id]')), 30_000);
  }

  const statusOf = async (card) => (await card.findElement(By.css('[data-task-status]'))).getText();

  async function waitForStatus(card, status, timeoutMs = 60000) {
    await driver().wait(async () => (await statusOf(card)) === status, timeoutMs, `the card to read ${status}`);
  }

  /** The card's badge and bar say it ended with errors: red, never the green of a success. */
  async function assertErrorsLook(card) {
    assert.equal(await statusOf(card), 'Completed with errors');
    const badge = await card.findElement(By.css('[data-task-status]'));
    assert.equal(await badge.getAttribute('data-task-status'), 'completed');
    assert.match(await badge.getAttribute('class'), /bg-red-100/);
    const bar = await card.findElement(By.css('[data-task-bar]'));
    assert.match(await bar.getAttribute('class'), /bg-red-500/);
    assert.doesNotMatch(await bar.getAttribute('class'), /emerald/);
  }

  /** Opens a card's failed-file list and gives its entries, then closes it. */
  async function failedEntries(card, count) {
    await button(`View failed files (${count})`, card).click();
    // Right after a start the page may still be loading its other sections.
    const dialog = await driver().wait(
      until.elementLocated(By.css('[role="dialog"]')),
      30_000,
      'the Failed Files dialog',
    );
    assert.equal(await dialog.findElement(By.css('h2')).getAttribute('textContent'), 'Failed Files');
    const entries = await driver().executeScript(
      `return [...arguments[0].querySelectorAll('[data-failed-files] li')].map((item) => item.textContent);`,
      dialog,
    );
    // The dialog moves while it opens: Close is aimed once it has come to
    // rest, and one click must close it.
    await whenDrawn(driver());
    await clickOnce(() => driver().findElement(By.xpath('//*[@role="dialog"]//button[normalize-space(.)="Close"]')));
    await waitFor(
      'the Failed Files dialog to close',
      async () => (await driver().executeScript(`return document.querySelectorAll('[role="dialog"]').length;`)) === 0,
      30_000,
    );
    return entries;
  }

  /** Stops the next rclone the app starts as soon as it shows; resolves with its pid. */
  async function holdNextCopy() {
    const before = rcloneRunsOf(app.appPid());
    const pid = await waitFor(
      'the copy to start',
      () => rcloneRunsOf(app.appPid()).find((child) => !before.includes(child)),
      30_000,
      10,
    );
    process.kill(pid, 'SIGSTOP');
    return pid;
  }

  async function startFromMigrate() {
    const start = await button('Start Transfer');
    assert.equal(await start.isEnabled(), true);
    await start.click();
    await driver().wait(
      until.elementLocated(
        By.xpath('//p[normalize-space()="Transfer started. Please reselect source and destination for a new task."]'),
      ),
      30_000,
    );
    // The button reads "Starting..." until the run is handed over, which a
    // loaded machine may take a while to do.
    await waitFor('the start to be handed over', () => button('Start Transfer'), 30_000);
  }

  // --------------------------------------------------------------------------

  test('a local folder copied to a WebDAV folder, followed in the Task Center to "Completed"', async () => {
    await openSection('Migrate');
    assert.deepEqual(await summary(), ['Not selected', 'Not selected']);
    assert.equal(await (await button('Start Transfer')).isEnabled(), false);

    await chooseLocal('source', at('src'));
    await chooseRemote('Destination', ['incoming']);
    assert.deepEqual(await summary(), [at('src'), 'dav:/incoming']);
    await screenshot('migrate-chosen');
    assert.equal(
      await driver()
        .findElements(By.css('header [data-task-alert]'))
        .then((l) => l.length),
      0,
    );

    // The copy takes seconds: it is held while the test looks at it running.
    const held = holdNextCopy();
    await startFromMigrate();
    assert.deepEqual(await summary(), ['Not selected', 'Not selected']);
    assert.equal(await (await button('Start Transfer')).isEnabled(), false);
    // The new task lights the dot on the Task tab; opening the section clears it.
    await driver().wait(until.elementLocated(By.css('header [data-task-alert]')), 30_000);
    await screenshot('migrate-started');

    await openSection('Task');
    assert.equal(
      await driver()
        .findElements(By.css('header [data-task-alert]'))
        .then((l) => l.length),
      0,
    );
    const card = await newestTaskCard();
    const copy = await held;
    try {
      assert.equal(await statusOf(card), 'Transferring');
      assert.match(await shownText(card), /Cancel task/);
      await screenshot('task-center-running');
    } finally {
      process.kill(copy, 'SIGCONT');
    }
    await waitForStatus(card, 'Completed');

    const shown = await shownText(card);
    assert.match(shown, new RegExp(`Source\\n${at('src').replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`));
    assert.match(shown, /Destination\ndav:\/incoming/);
    // rclone's last statistics line counts files; the one before it, bytes.
    assert.match(shown, /Transferred: (5 \/ 5|6 MiB \/ 6 MiB)\b/);
    assert.match(shown, /Speed: --/);
    assert.match(shown, /100%/);
    assert.match(shown, /Completed: /);
    assert.doesNotMatch(shown, /View failed files|Cancel task/);
    await screenshot('task-center-completed');

    const sent = filesBelow(at('src'));
    const arrived = filesBelow(served('incoming'));
    assert.deepEqual(Object.keys(arrived).sort(), Object.keys(sent).sort());
    for (const [name, bytes] of Object.entries(sent))
      assert.ok(bytes.equals(arrived[name]), `${name} arrived byte for byte`);
  });

  test('each side is local or remote, the latest choice winning; clear and a canceled dialog', async () => {
    await openSection('Migrate');
    await chooseLocal('source', at('src'));
    await chooseRemote('Source', ['incoming']);
    assert.equal((await summary())[0], 'dav:/incoming');
    assert.equal(
      await driver()
        .findElements(By.css('[data-local-tile="source"][data-selected]'))
        .then((l) => l.length),
      0,
    );

    await chooseLocal('destination', at('bad'));
    await driver().findElement(By.css('[data-local-tile="destination"] button[aria-label="Clear"]')).click();
    assert.deepEqual(await summary(), ['dav:/incoming', 'Not selected']);
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(await visibleWindows(`^${destinationTitle}$`), [], 'clearing opens no dialog');

    await driver().findElement(By.css('[data-local-tile="destination"]')).click();
    await keys(await findWindow(destinationTitle), 'Escape');
    await driver().wait(async () => (await visibleWindows(`^${destinationTitle}$`)).length === 0, 30_000);
    assert.deepEqual(await summary(), ['dav:/incoming', 'Not selected']);

    // Enabling the schedule fills the one-time run a few minutes ahead.
    await button('Enable Schedule').click();
    const date = await driver().wait(until.elementLocated(By.id('schedule-once-date')), 30_000);
    assert.match(await date.getAttribute('value'), /^\d{4}-\d{2}-\d{2}$/);
    assert.ok(await button('Save Scheduled Transfer'));

    // Leaving the page forgets its choices.
    await openSection('Task');
    await openSection('Migrate');
    assert.deepEqual(await summary(), ['Not selected', 'Not selected']);
    assert.ok(await button('Enable Schedule'));
  });

  test('an unreadable file ends the copy with "View failed files (1)" naming it', async () => {
    await openSection('Migrate');
    await chooseLocal('source', at('bad'));
    await chooseRemote('Destination', ['incoming']);
    await startFromMigrate();
    await openSection('Task');
    const card = await newestTaskCard();
    await waitForStatus(card, 'Completed with errors');
    await assertErrorsLook(card);
    const failedButton = await button('View failed files (1)', card);
    assert.match(await failedButton.getAttribute('class'), /bg-destructive/);
    assert.deepEqual(await failedEntries(card, 1), ['secret.txt']);
    assert.equal(fs.readFileSync(served('incoming/ok.txt'), 'utf8'), 'readable');
    assert.equal(fs.existsSync(served('incoming/secret.txt')), false);
  });

  test("a sync or move into its own subfolder fails with rclone's message, locally and on the remote", async () => {
    await openSection('Migrate');
    await chooseMode('Sync');
    await chooseLocal('source', at('ov'));
    await chooseLocal('destination', at('ov/inner'));
    await startFromMigrate();

    await chooseMode('Move');
    await chooseRemote('Source', ['ov']);
    await chooseRemote('Destination', ['ov', 'inner']);
    assert.deepEqual(await summary(), ['dav:/ov', 'dav:/ov/inner']);
    await startFromMigrate();

    await openSection('Task');
    const cards = await driver().wait(async () => {
      const found = await driver().findElements(By.css('[data-task-list="transfer"] [data-task-id]'));
      return found.length >= 2 && found.slice(0, 2);
    }, 30_000);
    for (const [card, type] of [
      [cards[0], 'Move'],
      [cards[1], 'Sync'],
    ]) {
      await waitForStatus(card, 'Completed with errors');
      await assertErrorsLook(card);
      assert.match(await shownText(card), new RegExp(`\\b${type}\\b`));
      const [entry, ...rest] = await failedEntries(card, 1);
      assert.deepEqual(rest, []);
      assert.ok(entry.includes(overlapping), entry);
    }
    await screenshot('task-center-failed');
    // Nothing moved or deleted.
    assert.deepEqual(Object.keys(filesBelow(at('ov'))), ['keep.txt']);
    assert.deepEqual(Object.keys(filesBelow(served('ov'))), ['keep.txt']);
  });

  test('a copy whose source files go away mid-run ends "Completed with errors", not green', async () => {
    fs.mkdirSync(at('vanishing'));
    for (let i = 0; i < 300; i++)
      fs.writeFileSync(at('vanishing', `f${String(i).padStart(3, '0')}.bin`), crypto.randomBytes(32 * 1024));
    await openSection('Migrate');
    await chooseMode('Copy');
    await chooseLocal('source', at('vanishing'));
    await chooseRemote('Destination', ['incoming']);
    await startFromMigrate();
    await openSection('Task');
    const card = await newestTaskCard();
    await driver().wait(
      async () => (await card.findElement(By.css('[data-task-progress]')).getText()) !== '0%',
      30000,
      'progress of the copy',
    );
    // A hundred files go while rclone copies the folder.
    const gone = [];
    for (let i = 299; i >= 200; i--) {
      const name = `f${String(i).padStart(3, '0')}.bin`;
      fs.rmSync(at('vanishing', name));
      gone.push(name);
    }
    await waitForStatus(card, 'Completed with errors', 90000);
    await assertErrorsLook(card);
    await screenshot('task-center-completed-with-errors');
    const shown = await shownText(card);
    const count = Number(/View failed files \((\d+)\)/.exec(shown)?.[1]);
    assert.ok(count >= 1 && count <= 100, shown);
    const entries = await failedEntries(card, count);
    for (const entry of entries) assert.ok(gone.includes(entry), entry);
    // What was there arrived whole.
    for (let i = 0; i < 200; i++) {
      const name = `f${String(i).padStart(3, '0')}.bin`;
      assert.ok(fs.readFileSync(served('incoming', name)).equals(fs.readFileSync(at('vanishing', name))), name);
    }
  });

  test('a long copy canceled from its card ends "Canceled" with no rclone left, naming the file it was writing', async () => {
    await openSection('Migrate');
    await chooseMode('Copy');
    await chooseLocal('source', at('slow'));
    await chooseRemote('Destination', ['incoming']);
    await startFromMigrate();
    await openSection('Task');
    const card = await newestTaskCard();
    await driver().wait(
      async () => (await card.findElement(By.css('[data-task-progress]')).getText()) !== '0%',
      30000,
      'progress of the slow copy',
    );
    assert.equal(await statusOf(card), 'Transferring');
    assert.match(await shownText(card), /Speed: \d.*ETA/);
    assert.equal(rcloneRunsOf(app.appPid()).length, 1);

    await button('Cancel task', card).click();
    await waitForStatus(card, 'Canceled', 30_000);
    await waitFor('the canceled rclone to end', () => rcloneRunsOf(app.appPid()).length === 0, 30_000);
    const shown = await shownText(card);
    assert.match(shown, /Delete/);
    assert.doesNotMatch(shown, /Cancel task/);
    await screenshot('task-center-canceled');
    // The file rclone was writing is named, and left where it is, cut short.
    await driver().wait(
      until.elementLocated(By.xpath('.//button[normalize-space(.)="View failed files (1)"]')),
      30_000,
    );
    assert.deepEqual(await failedEntries(card, 1), [
      'big.bin (may be incomplete: it was being written when the transfer stopped)',
    ]);
    const written = fs.statSync(served('incoming/big.bin')).size;
    assert.ok(written < 64 * 1024 * 1024, `big.bin holds ${written} bytes`);
    await screenshot('task-center-canceled-named');
  });

  test('a weekly scheduled transfer shows as a card with its rule and next run; tasks and schedules delete', async () => {
    await openSection('Migrate');
    await chooseLocal('source', at('src'));
    await chooseRemote('Destination', ['incoming']);
    await button('Enable Schedule').click();
    await button('Weekly').click();
    // Without a day the rule is refused; the choices stay for correcting.
    await button('Save Scheduled Transfer').click();
    const refused = await driver().wait(
      until.elementLocated(By.xpath('//p[normalize-space()="Days of week is required."]')),
      30_000,
    );
    assert.match(await refused.getAttribute('class'), /text-destructive/);
    assert.deepEqual(await summary(), [at('src'), 'dav:/incoming']);
    await button('Mon').click();
    await driver().wait(
      async () =>
        (await driver().findElements(By.xpath('//p[normalize-space()="Days of week is required."]'))).length === 0,
      30_000,
    );
    await button('Sat').click();
    await screenshot('migrate-schedule');
    await button('Save Scheduled Transfer').click();
    const savedText = await driver().wait(
      until.elementLocated(By.xpath('//p[starts-with(normalize-space(), "Scheduled transfer saved. Next run: ")]')),
      30_000,
    );
    assert.doesNotMatch(await savedText.getText(), /--$/);
    // The editor is off again and both sides are cleared.
    assert.ok(await button('Enable Schedule'));
    assert.equal(await (await button('Start Transfer')).isEnabled(), false);
    assert.deepEqual(await summary(), ['Not selected', 'Not selected']);

    await openSection('Task');
    const scheduleCard = await driver().wait(
      until.elementLocated(By.css('[data-task-list="transfer"] [data-schedule-id]')),
      30_000,
    );
    const shown = await shownText(scheduleCard);
    assert.match(shown, new RegExp(`^COPY: ${at('src').replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} -> dav:/incoming\\n`));
    assert.match(shown, /Rule: Weekly on Mon, Sat at 09:00/);
    assert.match(shown, /Next: \S/);
    assert.doesNotMatch(shown, /Next: --/);
    assert.match(shown, /Scheduled\s+Copy\s+enabled/);
    await screenshot('task-center-schedule');

    const stored = () =>
      inPageOk(
        driver(),
        `return {
      schedules: hooks.schedules.useScheduleStore.getState().schedules.map((s) => s.id),
      tasks: hooks.useTaskStore.getState().tasks.map((t) => t.id) };`,
      );
    const before = await stored();
    assert.equal(before.schedules.length, 1);
    const [saved] = await driver().executeScript(
      'return JSON.parse(localStorage.getItem("moravel.schedules.v1")).schedules;',
    );
    assert.deepEqual(
      { ...saved, id: undefined, createdAt: undefined, updatedAt: undefined, nextRunAt: undefined },
      {
        id: undefined,
        name: `COPY: ${at('src')} -> dav:/incoming`,
        status: 'enabled',
        target: 'transfer',
        rule: { type: 'weekly', daysOfWeek: [1, 6], time: '09:00' },
        payload: {
          mode: 'copy',
          src: { remoteName: '', path: [at('src')] },
          dst: { remoteName: 'dav', path: ['incoming'] },
        },
        createdAt: undefined,
        updatedAt: undefined,
        nextRunAt: undefined,
        runCount: 0,
      },
    );
    assert.equal(saved.createdAt, saved.updatedAt);
    assert.ok(Date.parse(saved.nextRunAt) > Date.now());
    await button('Delete', scheduleCard).click();
    await driver().wait(async () => (await driver().findElements(By.css('[data-schedule-id]'))).length === 0, 30_000);

    const newest = await newestTaskCard();
    const newestId = await newest.getAttribute('data-task-id');
    await button('Delete', newest).click();
    await driver().wait(
      async () => (await driver().findElements(By.css(`[data-task-id="${newestId}"]`))).length === 0,
      30_000,
    );
    const afterDelete = await stored();
    assert.deepEqual(afterDelete.schedules, []);
    assert.deepEqual(
      afterDelete.tasks,
      before.tasks.filter((id) => id !== newestId),
    );
    // Gone from the stores' files too.
    await inPageOk(driver(), 'await hooks.settleTaskSaves();');
    const file = JSON.parse(fs.readFileSync(path.join(profile.appDataDir, 'tasks/tasks.json'), 'utf8'));
    assert.deepEqual(
      file.tasks.map((task) => task.id),
      afterDelete.tasks,
    );
    const storedSchedules = await driver().executeScript(
      'return JSON.parse(localStorage.getItem("moravel.schedules.v1")).schedules;',
    );
    assert.deepEqual(storedSchedules, []);
  });
  test('a window closed during a copy: the next start shows it canceled, naming the file it was writing', async () => {
    await openSection('Migrate');
    await chooseMode('Copy');
    await chooseLocal('source', at('slow'));
    await chooseRemote('Destination', ['closing']);
    await startFromMigrate();
    await openSection('Task');
    const card = await newestTaskCard();
    const taskId = await card.getAttribute('data-task-id');
    // A second statistics block (with a time left) has named the file whole:
    // the newest block's last line has no line end until the next one comes.
    await driver().wait(async () => /ETA \d/.test(await shownText(card)), 30000, 'the second statistics block');
    assert.equal(await app.close(), 0);
    const written = fs.statSync(served('closing/big.bin')).size;
    assert.ok(written < 64 * 1024 * 1024, `big.bin holds ${written} bytes`);

    await start();
    await openSection('Task');
    const again = await driver().wait(until.elementLocated(By.css(`[data-task-id="${taskId}"]`)), 30_000);
    await waitForStatus(again, 'Canceled', 30_000);
    assert.deepEqual(await failedEntries(again, 1), [
      'big.bin (may be incomplete: it was being written when the transfer stopped)',
    ]);
    assert.equal(fs.statSync(served('closing/big.bin')).size, written, 'nothing touched the file since');
  });
});
