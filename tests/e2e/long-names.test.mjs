// Long names in a small window: every dialog and card that shows a remote,
// repository, folder, snapshot, schedule, task or failed file of 250
// characters without a blank keeps its content and its buttons inside itself
// and the 1100x700 window, and its buttons take a real pointer click. Also
// the folder picker's name checks and its Refresh after a failed listing.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { chooseInOpenDialog } from './gtkWindows.mjs';
import { chooseOnceDateAhead } from './scheduleEditor.mjs';
import {
  appPath,
  buildDir,
  freePort,
  findButton,
  fuseAvailable,
  inPageOk,
  launchApp,
  makeProfile,
  screenshot as takeScreenshot,
  startKeyringSession,
  waitFor,
  waitForPage,
  waitForPort,
  test,
  restartAfterFailure,
} from './harness.mjs';

/** A name of exactly 250 characters without a blank, as downloaded files often have. */
const longName = (stem) => `${stem}_`.repeat(Math.ceil(250 / (stem.length + 1))).slice(0, 250);

const remoteName = longName('Downloaded.Remote_Name');
const folderName = longName('Holiday.Photos.2025_final_version');
const fileName = longName('IMG_20250817.unreadable_copy');
const repoName = longName('Production_Backup.Repository');
const password = 'long names pass';

/** rclone serving a folder over WebDAV on a loopback port (a given one, or a free one). */
async function serveWebdav(folder, port) {
  const chosen = port ?? (await freePort());
  const child = spawn(path.join(buildDir, 'rclone'), ['serve', 'webdav', folder, '--addr', `127.0.0.1:${chosen}`], {
    env: { ...process.env, RCLONE_CONFIG: '/dev/null' },
    stdio: 'ignore',
  });
  await waitForPort(chosen, 30_000);
  return {
    port: chosen,
    stop: () =>
      new Promise((resolve) => (child.exitCode !== null ? resolve() : (child.once('exit', resolve), child.kill()))),
  };
}

describe('long names at 1100x700', () => {
  let profile;
  let app;
  let keyring;
  let files;
  let dav;
  let blip;
  let blipPort;
  let launchOptions;
  const at = (...parts) => path.join(files, ...parts);
  const driver = () => app.driver;

  before(async () => {
    profile = makeProfile();
    files = path.join(profile.home, 'files');
    for (const dir of [
      ['dav', folderName, 'inner'],
      ['src', folderName],
      ['repos', folderName],
      ['restore', folderName],
      ['mnt', folderName],
      ['blip', 'back-again'],
    ]) {
      fs.mkdirSync(at(...dir), { recursive: true });
    }
    fs.writeFileSync(at('src', folderName, 'readable.txt'), 'readable');
    fs.writeFileSync(at('src', folderName, fileName), 'nobody reads this', { mode: 0o000 });
    dav = await serveWebdav(at('dav'));
    // The second server is down when the app first lists it.
    blipPort = await freePort();
    fs.writeFileSync(
      at('rclone.conf'),
      `[${remoteName}]\ntype = webdav\nurl = http://127.0.0.1:${dav.port}/\nvendor = other\n\n` +
        `[blip]\ntype = webdav\nurl = http://127.0.0.1:${blipPort}/\nvendor = other\n`,
    );
    keyring = await startKeyringSession();
    // Root reads every file; without these two capabilities the unreadable file stays unreadable for rclone too.
    const wrapper = path.join(profile.home, 'run-without-dac.sh');
    fs.writeFileSync(
      wrapper,
      `#!/bin/sh\nexec setpriv --bounding-set -dac_override,-dac_read_search '${appPath}' "$@"\n`,
      { mode: 0o755 },
    );
    launchOptions = {
      extraEnv: {
        MORAVEL_E2E_APP: wrapper,
        RCLONE_CONFIG: at('rclone.conf'),
        DBUS_SESSION_BUS_ADDRESS: keyring.address,
        // No retries: a listing of the stopped server fails at once.
        RCLONE_LOW_LEVEL_RETRIES: '1',
      },
    };
    await start();
  });

  async function start() {
    app = await launchApp(profile, launchOptions);
    await waitForPage(driver());
    await driver().manage().setTimeouts({ script: 120000 });
    await driver().manage().window().setRect({ width: 1100, height: 700 });
    await waitFor('the 1100x700 window', async () => {
      const [w, h] = await driver().executeScript('return [innerWidth, innerHeight]');
      return w === 1100 && h === 700;
    });
  }

  // The tests build on what the ones before them made (a folder, a
  // repository); after a failure the next one meets a fresh window.
  restartAfterFailure(async () => {
    await app?.kill();
    await start();
  });

  after(async () => {
    await app?.kill();
    await dav?.stop();
    await blip?.stop();
    await keyring?.stop();
    if (fs.existsSync(at('mnt', folderName))) spawnSync('fusermount', ['-uz', at('mnt', folderName)]);
    profile?.remove();
  });

  // --- what the user touches ------------------------------------------------

  const text = (value) => JSON.stringify(value);
  const button = (label, scope = driver()) => findButton(scope, label);
  const openDialog = (title) =>
    driver().wait(
      until.elementLocated(
        By.xpath(`//*[@role="dialog"][@data-state="open"][.//h2[normalize-space(.)=${text(title)}]]`),
      ),
      30_000,
      `the dialog "${title}"`,
    );
  const noDialog = () =>
    waitFor(
      'the dialog to close',
      async () => (await driver().executeScript(`return document.querySelectorAll('[role="dialog"]').length;`)) === 0,
      30000,
    );

  async function openSection(tab, heading) {
    await driver()
      .findElement(By.xpath(`//header//*[@role="tab"][normalize-space()=${text(tab)}]`))
      .click();
    if (heading)
      await driver().wait(until.elementLocated(By.xpath(`//main//h1[normalize-space()=${text(heading)}]`)), 30_000);
  }

  const screenshot = (name) => takeScreenshot(driver(), `long-${name}`);

  /**
   * Where `box` (a dialog panel, or the page's main area) lets content out:
   * the box itself beyond the window, anything that sticks out of it
   * sideways or scrolls it sideways, and any text cut with an ellipsis
   * without the whole text in a title.
   */
  const overflowsOf = (box) =>
    driver().executeScript(
      `const box = arguments[0];
       const outer = box.getBoundingClientRect();
       const found = [];
       const name = (el) => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') + ' "' + (el.textContent || '').slice(0, 40) + '"';
       if (outer.left < 0 || outer.top < 0 || outer.right > innerWidth + 0.5 || outer.bottom > innerHeight + 0.5) {
         found.push('the box lies beyond the window: ' + JSON.stringify(outer));
       }
       const sideways = getComputedStyle(box).overflowX;
       if ((sideways === 'auto' || sideways === 'scroll') && box.scrollWidth > box.clientWidth + 1) {
         found.push('the box scrolls sideways by ' + (box.scrollWidth - box.clientWidth));
       }
       const walk = (node) => {
         for (const el of node.children) {
           const rect = el.getBoundingClientRect();
           const style = getComputedStyle(el);
           if (rect.width === 0 && rect.height === 0) continue;
           if (rect.left < outer.left - 1 || rect.right > outer.right + 1) found.push(name(el) + ' sticks out: ' + rect.left + '..' + rect.right);
           const clips = style.overflowX !== 'visible';
           // A text field scrolls its own text.
           const field = el.tagName === 'INPUT' || el.tagName === 'TEXTAREA';
           if (style.display !== 'inline' && !clips && !field && el.scrollWidth > el.clientWidth + 1) {
             found.push(name(el) + ' overflows by ' + (el.scrollWidth - el.clientWidth));
           }
           if (style.textOverflow === 'ellipsis' && el.scrollWidth > el.clientWidth + 1 && !el.closest('[title]')) {
             found.push(name(el) + ' is cut without a title');
           }
           if (!clips) walk(el);
         }
       };
       walk(box);
       return found;`,
      box,
    );

  async function assertFits(box, what) {
    assert.deepEqual(await overflowsOf(box), [], `${what} keeps its content inside`);
  }

  /**
   * Brings the button into view as a user scrolls to it, checks that it
   * lies inside the window and inside `box` and that nothing covers its
   * middle, and clicks it with the pointer.
   */
  async function assertClickable(target, box) {
    const problem = await driver().executeScript(
      `const [button, box] = arguments;
       button.scrollIntoView({ block: 'center', inline: 'nearest' });
       const r = button.getBoundingClientRect();
       const b = box.getBoundingClientRect();
       if (r.width === 0 || r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) return 'outside the window: ' + JSON.stringify(r);
       if (r.left < b.left || r.right > b.right || r.top < b.top || r.bottom > b.bottom) return 'outside its box: ' + JSON.stringify(r);
       // A disabled button takes no pointer events; what matters is that nothing lies over it.
       const before = button.style.pointerEvents;
       button.style.pointerEvents = 'auto';
       const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
       button.style.pointerEvents = before;
       return button.contains(hit) ? '' : 'covered by ' + (hit && hit.outerHTML.slice(0, 80));`,
      target,
      box,
    );
    assert.equal(problem, '', `the button ${await target.getAttribute('textContent')} is clickable`);
  }

  async function clickInside(target, box) {
    await assertClickable(target, box);
    await target.click();
  }

  /** Scrolls an element to the middle of the window and rests the pointer on it. */
  async function hover(element) {
    await driver().executeScript('arguments[0].scrollIntoView({ block: "center" })', element);
    await driver().actions().move({ origin: element }).perform();
  }

  const main = () => driver().findElement(By.css('main'));

  async function typeInto(input, value) {
    // Typing a long name on a loaded machine may end in the web engine's
    // unnamed error part way through: the field is then typed over again
    // until it reads the whole name.
    for (let tries = 1; ; tries++) {
      try {
        await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
        if (value !== '') await input.sendKeys(value);
        return;
      } catch (error) {
        if (error?.name !== 'WebDriverError' || tries === 3) throw error;
        console.log(`# typing into a field failed (${error.message || 'no message'}); typing it again`);
        if ((await input.getAttribute('value')) === value) return;
      }
    }
  }

  /** The tree row of a folder in the picker titled `title`. */
  const treeRow = (picker, name) =>
    waitFor(
      `the folder ${name.slice(0, 30)}… in the picker`,
      async () =>
        (await picker.findElements(By.xpath(`.//*[@role="treeitem"][.//span[normalize-space(.)=${text(name)}]]`)))[0],
      30000,
    );

  // --------------------------------------------------------------------------

  async function openDeleteRemote() {
    const card = await driver().wait(
      until.elementLocated(By.css(`main [role="link"][aria-label=${text(remoteName)}]`)),
      30_000,
      'the remote card',
    );
    await hover(card);
    await card.findElement(By.css(`button[aria-label=${text(`Delete ${remoteName}`)}]`)).click();
    return openDialog('Delete Remote');
  }

  test('the remote card and the Delete Remote dialog', async () => {
    const dialog = await openDeleteRemote();
    await screenshot('delete-remote');
    await assertFits(dialog, 'Delete Remote');
    await waitFor(
      'the whole name in the dialog',
      async () => (await dialog.getText()).replace(/\s/g, '').includes(remoteName),
      30_000,
    );
    await assertClickable(await button('Delete', dialog), dialog);
    await clickInside(await button('Cancel', dialog), dialog);
    await noDialog();
    await assertFits(await main(), 'the Manage page');
    await screenshot('manage');
  });

  test('the remote browser and a create dialog that refuses the taken long name', async () => {
    await (await driver().findElement(By.css(`main [role="link"][aria-label=${text(remoteName)}]`))).click();
    await (
      await driver().wait(until.elementLocated(By.xpath(`//main//a[normalize-space()=${text(folderName)}]`)), 30000)
    ).click();
    await driver().wait(until.elementLocated(By.xpath('//main//a[normalize-space()="inner"]')), 30000);
    await assertFits(await main(), 'the remote browser');
    await screenshot('browser');

    await openSection('Add');
    await (await driver().wait(until.elementLocated(By.css('main button[aria-label="WebDav"]')), 30_000)).click();
    const dialog = await driver().wait(until.elementLocated(By.css('[role="dialog"][data-state="open"]')), 30_000);
    await typeInto(await driver().findElement(By.id('remoteName')), remoteName);
    await typeInto(await driver().findElement(By.id('url')), `http://127.0.0.1:${dav.port}/`);
    await typeInto(await driver().findElement(By.id('user')), 'u');
    await typeInto(await driver().findElement(By.id('pass')), 'p');
    const before = fs.readFileSync(at('rclone.conf'), 'utf8');
    await clickInside(await button('Confirm', dialog), dialog);
    await driver().wait(until.elementLocated(By.css('[role="dialog"] [role="alert"]')), 30_000);
    await screenshot('create-remote-taken');
    await assertFits(dialog, 'the WebDAV dialog');
    assert.ok((await dialog.getText()).replace(/\s/g, '').includes(`Aremotenamed"${remoteName}"alreadyexists.`));
    assert.equal(fs.readFileSync(at('rclone.conf'), 'utf8'), before);
    await clickInside(await button('Cancel', dialog), dialog);
    await noDialog();
  });

  const picker = (title) => driver().findElement(By.css(`[data-picker-title=${text(title)}]`));
  const chip = (scope, name) => scope.findElement(By.xpath(`.//button[@aria-pressed][@title=${text(name)}]`));
  const shownText = (element) => driver().executeScript('return arguments[0].innerText;', element);

  test('the Migrate page and the Create Folder dialog refuse "." and ".." and create a long-named folder', async () => {
    await openSection('Migrate', 'Migrate');
    const source = await picker('Source');
    // The first remote is the long one: its root lists at once.
    const row = await treeRow(source, folderName);
    await row.click();
    await driver().wait(
      async () =>
        (await shownText(await source.findElement(By.css('[data-picker-selection]')))).replace(/\s/g, '') ===
        `Selected:${remoteName}:/${folderName}`,
      30_000,
    );
    await assertFits(await main(), 'the Migrate page');
    // The tree area has the full height of a picker.
    assert.equal(
      await driver().executeScript('return arguments[0].querySelector("[data-slot=scroll-area]").style.height', source),
      '520px',
    );
    await screenshot('migrate');

    await hover(row);
    await row.findElement(By.css('button[aria-label="Create folder"]')).click();
    const dialog = await openDialog('Create Folder');
    const input = await dialog.findElement(By.id('new-folder-name'));
    for (const [typed, message] of [
      ['.', 'Folder name cannot be "." or "..".'],
      ['..', 'Folder name cannot be "." or "..".'],
      ['   ', 'Folder name is required.'],
      ['a/b', 'Folder name cannot include / or \\.'],
    ]) {
      await typeInto(input, typed);
      await clickInside(await button('Create', dialog), dialog);
      await driver().wait(
        async () => (await dialog.getText()).includes(message),
        30_000,
        `"${typed}" refused with ${message}`,
      );
    }
    await screenshot('create-folder-refused');
    await assertFits(dialog, 'Create Folder');
    // Nothing was made for the refused names, here or a level up.
    assert.deepEqual(fs.readdirSync(at('dav', folderName)), ['inner']);
    assert.deepEqual(fs.readdirSync(at('dav')).sort(), [folderName]);

    const newFolder = longName('new.folder_from.the_picker');
    await typeInto(input, newFolder);
    await clickInside(await button('Create', dialog), dialog);
    await noDialog();
    assert.deepEqual(fs.readdirSync(at('dav', folderName)).sort(), ['inner', newFolder].sort());
    await treeRow(source, newFolder);
    await assertFits(await main(), 'the Migrate page with the new folder');
  });

  test('Refresh lists a remote again after its root listing failed', async () => {
    await openSection('Migrate', 'Migrate');
    const source = await picker('Source');
    await chip(source, 'blip').click();
    // The server is down: the listing fails and the root shows no folders.
    await waitFor('the failed listing to end', async () => {
      const logged = await driver().executeScript('return window.__moravelAutomation ? true : false');
      return logged && (await source.findElements(By.css('[role="treeitem"]'))).length === 1;
    });
    await new Promise((r) => setTimeout(r, 3000));
    assert.equal((await source.findElements(By.css('[role="treeitem"]'))).length, 1);
    await screenshot('picker-failed-root');
    blip = await serveWebdav(at('blip'), blipPort);
    await clickInside(await button('Refresh', source), source);
    await treeRow(source, 'back-again');
    await screenshot('picker-refreshed');
    await chip(source, remoteName).click();
  });

  const sourceTitle = '选择本地文件夹（来源）';

  async function chooseTransfer() {
    await openSection('Migrate', 'Migrate');
    await driver().findElement(By.css('[data-local-tile="source"]')).click();
    await chooseInOpenDialog(sourceTitle, at('src', folderName));
    await driver().wait(until.elementLocated(By.css('[data-local-tile="source"][data-selected]')), 30_000);
    const destination = await picker('Destination');
    const row = await treeRow(destination, folderName);
    await hover(row);
    await row.click();
    await assertFits(await main(), 'the Migrate page with both sides chosen');
  }

  test('a transfer with a failed long-named file: its task card and the Failed Files dialog', async () => {
    await chooseTransfer();
    await screenshot('migrate-chosen');
    await clickInside(await button('Start Transfer'), await main());
    await openSection('Task', 'Task Center');
    const card = await driver().wait(
      until.elementLocated(By.css('[data-task-list="transfer"] [data-task-id]')),
      30_000,
    );
    const failed = await waitFor(
      'the failed-file button',
      async () =>
        (await card.findElements(By.xpath('.//button[starts-with(normalize-space(.), "View failed files")]')))[0],
      60000,
    );
    await assertFits(await main(), 'the Task Center');
    await screenshot('task-center');
    await clickInside(failed, await main());
    const dialog = await openDialog('Failed Files');
    await screenshot('failed-files');
    await assertFits(dialog, 'Failed Files');
    assert.ok((await dialog.getText()).replace(/\s/g, '').includes(fileName), 'the failed file is named whole');
    await clickInside(await button('Close', dialog), dialog);
    await noDialog();
    assert.equal(fs.readFileSync(at('dav', folderName, 'readable.txt'), 'utf8'), 'readable');
  });

  test('a scheduled transfer: its card in the Task Center', async () => {
    await chooseTransfer();
    await clickInside(await button('Enable Schedule'), await main());
    // A run a day ahead, which the save still finds far enough away.
    await chooseOnceDateAhead(driver());
    await clickInside(await button('Save Scheduled Transfer'), await main());
    await driver().wait(async () => (await shownText(await main())).includes('Scheduled transfer saved.'), 30_000);
    await openSection('Task', 'Task Center');
    const card = await driver().wait(
      until.elementLocated(By.css('[data-task-list="transfer"] [data-schedule-id]')),
      30_000,
    );
    await assertFits(await main(), 'the Task Center with a schedule');
    await screenshot('schedule-card');
    await clickInside(await button('Delete', card), await main());
    await waitFor(
      'the schedule to go',
      async () => (await driver().findElements(By.css('[data-schedule-id]'))).length === 0,
    );
  });

  // A folder of the repository keeps the blank at its end.
  const repoFolder = () => at('repos', folderName, 'store ');
  let repoId;

  test('the Create and Delete Backup Repository dialogs and the repository card', async () => {
    fs.mkdirSync(repoFolder());
    await openSection('Backup', 'Backup Repositories');
    await clickInside(await button('Create Repository'), await main());
    let dialog = await openDialog('Create Backup Repository');
    await typeInto(await driver().findElement(By.id('repo-name')), repoName);
    await clickInside(await button('Choose Folder', dialog), dialog);
    // Typed with a closing "/": the chooser's location field drops a blank at the end of what is typed.
    await chooseInOpenDialog('Select Local Repository Folder', `${repoFolder()}/`);
    await driver()
      .wait(
        async () => (await driver().findElement(By.id('repo-local-path')).getAttribute('value')) === repoFolder(),
        30_000,
      )
      .catch(async (error) => {
        await screenshot('choose-repository-folder');
        throw new Error(
          `${error.message}: ${JSON.stringify(await driver().findElement(By.id('repo-local-path')).getAttribute('value'))}`,
        );
      });
    await typeInto(await driver().findElement(By.id('repo-password')), password);
    await screenshot('create-repository');
    await assertFits(dialog, 'Create Backup Repository');
    assert.ok((await dialog.getText()).includes(`Repo URI: ${repoFolder()}`));
    await clickInside(await button('Create', dialog), dialog);
    await noDialog();
    const [repo] = await inPageOk(driver(), 'return hooks.schedules.useBackupRepositoryStore.getState().repos;');
    assert.deepEqual({ name: repo.name, repo: repo.repo }, { name: repoName, repo: repoFolder() });
    assert.ok(fs.existsSync(path.join(repoFolder(), 'config')), 'restic initialised the folder with its blank');
    repoId = repo.id;

    const card = await driver().findElement(By.css(`[data-repository-card="${repoId}"]`));
    await waitFor('the size', async () => /Size: \d/.test(await card.getText()), 60000);
    await assertFits(await main(), 'the Backup page');
    await screenshot('repositories');
    await clickInside(await button('Delete', card), await main());
    dialog = await openDialog('Delete Backup Repository');
    await screenshot('delete-repository');
    await assertFits(dialog, 'Delete Backup Repository');
    await assertClickable(await button('Delete', dialog), dialog);
    await clickInside(await button('Cancel', dialog), dialog);
    await noDialog();
  });

  const cloudRepoName = longName('Offsite_Backup.On.The_Remote');

  test('a repository on the long-named remote: its Create dialog and its card', async () => {
    await openSection('Backup', 'Backup Repositories');
    await clickInside(await button('Create Repository'), await main());
    const dialog = await openDialog('Create Backup Repository');
    await typeInto(await driver().findElement(By.id('repo-name')), cloudRepoName);
    await clickInside(await button('Cloud Remote', dialog), dialog);
    const target = await dialog.findElement(By.css('[data-picker-title="Cloud Target"]'));
    const row = await treeRow(target, folderName);
    await hover(row);
    await row.click();
    await typeInto(await driver().findElement(By.id('repo-password')), password);
    await waitFor('the location', async () =>
      (await dialog.getText()).replace(/\s/g, '').includes(`RepoURI:${remoteName}:/${folderName}`),
    );
    await screenshot('create-cloud-repository');
    await assertFits(dialog, 'Create Backup Repository with the remote picker');
    await clickInside(await button('Create', dialog), dialog);
    await waitFor(
      'the creation',
      async () => (await driver().executeScript(`return document.querySelectorAll('[role="dialog"]').length;`)) === 0,
      120000,
    );
    assert.ok(fs.existsSync(at('dav', folderName, 'config')), 'restic initialised the folder on the remote');
    const card = await driver().findElement(
      By.xpath(`//*[@data-repository-card][.//*[normalize-space(.)=${text(cloudRepoName)}]]`),
    );
    assert.ok((await card.getText()).replace(/\s/g, '').includes(`Cloud\u2022WebDAV\u2022${remoteName}`));
    await assertFits(await main(), 'the Backup page with a repository on the remote');
    await screenshot('repositories-cloud');
  });

  test('the repository page: New Backup, the snapshot, Snapshot Files, Restore and Delete Snapshot', async () => {
    await openSection('Backup', 'Backup Repositories');
    const card = await driver().findElement(By.css(`[data-repository-card="${repoId}"]`));
    await clickInside(await button('Open', card), await main());
    await driver().wait(async () => (await shownText(await main())).includes('No snapshots yet.'), 60000);
    await assertFits(await main(), 'the repository page');
    await clickInside(await button('New Backup'), await main());
    let dialog = await openDialog('New Backup');
    await clickInside(await button('Choose Folders', dialog), dialog);
    await chooseInOpenDialog('Choose Folders to Backup', at('dav', folderName));
    await waitFor('the chosen source', async () => (await dialog.getText()).replace(/\s/g, '').includes(folderName));
    await typeInto(await driver().findElement(By.id('backup-password')), password);
    await waitFor('the password check', async () => (await dialog.getText()).includes('Password verified'), 60000);
    await screenshot('new-backup');
    await assertFits(dialog, 'New Backup');
    await clickInside(await button('Start Backup', dialog), dialog);
    await noDialog();
    const snapshot = await driver().wait(until.elementLocated(By.css('[data-snapshot]')), 120000);
    await assertFits(await main(), 'the repository page with a snapshot');
    await screenshot('repository');

    await clickInside(await button('View Files', snapshot), await main());
    dialog = await openDialog('Snapshot Files');
    await screenshot('snapshot-files');
    await assertFits(dialog, 'Snapshot Files');
    assert.ok((await dialog.getText()).replace(/\s/g, '').includes(`${folderName}`));
    await clickInside(await button('Close', dialog), dialog);
    await noDialog();

    await clickInside(await button('Restore', snapshot), await main());
    dialog = await openDialog('Restore Snapshot');
    await clickInside(await button('Choose Folder', dialog), dialog);
    await chooseInOpenDialog('Choose Restore Target Folder', at('restore', folderName));
    await typeInto(await driver().findElement(By.id('restore-password')), password);
    await waitFor('the password check', async () => (await dialog.getText()).includes('Password verified'), 60000);
    await screenshot('restore');
    await assertFits(dialog, 'Restore Snapshot');
    await clickInside(await button('Start Restore', dialog), dialog);
    await noDialog();

    await clickInside(await button('Delete', snapshot), await main());
    dialog = await openDialog('Delete Snapshot');
    await typeInto(await driver().findElement(By.id('snapshot-delete-password')), password);
    await screenshot('delete-snapshot');
    await assertFits(dialog, 'Delete Snapshot');
    await clickInside(await button('Delete Snapshot', dialog), dialog);
    await noDialog();
    await driver().wait(async () => (await shownText(await main())).includes('No snapshots yet.'), 60000);

    await openSection('Task', 'Task Center');
    await driver().findElement(By.xpath('//*[@role="tab"][normalize-space(.)="Backups"]')).click();
    await driver().wait(until.elementLocated(By.css('[data-task-list="backup"] [data-task-id]')), 30_000);
    await assertFits(await main(), 'the Task Center with backups');
    await screenshot('task-center-backups');
  });

  test('the Create Mount dialog and the mount card', async () => {
    await openSection('Mount', 'Mounts');
    await clickInside(await button('New Mount'), await main());
    const dialog = await openDialog('Create Mount');
    const remoteFolder = await dialog.findElement(By.css('[data-picker-title="Remote Folder"]'));
    const row = await treeRow(remoteFolder, folderName);
    await hover(row);
    await row.click();
    await typeInto(await dialog.findElement(By.id('mount-point')), at('mnt', folderName));
    await screenshot('create-mount');
    await assertFits(dialog, 'Create Mount');
    const mount = await button('Mount', dialog);
    if (!fuseAvailable()) {
      await assertClickable(mount, dialog);
      await clickInside(await button('Cancel', dialog), dialog);
      return;
    }
    await clickInside(mount, dialog);
    await noDialog();
    const card = await driver().wait(until.elementLocated(By.css('[data-mount-id]')), 30_000);
    await waitFor(
      'the mount',
      async () =>
        (await card.findElement(By.css('[data-mount-status]')).getAttribute('data-mount-status')) === 'mounted',
      60000,
    );
    await assertFits(await main(), 'the Mount page');
    await screenshot('mounts');
    await clickInside(await button('Unmount', card), await main());
    await waitFor(
      'the unmount',
      async () =>
        (await card.findElement(By.css('[data-mount-status]')).getAttribute('data-mount-status')) === 'unmounted',
      60000,
    );
  });

  test('deleting through the long-named dialogs with a real click', async () => {
    await openSection('Backup', 'Backup Repositories');
    const card = await driver().findElement(By.css(`[data-repository-card="${repoId}"]`));
    await clickInside(await button('Delete', card), await main());
    let dialog = await openDialog('Delete Backup Repository');
    await typeInto(await driver().findElement(By.id('repo-delete-password')), password);
    await clickInside(await button('Delete', dialog), dialog);
    await noDialog();
    const left = await inPageOk(driver(), 'return hooks.schedules.useBackupRepositoryStore.getState().repos;');
    assert.deepEqual(
      left.map((repo) => repo.name),
      [cloudRepoName],
    );

    // The remote holds a repository: its dialog asks for that repository's password.
    await openSection('Manage');
    dialog = await openDeleteRemote();
    const field = await dialog.findElement(By.css(`input[id="repo-password-${left[0].id}"]`));
    await typeInto(field, password);
    await screenshot('delete-remote-with-repository');
    await assertFits(dialog, 'Delete Remote with a repository');
    await clickInside(await button('Delete', dialog), dialog);
    await noDialog();
    await waitFor('the remote to go', () => !fs.readFileSync(at('rclone.conf'), 'utf8').includes(remoteName), 60000);
    assert.deepEqual(await inPageOk(driver(), 'return hooks.schedules.useBackupRepositoryStore.getState().repos;'), []);
  });
});
