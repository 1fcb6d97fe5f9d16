// The schedule and repository stores against the web view's own storage and
// the real credential storage: what survives a restart, what a corrupt or
// foreign stored value becomes, and where stored passwords go.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { after, before, describe } from 'node:test';
import {
  inPageOk,
  invokeFromPage,
  launchApp,
  makeProfile,
  startKeyringSession,
  waitForPage,
  test,
  restartAfterFailure,
} from './harness.mjs';

const schedulesKey = 'moravel.schedules.v1';
const reposKey = 'moravel.backup.repos.v1';

async function start(profile, env) {
  const app = await launchApp(profile, { extraEnv: { MORAVEL_LOG: 'debug', ...env } });
  await waitForPage(app.driver);
  await app.driver.wait(() => app.driver.executeScript('return !!window.__moravelAutomation'), 30_000);
  return app;
}

const writeStored = (app, values) =>
  inPageOk(app.driver, `for (const [key, text] of Object.entries(args[0])) localStorage.setItem(key, text);`, values);

const readStored = (app) =>
  inPageOk(
    app.driver,
    `return [localStorage.getItem(args[0]), localStorage.getItem(args[1])];`,
    schedulesKey,
    reposKey,
  );

/** Both stores once the page's own start-up has loaded them; gives their published state. */
const initStores = (app) =>
  inPageOk(
    app.driver,
    `const { useScheduleStore, useBackupRepositoryStore } = hooks.schedules;
     await hooks.startup.whenPageStarted();
     const { schedules, logs } = useScheduleStore.getState();
     return { schedules, logs, repos: useBackupRepositoryStore.getState().repos };`,
  );

const readPassword = (app, repoId) =>
  inPageOk(app.driver, `return hooks.schedules.readRepositoryPassword(args[0]);`, repoId);

function backupSchedule(id, repoId, extra = {}) {
  return {
    id,
    name: `Backup ${id}`,
    status: 'enabled',
    target: 'backup',
    rule: { type: 'weekly', daysOfWeek: [1, 5], time: '03:00' },
    payload: {
      repoId,
      repoName: 'Home',
      repo: '/srv/repo',
      sources: ['/home/u'],
      excludes: [],
      preserveAbsolutePath: false,
      ...extra,
    },
    createdAt: '2025-01-01T00:00:00.000Z',
    updatedAt: '2025-01-01T00:00:00.000Z',
    nextRunAt: '2030-01-04T02:00:00.000Z',
    runCount: 3,
  };
}

const logEntry = (i, status = 'success') => ({
  id: `log-${i}`,
  scheduleId: 's',
  scheduleName: 'Name – ✓',
  target: 'backup',
  startedAt: '2025-01-01T00:00:00.000Z',
  finishedAt: '2025-01-01T00:01:00.000Z',
  status,
});

describe('with the credential storage', () => {
  let keyring;
  let profile;
  let app;
  const repoId = randomUUID();
  const otherRepoId = randomUUID();
  const secret = `pässwörd "${randomUUID()}" \\ end`;
  const scheduleSecret = `schedule ${randomUUID()}`;

  before(async () => {
    keyring = await startKeyringSession();
    profile = makeProfile();
  });

  // Each test starts its own app: one a failed test left running ends first.
  restartAfterFailure(async () => {
    await app?.kill();
    app = undefined;
  });

  after(async () => {
    await app?.kill();
    profile?.remove();
    await keyring?.stop();
  });

  const env = () => ({ DBUS_SESSION_BUS_ADDRESS: keyring.address });

  test('passwords found in stored text move to the credential storage and leave the text', async () => {
    app = await start(profile, env());
    const logs = Array.from({ length: 400 }, (_, i) => logEntry(i));
    logs[0] = { ...logEntry(0, 'running'), finishedAt: undefined };
    await writeStored(app, {
      [schedulesKey]: JSON.stringify({
        version: 1,
        schedules: [
          backupSchedule('s1', repoId, { password: scheduleSecret }),
          backupSchedule('s2', otherRepoId, { password: scheduleSecret }),
          { id: 's3', target: 'transfer', payload: 'not an object', rule: { type: 'fortnightly' } },
        ],
        logs,
      }),
      [reposKey]: JSON.stringify({
        version: 1,
        repos: [
          {
            id: repoId,
            name: 'Home',
            type: 'local',
            repo: '/srv/repo',
            createdAt: '2025-01-01T00:00:00.000Z',
            password: secret,
          },
        ],
      }),
    });
    // A new page loads what the last one left.
    assert.equal(await app.close(), 0);
    app = await start(profile, env());

    // Both stores load at once: the repository's own password is moved
    // first or the schedule's is, but each repository keeps only one.
    const state = await initStores(app);
    assert.equal(state.repos.length, 1);
    assert.equal('password' in state.repos[0], false);
    assert.deepEqual(
      state.schedules.map((s) => [s.id, typeof s.payload === 'object' && 'password' in s.payload]),
      [
        ['s1', false],
        ['s2', false],
        ['s3', false],
      ],
    );
    assert.ok([secret, scheduleSecret].includes(await readPassword(app, repoId)));
    assert.equal(await readPassword(app, otherRepoId), scheduleSecret);

    const [schedulesText, reposText] = await readStored(app);
    for (const text of [schedulesText, reposText]) {
      assert.ok(!text.includes('password'), text.slice(0, 200));
      assert.ok(!text.includes(scheduleSecret) && !text.includes('pässwörd'));
    }
    const written = JSON.parse(schedulesText);
    assert.equal(schedulesText, JSON.stringify(written));
    assert.equal(written.logs.length, 300);
    assert.equal(written.logs[299].id, 'log-299');
    assert.deepEqual(
      { ...written.logs[0], finishedAt: undefined },
      {
        ...logEntry(0),
        finishedAt: undefined,
        status: 'failed',
        error: 'Scheduled task was interrupted before completion.',
      },
    );
    // An entry it cannot read is kept as it was.
    assert.deepEqual(written.schedules[2], {
      id: 's3',
      target: 'transfer',
      payload: 'not an object',
      rule: { type: 'fortnightly' },
    });
    assert.ok(!app.stderr().includes(scheduleSecret) && !app.stderr().includes('pässwörd'));
  });

  test('definitions, schedules and passwords survive a restart; a removed repository takes its own along', async () => {
    await inPageOk(
      app.driver,
      `const { useBackupRepositoryStore, useScheduleStore } = hooks.schedules;
       await useBackupRepositoryStore.getState().addRepo(
         { id: args[0], name: 'Other', type: 'rclone', repo: 'rclone:gd:backup', createdAt: new Date().toISOString() }, 'typed');
       useScheduleStore.getState().updateSchedule('s1', { nextRunAt: undefined, status: 'failed' });`,
      otherRepoId,
    );
    assert.equal(await app.close(), 0);
    app = await start(profile, env());
    const state = await initStores(app);
    assert.deepEqual(
      state.repos.map((r) => r.id),
      [otherRepoId, repoId],
    );
    assert.equal(await readPassword(app, otherRepoId), 'typed');
    assert.equal(state.schedules[0].status, 'failed');
    assert.equal('nextRunAt' in state.schedules[0], false);

    await inPageOk(app.driver, `hooks.schedules.removeRepository(args[0]);`, repoId);
    await app.driver.wait(async () => (await readPassword(app, repoId)) === null, 30_000);
    const [schedulesText, reposText] = await readStored(app);
    assert.deepEqual(
      JSON.parse(reposText).repos.map((r) => r.id),
      [otherRepoId],
    );
    assert.deepEqual(
      JSON.parse(schedulesText).schedules.map((s) => s.id),
      ['s2', 's3'],
    );
    assert.equal(await readPassword(app, otherRepoId), 'typed');
  });

  test('stored text that cannot be read is set aside at start-up, never overwritten, and new entries join', async () => {
    const mountsKey = 'moravel.mounts.v1';
    const keys = [schedulesKey, reposKey, mountsKey];
    const full = {
      [schedulesKey]: JSON.stringify({ version: 1, schedules: [backupSchedule('kept', repoId)], logs: [logEntry(1)] }),
      [reposKey]: JSON.stringify({
        version: 1,
        repos: [{ id: 'kept', name: 'Kept', type: 'local', repo: '/srv/kept', createdAt: '2025-01-01T00:00:00.000Z' }],
      }),
      [mountsKey]: JSON.stringify({
        version: 1,
        mounts: [{ id: 'kept', remoteName: 'gd', remotePath: [], mountPoint: '/mnt/kept', status: 'unmounted' }],
      }),
    };
    const cases = [
      ['truncated', Object.fromEntries(keys.map((key) => [key, full[key].slice(0, -7)]))],
      [
        'a list where a list belongs is no list',
        {
          [schedulesKey]: '{"version":1,"schedules":{"kept":{"id":"kept"}},"logs":[]}',
          [reposKey]: '{"version":1,"repos":{"id":"kept"}}',
          [mountsKey]: '[{"id":"kept"}]',
        },
      ],
    ];
    const asideOf = (stored, key) =>
      Object.entries(stored)
        .filter(([name]) => name.startsWith(`${key}.corrupt-`))
        .sort(([a], [b]) => a.localeCompare(b));
    const readAll = () =>
      inPageOk(
        app.driver,
        `return Object.fromEntries(Object.keys(localStorage).map((key) => [key, localStorage.getItem(key)]));`,
      );
    const earlier = Object.fromEntries(keys.map((key) => [key, []]));
    for (const [name, texts] of cases) {
      await writeStored(app, texts);
      assert.equal(await app.close(), 0);
      // Page start-up loads every store by itself.
      app = await start(profile, env());
      await inPageOk(
        app.driver,
        `const { useScheduleStore, useBackupRepositoryStore, useMountStore } = hooks.schedules;
         const loaded = () => [useScheduleStore, useBackupRepositoryStore, useMountStore].every((s) => s.getState().initialized);
         while (!loaded()) await new Promise((r) => setTimeout(r, 50));`,
      );
      let stored = await readAll();
      // The schedule store writes at once; what it could not read went aside first.
      assert.equal(stored[schedulesKey], '{"version":1,"schedules":[],"logs":[]}', name);
      assert.equal(stored[reposKey], texts[reposKey], name);
      assert.equal(stored[mountsKey], texts[mountsKey], name);

      const added = await inPageOk(
        app.driver,
        `const { useScheduleStore, useBackupRepositoryStore, useMountStore } = hooks.schedules;
         const created = new Date().toISOString();
         useScheduleStore.getState().addSchedule({ ...args[0], id: 'new' });
         await useBackupRepositoryStore.getState().addRepo({ id: args[1], name: 'New', type: 'local', repo: '/srv/new', createdAt: created }, 'pw');
         useMountStore.getState().addMount({ id: 'new', remoteName: 'gd', remotePath: [], mountPoint: '/mnt/new', status: 'unmounted',
           readOnly: false, cacheMode: 'writes', dirCacheTime: '5m', pollInterval: '1m', createdAt: created });
         return [useScheduleStore.getState().schedules.length, useBackupRepositoryStore.getState().repos.length, useMountStore.getState().mounts.length];`,
        backupSchedule('new', repoId),
        `new-${name.length}`,
      );
      assert.deepEqual(added, [1, 1, 1], name);
      stored = await readAll();
      assert.deepEqual(
        JSON.parse(stored[schedulesKey]).schedules.map((s) => s.id),
        ['new'],
        name,
      );
      assert.deepEqual(
        JSON.parse(stored[reposKey]).repos.map((r) => r.id),
        [`new-${name.length}`],
        name,
      );
      assert.deepEqual(
        JSON.parse(stored[mountsKey]).mounts.map((m) => m.id),
        ['new'],
        name,
      );
      for (const key of keys) {
        // One more key of its own for each occurrence, the earlier ones untouched.
        const aside = asideOf(stored, key);
        assert.equal(aside.length, earlier[key].length + 1, `${name}: ${key}`);
        assert.deepEqual(
          aside.filter(([asideKey]) => !earlier[key].some(([k]) => k === asideKey)).map(([, text]) => text),
          [texts[key]],
        );
        for (const [asideKey, text] of earlier[key]) assert.equal(stored[asideKey], text);
        earlier[key] = aside;
      }
    }
  });
});

describe('with a credential storage that refuses', () => {
  let profile;
  let app;
  const env = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/moravel-bus' };
  const secret = `kept ${randomUUID()}`;

  before(() => {
    profile = makeProfile();
  });

  // Each test starts its own app: one a failed test left running ends first.
  restartAfterFailure(async () => {
    await app?.kill();
    app = undefined;
  });

  after(async () => {
    await app?.kill();
    profile?.remove();
  });

  test('stored passwords stay in their text and serve; a new repository is refused', async () => {
    app = await start(profile, env);
    const repos = JSON.stringify({
      version: 1,
      repos: [
        { id: 'r1', name: 'R', type: 'local', repo: '/srv/r', createdAt: '2025-01-01T00:00:00.000Z', password: secret },
      ],
    });
    const schedules = JSON.stringify({
      version: 1,
      schedules: [backupSchedule('s1', 'r1', { password: secret })],
      logs: [],
    });
    await writeStored(app, { [schedulesKey]: schedules, [reposKey]: repos });
    assert.equal(await app.close(), 0);
    app = await start(profile, env);

    const state = await initStores(app);
    assert.equal(state.repos[0].password, secret);
    assert.equal(state.schedules[0].payload.password, secret);
    assert.equal(await readPassword(app, 'r1'), secret);
    const [schedulesText, reposText] = await readStored(app);
    assert.equal(JSON.parse(reposText).repos[0].password, secret);
    assert.equal(JSON.parse(schedulesText).schedules[0].payload.password, secret);

    const refused = await inPageOk(
      app.driver,
      `try {
         await hooks.schedules.useBackupRepositoryStore.getState().addRepo(
           { id: 'r2', name: 'New', type: 'local', repo: '/srv/n', createdAt: new Date().toISOString() }, args[0]);
         return 'added';
       } catch (error) { return error.message; }`,
      secret,
    );
    assert.match(refused, /^credential storage unavailable: /);
    assert.ok(!refused.includes(secret));
    assert.deepEqual(
      JSON.parse((await readStored(app))[1]).repos.map((r) => r.id),
      ['r1'],
    );
    assert.ok(!app.stderr().includes(secret));
    // The credential storage was never written in the clear anywhere else.
    assert.deepEqual(
      await invokeFromPage(app.driver, 'read_repository_password', { repoId: 'r1' }).then((r) => r.ok),
      false,
    );
  });
});
