// The Manage and Add sections, the remote browser and the folder picker in
// the real window with the real rclone and restic: remotes created through
// the dialogs against servers that rclone itself runs on loopback, browsed,
// and deleted with the repository checks.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe } from 'node:test';
import { By, Key, until as driverUntil } from 'selenium-webdriver';
import {
  buildDir,
  findButton,
  freePort,
  inPageOk,
  launchApp,
  makeProfile,
  rcloneRunsOf,
  screenshot as takeScreenshot,
  startKeyringSession,
  waitFor,
  waitForPage,
  waitForPort,
  test,
  restartAfterFailure,
} from './harness.mjs';

const rclone = path.join(buildDir, 'rclone');

/** rclone serving a local folder on loopback with a user and password. */
async function serve(protocol, folder, emptyConfig) {
  const port = await freePort();
  const child = spawn(
    rclone,
    [
      'serve',
      protocol,
      folder,
      '--addr',
      `127.0.0.1:${port}`,
      '--user',
      'u',
      '--pass',
      'right pass',
      '--config',
      emptyConfig,
    ],
    { stdio: 'ignore' },
  );
  await waitForPort(port, 30_000);
  return { port, child };
}

const until = (what, check, timeoutMs = 30_000) => waitFor(what, check, timeoutMs);

/** What the rclone children of `pid` were started with. */
function rcloneCommandsOf(pid) {
  const commands = [];
  for (const child of rcloneRunsOf(pid)) {
    try {
      commands.push(fs.readFileSync(`/proc/${child}/cmdline`, 'utf8').split('\0').slice(1, 5).join(' '));
    } catch {
      // Ended while we looked.
    }
  }
  return commands;
}

describe('remotes in the window', () => {
  let profile;
  let app;
  let keyring;
  let files;
  let conf;
  const servers = [];
  const at = (...parts) => path.join(files, ...parts);
  const driver = () => app.driver;
  const readConf = () => (fs.existsSync(conf) ? fs.readFileSync(conf, 'utf8') : '');
  // rclone writes a remote's keys in no fixed order.
  const confSection = (name) =>
    readConf()
      .split(`[${name}]\n`)[1]
      .split('\n\n')[0]
      .split('\n')
      .filter((line) => line !== '')
      .map((line) => line.replace(/^pass = \S+$/, 'pass = (obscured)'))
      .sort();

  before(async () => {
    profile = makeProfile();
    files = path.join(profile.home, 'files');
    for (const dir of ['dav/a b%?#', 'dav/plain', 'sftp/inside', 'repo']) fs.mkdirSync(at(dir), { recursive: true });
    fs.writeFileSync(at('dav/a b%?#/inner.txt'), 'inner');
    fs.writeFileSync(at('dav/top.txt'), 'top');
    fs.writeFileSync(at('sftp/hello.txt'), 'hello');
    fs.writeFileSync(at('empty.conf'), '');
    conf = at('rclone.conf');
    servers.push(await serve('webdav', at('dav'), at('empty.conf')));
    servers.push(await serve('sftp', at('sftp'), at('empty.conf')));
    keyring = await startKeyringSession();
    await start();
  });

  async function start() {
    app = await launchApp(profile, { extraEnv: { RCLONE_CONFIG: conf, DBUS_SESSION_BUS_ADDRESS: keyring.address } });
    await waitForPage(app.driver);
    await app.driver.wait(() => app.driver.executeScript('return !!window.__moravelAutomation?.remotes'), 30_000);
    await inPageOk(app.driver, 'await hooks.startup.whenPageStarted();');
  }

  // The tests build on the remotes the ones before them made; after a
  // failure the next one meets a fresh window.
  restartAfterFailure(async () => {
    await app?.kill();
    await start();
  });

  after(async () => {
    await app?.kill();
    for (const { child } of servers) child.kill();
    await keyring?.stop();
    profile?.remove();
  });

  const screenshot = (name) => takeScreenshot(driver(), name);

  const find = (css) => driver().wait(driverUntil.elementLocated(By.css(css)), 30_000);
  const dialog = () => find('[role="dialog"][data-state="open"]');
  const dialogGone = () =>
    driver().wait(
      async () => (await driver().executeScript(`return document.querySelectorAll('[role="dialog"]').length;`)) === 0,
      30_000,
      'the dialog did not close',
    );
  const button = async (text, scope) => findButton(scope ?? driver(), text);
  const textOf = (element) => element.getAttribute('textContent');

  // Select all and delete first; the text goes in a call of its own, once the modifier is released.
  async function retype(input, text) {
    await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    if (text !== '') await input.sendKeys(text);
  }

  const fill = async (id, text) => retype(await find(`[id="${id}"]`), text);

  async function goTo(tab) {
    // Inside a remote's browser the Manage tab is selected already: its breadcrumb leads back.
    if (tab === 'Manage' && /#\/manage\/./.test(await driver().getCurrentUrl())) {
      await driver().findElement(By.xpath('//nav[@aria-label="breadcrumb"]//a[normalize-space()="Manage"]')).click();
      return;
    }
    await driver()
      .findElement(By.xpath(`//header//*[@role="tab"][normalize-space()="${tab}"]`))
      .click();
  }

  async function cardNames() {
    return driver().executeScript(
      `return [...document.querySelectorAll('main [role="link"][aria-label]')].map((card) => card.getAttribute('aria-label'))`,
    );
  }

  async function openTile(name) {
    await goTo('Add');
    await (await find(`main button[aria-label="${name}"]`)).click();
    return dialog();
  }

  async function createWebDav(name, pass) {
    const panel = await openTile('WebDav');
    await fill('remoteName', name);
    await fill('url', `http://127.0.0.1:${servers[0].port}/`);
    await fill('user', 'u');
    await fill('pass', pass);
    await screenshot(`fields-dialog-${name}`);
    await (await button('Confirm', panel)).click();
  }

  const browserText = () => driver().executeScript(`return document.querySelector('main')?.innerText ?? ''`);
  const folderRows = () =>
    driver().executeScript(
      `return [...document.querySelectorAll('main ul[aria-label="Folder contents"] li')].map((row) => row.textContent)`,
    );

  test('an empty Manage page leads to the Add page', async () => {
    const empty = await find('main h2');
    assert.equal(await textOf(empty), 'No remotes yet');
    await screenshot('manage-empty');
    await (await button('Add Remote')).click();
    await until('the Add page', async () => (await driver().getCurrentUrl()).endsWith('#/add'));
    await find('main button[aria-label="WebDav"]');
    await screenshot('add');
  });

  test('a WebDAV remote with a wrong password is created, and browsing it shows rclone’s error', async () => {
    await createWebDav('davbad', 'wrong pass');
    await dialogGone();
    assert.deepEqual(confSection('davbad'), [
      'pass = (obscured)',
      'type = webdav',
      `url = http://127.0.0.1:${servers[0].port}/`,
      'user = u',
      'vendor = webdav',
    ]);
    assert.doesNotMatch(readConf(), /wrong pass/, 'the password is stored obscured');
    await goTo('Manage');
    await until('the new card', async () => (await cardNames()).includes('davbad'));
    await (await find('main [role="link"][aria-label="davbad"]')).click();
    await until('rclone’s error', async () => /401 Unauthorized/.test(await browserText()));
    await screenshot('browser-error');
  });

  test('a WebDAV remote with the right password lists, opens "a b%?#", and goes back by the breadcrumb', async () => {
    await createWebDav('dav', 'right pass');
    await dialogGone();
    await goTo('Manage');
    await until('the card', async () => (await cardNames()).includes('dav'));
    await (await find('main [role="link"][aria-label="dav"]')).click();
    await until(
      'the root listing',
      async () => JSON.stringify(await folderRows()) === JSON.stringify(['a b%?#', 'plain', 'top.txt']),
    );
    await (await driver().findElement(By.xpath('//main//a[normalize-space()="a b%?#"]'))).click();
    await until('the folder', async () => JSON.stringify(await folderRows()) === JSON.stringify(['inner.txt']));
    assert.match(await driver().getCurrentUrl(), /#\/manage\/dav\/a%20b%25%3F%23$/);
    const crumbs = await driver().executeScript(
      `return [...document.querySelectorAll('nav[aria-label="breadcrumb"] li[data-slot="breadcrumb-item"]')].map((item) => item.textContent)`,
    );
    assert.deepEqual(crumbs, ['Manage', 'dav', 'a b%?#']);
    await screenshot('browser');
    await (await driver().findElement(By.xpath('//nav[@aria-label="breadcrumb"]//a[normalize-space()="dav"]'))).click();
    await until('the root again', async () => (await folderRows()).length === 3);
    assert.match(await driver().getCurrentUrl(), /#\/manage\/dav$/);
  });

  test('a taken name is refused and the remote keeps its settings', async () => {
    const before = readConf();
    const panel = await openTile('NextCloud');
    await fill('remoteName', 'dav');
    await fill('url', 'https://cloud.example.com/');
    await fill('user', 'someone');
    await fill('pass', 'other');
    await (await button('Confirm', panel)).click();
    const alert = await driver().wait(driverUntil.elementLocated(By.css('[role="dialog"] [role="alert"]')), 30_000);
    assert.equal(await textOf(alert), 'A remote named "dav" already exists. Choose another name.');
    await screenshot('fields-dialog-taken');
    assert.equal(readConf(), before);
    await (await button('Cancel', panel)).click();
    await dialogGone();
  });

  test('an SFTP remote through the credential dialog lists the served folder', async () => {
    const panel = await openTile('SFTP');
    assert.equal(await (await find('[id="port"]')).getAttribute('value'), '22');
    await fill('remoteName', 'box');
    await fill('host', '127.0.0.1');
    await fill('user', 'u');
    await fill('pass', 'right pass');
    await fill('port', String(servers[1].port));
    await screenshot('credential-dialog');
    await (await button('Confirm', panel)).click();
    await dialogGone();
    assert.deepEqual(confSection('box'), [
      'host = 127.0.0.1',
      'pass = (obscured)',
      `port = ${servers[1].port}`,
      'type = sftp',
      'user = u',
    ]);
    await driver().executeScript('location.hash = "#/manage/box"');
    await until(
      'the SFTP listing',
      async () => JSON.stringify(await folderRows()) === JSON.stringify(['inside', 'hello.txt']),
    );
  });

  test('the picker creates a folder twice, the second as " (1)"', async () => {
    await inPageOk(driver(), `hooks.remotes.showPathPicker('Remote Folder', 360);`);
    try {
      await (await find('[aria-pressed][data-slot="button"]')).isDisplayed();
      const chip = await driver().findElement(By.xpath('//button[@aria-pressed][.//span[normalize-space()="dav"]]'));
      await chip.click();
      await until(
        'the root folders',
        async () =>
          (await driver().findElements(By.xpath('//*[@role="treeitem"][normalize-space()="plain"]'))).length === 1,
      );
      for (let round = 0; round < 2; round += 1) {
        const row = await driver().findElement(By.xpath('//*[@role="treeitem"][normalize-space()="plain"]'));
        await driver().actions().move({ origin: row }).perform();
        await (await row.findElement(By.css('button[aria-label="Create folder"]'))).click();
        const panel = await dialog();
        const input = await find('#new-folder-name');
        assert.equal(await driver().executeScript('return document.activeElement?.id'), 'new-folder-name');
        await input.sendKeys('photos');
        if (round === 1) await screenshot('picker-create');
        await (await button('Create', panel)).click();
        await dialogGone();
      }
      assert.deepEqual(fs.readdirSync(at('dav/plain')).sort(), ['photos', 'photos (1)']);
      await until(
        'both in the tree',
        async () =>
          (await driver().findElements(By.xpath('//*[@role="treeitem"][starts-with(normalize-space(), "photos")]')))
            .length === 2,
      );
      await (await driver().findElement(By.xpath('//*[@role="treeitem"][normalize-space()="photos (1)"]'))).click();
      assert.deepEqual(await inPageOk(driver(), 'return hooks.remotes.pathPickerSelection();'), {
        remoteName: 'dav',
        path: ['plain', 'photos (1)'],
      });
      await screenshot('picker');
    } finally {
      await inPageOk(driver(), 'hooks.remotes.hidePathPicker();');
    }
  });

  test('deleting a remote with a repository on it wants that repository’s password', async () => {
    const repo = {
      id: 'repo-on-dav',
      name: 'Photos backup',
      type: 'rclone',
      repo: 'rclone:dav:restic-repo',
      createdAt: new Date().toISOString(),
    };
    await inPageOk(
      driver(),
      `const [repo] = args;
       await restic.initRepository({ repo: repo.repo, password: 'repo secret' });
       await hooks.schedules.useBackupRepositoryStore.getState().addRepo(repo, 'repo secret');
       const schedules = hooks.schedules.useScheduleStore.getState();
       const base = { enabled: true, rule: { kind: 'once', runAt: '2099-01-01 00:00' }, createdAt: repo.createdAt };
       schedules.addSchedule({ ...base, id: 'backup-dav', target: 'backup', payload: { repoId: repo.id, repo: repo.repo } });
       schedules.addSchedule({ ...base, id: 'copy-to-dav', target: 'transfer',
         payload: { mode: 'copy', src: { remoteName: '', path: ['/tmp'] }, dst: { remoteName: 'dav', path: ['x'] } } });
       schedules.addSchedule({ ...base, id: 'copy-elsewhere', target: 'transfer',
         payload: { mode: 'copy', src: { remoteName: '', path: ['/tmp'] }, dst: { remoteName: 'box', path: [] } } });`,
      repo,
    );
    await goTo('Manage');
    const card = await find('main [role="link"][aria-label="dav"]');
    await driver().actions().move({ origin: card }).perform();
    await (await card.findElement(By.css('button[aria-label="Delete dav"]'))).click();
    const panel = await dialog();
    assert.equal(
      await textOf(await panel.findElement(By.css('[data-slot="dialog-description"]'))),
      'Deleting dav will also remove 1 backup repository. Enter the repository password before continuing.',
    );
    const remove = await button('Delete', panel);
    assert.equal(await remove.isEnabled(), false);
    const password = await panel.findElement(By.css('input[type="password"]'));
    assert.equal(await password.getAttribute('placeholder'), 'Required');
    await password.sendKeys('   ');
    assert.equal(await remove.isEnabled(), false);
    await retype(password, 'wrong secret');

    await remove.click();
    const alert = await driver().wait(driverUntil.elementLocated(By.css('[role="dialog"] [role="alert"]')), 60000);
    assert.match(await textOf(alert), /wrong password/);
    await screenshot('delete-dialog');
    const kept = await inPageOk(
      driver(),
      `return { repos: hooks.schedules.useBackupRepositoryStore.getState().repos.map((r) => r.id),
                schedules: hooks.schedules.useScheduleStore.getState().schedules.map((s) => s.id),
                password: await hooks.schedules.readRepositoryPassword('repo-on-dav') };`,
    );
    assert.deepEqual(kept, {
      repos: ['repo-on-dav'],
      schedules: ['copy-elsewhere', 'copy-to-dav', 'backup-dav'],
      password: 'repo secret',
    });
    assert.match(readConf(), /\[dav\]/);

    await retype(password, ' repo secret ');
    await remove.click();
    await dialogGone();
    await until('the card gone', async () => !(await cardNames()).includes('dav'));
    assert.doesNotMatch(readConf(), /\[dav\]/);
    // The stores follow the deletion a moment later.
    const expected = { repos: [], schedules: ['copy-elsewhere'], password: null };
    let gone;
    await until('the repository and its schedules to go', async () => {
      gone = await inPageOk(
        driver(),
        `return { repos: hooks.schedules.useBackupRepositoryStore.getState().repos.map((r) => r.id),
                  schedules: hooks.schedules.useScheduleStore.getState().schedules.map((s) => s.id),
                  password: await hooks.schedules.readRepositoryPassword('repo-on-dav') };`,
      );
      return JSON.stringify(gone) === JSON.stringify(expected);
    }).catch(() => {});
    assert.deepEqual(gone, expected);
    // The repository's data stays where it was.
    assert.ok(fs.existsSync(at('dav/restic-repo/config')));
  });

  test('a remote without repositories is deleted after one confirmation', async () => {
    await goTo('Manage');
    const card = await find('main [role="link"][aria-label="davbad"]');
    await driver().actions().move({ origin: card }).perform();
    await (await card.findElement(By.css('button[aria-label="Delete davbad"]'))).click();
    const panel = await dialog();
    assert.equal(
      await textOf(await panel.findElement(By.css('[data-slot="dialog-description"]'))),
      'Are you sure you want to delete davbad? This action cannot be undone.',
    );
    await (await button('Delete', panel)).click();
    await dialogGone();
    await until('the card gone', async () => !(await cardNames()).includes('davbad'));
    await screenshot('manage');
  });

  test('the authorisation dialog starts rclone, and closing it leaves no child and no remote', async () => {
    const panel = await openTile('Google Drive');
    await (await find('#provider')).sendKeys('gd');
    await (await button('Ok', panel)).click();
    const pid = app.appPid();
    await until('rclone waiting for the browser', () => rcloneCommandsOf(pid).includes('config create gd drive'));
    await until(
      'the busy button',
      async () => (await driver().findElements(By.xpath('//button[normalize-space()="Authorizing…"]'))).length === 1,
    );
    await screenshot('oauth-dialog');
    await driver().actions().sendKeys(Key.ESCAPE).perform();
    await dialogGone();
    await until('no rclone child', () => rcloneRunsOf(pid).length === 0);
    assert.doesNotMatch(readConf(), /\[gd\]/);
    await goTo('Manage');
    await until('the list', async () => (await cardNames()).length > 0);
    assert.deepEqual(await cardNames(), ['box']);
  });
});
