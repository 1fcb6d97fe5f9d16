// The Mount page in the real window with real FUSE mounts of rclone: a local
// folder (through an alias remote) and a WebDAV remote served on loopback.
// Mounts are created, mounted, used, unmounted and mounted again through the
// controls a user touches; the tests look at the mount points themselves.
// Each test has a profile, folders, server and app of its own: what one
// leaves behind never reaches the next.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { afterEach, beforeEach, describe } from 'node:test';
import { By, until } from 'selenium-webdriver';
import {
  answerOpenDialog,
  buildDir,
  byText,
  exitTimeoutMs,
  freePort,
  fuseAvailable,
  launchApp,
  makeProfile,
  screenshot as takeScreenshot,
  test,
  waitFor,
  waitForPage,
} from './harness.mjs';

const noFuse = !fuseAvailable() && '/dev/fuse cannot be opened here: no FUSE mounts can be made';
if (noFuse) console.log(`# skipped: ${noFuse}`);

/** Mount points as this process's mount table lists them, unescaped. */
function mountPoints() {
  return fs
    .readFileSync('/proc/self/mountinfo', 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => line.split(' ')[4].replace(/\\([0-7]{3})/g, (_, octal) => String.fromCharCode(parseInt(octal, 8))));
}
const isMounted = (point) => mountPoints().includes(point);
/** A mount whose serving process has gone. */
function isDead(point) {
  try {
    fs.statSync(point);
    return false;
  } catch (error) {
    return error.code === 'ENOTCONN';
  }
}

async function visibleWindow(title) {
  const found = await new Promise((resolve) =>
    execFile('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], (error, stdout) =>
      resolve(error ? '' : stdout),
    ),
  );
  return found.trim() !== '';
}

/** A shell whose working folder is inside `dir`, keeping the mount busy. */
function shellInside(dir) {
  const child = spawn('sh', ['-c', 'exec sleep 600'], { cwd: dir, stdio: 'ignore' });
  return { stop: () => child.kill('SIGKILL') };
}

describe('mounts in the window', { skip: noFuse }, () => {
  let profile;
  let app;
  let files;
  let webdav;
  let shells;
  const at = (...parts) => path.join(files, ...parts);
  const env = () => ({ RCLONE_CONFIG: at('rclone.conf') });

  const driver = () => app.driver;
  const card = (point) => By.xpath(`//*[@data-mount-id][.//*[@data-mount-point][.=${JSON.stringify(point)}]]`);
  const cardStatus = async (point) =>
    (await driver().findElement(card(point)))
      .findElement(By.css('[data-mount-status]'))
      .then((e) => e.getAttribute('data-mount-status'));
  const cardNotice = async (point) => {
    const notices = await (await driver().findElement(card(point))).findElements(By.css('[data-mount-notice]'));
    return notices.length > 0 ? notices[0].getText() : undefined;
  };
  const cardButton = async (point, text) =>
    (await driver().findElement(card(point))).findElement(byText(text, 'button'));
  // rclone starts, lists and ends a mount: tens of seconds on a busy machine.
  const waitStatus = (point, status, timeoutMs = 60_000) =>
    waitFor(
      `${point} to be ${status}`,
      async () => (await cardStatus(point).catch(() => undefined)) === status,
      timeoutMs,
    );

  const mountRecord = () => path.join(profile.cacheHome, 'app.moravel.desktop', 'mount-points.json');
  /** Whether the app's record of its mount points names the mount at `point` as its own. */
  function recordedAsOwn(point) {
    try {
      const { mountPoints } = JSON.parse(fs.readFileSync(mountRecord(), 'utf8'));
      return mountPoints.some((entry) => entry.given === point && entry.made);
    } catch {
      return false;
    }
  }

  // The card reads "mounted" once rclone has run a moment without a fatal
  // message; the kernel's mount, and the app's note that the mount is its
  // own (what its clean-up goes by), may come later on a busy machine.
  async function waitMounted(point) {
    await waitStatus(point, 'mounted');
    await waitFor(`${point} in the mount table`, () => isMounted(point), 60_000);
    await waitFor(`${point} recorded as the app's own`, () => recordedAsOwn(point), 60_000);
  }

  const screenshot = (name) => takeScreenshot(driver(), `mounts-${name}`);

  async function start() {
    app = await launchApp(profile, { extraEnv: env() });
    await waitForPage(driver());
    await driver().findElement(By.xpath('//button[@role="tab"][normalize-space(.)="Mount"]')).click();
    await driver().wait(until.elementLocated(byText('Mounts', 'h1')), 30_000);
  }

  /** Creates a mount through the "Create Mount" dialog. */
  async function createMount(remote, folder, point, { cacheMode, browse } = {}) {
    await driver().wait(
      until.elementLocated(By.xpath('//button[normalize-space(.)="New Mount"][not(@disabled)]')),
      30_000,
    );
    await driver().findElement(By.xpath('//button[normalize-space(.)="New Mount"]')).click();
    const dialog = await driver().wait(until.elementLocated(By.css('[role="dialog"]')), 30_000);
    await dialog
      .findElement(By.xpath(`.//button[@aria-pressed][contains(normalize-space(.), ${JSON.stringify(remote)})]`))
      .click();
    // rclone lists the remote's folders.
    const row = await driver().wait(
      until.elementLocated(By.xpath(`//*[@role="treeitem"][.//span[normalize-space(.)=${JSON.stringify(folder)}]]`)),
      60_000,
    );
    await row.click();
    const input = await dialog.findElement(By.id('mount-point'));
    await input.clear();
    if (browse) {
      await dialog.findElement(byText('Browse', 'button')).click();
      await answerOpenDialog('Select Mount Point', point);
      await driver()
        .wait(async () => (await input.getAttribute('value')) === point, 30_000)
        .catch(async (error) => {
          await screenshot('browse-failed');
          throw new Error(
            `${error.message}: the mount point reads ${JSON.stringify(await input.getAttribute('value'))}`,
          );
        });
    } else {
      await input.sendKeys(point);
    }
    if (cacheMode) {
      await dialog.findElement(By.id('mount-cache-mode')).click();
      await driver()
        .wait(until.elementLocated(byText(cacheMode, '*[@role="option"]')), 30_000)
        .click();
      await driver().wait(async () => (await driver().findElements(By.css('[role="listbox"]'))).length === 0, 30_000);
      const shown = await driver().executeScript(`return document.getElementById('mount-cache-mode').textContent`);
      assert.equal(shown, cacheMode);
    }
    await dialog.findElement(By.xpath(`.//p[normalize-space(.)=${JSON.stringify(`${remote}:/${folder}`)}]`));
    await dialog.findElement(byText('Mount', 'button')).click();
    // The dialog closes at once; its closing animation ends when the page gets to it.
    await driver().wait(until.stalenessOf(dialog), 30_000);
  }

  // A world of the test's own: profile, folders, a local and a WebDAV remote, and the app on the Mount page.
  beforeEach(async () => {
    shells = [];
    profile = makeProfile();
    files = path.join(profile.home, 'files');
    for (const dir of ['local/docs', 'dav/share', 'mnt-local', 'mnt-dav']) fs.mkdirSync(at(dir), { recursive: true });
    fs.writeFileSync(at('local/docs/hello.txt'), 'hello from the local remote');
    fs.writeFileSync(at('local/docs/gone.txt'), 'soon removed');
    fs.writeFileSync(at('dav/share/report.txt'), 'served over WebDAV');
    const port = await freePort();
    webdav = spawn(path.join(buildDir, 'rclone'), ['serve', 'webdav', at('dav'), '--addr', `127.0.0.1:${port}`], {
      stdio: 'ignore',
      env: { ...process.env, RCLONE_CONFIG: '/dev/null' },
    });
    fs.writeFileSync(
      at('rclone.conf'),
      `[loc]\ntype = alias\nremote = ${at('local')}\n\n[dav]\ntype = webdav\nurl = http://127.0.0.1:${port}/\nvendor = other\n`,
    );
    await waitFor('the WebDAV server', () =>
      fetch(`http://127.0.0.1:${port}/`).then(
        (r) => r.ok,
        () => false,
      ),
    );
    await start();
  });

  afterEach(async () => {
    for (const shell of shells) shell.stop();
    await app?.kill();
    app = undefined;
    // A server a test stopped ends all the same.
    webdav?.kill('SIGKILL');
    // Also detaches a mount the test left behind, after a failure.
    profile?.remove();
  });

  test('a local folder: mounted through the dialog, read, a removed file is a notice, unmounted busy after a write', async () => {
    const point = at('mnt-local');
    await driver().wait(until.elementLocated(byText('No mounts yet', 'h2')), 30_000);
    await screenshot('empty');
    await createMount('loc', 'docs', point);
    await waitMounted(point);
    assert.equal(fs.readFileSync(path.join(point, 'hello.txt'), 'utf8'), 'hello from the local remote');

    // A file removed on the remote after it was listed: rclone logs an error
    // about it, and the mount carries on.
    assert.ok(fs.readdirSync(point).includes('gone.txt'));
    fs.rmSync(at('local/docs/gone.txt'));
    assert.throws(() => fs.readFileSync(path.join(point, 'gone.txt')));
    await waitFor('the notice', async () =>
      /IO error: open .*gone\.txt: no such file or directory/.test((await cardNotice(point)) ?? ''),
    );
    assert.equal(await cardStatus(point), 'mounted');
    assert.equal(fs.readFileSync(path.join(point, 'hello.txt'), 'utf8'), 'hello from the local remote');
    await screenshot('notice');

    // A shell inside the mount, and a file written just before Unmount.
    shells.push(shellInside(point));
    const big = crypto.randomBytes(8 * 1024 * 1024);
    fs.writeFileSync(path.join(point, 'big.bin'), big);
    await (await cardButton(point, 'Unmount')).click();
    await waitFor('the wait for the upload', async () => {
      const waiting = await driver().findElements(By.css('[data-mount-unmounting]'));
      return waiting.length > 0 && /Waiting for 1 written file to upload/.test(await waiting[0].getText());
    });
    await screenshot('waiting');
    await waitStatus(point, 'unmounted');
    assert.equal(await cardNotice(point), undefined);
    assert.equal(isMounted(point), false, 'no dead mount is left');
    assert.ok(big.equals(fs.readFileSync(at('local/docs/big.bin'))), 'the written file is on the remote');
    shells.pop().stop();

    // Mounted again from the card, written to, and the window closed at once:
    // the app ends only once the file is on the remote.
    await (await cardButton(point, 'Mount')).click();
    await waitMounted(point);
    assert.ok(fs.readdirSync(point).includes('big.bin'));
    const late = crypto.randomBytes(4 * 1024 * 1024);
    fs.writeFileSync(path.join(point, 'late.bin'), late);
    await driver().close();
    // The window goes at once; the process stays for the upload.
    await waitFor('the window to go', async () => !(await visibleWindow('moravel')), 20_000);
    assert.equal(await app.exited(exitTimeoutMs), 0);
    await app.kill();
    assert.match(app.stderr(), /waiting for 1 written file\(s\) to be uploaded/);
    assert.ok(
      late.equals(fs.readFileSync(at('local/docs/late.bin'))),
      'the file written before the close is on the remote',
    );
    assert.equal(isMounted(point), false);
  });

  test('SIGTERM right after a write: the file lands, no dead mount is left, and the exit is a clean close', async () => {
    const point = at('mnt-local');
    await createMount('loc', 'docs', point);
    await waitMounted(point);
    shells.push(shellInside(point));
    const written = crypto.randomBytes(8 * 1024 * 1024);
    fs.writeFileSync(path.join(point, 'signalled.bin'), written);
    process.kill(app.appPid(), 'SIGTERM');
    assert.equal(await app.exited(exitTimeoutMs), 0);
    await app.kill();
    assert.match(app.stderr(), /moravel: SIGTERM: closing as the window's close does\n/);
    assert.ok(
      written.equals(fs.readFileSync(at('local/docs/signalled.bin'))),
      'the file written before the signal is on the remote',
    );
    assert.equal(isMounted(point), false, 'no dead mount after the signal');
    shells.pop().stop();
  });

  test('a mount point that does not exist fails with a plain message', async () => {
    const point = at('no such folder');
    await createMount('loc', 'docs', point);
    await waitStatus(point, 'failed');
    assert.equal(await cardNotice(point), 'Mount point directory was not found.');
    await screenshot('failed');
    await (await cardButton(point, 'Delete')).click();
    await driver().wait(async () => (await driver().findElements(card(point))).length === 0, 30_000);
  });

  test('WebDAV: closing the window and killing the app leave no dead mount; a restart shows the notice and mounts again', async () => {
    const point = at('mnt-dav');
    await createMount('dav', 'share', point, { cacheMode: 'Full', browse: true });
    await waitMounted(point);
    assert.equal(fs.readFileSync(path.join(point, 'report.txt'), 'utf8'), 'served over WebDAV');
    await screenshot('mounted');

    // The window closes while a shell works inside the mount.
    shells.push(shellInside(point));
    assert.equal(await app.close(), 0);
    assert.equal(isMounted(point), false, 'no dead mount after the window closed');
    shells.pop().stop();

    await start();
    await waitStatus(point, 'unmounted');
    assert.equal(await cardNotice(point), 'App restarted. Mount again to restore this connection.');
    await screenshot('restarted');
    await (await cardButton(point, 'Mount')).click();
    await waitMounted(point);
    assert.equal(fs.readFileSync(path.join(point, 'report.txt'), 'utf8'), 'served over WebDAV');

    // Killed outright, the app can do nothing; rclone ends and leaves the
    // busy mount point dead, and the next start clears it.
    shells.push(shellInside(point));
    process.kill(app.appPid(), 'SIGKILL');
    await app.exited(30_000);
    await app.kill();
    await waitFor('the dead mount point', () => isDead(point));
    await start();
    await waitFor('the clean-up at start', () => !isMounted(point)).catch((error) => {
      const record = mountRecord();
      throw new Error(
        `${error.message}; dead now: ${isDead(point)}; record: ${fs.existsSync(record) && fs.readFileSync(record, 'utf8')}; stderr: ${app.stderr()}`,
      );
    });
    shells.pop().stop();
    await waitStatus(point, 'unmounted');
    assert.equal(await cardNotice(point), 'App restarted. Mount again to restore this connection.');
  });

  test('a second SIGTERM while the close waits for an upload ends the application at once', async () => {
    const point = at('mnt-dav');
    await createMount('dav', 'share', point, { cacheMode: 'Full' });
    await waitMounted(point);
    // Written, and then the server stops answering before rclone's upload
    // starts: the file cannot be uploaded.
    fs.writeFileSync(path.join(point, 'stuck.bin'), crypto.randomBytes(64 * 1024));
    process.kill(webdav.pid, 'SIGSTOP');
    try {
      process.kill(app.appPid(), 'SIGTERM');
      await waitFor(
        'the wait for the upload',
        () => /waiting for 1 written file\(s\) to be uploaded/.test(app.stderr()),
        60_000,
      );
      const sent = Date.now();
      process.kill(app.appPid(), 'SIGTERM');
      assert.equal(await app.exited(30_000), 143);
      assert.ok(Date.now() - sent < 3000, `ended after ${Date.now() - sent} ms`);
      assert.match(app.stderr(), /moravel: SIGTERM again while closing: ending now\n/);
      await app.kill();
    } finally {
      process.kill(webdav.pid, 'SIGCONT');
    }
    // rclone was told to end with the application; what it leaves is cleared
    // at the next start, and the file is uploaded at the next mount.
    await start();
    await waitFor('the clean-up at start', () => !isMounted(point));
    await waitStatus(point, 'unmounted');
    await (await cardButton(point, 'Mount')).click();
    await waitMounted(point);
    await waitFor(
      'the upload at the next mount',
      () => fs.existsSync(at('dav/share/stuck.bin')) && fs.statSync(at('dav/share/stuck.bin')).size === 64 * 1024,
      90_000,
    );
  });
});
