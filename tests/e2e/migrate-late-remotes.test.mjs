// The Migrate page's folder pickers when the remote list comes after they
// were drawn: they show the remotes but keep none current, and list nothing,
// until the user picks one. The list comes late through the page's own
// remote store, loaded again with rclone's real configuration dump.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { inPageOk, launchApp, makeProfile, screenshot, test, waitFor, waitForPage } from './harness.mjs';

describe('Migrate pickers given the remote list late', () => {
  let profile;
  let app;
  const driver = () => app.driver;
  const at = (...parts) => path.join(profile.home, 'files', ...parts);

  before(async () => {
    profile = makeProfile();
    for (const folder of ['alpha/a-one', 'alpha/a-two', 'beta/b-one']) fs.mkdirSync(at(folder), { recursive: true });
    // No remotes at the start.
    fs.writeFileSync(at('rclone.conf'), '');
    app = await launchApp(profile, { extraEnv: { RCLONE_CONFIG: at('rclone.conf') } });
    await waitForPage(driver());
  });

  after(async () => {
    await app?.kill();
    profile?.remove();
  });

  const picker = (title) => driver().findElement(By.css(`[data-picker-title=${JSON.stringify(title)}]`));
  const chips = async (title) => {
    const found = await (await picker(title)).findElements(By.css('button[aria-pressed]'));
    return Promise.all(
      found.map(async (chip) => [await chip.getAttribute('title'), await chip.getAttribute('aria-pressed')]),
    );
  };
  const folderRows = async (title) =>
    driver().executeScript(
      `return [...arguments[0].querySelectorAll('[role="treeitem"]')]
         .map((row) => row.textContent.trim()).filter((text) => text !== '/ (root)');`,
      await picker(title),
    );
  const selected = async (title) =>
    (await (await picker(title)).findElement(By.css('[data-picker-selection]')).getText()).trim();

  test('no remote is current until a chip is clicked; then only that remote lists', async () => {
    await waitFor(
      'the first remote list',
      () => inPageOk(driver(), 'return hooks.startup.useRemoteStore.getState().initialized;'),
      60_000,
    );
    await driver().findElement(By.xpath('//header//*[@role="tab"][normalize-space()="Migrate"]')).click();
    await driver().wait(until.elementLocated(By.xpath('//main//h1[normalize-space()="Migrate"]')), 30_000);
    for (const title of ['Source', 'Destination']) {
      assert.deepEqual(await chips(title), [], `${title} chips before the list`);
      assert.equal(await selected(title), 'Selected: Not selected');
    }

    fs.writeFileSync(
      at('rclone.conf'),
      `[alpha]\ntype = alias\nremote = ${at('alpha')}\n\n[beta]\ntype = alias\nremote = ${at('beta')}\n`,
    );
    await inPageOk(driver(), 'await hooks.startup.useRemoteStore.getState().init();');
    const none = [
      ['alpha', 'false'],
      ['beta', 'false'],
    ];
    await waitFor('the chips of the late list', async () => (await chips('Destination')).length === 2);
    assert.deepEqual(await chips('Source'), none);
    assert.deepEqual(await chips('Destination'), none);

    // The user picks beta as the source: its root lists there, and only there.
    await (await picker('Source')).findElement(By.css('button[aria-pressed][title="beta"]')).click();
    await waitFor('beta listed in the Source picker', async () => (await folderRows('Source')).includes('b-one'));
    assert.equal(await selected('Source'), 'Selected: beta:/');
    assert.deepEqual(await chips('Source'), [
      ['alpha', 'false'],
      ['beta', 'true'],
    ]);
    // A listing of the first remote started when the list came would have
    // ended by now, as beta's, started later, has.
    assert.deepEqual(await folderRows('Destination'), []);
    assert.deepEqual(await chips('Destination'), none);
    assert.equal(await selected('Destination'), 'Selected: Not selected');
    await screenshot(driver(), 'migrate-late-remotes');

    await (await picker('Destination')).findElement(By.css('button[aria-pressed][title="alpha"]')).click();
    await waitFor('alpha listed in the Destination picker', async () => {
      const rows = await folderRows('Destination');
      return rows.includes('a-one') && rows.includes('a-two');
    });
    assert.equal(await selected('Destination'), 'Selected: alpha:/');
  });
});
