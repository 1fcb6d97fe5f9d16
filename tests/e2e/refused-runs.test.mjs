// What the user is told when a run cannot go as asked, in the real window at
// 1100x700 with the real rclone and restic: a remote creation that rclone
// fails leaves no remote behind, so the name can be used again; a transfer,
// a scheduled transfer or a restore into a place the application refuses
// says why where the button was pressed, and starts nothing; a mount refused
// for its mount point says the host's reason on its card.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { chooseInOpenDialog } from './gtkWindows.mjs';
import { chooseOnceDateAhead } from './scheduleEditor.mjs';
import { useSmallestWindow } from './smallestWindow.mjs';
import {
  buildDir,
  byText,
  findButton,
  freePort,
  inPageOk,
  launchApp,
  makeProfile,
  restartAfterFailure,
  screenshot as takeScreenshot,
  startKeyringSession,
  test,
  waitFor,
  waitForPage,
  waitForPort,
} from './harness.mjs';

const restic = path.join(buildDir, 'restic');
const password = 'restore secret';
// rclone writes the remote, then fails to read the login token ("eA" is
// base64 for "x", which is no JSON).
const jottacloudError = "failed to get oauth token: invalid character 'x' looking for beginning of value";

describe('refused runs at 1100x700', () => {
  let profile;
  let app;
  let keyring;
  let files;
  let conf;
  let configFolder;
  let dav;
  let davPort;
  const at = (...parts) => path.join(files, ...parts);
  const driver = () => app.driver;
  const readConf = () => (fs.existsSync(conf) ? fs.readFileSync(conf, 'utf8') : '');
  const screenshot = (name) => takeScreenshot(driver(), `refused-${name}`);
  const inPage = (body, ...args) => inPageOk(driver(), body, ...args);
  const tasks = () => inPage('return hooks.useTaskStore.getState().tasks;');
  const openDialog = () => driver().wait(until.elementLocated(By.css('[role="dialog"][data-state="open"]')), 30_000);
  // Counted in the page: a query from outside can meet a node that is just going.
  const dialogCount = () => driver().executeScript(`return document.querySelectorAll('[role="dialog"]').length;`);
  const dialogGone = () => driver().wait(async () => (await dialogCount()) === 0, 30_000, 'the dialog to close');
  const shownText = (element) => driver().executeScript('return arguments[0].innerText;', element);

  async function goTo(tab, heading, tag = 'h1') {
    // What an earlier test left open goes first.
    for (let tries = 0; tries < 3 && (await dialogCount()) > 0; tries++) {
      await driver().actions().sendKeys(Key.ESCAPE).perform();
      await dialogGone().catch(() => undefined);
    }
    await driver()
      .findElement(By.xpath(`//header//*[@role="tab"][normalize-space()=${JSON.stringify(tab)}]`))
      .click();
    if (heading) await driver().wait(until.elementLocated(byText(heading, tag)), 30_000);
  }

  async function retype(input, text) {
    await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    if (text !== '') await input.sendKeys(text);
  }

  before(async () => {
    profile = makeProfile();
    files = path.join(profile.home, 'files');
    // rclone's configuration in a folder with a 250-character name: that
    // folder holds a file of rclone's own, so no tool may write into it.
    configFolder = at(`config-${'n'.repeat(243)}`);
    for (const dir of ['src', 'dest', 'restore-into', 'mnt-full', 'local/docs', 'repo', 'served', configFolder]) {
      fs.mkdirSync(path.isAbsolute(dir) ? dir : at(dir), { recursive: true });
    }
    fs.writeFileSync(at('src', 'hello.txt'), 'hello');
    fs.writeFileSync(at('mnt-full', 'already.txt'), 'here before the mount');
    davPort = await freePort();
    dav = spawn(path.join(buildDir, 'rclone'), ['serve', 'webdav', at('served'), '--addr', `127.0.0.1:${davPort}`], {
      env: { ...process.env, RCLONE_CONFIG: '/dev/null' },
      stdio: 'ignore',
    });
    await waitForPort(davPort, 30_000);
    conf = path.join(configFolder, 'rclone.conf');
    fs.writeFileSync(conf, `[loc]\ntype = alias\nremote = ${at('local')}\n`);

    // A repository with one snapshot of src.
    const env = { ...process.env, RESTIC_PASSWORD: password, RESTIC_CACHE_DIR: at('restic-cache') };
    for (const args of [['init'], ['backup', at('src')]]) {
      const run = spawnSync(restic, ['-r', at('repo'), ...args], { env, encoding: 'utf8' });
      assert.equal(run.status, 0, run.stderr);
    }

    keyring = await startKeyringSession();
    await start();
    await inPage(
      `await hooks.schedules.useBackupRepositoryStore.getState().addRepo(
         { id: 'repo-1', name: 'Local', type: 'local', repo: args[0], createdAt: new Date().toISOString() }, args[1]);`,
      at('repo'),
      password,
    );
  });

  async function start() {
    app = await launchApp(profile, {
      extraEnv: { RCLONE_CONFIG: conf, DBUS_SESSION_BUS_ADDRESS: keyring.address },
    });
    await waitForPage(driver());
    await driver().manage().setTimeouts({ script: 120000 });
    await useSmallestWindow(driver());
    await inPage('await hooks.startup.whenPageStarted();');
  }

  // The tests share one app; after a failure the next one meets a fresh window.
  restartAfterFailure(async () => {
    await app?.kill();
    await start();
  });

  after(async () => {
    await app?.kill();
    dav?.kill();
    await keyring?.stop();
    profile?.remove();
  });

  test('a Jottacloud remote that rclone fails to create leaves nothing behind; the name is then free', async () => {
    const openTile = async (name) => {
      await goTo('Add', 'Cloud Storage', 'h2');
      await (await driver().wait(until.elementLocated(By.css(`main button[aria-label="${name}"]`)), 30_000)).click();
      return openDialog();
    };
    const fill = async (id, text) =>
      retype(await driver().wait(until.elementLocated(By.css(`[id="${id}"]`)), 30_000), text);

    const panel = await openTile('jottacloud');
    await fill('remoteName', 'sea');
    await fill('config_login_token', 'eA');
    const alertText = async () => {
      const [alert] = await driver().findElements(By.css('[role="dialog"] [role="alert"]'));
      return alert ? alert.getAttribute('textContent').catch(() => undefined) : undefined;
    };
    for (let round = 0; round < 2; round += 1) {
      await (await findButton(panel, 'Confirm')).click();
      // The second try meets rclone again, not "A remote named … already exists".
      await waitFor('rclone’s error', async () => (await alertText()) === jottacloudError, 60_000);
      await driver().wait(
        until.elementLocated(By.xpath('//button[normalize-space()="Confirm"][not(@disabled)]')),
        30_000,
      );
      assert.doesNotMatch(readConf(), /\[sea\]/, 'rclone.conf keeps no half-made remote');
      if (round === 0) await screenshot('creation-failed');
    }
    await (await findButton(panel, 'Cancel')).click();
    await dialogGone();

    // The same name, now for a remote that is created.
    const webdav = await openTile('WebDav');
    await fill('remoteName', 'sea');
    await fill('url', `http://127.0.0.1:${davPort}/`);
    await fill('user', 'u');
    await fill('pass', 'p');
    await (await findButton(webdav, 'Confirm')).click();
    await dialogGone();
    assert.match(readConf(), /\[sea\]\ntype = webdav\n/);
    await goTo('Manage');
    await waitFor('the new card', async () =>
      (
        await driver().executeScript(
          `return [...document.querySelectorAll('main [role="link"][aria-label]')].map((c) => c.getAttribute('aria-label'))`,
        )
      ).includes('sea'),
    );
  });

  // --- Migrate -------------------------------------------------------------

  const sourceTitle = '选择本地文件夹（来源）';
  const destinationTitle = '选择本地文件夹（目标）';
  const summary = () =>
    driver().executeScript(
      `return [...document.querySelectorAll('[data-summary]')].map((node) => node.lastElementChild.textContent);`,
    );
  const startedNotice = () =>
    driver().findElements(
      By.xpath('//p[normalize-space()="Transfer started. Please reselect source and destination for a new task."]'),
    );
  const migrateError = () =>
    driver().wait(until.elementLocated(By.css('main p.text-destructive')), 30_000, 'the error under the editor');

  async function chooseLocal(side, folder) {
    await driver()
      .findElement(By.css(`[data-local-tile="${side}"]`))
      .click();
    await chooseInOpenDialog(side === 'source' ? sourceTitle : destinationTitle, folder);
    await waitFor(`the ${side} ${folder}`, async () => (await summary())[side === 'source' ? 0 : 1] === folder);
  }

  const ownFilesRefusal = (place, own) =>
    `refused: no tool may write to "${place}": it lies in or holds "${own}", ` +
    'where the application or rclone keeps its own files';

  test('Start Transfer into a folder holding rclone’s own file says why, and starts nothing', async () => {
    await goTo('Migrate', 'Migrate');
    await chooseLocal('source', at('src'));
    await chooseLocal('destination', configFolder);
    await (await findButton(driver(), 'Start Transfer')).click();
    const error = await migrateError();
    await waitFor('the refusal', async () => (await error.getText()) === ownFilesRefusal(configFolder, conf));
    // Nothing started: no notice, no task, both sides still chosen.
    assert.deepEqual(await startedNotice(), []);
    assert.deepEqual(await tasks(), []);
    assert.deepEqual(await summary(), [at('src'), configFolder]);
    await screenshot('migrate-start');
    assert.deepEqual(fs.readdirSync(configFolder), ['rclone.conf']);

    // Another destination starts, and the error goes.
    await chooseLocal('destination', at('dest'));
    await (await findButton(driver(), 'Start Transfer')).click();
    await driver().wait(async () => (await startedNotice()).length === 1, 30_000, 'the started notice');
    assert.equal((await driver().findElements(By.css('main p.text-destructive'))).length, 0);
    await waitFor('the copy', () => fs.existsSync(at('dest', 'hello.txt')), 60_000);
    await waitFor('the task to end', async () => (await tasks())[0]?.status === 'completed', 60_000);
  });

  test('Save Scheduled Transfer into the home folder says why, and saves nothing', async () => {
    await goTo('Migrate', 'Migrate');
    await chooseLocal('source', at('src'));
    await chooseLocal('destination', profile.home);
    await (await findButton(driver(), 'Enable Schedule')).click();
    // A run a day ahead: the refusal, not the time, is what the save meets.
    await chooseOnceDateAhead(driver());
    const save = await driver().wait(until.elementLocated(byText('Save Scheduled Transfer', 'button')), 30_000);
    await save.click();
    const error = await migrateError();
    await waitFor('the refusal', async () =>
      (await error.getText()).startsWith(`refused: no tool may write to "${profile.home}": it lies in or holds "`),
    );
    assert.deepEqual(await inPage('return hooks.schedules.useScheduleStore.getState().schedules;'), []);
    assert.deepEqual(await summary(), [at('src'), profile.home]);
    assert.equal(await save.getText(), 'Save Scheduled Transfer');
    await screenshot('migrate-schedule');
  });

  // --- Restore -------------------------------------------------------------

  test('Start Restore into the application’s data folder says why in the dialog, and starts nothing', async () => {
    const before = (await tasks()).length;
    await goTo('Backup');
    await driver().executeScript('location.hash = "#/backup/repo-1"');
    await (await driver().wait(until.elementLocated(byText('Restore', 'button')), 60_000)).click();
    const dialog = await openDialog();
    await dialog.findElement(byText('Choose Folder', 'button')).click();
    await chooseInOpenDialog('Choose Restore Target Folder', profile.appDataDir);
    const target = await driver().findElement(By.id('restore-target'));
    await waitFor('the target', async () => (await target.getAttribute('value')) === profile.appDataDir);
    await driver().findElement(By.id('restore-password')).sendKeys(password);
    await driver().wait(until.elementLocated(byText('Password verified', 'p')), 60_000);
    await (await findButton(dialog, 'Start Restore')).click();
    const refusal = ownFilesRefusal(profile.appDataDir, profile.appDataDir);
    await waitFor('the refusal in the dialog', async () => (await shownText(dialog)).includes(refusal));
    assert.equal(await dialog.isDisplayed(), true);
    assert.equal((await tasks()).length, before);
    await screenshot('restore');

    // Another folder restores.
    await dialog.findElement(byText('Choose Folder', 'button')).click();
    await chooseInOpenDialog('Choose Restore Target Folder', at('restore-into'));
    await waitFor('the new target', async () => (await target.getAttribute('value')) === at('restore-into'));
    assert.equal((await shownText(dialog)).includes(refusal), false);
    await (await findButton(dialog, 'Start Restore')).click();
    await dialogGone();
    await waitFor(
      'the restore to end',
      async () => {
        const restore = (await tasks()).find((task) => task.type === 'restore');
        return restore?.status === 'completed' && restore.progress === 100;
      },
      60_000,
    );
    assert.equal(fs.readFileSync(at('restore-into', at('src').slice(1), 'hello.txt'), 'utf8'), 'hello');
  });

  // --- Mounts --------------------------------------------------------------

  const card = (point) => By.xpath(`//*[@data-mount-id][.//*[@data-mount-point][.=${JSON.stringify(point)}]]`);

  test('a mount refused for its mount point says the host’s reason on its card, not FUSE', async () => {
    await inPage(
      `hooks.schedules.useMountStore.getState().addMount({
         id: 'm-full', remoteName: 'loc', remotePath: ['docs'], mountPoint: args[0], status: 'unmounted',
         readOnly: false, cacheMode: 'writes', dirCacheTime: '5m', pollInterval: '1m',
         createdAt: new Date().toISOString() });`,
      at('mnt-full'),
    );
    await goTo('Mount', 'Mounts');
    const full = await driver().wait(until.elementLocated(card(at('mnt-full'))), 30_000);
    await (await findButton(full, 'Mount')).click();
    await waitFor(
      'the card to fail',
      async () =>
        (await full.findElement(By.css('[data-mount-status]')).getAttribute('data-mount-status')) === 'failed',
    );
    const notice = await full.findElement(By.css('[data-mount-notice]'));
    assert.equal(
      await shownText(notice),
      `refused: the mount point is not empty: "${at('mnt-full')}" (a mount needs an existing empty folder)`,
    );
    assert.deepEqual(fs.readdirSync(at('mnt-full')), ['already.txt']);
    await screenshot('mount-card');
  });
});
