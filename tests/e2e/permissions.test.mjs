import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { buildDir, inPageOk, invokeFromPage, appPerSuite, test } from './harness.mjs';

describe('the grant, through the real window', () => {
  // The host conformance cases slow a copy down with "--bwlimit", which only the test build admits, when told to.
  const suite = appPerSuite({ extraEnv: { MORAVEL_TEST_EXTRA_RCLONE_OPTIONS: '--bwlimit' } });

  test('operations outside the grant are refused by name before any service runs', async () => {
    for (const command of ['process|write', 'fs|write_file', 'http|fetch_all', 'dialog|nosuch']) {
      assert.deepEqual(await invokeFromPage(suite.app.driver, command, { pid: 1, buffer: [104, 105] }), {
        ok: false,
        error: `Command ${command} not allowed by ACL`,
      });
    }
  });

  test('a granted operation passes the grant and reaches its service', async () => {
    // Listing a folder is granted by the file service's default set, but no
    // scope lets it read anything: the service itself refuses the path, even
    // an existing folder in the application's own, where the grant would
    // have refused the command by name.
    const { driver } = suite.app;
    assert.deepEqual(
      await invokeFromPage(driver, 'fs|mkdir', { path: 'grant-probe', baseDir: 'appData', recursive: true }),
      {
        ok: true,
        value: null,
      },
    );
    const result = await invokeFromPage(driver, 'fs|read_dir', { path: 'grant-probe', baseDir: 'appData' });
    assert.equal(result.ok, false);
    assert.match(result.error, /^forbidden path: \/\S*\/app\.moravel\.desktop\/grant-probe$/);
  });

  test('the own command get_binary_dir needs no grant', async () => {
    assert.deepEqual(await invokeFromPage(suite.app.driver, 'get_binary_dir'), { ok: true, value: buildDir });
  });

  test("every command of the page's contract is granted and served", async () => {
    // Arguments that no command takes: a served one refuses them itself (or
    // needs none), so only the grant and the routing are looked at.
    const answers = await inPageOk(
      suite.app.driver,
      `const answers = {};
       for (const command of hooks.contract.hostCommands) {
         answers[command] = await window.__moravelBridge.invokeHostCommand(command, 'probe')
           .then(() => 'answered', (error) => error.message);
       }
       return answers;`,
    );
    assert.ok(Object.keys(answers).length > 0);
    const unserved = Object.entries(answers).filter(([, answer]) =>
      /^Command \S+ (not allowed by ACL|not found)$/.test(answer),
    );
    assert.deepEqual(unserved, []);
  });

  test("the fake host's parts behave like the real host on the cases they claim", async () => {
    const results = await inPageOk(suite.app.driver, 'return hooks.contract.runHostConformance();');
    assert.ok(results.length > 0);
    assert.deepEqual(
      results.filter((result) => result.error),
      [],
    );
  });

  const postFromView = (driver, command, args = {}) =>
    driver.executeAsyncScript(
      `const [command, args, done] = arguments;
       window.webkit.messageHandlers.moravel.postMessage(JSON.stringify({ cmd: command, args }))
         .then((value) => done({ ok: true, value: JSON.parse(value) }), (error) => done({ ok: false, error: error.message }));`,
      command,
      args,
    );

  test('a second view is not the main window, whatever the main window shows', async () => {
    const { driver } = suite.app;
    const main = await driver.getWindowHandle();
    assert.deepEqual(await postFromView(driver, 'fs|exists', { path: 'x', baseDir: 'appData' }), {
      ok: true,
      value: false,
    });

    await driver.switchTo().newWindow('window');
    try {
      assert.deepEqual(await postFromView(driver, 'fs|exists', { path: 'x', baseDir: 'appData' }), {
        ok: false,
        error: 'Command fs|exists not allowed by ACL',
      });
      assert.deepEqual(await postFromView(driver, 'read_repository_password', { repoId: 'r' }), {
        ok: false,
        error: "read_repository_password refused: only the main window's own page may use the credential storage",
      });
      // Own commands that need no grant still answer there.
      assert.deepEqual(await postFromView(driver, 'get_binary_dir'), { ok: true, value: buildDir });
    } finally {
      await driver.close();
      await driver.switchTo().window(main);
    }
    assert.deepEqual(await postFromView(driver, 'fs|exists', { path: 'x', baseDir: 'appData' }), {
      ok: true,
      value: false,
    });
  });
});
