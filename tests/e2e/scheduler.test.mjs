// The scheduler in the real window: due schedules start real rclone and
// restic tasks through the host, successes and failures move the schedules
// and the run log, and the repository password comes from the credential
// storage only.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe } from 'node:test';
import { inPageOk, launchApp, makeProfile, startKeyringSession, waitForPage, test } from './harness.mjs';

describe('the scheduler', () => {
  const password = `sched "pw" ${process.pid} ✓`;
  let keyring;
  let profile;
  let app;
  let work;

  before(async () => {
    keyring = await startKeyringSession();
    profile = makeProfile();
    work = fs.mkdtempSync(path.join(profile.home, 'sched-'));
    for (const [name, text] of Object.entries({
      'a.txt': 'alpha\n',
      'Fotos – 2025 🎉/b.txt': 'beta\n',
      'back\\slash.txt': 'x',
    })) {
      fs.mkdirSync(path.dirname(path.join(work, 'src', name)), { recursive: true });
      fs.writeFileSync(path.join(work, 'src', name), text);
    }
    app = await launchApp(profile, { extraEnv: { DBUS_SESSION_BUS_ADDRESS: keyring.address } });
    await waitForPage(app.driver);
    await app.driver.wait(() => app.driver.executeScript('return !!window.__moravelAutomation?.schedules'), 30_000);
    await app.driver.manage().setTimeouts({ script: 120000 });
  });

  after(async () => {
    await app?.kill();
    profile?.remove();
    await keyring?.stop();
  });

  test('due transfer and backup schedules run real tasks; failed runs end their schedules', async () => {
    const src = path.join(work, 'src');
    const repo = path.join(work, 'repo');
    const now = Date.now();
    const due = new Date(now - 5_000).toISOString();
    const created = new Date(now - 600_000).toISOString();
    const base = { status: 'enabled', createdAt: created, updatedAt: created, nextRunAt: due, runCount: 0 };
    const everyDay = { type: 'weekly', daysOfWeek: [1, 2, 3, 4, 5, 6, 7], time: '00:00' };
    const once = { type: 'once', runAt: '2000-01-01 00:00' };
    const backupPayload = (repoId) => ({
      repoId,
      repoName: 'Home',
      repo,
      sources: [src],
      excludes: ['*.tmp'],
      preserveAbsolutePath: true,
    });
    const schedules = [
      {
        ...base,
        id: 'copy',
        name: 'Copy it',
        target: 'transfer',
        rule: everyDay,
        payload: {
          mode: 'copy',
          src: { remoteName: '', path: [src] },
          dst: { remoteName: '', path: [path.join(work, 'dst')] },
        },
      },
      { ...base, id: 'backup', name: 'Back it up', target: 'backup', rule: once, payload: backupPayload('repo-1') },
      {
        ...base,
        id: 'missing',
        name: 'No source',
        target: 'transfer',
        rule: everyDay,
        payload: {
          mode: 'copy',
          src: { remoteName: '', path: [path.join(work, 'nothing here')] },
          dst: { remoteName: '', path: [path.join(work, 'dst2')] },
        },
      },
      {
        ...base,
        id: 'no-password',
        name: 'Unknown repository',
        target: 'backup',
        rule: once,
        payload: backupPayload('repo-unknown'),
      },
    ];

    // The repository and its password are set up through a first run of the
    // app, the schedules are left in its storage as they are saved, and the
    // app starts again: its own start-up loads them and starts the scheduler,
    // whose first pass finds all four due.
    await inPageOk(
      app.driver,
      `const [password, repo, schedules] = args;
       await hooks.startup.whenPageStarted();
       await hooks.restic.initRepository({ repo, password });
       await hooks.schedules.useBackupRepositoryStore.getState().addRepo(
         { id: 'repo-1', name: 'Home', type: 'local', repo, createdAt: new Date().toISOString() }, password);
       localStorage.setItem('moravel.schedules.v1', JSON.stringify({ version: 1, schedules, logs: [] }));`,
      password,
      repo,
      schedules,
    );
    assert.equal(await app.close(), 0);
    app = await launchApp(profile, { extraEnv: { DBUS_SESSION_BUS_ADDRESS: keyring.address } });
    await waitForPage(app.driver);
    await app.driver.wait(() => app.driver.executeScript('return !!window.__moravelAutomation?.schedules'), 30_000);
    await app.driver.manage().setTimeouts({ script: 120000 });
    const { driver } = app;

    const state = await inPageOk(
      driver,
      `const { useScheduleStore } = hooks.schedules;
       const finished = () => {
         const { logs } = useScheduleStore.getState();
         return logs.length === 4 && logs.every((entry) => entry.status !== 'running');
       };
       while (!finished()) await new Promise((r) => setTimeout(r, 100));
       await hooks.settleTaskSaves();
       const { schedules, logs } = useScheduleStore.getState();
       return { schedules, logs, tasks: hooks.useTaskStore.getState().tasks, stored: localStorage.getItem('moravel.schedules.v1') };`,
    );
    const log = Object.fromEntries(state.logs.map((entry) => [entry.scheduleId, entry]));
    const schedule = Object.fromEntries(state.schedules.map((entry) => [entry.id, entry]));
    const task = (id) => state.tasks.find((t) => t.id === id);

    // The transfer ran with rclone and copied every file.
    assert.equal(log.copy.status, 'success', JSON.stringify(log.copy));
    assert.equal(log.copy.message, 'Task completed.');
    assert.equal(task(log.copy.taskId).status, 'completed');
    assert.equal(task(log.copy.taskId).progress, 100);
    for (const name of ['a.txt', 'Fotos – 2025 🎉/b.txt', 'back\\slash.txt']) {
      assert.equal(
        fs.readFileSync(path.join(work, 'dst', name), 'utf8'),
        fs.readFileSync(path.join(src, name), 'utf8'),
      );
    }
    assert.equal(schedule.copy.status, 'enabled');
    assert.equal(schedule.copy.runCount, 1);
    assert.ok(Date.parse(schedule.copy.nextRunAt) > now, schedule.copy.nextRunAt);
    assert.ok(!('lastError' in schedule.copy));

    // The backup ran with restic and the stored password.
    assert.equal(log.backup.status, 'success', JSON.stringify(log.backup));
    assert.equal(task(log.backup.taskId).title, 'Backup: Home');
    assert.equal(task(log.backup.taskId).status, 'completed');
    assert.equal(schedule.backup.status, 'completed');
    assert.equal(schedule.backup.runCount, 1);
    assert.ok(!('nextRunAt' in schedule.backup));
    const snapshots = await inPageOk(driver, 'return hooks.restic.listSnapshots(args[0]);', { repo, password });
    assert.equal(snapshots.length, 1);
    assert.deepEqual(snapshots[0].paths, [src]);

    // A failing rclone ends a recurring schedule with the task engine's text.
    assert.equal(log.missing.status, 'failed');
    assert.match(log.missing.error, /^Transfer exited with code \d+\.$/);
    assert.equal(log.missing.message, 'Task started.');
    assert.equal(task(log.missing.taskId).status, 'completed');
    assert.deepEqual(
      [schedule.missing.status, schedule.missing.lastError, 'nextRunAt' in schedule.missing],
      ['failed', log.missing.error, false],
    );

    // A repository without a stored password fails before anything starts.
    assert.equal(log['no-password'].status, 'failed');
    assert.match(log['no-password'].error, /^No password is stored for the backup repository "Home"\./);
    assert.ok(!('taskId' in log['no-password']));
    assert.equal(schedule['no-password'].status, 'failed');

    assert.equal(state.tasks.length, 3);
    for (const form of [password, JSON.stringify(password).slice(1, -1)]) assert.ok(!state.stored.includes(form));
    assert.ok(!app.stderr().includes(password));

    // Later passes leave finished schedules alone. The scheduler's next own
    // pass is half a minute away: one pass is made here in its place.
    const again = await inPageOk(
      driver,
      `hooks.schedules.schedulerTick(new Date(Date.now() + 1000));
       return hooks.schedules.useScheduleStore.getState().logs.length;`,
    );
    assert.equal(again, 4);
  });
});
