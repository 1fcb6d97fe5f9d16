// The page's start-up in the real window: the update check against a
// loopback stand-in for the service (reached only through the test build's
// routing, with a certificate made here), the refused usage event, the
// settings dialog's clear actions and "Open Folder", and a due schedule that
// runs with no help once the page has started.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { after, before, describe } from 'node:test';
import { By } from 'selenium-webdriver';
import { profileWithRecordingHandler, startFakeFileManager, startSessionBus, waitFor } from './desktop-stand-ins.mjs';
import {
  clickOnce,
  findButton,
  inPageOk,
  launchApp,
  restartAfterFailure,
  screenshot,
  sleep,
  waitForPage,
  whenDrawn,
  test,
} from './harness.mjs';

const serviceHost = 'api.moravel.app';
const clientIdKey = 'moravel.analytics.client.v1';
const ignoredKey = 'moravel.version.ignored.v1';

/**
 * An HTTPS server on 127.0.0.1 that answers as the update service would,
 * with a certificate for the service's name made for this run only.
 */
async function startUpdateService(dir) {
  const key = path.join(dir, 'service-key.pem');
  const caFile = path.join(dir, 'service-cert.pem');
  execFileSync(
    'openssl',
    [
      'req',
      '-x509',
      '-newkey',
      'ec',
      '-pkeyopt',
      'ec_paramgen_curve:prime256v1',
      '-nodes',
      '-keyout',
      key,
      '-out',
      caFile,
      '-days',
      '1',
      '-subj',
      `/CN=${serviceHost}`,
      '-addext',
      `subjectAltName=DNS:${serviceHost}`,
    ],
    { stdio: 'ignore' },
  );
  const service = { answer: { status: 200, body: { data: { Version: '1.1.0' } } }, requests: [], flooded: 0 };
  // Answers held back (an answer with `held` set) until the test lets them go.
  const held = [];
  service.release = () => {
    service.answer = { ...service.answer, held: false };
    for (const answer of held.splice(0)) answer();
  };
  // A version text of `bytes` digits, written as fast as the client reads it,
  // never held whole here; stops when the client hangs up.
  const flood = (response, bytes) => {
    const piece = Buffer.alloc(1 << 16, '9');
    let left = bytes;
    response.write('{"data":{"Version":"1.');
    const more = () => {
      while (left > 0) {
        left -= piece.length;
        service.flooded += piece.length;
        if (!response.write(piece)) return response.once('drain', more);
      }
      response.end('"}}');
    };
    response.on('close', () => (left = 0));
    more();
  };
  const server = https.createServer(
    { key: fs.readFileSync(key), cert: fs.readFileSync(caFile) },
    (request, response) => {
      let body = '';
      request.on('data', (chunk) => (body += chunk));
      request.on('end', () => {
        service.requests.push({ method: request.method, url: request.url, headers: request.headers, body });
        const { status, body: reply, held: hold, floodBytes } = service.answer;
        const answer = () => {
          response.writeHead(status, { 'Content-Type': 'application/json' });
          if (floodBytes) return flood(response, floodBytes);
          response.end(typeof reply === 'string' ? reply : JSON.stringify(reply));
        };
        if (hold) held.push(answer);
        else answer();
      });
    },
  );
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  service.env = {
    MORAVEL_TEST_SERVICE_SERVER: `127.0.0.1:${server.address().port}`,
    MORAVEL_TEST_SERVICE_CA_FILE: caFile,
  };
  service.stop = () => {
    service.release();
    return new Promise((resolve) => server.close(resolve));
  };
  return service;
}

async function start(profile, env) {
  const app = await launchApp(profile, { extraEnv: env });
  await waitForPage(app.driver);
  await app.driver.wait(() => app.driver.executeScript('return !!window.__moravelAutomation?.startup'), 30_000);
  return app;
}

/** Waits until this start's update check has finished, whatever its outcome. */
const updateCheckDone = (app) =>
  inPageOk(
    app.driver,
    `const store = hooks.startup.useUpdateStore;
     while (!store.getState().initialized) await new Promise((r) => setTimeout(r, 50));
     const { hasUpdate, currentVersion, latestVersion } = store.getState();
     return { hasUpdate, currentVersion, latestVersion };`,
  );

const dialogs = (driver) => driver.findElements(By.css('[role="dialog"]'));
// Counted in the page: a search from outside can meet a dialog that is just going.
const noDialog = async (driver) =>
  (await driver.executeScript(`return document.querySelectorAll('[role="dialog"]').length;`)) === 0;
const toastTexts = (driver) =>
  driver.executeScript('return [...document.querySelectorAll("[data-sonner-toast]")].map((t) => t.textContent)');

/** Clicks and waits for a toast that was not there before the click; gives its text. */
async function clickForToast(driver, element) {
  await driver.executeScript('document.querySelectorAll("[data-sonner-toast]").forEach((t) => (t.dataset.seen = "1"))');
  await element.click();
  let text;
  await driver.wait(
    async () =>
      (text = await driver.executeScript(
        'return document.querySelector("[data-sonner-toast]:not([data-seen])")?.textContent ?? null',
      )),
    30_000,
    'no toast came',
  );
  return text;
}

describe('start-up, settings dialog and usage event', () => {
  let recorder;
  let profile;
  let bus;
  let service;
  let manager;
  let app;
  const shown = () => {
    const file = path.join(profile.home, 'shown.txt');
    return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
  };
  const env = () => ({ DBUS_SESSION_BUS_ADDRESS: bus.address, ...service.env });

  before(async () => {
    recorder = profileWithRecordingHandler();
    profile = recorder.profile;
    bus = await startSessionBus(profile.home);
    manager = await startFakeFileManager(bus.address, path.join(profile.home, 'shown.txt'));
    service = await startUpdateService(profile.home);
    // Slow as well as failing: the window must not wait for it. The answer
    // comes once the test has seen the window answer meanwhile.
    service.answer = { status: 500, body: 'internal error', held: true };
    app = await start(profile, env());
  });

  restartAfterFailure(async () => {
    await app?.kill();
    // The next test counts this start's requests only.
    service.requests.length = 0;
    app = await start(profile, env());
  });

  after(async () => {
    await app?.kill();
    manager?.stop();
    bus?.stop();
    await service?.stop();
    profile?.remove();
  });

  test('the window answers while the update check still waits for the service', async () => {
    const { driver } = app;
    assert.equal(await inPageOk(driver, 'return hooks.startup.useUpdateStore.getState().loading;'), true);
    // The rest of the start-up has settled; the update check is no step it waits for.
    await inPageOk(driver, 'await hooks.startup.whenPageStarted();');
    const hashIs = (hash) => async () => (await driver.executeScript('return location.hash')) === hash;
    for (const [tab, hash] of [
      ['Task', '#/task'],
      ['Manage', '#/manage'],
    ]) {
      // Aimed once the window has drawn what it shows; the page must answer
      // the one click.
      await whenDrawn(driver);
      await clickOnce(() =>
        driver.findElement(By.xpath(`//header//*[@role="tab"][normalize-space()=${JSON.stringify(tab)}]`)),
      );
      await driver.wait(hashIs(hash), 30_000, `the ${tab} section did not show`);
    }
    assert.equal(await inPageOk(driver, 'return hooks.startup.useUpdateStore.getState().loading;'), true);
  });

  test('a failed update check and the refused usage event show nothing', async () => {
    const { driver } = app;
    service.release();
    assert.deepEqual(await updateCheckDone(app), { hasUpdate: false, currentVersion: '', latestVersion: '' });
    assert.deepEqual(
      service.requests.map(({ method, url, headers, body }) => [method, url, headers['user-agent'], body]),
      [['GET', '/version', 'moravel-http/1.1.0', '']],
    );

    // The usage event was attempted at start: its identifier exists already.
    const clientId = await driver.executeScript(`return localStorage.getItem('${clientIdKey}')`);
    assert.match(clientId, /^[0-9a-f-]{36}$/);
    // The request as the page builds it is refused by the host before anything is sent.
    const attempt = await inPageOk(
      driver,
      `const { url, init } = hooks.startup.analyticsRequest(hooks.startup.getAnalyticsClientId(), 'app_launch');
       try { await hooks.startup.httpFetch(url, init); return { url, sent: true }; }
       catch (error) { return { url, error: error.message }; }`,
    );
    assert.equal(attempt.error, `url not allowed on the configured scope: ${attempt.url}`);
    assert.ok(attempt.url.startsWith('https://www.google-analytics.com/mp/collect?measurement_id='), attempt.url);
    assert.equal(service.requests.length, 1, 'nothing else reached the network');

    await sleep(300);
    assert.deepEqual(await dialogs(driver), []);
    assert.deepEqual(await toastTexts(driver), []);
    assert.ok(!app.stderr().includes(clientId));
  });

  test('settings: the log path and "Open Folder", before and after a run log exists', async () => {
    const { driver } = app;
    const logs = path.join(profile.appDataDir, 'logs');
    fs.rmSync(logs, { recursive: true, force: true });
    await driver.findElement(By.css('header button[aria-label="Settings"]')).click();
    const dialog = await driver.wait(async () => (await dialogs(driver))[0], 30_000);
    let text;
    await driver
      .wait(async () => (text = await dialog.getAttribute('textContent')).includes(logs), 30_000)
      .catch(() => assert.fail(`the log path ${logs} did not show: ${text}`));
    const open = await dialog.findElement(By.xpath('.//button[normalize-space()="Open Folder"]'));
    assert.equal(await open.isEnabled(), true);

    await open.click();
    await waitFor('the logs folder to be shown', () => shown().length === 1);
    assert.deepEqual(shown(), [`file://${logs}`]);
    assert.ok(fs.statSync(logs).isDirectory(), 'the folder was made');

    fs.writeFileSync(path.join(logs, 'moravel.log'), 'line\n');
    await open.click();
    await waitFor('the run log to be shown', () => shown().length === 2);
    assert.equal(shown()[1], `file://${path.join(logs, 'moravel.log')}`);
    assert.deepEqual(recorder.opened(), [], 'nothing went to the default handler');
    await screenshot(driver, 'settings-dialog');
  });

  test('settings: each clear action, with and without something to clear, and its toast', async () => {
    const { driver } = app;
    // The dialog of the test before, or a new one.
    if ((await dialogs(driver)).length === 0) {
      await driver.findElement(By.css('header button[aria-label="Settings"]')).click();
    }
    const dialog = await driver.wait(async () => (await dialogs(driver))[0], 30_000);
    const clear = (title) => dialog.findElement(By.css(`button[aria-label="Clear ${title}"]`));
    const logs = path.join(profile.appDataDir, 'logs');
    const resticCache = path.join(profile.cacheHome, 'restic');
    const present = (file) => fs.existsSync(file);

    // Run logs: both files, only the rotated one, none.
    for (const files of [['moravel.log', 'moravel.log.1'], ['moravel.log.1'], []]) {
      fs.rmSync(logs, { recursive: true, force: true });
      fs.mkdirSync(logs, { recursive: true });
      for (const name of files) fs.writeFileSync(path.join(logs, name), 'x\n');
      fs.writeFileSync(path.join(logs, 'keep.txt'), 'not a run log');
      assert.equal(await clickForToast(driver, await clear('Run Logs')), 'Run Logs cleared');
      assert.deepEqual(fs.readdirSync(logs), ['keep.txt'], `after clearing ${files.join(', ') || 'nothing'}`);
    }

    // restic's cache, with a folder tree in it and when restic never ran.
    fs.mkdirSync(path.join(resticCache, 'c0ffee/data/00'), { recursive: true });
    fs.writeFileSync(path.join(resticCache, 'c0ffee/data/00/blob'), 'b');
    fs.writeFileSync(path.join(profile.cacheHome, 'other.txt'), 'stays');
    for (let round = 0; round < 2; round++) {
      assert.equal(await clickForToast(driver, await clear('restic Local Cache')), 'restic Local Cache cleared');
      assert.equal(present(resticCache), false);
    }
    assert.equal(present(path.join(profile.cacheHome, 'other.txt')), true);

    // The task history, with a running task in it, then empty.
    const task = (id, status) => ({
      id,
      group: 'transfer',
      type: 'copy',
      status,
      createdAt: new Date().toISOString(),
      progress: 10,
      failedFiles: [],
      src: 'Local',
      dst: 'x:/y',
    });
    await inPageOk(
      driver,
      `const store = hooks.useTaskStore.getState();
       store.addTask(args[0]); store.addTask(args[1]); await hooks.settleTaskSaves();`,
      task('done', 'completed'),
      task('running', 'transferring'),
    );
    const taskFile = path.join(profile.appDataDir, 'tasks/tasks.json');
    assert.equal(JSON.parse(fs.readFileSync(taskFile, 'utf8')).tasks.length, 2);
    for (let round = 0; round < 2; round++) {
      assert.equal(await clickForToast(driver, await clear('Task History')), 'Task History cleared');
      await inPageOk(driver, 'await hooks.settleTaskSaves();');
      assert.deepEqual(JSON.parse(fs.readFileSync(taskFile, 'utf8')).tasks, []);
      assert.deepEqual(await inPageOk(driver, 'return hooks.useTaskStore.getState().tasks;'), []);
    }
    // The running task's later progress brings nothing back.
    await inPageOk(
      driver,
      `hooks.useTaskStore.getState().updateTask('running', { progress: 50 }); await hooks.settleTaskSaves();`,
    );
    assert.deepEqual(await inPageOk(driver, 'return hooks.useTaskStore.getState().tasks;'), []);

    // The listing cache, filled, then empty.
    await inPageOk(
      driver,
      `const cache = hooks.useDirectoryCacheStore.getState();
       cache.set('gd:Photos', [{ name: 'a', kind: 'file' }]); cache.set('s3:', []);`,
    );
    for (let round = 0; round < 2; round++) {
      assert.equal(await clickForToast(driver, await clear('Directory Cache')), 'Directory Cache cleared');
      assert.deepEqual(await inPageOk(driver, 'return hooks.useDirectoryCacheStore.getState().cache;'), {});
    }
    await screenshot(driver, 'settings-dialog-toasts');
  });

  test('a due schedule left in storage runs after the next start, with nothing but start-up to start it', async () => {
    const work = fs.mkdtempSync(path.join(profile.home, 'due-'));
    fs.mkdirSync(path.join(work, 'src'));
    fs.writeFileSync(path.join(work, 'src', 'Fotos – 2025 🎉.txt'), 'due\n');
    const now = Date.now();
    const created = new Date(now - 600_000).toISOString();
    const schedule = {
      id: 'due-copy',
      name: 'Due copy',
      target: 'transfer',
      status: 'enabled',
      createdAt: created,
      updatedAt: created,
      nextRunAt: new Date(now - 5_000).toISOString(),
      runCount: 0,
      rule: { type: 'weekly', daysOfWeek: [1, 2, 3, 4, 5, 6, 7], time: '00:00' },
      payload: {
        mode: 'copy',
        src: { remoteName: '', path: [path.join(work, 'src')] },
        dst: { remoteName: '', path: [path.join(work, 'dst')] },
      },
    };
    await app.driver.executeScript(
      'localStorage.setItem("moravel.schedules.v1", arguments[0])',
      JSON.stringify({ version: 1, schedules: [schedule], logs: [] }),
    );
    assert.equal(await app.close(), 0);
    app = await start(profile, env());

    const copied = path.join(work, 'dst', 'Fotos – 2025 🎉.txt');
    await waitFor('the scheduled copy', () => fs.existsSync(copied), 30000);
    assert.equal(fs.readFileSync(copied, 'utf8'), 'due\n');
    const state = await inPageOk(
      app.driver,
      `const store = hooks.schedules.useScheduleStore;
       while (!store.getState().logs.some((entry) => entry.status === 'success')) await new Promise((r) => setTimeout(r, 100));
       await hooks.settleTaskSaves();
       return { logs: store.getState().logs, schedules: store.getState().schedules, tasks: hooks.useTaskStore.getState().tasks };`,
    );
    assert.deepEqual(
      state.logs.map(({ scheduleId, status }) => [scheduleId, status]),
      [['due-copy', 'success']],
    );
    assert.equal(state.schedules[0].runCount, 1);
    assert.deepEqual(
      state.tasks.map(({ id, status, progress }) => [id, status, progress]),
      [[state.logs[0].taskId, 'completed', 100]],
    );
  });
});

describe('the update dialog across starts', () => {
  let recorder;
  let profile;
  let service;
  let app;
  let clientId;

  before(async () => {
    recorder = profileWithRecordingHandler();
    profile = recorder.profile;
    service = await startUpdateService(profile.home);
  });

  // Each test starts the app anew: one a failed test left is ended, not closed.
  restartAfterFailure(async () => {
    await app?.kill();
    app = undefined;
  });

  after(async () => {
    await app?.kill();
    await service?.stop();
    profile?.remove();
  });

  /** A new start against the service answering `version`; gives the check's outcome. */
  async function restartWith(version) {
    if (app) assert.equal(await app.close(), 0);
    service.answer = { status: 200, body: { data: { Version: version } } };
    app = await start(profile, service.env);
    const outcome = await updateCheckDone(app);
    const id = await app.driver.executeScript(`return localStorage.getItem('${clientIdKey}')`);
    clientId ??= id;
    assert.equal(id, clientId, 'the usage identifier is kept across starts');
    return outcome;
  }

  const dialogTitle = async (driver) => {
    const [dialog] = await dialogs(driver);
    return dialog ? dialog.findElement(By.css('h2')).getAttribute('textContent') : null;
  };
  const button = async (driver, label) => findButton((await dialogs(driver))[0], label);

  test('a newer version opens the dialog once; "Update" opens the site through the opener', async () => {
    assert.deepEqual(await restartWith('1.2.0'), { hasUpdate: true, currentVersion: '1.1.0', latestVersion: '1.2.0' });
    const { driver } = app;
    await driver.wait(async () => (await dialogTitle(driver)) === 'Update to Moravel 1.2.0', 30_000);
    const text = await driver.executeScript('return document.querySelector("[role=dialog]").textContent');
    assert.match(text, /New Version Available/);
    assert.match(text, /Current version1\.1\.0/);
    assert.match(text, /Latest version1\.2\.0/);
    await screenshot(driver, 'update-dialog');

    await (await button(driver, 'Update')).click();
    await waitFor('the site to open', () => recorder.opened().length === 1);
    assert.deepEqual(recorder.opened(), ['https://moravel.app/']);
    await driver.wait(() => noDialog(driver), 30_000, 'the dialog did not close');

    // Still newer for this run, but the dialog stays closed once the page
    // has answered the next click.
    await driver.findElement(By.xpath('//header//*[@role="tab"][normalize-space()="Task"]')).click();
    await driver.wait(async () => (await driver.executeScript('return location.hash')) === '#/task', 30_000);
    await sleep(300);
    assert.deepEqual(await dialogs(driver), []);
    assert.equal(await driver.executeScript(`return localStorage.getItem('${ignoredKey}')`), null);
  });

  test('"Ignore This Version" keeps it closed at the next start, until another version comes', async () => {
    assert.equal((await restartWith('1.2.0')).hasUpdate, true);
    const { driver } = app;
    await driver.wait(async () => (await dialogTitle(driver)) === 'Update to Moravel 1.2.0', 30_000);
    await (await button(driver, 'Ignore This Version')).click();
    await driver.wait(() => noDialog(driver), 30_000);
    assert.equal(await driver.executeScript(`return localStorage.getItem('${ignoredKey}')`), '1.2.0');

    assert.deepEqual(await restartWith(' 1.2.0 '), {
      hasUpdate: false,
      currentVersion: '1.1.0',
      latestVersion: '1.2.0',
    });
    await sleep(300);
    assert.deepEqual(await dialogs(app.driver), []);

    assert.equal((await restartWith('1.2.1')).hasUpdate, true);
    await app.driver.wait(async () => (await dialogTitle(app.driver)) === 'Update to Moravel 1.2.1', 30_000);
    assert.deepEqual(recorder.opened(), ['https://moravel.app/'], 'nothing more was opened');
    assert.deepEqual(
      service.requests.map(({ method, url }) => `${method} ${url}`),
      Array(4).fill('GET /version'),
      'one check per start, and nothing else reached the service',
    );
  });

  /** Peak resident memory (VmHWM) in MiB of the app and of its web processes. */
  function peakMemory(pid) {
    const peak = (id) =>
      Number(/VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${id}/status`, 'utf8'))?.[1] ?? 0) / 1024;
    let web = 0;
    for (const entry of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
        const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
        if (ppid === pid && name.startsWith('WebKit')) web += peak(entry);
      } catch {
        // Ended while we looked.
      }
    }
    return { app: peak(pid), web };
  }

  test('an oversized answer is refused with a clear error and the memory stays bounded', async () => {
    assert.equal((await restartWith('1.1.0')).hasUpdate, false);
    const before = peakMemory(app.appPid());
    service.answer = { status: 200, floodBytes: 400 * 1024 * 1024 };
    service.flooded = 0;
    const read = await inPageOk(
      app.driver,
      `const response = await hooks.startup.httpFetch('https://api.moravel.app/version');
       try {
         return { read: (await response.text()).length };
       } catch (error) {
         return { error: error.message };
       }`,
    );
    assert.deepEqual(read, {
      error: 'the response from https://api.moravel.app/version is larger than 4 MiB; it was not read',
    });
    const after = peakMemory(app.appPid());
    assert.ok(service.flooded < 64 * 1024 * 1024, `the server sent ${service.flooded} bytes`);
    assert.ok(after.app - before.app < 64, `the app's peak grew from ${before.app} to ${after.app} MiB`);
    assert.ok(after.web - before.web < 128, `the web processes' peak grew from ${before.web} to ${after.web} MiB`);

    // The start's own check fails quietly: no dialog.
    assert.equal(await app.close(), 0);
    app = await start(profile, service.env);
    assert.deepEqual(await updateCheckDone(app), { hasUpdate: false, currentVersion: '', latestVersion: '' });
    await sleep(300);
    assert.deepEqual(await dialogs(app.driver), []);
  });

  test('a long version text is shown cut, whole in its title, with every button inside a small window', async () => {
    const version = `2.${'0'.repeat(100 * 1024)}`;
    assert.equal((await restartWith(version)).hasUpdate, true);
    const { driver } = app;
    await driver.manage().window().setRect({ width: 1100, height: 700 });
    const shown = `2.${'0'.repeat(37)}…`;
    await driver.wait(async () => (await dialogTitle(driver)) === `Update to Moravel ${shown}`, 30_000);
    const [dialog] = await dialogs(driver);
    assert.equal(await dialog.findElement(By.css('h2')).getAttribute('title'), version);
    assert.match(await dialog.getAttribute('textContent'), new RegExp(`Latest version${shown}`));
    await screenshot(driver, 'update-dialog-long-version');
    const view = await driver.executeScript('return { width: innerWidth, height: innerHeight }');
    const box = await dialog.getRect();
    assert.ok(box.x >= 0 && box.x + box.width <= view.width, `the dialog spans ${box.x}..${box.x + box.width}`);
    for (const label of ['Cancel', 'Ignore This Version', 'Update']) {
      const rect = await (await button(driver, label)).getRect();
      assert.ok(
        rect.x >= box.x && rect.x + rect.width <= box.x + box.width,
        `${label} at ${rect.x}..${rect.x + rect.width}`,
      );
      assert.ok(rect.y + rect.height <= view.height, `${label} below the window`);
    }
    await (await button(driver, 'Cancel')).click();
    await driver.wait(() => noDialog(driver), 30_000);
    await driver.manage().window().setRect({ width: 1280, height: 820 });
  });
});
