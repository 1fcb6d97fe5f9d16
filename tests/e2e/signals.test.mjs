// Signals from outside the application (a logout, a shutdown, `kill`, Ctrl+C
// in a terminal) through the real window: each takes the window's close
// path with its bounds, and a second one during that path ends at once.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, describe } from 'node:test';
import { inPageOk, launchApp, makeProfile, waitFor, waitForPage, test, restartAfterFailure } from './harness.mjs';

async function start(profile) {
  const app = await launchApp(profile);
  await waitForPage(app.driver);
  return app;
}

const run = {
  id: 'run-churn',
  group: 'transfer',
  type: 'copy',
  status: 'init',
  createdAt: '2025-01-31T23:59:59.999Z',
  progress: 0,
  failedFiles: [],
  src: 'Local',
  dst: 'drive:/a',
};

// A running transfer whose record changes every few milliseconds; the page
// keeps the last value it set where the test can read it.
const startChurn = (app) =>
  inPageOk(
    app.driver,
    `await hooks.startup.whenPageStarted();
     const store = hooks.useTaskStore.getState();
     store.addTask(args[0]);
     store.setStatus(args[0].id, 'transferring');
     await hooks.settleTaskSaves();
     let step = 0;
     window.__churn = { step };
     setInterval(() => {
       step += 1;
       hooks.useTaskStore.getState().updateTask(args[0].id, { progress: step % 100, transferred: String(step) });
       window.__churn.step = step;
     }, 5);`,
    run,
  );

const churnStep = (app) => app.driver.executeScript('return window.__churn.step');

describe('signals take the close path', () => {
  const profiles = [];
  let app;

  // Each test starts its own app: one a failed test left running ends first.
  restartAfterFailure(async () => {
    await app?.kill();
    app = undefined;
  });

  after(async () => {
    await app?.kill();
    for (const profile of profiles) profile.remove();
  });

  const fresh = () => {
    const profile = makeProfile();
    profiles.push(profile);
    return profile;
  };

  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    test(`${signal} during a task-history churn: the file is valid, holds the last state, and the exit is a clean close`, async () => {
      const profile = fresh();
      app = await start(profile);
      await startChurn(app);
      // Changes keep coming: the timed save lags behind them.
      await new Promise((r) => setTimeout(r, 700));
      const before = await churnStep(app);
      process.kill(app.appPid(), signal);
      assert.equal(await app.exited(30_000), 0);
      await app.kill();
      app = undefined;
      const text = fs.readFileSync(path.join(profile.appDataDir, 'tasks/tasks.json'), 'utf8');
      const stored = JSON.parse(text);
      assert.equal(stored.tasks.length, 1);
      const [task] = stored.tasks;
      assert.equal(task.id, run.id);
      assert.equal(task.status, 'transferring');
      assert.ok(Number(task.transferred) >= before, `saved step ${task.transferred}, step before the signal ${before}`);
      assert.equal(task.progress, Number(task.transferred) % 100, 'one record, not parts of two');
    });
  }

  // A close step of the page that would take longer than the bound.
  const slowClose = (app) =>
    app.driver.executeScript('window.__moravelHost.closing.push(() => new Promise((r) => setTimeout(r, 20000)))');

  test('the page gets the same 3 s as a closing window, then the application ends cleanly', async () => {
    app = await start(fresh());
    await slowClose(app);
    const sent = Date.now();
    process.kill(app.appPid(), 'SIGTERM');
    assert.equal(await app.exited(30_000), 0);
    const took = Date.now() - sent;
    assert.ok(took >= 2900, `ended after ${took} ms`);
    assert.match(app.stderr(), /moravel: SIGTERM: closing as the window's close does\n/);
    await app.kill();
    app = undefined;
  });

  const again = [
    ['SIGTERM', 'SIGTERM', 143],
    ['SIGTERM', 'SIGINT', 130],
    ['SIGHUP', 'SIGTERM', 143],
    ['SIGINT', 'SIGHUP', 129],
  ];
  for (const [first, second, code] of again) {
    test(`${second} after ${first} while the close waits: the application ends at once with ${code}`, async () => {
      app = await start(fresh());
      await slowClose(app);
      process.kill(app.appPid(), first);
      // The second comes once the close path has begun.
      await waitFor('the close to begin', () =>
        app.stderr().includes(`moravel: ${first}: closing as the window's close does\n`),
      );
      const sent = Date.now();
      process.kill(app.appPid(), second);
      assert.equal(await app.exited(30_000), code);
      // At once: well before the page's 3 s bound.
      const took = Date.now() - sent;
      assert.ok(took < 2000, `ended after ${took} ms`);
      assert.match(app.stderr(), new RegExp(`moravel: ${second} again while closing: ending now\\n`));
      await app.kill();
      app = undefined;
    });
  }
});
