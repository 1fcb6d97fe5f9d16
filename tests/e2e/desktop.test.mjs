// Native dialogs, the opener and the core path and app operations, through
// the real window. The desktop's default handler is a recorder installed in
// the test profile; GTK dialogs are driven with xdotool.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe } from 'node:test';
import { promisify } from 'node:util';
import { profileWithRecordingHandler, startFakeFileManager, startSessionBus, waitFor } from './desktop-stand-ins.mjs';
import { acceptUntilGone, findWindow, gone, keys, type } from './gtkWindows.mjs';
import {
  invokeFromPage,
  launchApp,
  makeProfile,
  restartAfterFailure,
  sleep,
  waitForPage,
  appPerSuite,
  test,
} from './harness.mjs';

const run = promisify(execFile);

describe('application facts and paths', () => {
  const suite = appPerSuite();

  test('app facts come from the manifest and the engine', async () => {
    const { driver } = suite.app;
    assert.deepEqual(await invokeFromPage(driver, 'app|version'), { ok: true, value: '1.1.0' });
    assert.deepEqual(await invokeFromPage(driver, 'app|name'), { ok: true, value: 'moravel' });
    assert.deepEqual(await invokeFromPage(driver, 'app|identifier'), { ok: true, value: 'app.moravel.desktop' });
    assert.deepEqual(await invokeFromPage(driver, 'app|bundle_type'), { ok: true, value: 'UNK' });
    const shell = await invokeFromPage(driver, 'app|shell_version');
    assert.equal(shell.ok, true);
    assert.match(shell.value, /^\d+\.\d+\.\d+$/);
  });

  test('the application-data folder and joined paths', async () => {
    const { driver } = suite.app;
    const dir = await invokeFromPage(driver, 'path|resolve_directory', { directory: 'appData' });
    assert.deepEqual(dir, { ok: true, value: suite.profile.appDataDir });
    assert.deepEqual(await invokeFromPage(driver, 'path|join', { paths: [dir.value, 'logs'] }), {
      ok: true,
      value: path.join(suite.profile.appDataDir, 'logs'),
    });
    assert.deepEqual(await invokeFromPage(driver, 'path|resolve_directory', { directory: 'cache' }), {
      ok: true,
      value: suite.profile.cacheHome,
    });
    assert.deepEqual(await invokeFromPage(driver, 'path|join', { paths: 'logs' }), {
      ok: false,
      error: 'invalid arguments for path|join: paths must be a list of texts',
    });
  });
});

describe('the opener', () => {
  let profile;
  let opened;
  let bus;
  let app;

  const start = async () => {
    app = await launchApp(profile, { extraEnv: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    await waitForPage(app.driver);
  };

  before(async () => {
    ({ profile, opened } = profileWithRecordingHandler());
    bus = await startSessionBus(profile.home);
    await start();
  });

  restartAfterFailure(async () => {
    await app?.kill();
    await start();
  });

  after(async () => {
    await app?.kill();
    bus?.stop();
    profile?.remove();
  });

  test('a web address opens in the default handler', async () => {
    const url = 'https://example.com/moravel?from=e2e#top';
    assert.deepEqual(await invokeFromPage(app.driver, 'opener|open_url', { url }), { ok: true, value: null });
    await waitFor('the handler to record the address', () => opened().includes(url));
  });

  test('addresses outside mail, telephone and web are refused with the exact text', async () => {
    for (const url of ['file:///etc/passwd', 'javascript:alert(1)//https://', 'ftp://example.com/file', 'https:evil']) {
      assert.deepEqual(await invokeFromPage(app.driver, 'opener|open_url', { url }), {
        ok: false,
        error: `Not allowed to open url ${url}`,
      });
    }
  });

  test('reveal opens the containing folder when no file manager is on the bus', async () => {
    const logs = path.join(profile.appDataDir, 'logs');
    fs.mkdirSync(logs, { recursive: true });
    const before = opened().length;
    const file = path.join(logs, 'moravel.log');
    fs.writeFileSync(file, '');
    assert.deepEqual(await invokeFromPage(app.driver, 'opener|reveal_item_in_dir', { path: file }), {
      ok: true,
      value: null,
    });
    const entry = await waitFor('the folder to be opened', () => opened()[before]);
    assert.equal(entry.replace(/^file:\/\//, ''), logs);
  });

  test('reveal asks the file manager on the bus to show the item', async () => {
    const record = path.join(profile.home, 'shown.txt');
    const manager = await startFakeFileManager(bus.address, record);
    try {
      const target = path.join(profile.appDataDir, 'logs');
      fs.mkdirSync(target, { recursive: true });
      const before = opened().length;
      assert.deepEqual(await invokeFromPage(app.driver, 'opener|reveal_item_in_dir', { path: target }), {
        ok: true,
        value: null,
      });
      assert.deepEqual(fs.readFileSync(record, 'utf8').split('\n').filter(Boolean), [`file://${target}`]);
      await sleep(300);
      assert.equal(opened().length, before, 'nothing else was opened');
    } finally {
      manager.stop();
    }
  });

  test('reveal of a path that does not exist is refused', async () => {
    const missing = path.join(profile.appDataDir, 'no-such-file');
    assert.deepEqual(await invokeFromPage(app.driver, 'opener|reveal_item_in_dir', { path: missing }), {
      ok: false,
      error: `cannot reveal ${missing}: no such file or folder`,
    });
  });

  test('external links in a new window or with ctrl or shift open outside; others stay put', async () => {
    const { driver } = app;
    const pageUrl = await driver.getCurrentUrl();
    const before = opened().length;
    // Real pointer clicks with real modifier keys: the engine takes modifiers
    // only from input events, and opens new windows only on a user's gesture.
    const mainWindow = await findWindow('moravel');
    const { stdout } = await run('xdotool', ['getwindowgeometry', '--shell', mainWindow]);
    const at = (name) => Number(new RegExp(`${name}=(\\d+)`).exec(stdout)[1]);
    const [x, y] = [at('X') + 40, at('Y') + 40];
    const click = async (href, { target, modifier } = {}) => {
      await driver.executeScript(
        `const [href, target] = arguments;
         const a = document.createElement('a');
         a.id = 'e2e-link';
         a.href = href;
         if (target) a.target = target;
         a.textContent = 'external link';
         a.style = 'position:fixed;left:0;top:0;width:80px;height:80px;display:block;z-index:99999;background:#fff';
         window.__e2eClicked = false;
         a.addEventListener('click', () => (window.__e2eClicked = true));
         document.body.appendChild(a);`,
        href,
        target ?? null,
      );
      const press = modifier ? ['keydown', modifier, 'click', '1', 'keyup', modifier] : ['click', '1'];
      await run('xdotool', ['mousemove', String(x), String(y), ...press]);
      await waitFor('the click on the link', () => driver.executeScript('return window.__e2eClicked'));
      await driver.executeScript(`document.getElementById('e2e-link').remove()`);
    };
    await click('https://example.com/plain');
    await click('ftp://example.com/blank', { target: '_blank' });
    await driver.executeScript(`window.open('https://example.com/script-window', '_blank')`);
    await sleep(500);
    assert.equal(await driver.getCurrentUrl(), pageUrl, 'the page stayed');
    assert.equal(opened().length, before, 'nothing was opened');

    await click('https://example.com/blank', { target: '_blank' });
    await click('https://example.com/ctrl', { modifier: 'ctrl' });
    await click('mailto:someone@example.com', { modifier: 'shift' });
    await waitFor('the three links to open', () => opened().length >= before + 3);
    assert.deepEqual(opened().slice(before).sort(), [
      'https://example.com/blank',
      'https://example.com/ctrl',
      'mailto:someone@example.com',
    ]);
    assert.equal(await driver.getCurrentUrl(), pageUrl);
  });
});

describe('native dialogs', () => {
  let profile;
  let app;
  let mainWindow;

  const start = async () => {
    app = await launchApp(profile);
    await waitForPage(app.driver);
    mainWindow = await findWindow('moravel');
  };

  before(async () => {
    profile = makeProfile();
    await start();
  });

  restartAfterFailure(async () => {
    await app?.kill();
    await start();
  });

  after(async () => {
    await app?.kill();
    profile?.remove();
  });

  test('message, ask and confirm boxes answer what was chosen', async () => {
    const { driver } = app;
    const cases = [
      ['dialog|message', 'Return', null],
      ['dialog|ask', 'Return', true],
      ['dialog|ask', 'Escape', false],
      ['dialog|confirm', 'Return', true],
      ['dialog|confirm', 'Escape', false],
    ];
    for (const [command, key, expected] of cases) {
      const title = `moravel e2e ${command} ${key}`;
      // Not awaited yet: the answer comes once the box is closed.
      const answer = invokeFromPage(driver, command, { title, message: 'Shall we?' });
      const box = await findWindow(title);
      await keys(box, key);
      assert.deepEqual(await answer, { ok: true, value: expected }, `${command} with ${key}`);
      await gone(box);
    }
  });

  test('the open dialog answers null when cancelled', async () => {
    const title = 'Select Local Repository Folder';
    const answer = invokeFromPage(app.driver, 'dialog|open', { title, directory: true, multiple: false });
    const chooser = await findWindow(title);
    await keys(chooser, 'Escape');
    assert.deepEqual(await answer, { ok: true, value: null });
  });

  test('the open dialog answers the typed folder, or a list when several may be chosen', async () => {
    const folder = path.join(profile.home, 'pick me');
    fs.mkdirSync(folder);
    const file = path.join(folder, 'notes.txt');
    fs.writeFileSync(file, 'x');

    const single = invokeFromPage(app.driver, 'dialog|open', {
      title: 'Choose Restore Target Folder',
      directory: true,
      multiple: false,
      defaultPath: profile.home,
    });
    let chooser = await findWindow('Choose Restore Target Folder');
    await keys(chooser, 'ctrl+l');
    await type(chooser, folder);
    await keys(chooser, 'Return');
    assert.deepEqual(await single, { ok: true, value: folder });
    await gone(chooser);

    const several = invokeFromPage(app.driver, 'dialog|open', {
      title: 'Choose Files to Backup',
      directory: false,
      multiple: true,
    });
    chooser = await findWindow('Choose Files to Backup');
    await keys(chooser, 'ctrl+l');
    await type(chooser, file);
    await acceptUntilGone(chooser);
    assert.deepEqual(await several, { ok: true, value: [file] });
  });

  test('the save dialog answers the chosen file, starting from the default path', async () => {
    const folder = fs.mkdtempSync(path.join(profile.home, 'save-'));
    const answer = invokeFromPage(app.driver, 'dialog|save', {
      title: 'Save e2e copy',
      defaultPath: path.join(folder, 'copy.txt'),
    });
    const chooser = await findWindow('Save e2e copy');
    await keys(chooser, 'Return');
    assert.deepEqual(await answer, { ok: true, value: path.join(folder, 'copy.txt') });
    await gone(chooser);
  });

  test("the page's alert and confirm show message boxes", async () => {
    const { driver } = app;
    // Raised from a timer so the driver's own call has returned before the page waits.
    await driver.executeScript(`setTimeout(() => { window.__answers = [confirm('Keep going?')]; }, 0)`);
    let box = await findWindow('moravel', [mainWindow]);
    await keys(box, 'Return');
    await gone(box);
    await driver.executeScript(`setTimeout(() => { window.__answers.push(confirm('Really?')); }, 0)`);
    box = await findWindow('moravel', [mainWindow]);
    await keys(box, 'Escape');
    await gone(box);
    await driver.executeScript(`setTimeout(() => { alert('Done.'); window.__answers.push('after alert'); }, 0)`);
    box = await findWindow('moravel', [mainWindow]);
    await keys(box, 'Return');
    await gone(box);
    assert.deepEqual(await driver.executeScript('return window.__answers'), [true, false, 'after alert']);
  });
});
