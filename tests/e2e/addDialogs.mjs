// What the end-to-end checks of the create-remote dialogs touch and read:
// inputs by id, the dialog's closing, and rclone's configuration file.
import fs from 'node:fs';
import { By, Key, until } from 'selenium-webdriver';

/** `driver` and `conf` are functions, read when a helper runs. */
export function addDialogHelpers(driver, conf) {
  const find = (css) => driver().wait(until.elementLocated(By.css(css)), 30_000);
  const readConf = () => (fs.existsSync(conf()) ? fs.readFileSync(conf(), 'utf8') : '');
  return {
    find,
    // Counted in the page: a query from outside can meet a node that is just going.
    dialogGone: () =>
      driver().wait(
        async () => (await driver().executeScript(`return document.querySelectorAll('[role="dialog"]').length;`)) === 0,
        30_000,
        'the dialog to close',
      ),
    /** Replaces what the input holds with `text`, as typed. */
    async fill(id, text) {
      const input = await find(`[id="${id}"]`);
      await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
      await input.sendKeys(text);
    },
    readConf,
    /** The lines of a remote's section in rclone.conf, sorted. */
    confSection: (name) =>
      (readConf().split(`[${name}]\n`)[1] ?? '')
        .split('\n\n')[0]
        .split('\n')
        .filter((line) => line !== '')
        .sort(),
  };
}
