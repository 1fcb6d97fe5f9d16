import assert from 'node:assert/strict';
import { describe } from 'node:test';
import {
  appPath,
  buildDir,
  invokeFromPage,
  launchApp,
  makeProfile,
  waitForPage,
  appPerSuite,
  test,
} from './harness.mjs';

describe('the main window', () => {
  const suite = appPerSuite();

  test('shows the embedded page titled moravel at 1280 x 820', async () => {
    const { driver } = suite.app;
    assert.equal(await driver.getTitle(), 'moravel');
    const url = await driver.getCurrentUrl();
    assert.match(url, /^moravel:\/\/localhost\//);
    const inner = await driver.executeScript('return [window.innerWidth, window.innerHeight]');
    assert.deepEqual(inner, [1280, 820]);
    const text = await driver.executeScript('return document.querySelector("#root").textContent');
    assert.match(text, /Manage/);
  });

  test('get_binary_dir answers the executable folder', async () => {
    assert.deepEqual(await invokeFromPage(suite.app.driver, 'get_binary_dir'), { ok: true, value: buildDir });
    assert.deepEqual(await invokeFromPage(suite.app.driver, 'get_binary_dir', { any: ['thing'] }), {
      ok: true,
      value: buildDir,
    });
    assert.ok(appPath.startsWith(buildDir));
  });

  test('unknown own commands are rejected with the not-found text', async () => {
    for (const name of ['Get_Binary_Dir', 'get_binary_dir ', 'no_such_command']) {
      assert.deepEqual(await invokeFromPage(suite.app.driver, name), { ok: false, error: `Command ${name} not found` });
    }
  });

  test('a path that is not in the page answers with the entry document', async () => {
    const { driver } = suite.app;
    const status = await driver.executeAsyncScript(
      `const done = arguments[0];
       fetch('/no/such/file.txt').then(async (r) => done([r.status, (await r.text()).includes('id="root"')]),
                                        (e) => done(String(e)));`,
    );
    assert.deepEqual(status, [200, true]);
  });

  test('closing the window ends the process with exit code 0', async () => {
    const code = await suite.app.close();
    assert.equal(code, 0);
    suite.app = undefined;
  });
});

describe('web storage', () => {
  test('a value stored by the page survives a restart', async () => {
    const profile = makeProfile();
    let app;
    try {
      app = await launchApp(profile);
      await waitForPage(app.driver);
      await app.driver.executeScript('localStorage.setItem("moravel.e2e.v1", "kept ✓")');
      assert.equal(await app.close(), 0);

      app = await launchApp(profile);
      await waitForPage(app.driver);
      assert.equal(await app.driver.executeScript('return localStorage.getItem("moravel.e2e.v1")'), 'kept ✓');
      assert.equal(await app.close(), 0);
      app = undefined;
    } finally {
      await app?.kill();
      profile.remove();
    }
  });
});
