// Answers that reach the page after its web view's engine has been idle for
// a while: the engine lets its script context go after 10 s without use, and
// an answer made in the context it let go once crashed the app a little
// later. Several long-named folders are chosen late, one after the other;
// the app must stay up through the engine's next idle release and still
// answer.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe } from 'node:test';
import { chooseInOpenDialog, findWindow } from './gtkWindows.mjs';
import { invokeFromPage, launchApp, makeProfile, sleep, test, waitFor, waitForPage } from './harness.mjs';

// Past the engine's 10 s, with room for a loaded machine's late timers.
const engineIdleMs = 14_000;
const longName = (stem) => `${stem}_`.repeat(Math.ceil(250 / (stem.length + 1))).slice(0, 250);

describe('answers after the engine went idle', () => {
  let profile;
  let app;

  before(async () => {
    profile = makeProfile();
    app = await launchApp(profile);
    await waitForPage(app.driver);
  });

  after(async () => {
    await app?.kill();
    profile?.remove();
  });

  test('folders chosen late reach the page, and the app outlives the next idle release', async () => {
    const { driver } = app;
    for (const stem of ['Late.Answer_one', 'Late.Answer_two', 'Late.Answer_three']) {
      const folder = path.join(profile.home, longName(stem));
      fs.mkdirSync(folder);
      const title = `Choose ${stem}`;
      // The call waits for the dialog; the page asks nothing else meanwhile.
      await driver.executeScript(
        `window.__late = undefined;
         window.__moravelBridge.invokeHostCommand('dialog|open', { title: arguments[0], directory: true, multiple: false })
           .then((value) => (window.__late = { value }), (error) => (window.__late = { error: error.message }));`,
        title,
      );
      await findWindow(title);
      await sleep(engineIdleMs);
      await chooseInOpenDialog(title, folder);
      await waitFor('the late answer', () => driver.executeScript('return window.__late !== undefined'), 30_000);
      assert.deepEqual(await driver.executeScript('return window.__late'), { value: folder });
    }
    // The engine lets the context that took the answers go; the app lives on.
    await sleep(engineIdleMs);
    assert.equal(typeof (await invokeFromPage(driver, 'get_binary_dir')).value, 'string');
    assert.equal(await app.exited(0), undefined, `the app ended:\n${app.stderr()}`);
  });
});
