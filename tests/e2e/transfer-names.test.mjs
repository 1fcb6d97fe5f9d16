// File names that hold the words of rclone's own lines, copied through the
// Migrate page in the 1100x700 window to a WebDAV folder that rclone serves
// on loopback: a name with a statistics text sets no progress, and a name
// with a stop's words still shows on the canceled card.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { chooseInOpenDialog } from './gtkWindows.mjs';
import {
  buildDir,
  findButton,
  freePort,
  launchApp,
  makeProfile,
  rcloneRunsOf,
  restartAfterFailure,
  screenshot,
  test,
  waitFor,
  waitForPage,
  waitForPort,
} from './harness.mjs';
import { useSmallestWindow } from './smallestWindow.mjs';

const MiB = 1024 * 1024;
// rclone's bandwidth limit for the app: 2 MiB each second, and at most a second's worth ahead.
const bytesPerSecond = 2 * MiB;
const hostileName = 'report, 99%, Transferred: final, 12 MiB/s, ETA 0s.pdf';

describe('file names that read like rclone’s own lines', () => {
  let profile;
  let app;
  let dav;
  let files;
  const at = (...parts) => path.join(files, ...parts);
  const driver = () => app.driver;

  before(async () => {
    profile = makeProfile();
    files = path.join(profile.home, 'files');
    const write = (name, size) => {
      fs.mkdirSync(path.dirname(at(name)), { recursive: true });
      fs.writeFileSync(at(name), crypto.randomBytes(size));
    };
    write(`hostile/${hostileName}`, 24 * MiB);
    write('stopping/docs/interrupt.c', 64 * MiB);
    for (const folder of ['dav/in-hostile', 'dav/in-stopping']) fs.mkdirSync(at(folder), { recursive: true });
    const port = await freePort();
    dav = spawn(path.join(buildDir, 'rclone'), ['serve', 'webdav', at('dav'), '--addr', `127.0.0.1:${port}`], {
      env: { ...process.env, RCLONE_CONFIG: '/dev/null' },
      stdio: 'ignore',
    });
    await waitForPort(port, 30_000);
    fs.writeFileSync(at('rclone.conf'), `[dav]\ntype = webdav\nurl = http://127.0.0.1:${port}/\nvendor = other\n`);
    await start();
  });

  async function start() {
    app = await launchApp(profile, {
      extraEnv: { RCLONE_CONFIG: at('rclone.conf'), RCLONE_BWLIMIT: '2M' },
    });
    await waitForPage(driver());
    await useSmallestWindow(driver());
  }

  // The tests share one app; after a failure the next one meets a fresh window.
  restartAfterFailure(async () => {
    await app?.kill();
    await start();
  });

  after(async () => {
    await app?.kill();
    dav?.kill();
    profile?.remove();
  });

  // --- what the user touches ------------------------------------------------

  const quoted = (text) => JSON.stringify(text);
  const button = (label, scope = driver()) => findButton(scope, label);

  async function openSection(tab, heading) {
    await driver()
      .findElement(By.xpath(`//header//*[@role="tab"][normalize-space()=${quoted(tab)}]`))
      .click();
    await driver().wait(until.elementLocated(By.xpath(`//main//h1[normalize-space()=${quoted(heading)}]`)), 30_000);
  }

  /** Copies a local folder into a folder of the served remote, from the Migrate page. */
  async function copyToRemote(localFolder, remoteFolder) {
    await openSection('Migrate', 'Migrate');
    await driver().findElement(By.xpath('//label[normalize-space()="Copy"]')).click();
    await driver().findElement(By.css('[data-local-tile="source"]')).click();
    await chooseInOpenDialog('选择本地文件夹（来源）', localFolder);
    await driver().wait(until.elementLocated(By.css('[data-local-tile="source"][data-selected]')), 30_000);
    const picker = await driver().findElement(By.css('[data-picker-title="Destination"]'));
    const folder = await driver().wait(
      async () =>
        (await picker.findElements(By.xpath(`.//*[@role="treeitem"][normalize-space(.)=${quoted(remoteFolder)}]`)))[0],
      60_000,
      `the folder ${remoteFolder} in the picker`,
    );
    await folder.click();
    const started = Date.now();
    await (await button('Start Transfer')).click();
    await driver().wait(
      until.elementLocated(By.xpath('//p[starts-with(normalize-space(), "Transfer started.")]')),
      30_000,
    );
    await openSection('Task', 'Task Center');
    const card = await driver().wait(
      until.elementLocated(By.css('[data-task-list="transfer"] [data-task-id]')),
      30_000,
    );
    return { card, started };
  }

  const statusOf = async (card) => card.findElement(By.css('[data-task-status]')).getText();
  const progressOf = async (card) => Number.parseInt(await card.findElement(By.css('[data-task-progress]')).getText());

  // --------------------------------------------------------------------------

  test('a file named with a statistics text: the card shows the copy’s true progress', async () => {
    const { card, started } = await copyToRemote(at('hostile'), 'in-hostile');
    const total = 24 * MiB;
    // rclone has written at most a second ahead of its limit; with a start
    // and a redraw of slack, the card may show no more than that.
    const mostSince = () => Math.min(100, (100 * bytesPerSecond * ((Date.now() - started) / 1000 + 2)) / total);
    const seen = [];
    while ((await statusOf(card)) === 'Transferring') {
      const shown = await progressOf(card);
      const most = mostSince();
      seen.push(shown);
      assert.ok(shown <= most, `the card shows ${shown}% where the copy can be at ${most.toFixed(0)}% at most`);
      if (seen.length === 15) await screenshot(driver(), 'hostile-name-progress');
      await new Promise((resolve) => setTimeout(resolve, 150));
    }
    // It was followed as it went, and never went back.
    assert.ok(new Set(seen.filter((value) => value > 0)).size >= 3, `seen: ${seen}`);
    assert.deepEqual(
      seen,
      [...seen].sort((a, b) => a - b),
    );
    assert.equal(await statusOf(card), 'Completed');
    assert.equal(await progressOf(card), 100);
    assert.ok(fs.readFileSync(at('dav/in-hostile', hostileName)).equals(fs.readFileSync(at('hostile', hostileName))));
  });

  test('a canceled copy of "docs/interrupt.c" names it as maybe cut short', async () => {
    const { card } = await copyToRemote(at('stopping'), 'in-stopping');
    // A second statistics block has named the file whole.
    await driver().wait(
      async () => /ETA \d/.test(await driver().executeScript('return arguments[0].innerText', card)),
      60_000,
      'the second statistics block',
    );
    await (await button('Cancel task', card)).click();
    await driver().wait(async () => (await statusOf(card)) === 'Canceled', 30_000, 'the card to read Canceled');
    await waitFor('the canceled rclone to end', () => rcloneRunsOf(app.appPid()).length === 0, 30_000);
    const view = await driver().wait(
      until.elementLocated(By.xpath('//button[normalize-space(.)="View failed files (1)"]')),
      30_000,
    );
    await screenshot(driver(), 'canceled-interrupt-card');
    await view.click();
    const dialog = await driver().wait(until.elementLocated(By.css('[role="dialog"]')), 30_000);
    const entries = await driver().executeScript(
      `return [...arguments[0].querySelectorAll('[data-failed-files] li')].map((item) => item.textContent);`,
      dialog,
    );
    assert.deepEqual(entries, ['docs/interrupt.c (may be incomplete: it was being written when the transfer stopped)']);
    await screenshot(driver(), 'canceled-interrupt-list');
    await dialog.findElement(By.xpath('.//button[normalize-space(.)="Close"]')).click();
    const written = fs.statSync(at('dav/in-stopping/docs/interrupt.c')).size;
    assert.ok(written < 64 * MiB, `interrupt.c holds ${written} bytes`);
  });
});
