// rclone's configuration file as a link, the common dotfiles layout:
// $XDG_CONFIG_HOME/rclone/rclone.conf leads to ~/dotfiles/rclone.conf. Remotes
// made and deleted through the Add and Manage pages land in the file the link
// leads to, and the link stays a link. A save that rclone cannot make (the
// target's folder read-only) is a failed creation in rclone's words, and a
// listing that renewed a token it could not keep says so beside the folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe } from 'node:test';
import { By } from 'selenium-webdriver';
import {
  findButton,
  inPageOk,
  launchApp,
  makeProfile,
  restartAfterFailure,
  screenshot,
  test,
  waitFor,
  waitForPage,
} from './harness.mjs';
import { addDialogHelpers } from './addDialogs.mjs';
import { useSmallestWindow } from './smallestWindow.mjs';
import { makeReadOnly, startHidriveStandin } from '../../page/testing/unsavableConfig.mjs';

// The app finds its configuration through the link, as the user's would.
delete process.env.RCLONE_CONFIG;

const notSaved =
  /^Failed to save config after \d+ tries: .*: (?:read-only file system|permission denied)\. Nothing was added\.$/;

describe('a configuration file that is a link', () => {
  let profile;
  let app;
  let link;
  let target;
  let standin;
  const driver = () => app.driver;
  const { find, dialogGone, fill, readConf, confSection } = addDialogHelpers(driver, () => target);

  before(async () => {
    profile = makeProfile();
    fs.mkdirSync(path.join(profile.home, 'dotfiles'));
    fs.mkdirSync(path.join(profile.home, 'config', 'rclone'));
    target = path.join(profile.home, 'dotfiles', 'rclone.conf');
    link = path.join(profile.home, 'config', 'rclone', 'rclone.conf');
    fs.writeFileSync(target, '[kept]\ntype = local\n\n');
    fs.symlinkSync(target, link);
    standin = await startHidriveStandin();
    await start();
  });

  async function start() {
    app = await launchApp(profile);
    await waitForPage(driver());
    await useSmallestWindow(driver());
    await inPageOk(driver(), 'await hooks.startup.whenPageStarted();');
  }

  restartAfterFailure(async () => {
    await app?.kill();
    await start();
  });

  after(async () => {
    await app?.kill();
    standin?.stop();
    profile?.remove();
  });

  const tab = async (name) =>
    driver()
      .findElement(By.xpath(`//header//*[@role="tab"][normalize-space()="${name}"]`))
      .click();

  const cardNames = () =>
    driver().executeScript(
      `return [...document.querySelectorAll('main [role="link"][aria-label]')].map((card) => card.getAttribute('aria-label'))`,
    );

  /** The remotes the page shows, once they are those of rclone's file. */
  async function cardsAreTheFile() {
    const sections = () => [...readConf().matchAll(/^\[(.+)\]$/gm)].map((match) => match[1]).sort();
    let shown;
    await waitFor('the cards to be the remotes of the file', async () => {
      shown = (await cardNames()).sort();
      return JSON.stringify(shown) === JSON.stringify(sections());
    }).catch(() => {});
    assert.deepEqual(shown, sections());
  }

  const stillALink = () => {
    assert.ok(fs.lstatSync(link).isSymbolicLink(), 'rclone.conf is no longer a link');
    assert.equal(fs.readlinkSync(link), target);
  };

  /** Fills in the WebDAV dialog for `name` and confirms; gives the dialog. */
  async function createWebDav(name) {
    await tab('Add');
    await (await find('main button[aria-label="WebDav"]')).click();
    const panel = await find('[role="dialog"][data-state="open"]');
    await fill('remoteName', name);
    await fill('url', 'http://127.0.0.1:1/');
    await fill('user', 'u');
    await fill('pass', 'p');
    await (await findButton(panel, 'Confirm')).click();
    return panel;
  }

  /**
   * How the open dialog's run ended: undefined once the dialog has closed,
   * or the text of the error it shows. rclone may retry a save that fails
   * for tens of seconds before it gives up.
   */
  async function dialogOutcome() {
    let outcome;
    await waitFor(
      'the dialog to close or show an error',
      async () => {
        outcome = await driver().executeScript(
          `const dialog = document.querySelector('[role="dialog"]');
           if (!dialog) return { closed: true };
           const alert = dialog.querySelector('[role="alert"]');
           return alert ? { error: alert.textContent } : undefined;`,
        );
        return outcome !== null && outcome !== undefined;
      },
      120_000,
    );
    return outcome.error;
  }

  test('a remote created and deleted through the pages lands in the file the link leads to', async () => {
    await tab('Manage');
    await cardsAreTheFile();

    await createWebDav('made');
    assert.equal(await dialogOutcome(), undefined, 'the creation failed');
    stillALink();
    assert.deepEqual(
      confSection('made').map((line) => line.replace(/^pass = .+$/, 'pass = (obscured)')),
      ['pass = (obscured)', 'type = webdav', 'url = http://127.0.0.1:1/', 'user = u', 'vendor = webdav'],
    );
    await tab('Manage');
    await find('main [role="link"][aria-label="made"]');
    await cardsAreTheFile();

    const card = await find('main [role="link"][aria-label="made"]');
    await driver().actions().move({ origin: card }).perform();
    await (await card.findElement(By.css('button[aria-label="Delete made"]'))).click();
    const panel = await find('[role="dialog"][data-state="open"]');
    await (await findButton(panel, 'Delete')).click();
    assert.equal(await dialogOutcome(), undefined, 'the deletion failed');
    stillALink();
    assert.doesNotMatch(readConf(), /^\[made\]$/m);
    assert.match(readConf(), /^\[kept\]$/m);
    await cardsAreTheFile();
  });

  test('with the folder of the file read-only, a creation and a deletion fail in rclone’s words and a listing warns of its token', async () => {
    // A remote whose token has expired: every run on it renews the token.
    fs.appendFileSync(target, standin.section);
    await inPageOk(driver(), 'await hooks.remotes.useRemoteStore.getState().init();');
    const before = readConf();
    const undo = makeReadOnly(path.dirname(target));
    try {
      // The longest name the dialog takes, in the smallest window.
      const name = `lost-${'n'.repeat(245)}`;
      const panel = await createWebDav(name);
      assert.match((await dialogOutcome()) ?? 'the dialog closed: the creation passed for a success', notSaved);
      assert.equal(await (await find('[id="url"]')).getAttribute('value'), 'http://127.0.0.1:1/');
      await screenshot(driver(), 'linked-config-not-saved');
      await (await findButton(panel, 'Cancel')).click();
      await dialogGone();
      stillALink();
      assert.equal(readConf(), before);
      await tab('Manage');
      await cardsAreTheFile();

      // A deletion fails the same way, and the remote stays on its card and in the file.
      const card = await find('main [role="link"][aria-label="kept"]');
      await driver().actions().move({ origin: card }).perform();
      await (await card.findElement(By.css('button[aria-label="Delete kept"]'))).click();
      const confirm = await find('[role="dialog"][data-state="open"]');
      await (await findButton(confirm, 'Delete')).click();
      assert.match(
        (await dialogOutcome()) ?? 'the dialog closed: the deletion passed for a success',
        /^deleteRemote failed: .* ERROR : Failed to save config after \d+ tries: .*: (?:read-only file system|permission denied)$/,
      );
      await screenshot(driver(), 'linked-config-delete-not-saved');
      await (await findButton(confirm, 'Cancel')).click();
      await dialogGone();
      assert.equal(readConf(), before);
      await cardsAreTheFile();
      await screenshot(driver(), 'linked-config-not-saved-manage');

      await driver().executeScript(`location.hash = "#/manage/hd"`);
      let warning;
      await waitFor(
        'the listing and its warning',
        async () => {
          const texts = await driver().executeScript(
            `return [...document.querySelectorAll('main [role="alert"]')].map((line) => line.textContent)`,
          );
          warning = texts[0];
          return warning !== undefined;
        },
        90_000,
      );
      assert.match(
        warning,
        /^rclone could not save its configuration, so a renewed sign-in token or setting may be lost: Failed to save config after \d+ tries: /,
      );
      const rows = await driver().executeScript(
        `return [...document.querySelectorAll('main ul[aria-label="Folder contents"] li')].map((row) => row.textContent)`,
      );
      assert.deepEqual(rows, ['a.txt']);
      await screenshot(driver(), 'linked-config-token-not-saved');
      assert.equal(readConf(), before);
    } finally {
      undo();
    }
    stillALink();
  });
});
