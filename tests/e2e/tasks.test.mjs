// The task history and the run log through the real window and the real
// file service: what lands in the profile's application-data folder, and
// what a restart reads back.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe } from 'node:test';
import { promisify } from 'node:util';
import { buildDir, inPageOk, launchApp, makeProfile, waitForPage, test, restartAfterFailure } from './harness.mjs';

const exec = promisify(execFile);

async function start(profile) {
  const app = await launchApp(profile);
  await waitForPage(app.driver);
  await app.driver.wait(() => app.driver.executeScript('return !!window.__moravelAutomation'), 30_000);
  return app;
}

/** The history once the page's own start-up has loaded it. */
const initTasks = (app) =>
  inPageOk(
    app.driver,
    `await hooks.startup.whenPageStarted(); await hooks.settleTaskSaves(); return hooks.useTaskStore.getState().tasks;`,
  );

describe('the task history across restarts', () => {
  let profile;
  let app;
  const taskFile = () => path.join(profile.appDataDir, 'tasks/tasks.json');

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

  const running = {
    id: 'run-1',
    group: 'transfer',
    type: 'sync',
    status: 'init',
    createdAt: '2025-01-31T23:59:59.999Z',
    progress: 0,
    failedFiles: [],
    src: 'Local',
    dst: 'drive:/Fotos – 2025 🎉',
  };
  const finished = {
    id: 'backup-1',
    group: 'backup',
    type: 'backup',
    status: 'transferring',
    createdAt: '2025-02-01T08:00:00.000Z',
    progress: 0,
    failedFiles: [],
    title: 'Backup: home',
    repository: 'rclone:drive:/restic',
  };

  test('tasks written by one run are read back by the next, interrupted ones canceled', async () => {
    app = await start(profile);
    assert.deepEqual(await initTasks(app), []);
    assert.equal(fs.existsSync(taskFile()), false, 'loading an empty history writes nothing');

    await inPageOk(
      app.driver,
      `const store = hooks.useTaskStore.getState();
       store.addTask(args[0]);
       store.setStatus(args[0].id, 'transferring');
       store.updateTask(args[0].id, { progress: 42.5, speed: '1.5 MB/s' });
       store.addFailedFile(args[0].id, 'a.txt: failed to copy');
       store.addTask(args[1]);
       store.addFailedFile(args[1].id, 'x: error');
       store.completeTask(args[1].id, 0);
       await hooks.settleTaskSaves();`,
      running,
      finished,
    );
    const text = fs.readFileSync(taskFile(), 'utf8');
    const written = JSON.parse(text);
    assert.equal(text, JSON.stringify(written), 'compact JSON');
    assert.deepEqual(Object.keys(written), ['version', 'tasks']);
    assert.equal(written.version, 1);
    assert.deepEqual(
      written.tasks.map((task) => [task.id, task.status, task.progress]),
      [
        ['backup-1', 'completed', 100],
        ['run-1', 'transferring', 42.5],
      ],
    );
    assert.equal(await app.close(), 0);

    app = await start(profile);
    const tasks = await initTasks(app);
    assert.deepEqual(tasks[1], {
      ...running,
      status: 'canceled',
      progress: 42.5,
      speed: '1.5 MB/s',
      failedFiles: ['a.txt: failed to copy'],
    });
    assert.equal(tasks[0].status, 'completed');
    assert.deepEqual(tasks[0].failedFiles, ['x: error']);
    // The cancellation was written at once.
    assert.deepEqual(JSON.parse(fs.readFileSync(taskFile(), 'utf8')).tasks, tasks);
    assert.equal(await app.close(), 0);
  });

  test('an unreadable history file is set aside before the first rewrite', async () => {
    fs.writeFileSync(taskFile(), '{"version":1,"tasks":[{"id":');
    app = await start(profile);
    assert.deepEqual(await initTasks(app), []);
    assert.equal(fs.readFileSync(taskFile(), 'utf8'), '{"version":1,"tasks":[{"id":');
    await inPageOk(app.driver, `hooks.useTaskStore.getState().addTask(args[0]); await hooks.settleTaskSaves();`, {
      ...finished,
      id: 'after',
    });
    const names = fs.readdirSync(path.dirname(taskFile())).sort();
    assert.equal(names.length, 2, names.join(', '));
    assert.equal(names[0], 'tasks.json');
    assert.match(names[1], /^tasks\.json\.corrupt-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z$/);
    assert.equal(
      fs.readFileSync(path.join(path.dirname(taskFile()), names[1]), 'utf8'),
      '{"version":1,"tasks":[{"id":',
    );
    assert.deepEqual(
      JSON.parse(fs.readFileSync(taskFile(), 'utf8')).tasks.map((task) => task.id),
      ['after'],
    );
    assert.equal(await app.close(), 0);
  });
});

describe('the run log', () => {
  let profile;
  let app;
  const logDir = () => path.join(profile.appDataDir, 'logs');

  before(async () => {
    profile = makeProfile();
    app = await start(profile);
  });

  restartAfterFailure(async () => {
    await app?.kill();
    app = await start(profile);
  });

  after(async () => {
    await app?.kill();
    profile?.remove();
  });

  const write = (entries) =>
    inPageOk(
      app.driver,
      `for (const entry of args[0]) hooks.writeRunLog(entry); await hooks.whenRunLogIdle();`,
      entries,
    );

  test('entries land in order in the application-data folder', async () => {
    await write([
      { tool: 'rclone', level: 'info', taskId: 't-1', event: 'start', message: 'sync /home/u drive:Fotos' },
      { tool: 'restic', level: 'error', event: 'stderr', message: 'Fatal: one ✓\r\n\r\ntwo\n' },
      { tool: 'rclone', level: 'info', taskId: '', event: 'close', message: '   ' },
    ]);
    const lines = fs.readFileSync(path.join(logDir(), 'moravel.log'), 'utf8').split('\n');
    const time = String.raw`\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\]`;
    const expected = [
      String.raw` \[RCLONE\] \[INFO\] \[task:t-1\] \[start\] sync /home/u drive:Fotos`,
      String.raw` \[RESTIC\] \[ERROR\] \[stderr\] Fatal: one ✓`,
      String.raw` \[RESTIC\] \[ERROR\] \[stderr\] `,
      String.raw` \[RESTIC\] \[ERROR\] \[stderr\] two`,
      String.raw` \[RCLONE\] \[INFO\] \[close\]`,
    ];
    assert.equal(lines.length, expected.length + 1);
    assert.equal(lines.at(-1), '');
    expected.forEach((pattern, i) => assert.match(lines[i], new RegExp(`^${time}${pattern}$`)));
  });

  test('a log that has reached 5 MiB is rotated before the next entry', async () => {
    const live = path.join(logDir(), 'moravel.log');
    fs.writeFileSync(path.join(logDir(), 'moravel.log.1'), 'oldest');
    fs.writeFileSync(live, 'x'.repeat(5 * 1024 * 1024 - 1));
    await write([{ tool: 'rclone', level: 'info', event: 'spawn', message: 'pid=1' }]);
    assert.equal(fs.readFileSync(path.join(logDir(), 'moravel.log.1'), 'utf8'), 'oldest');
    const grown = fs.readFileSync(live, 'utf8');
    assert.match(grown.slice(5 * 1024 * 1024 - 1), /\[spawn\] pid=1\n$/);

    await write([{ tool: 'rclone', level: 'info', event: 'spawn', message: 'pid=2' }]);
    assert.deepEqual(fs.readdirSync(logDir()).sort(), ['moravel.log', 'moravel.log.1']);
    assert.equal(fs.readFileSync(path.join(logDir(), 'moravel.log.1'), 'utf8'), grown);
    assert.match(fs.readFileSync(live, 'utf8'), /^\[[^\n]*\[spawn\] pid=2\n$/);
  });
});

describe('closing the window right after a run has ended', () => {
  let profile;
  let app;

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

  // As a window manager's close button does it.
  async function closeButton() {
    const pid = String(app.appPid());
    const { stdout } = await exec('xdotool', ['search', '--onlyvisible', '--pid', pid, '--name', '^moravel$']);
    const [id] = stdout.trim().split('\n');
    await exec(path.join(buildDir, 'tests/host/window_closer'), [id]);
    const code = await app.exited(30_000);
    await app.kill();
    return code;
  }

  // The user's close button, or the driver closing the page's view.
  const closers = {
    'the user’s close button': closeButton,
    'the driver': () => app.close(),
  };

  for (const [closer, closeWindow] of Object.entries(closers)) {
    test(`closed by ${closer}, a run's end and last log entry are written before the process ends`, async () => {
      for (const folder of ['tasks', 'logs'])
        fs.rmSync(path.join(profile.appDataDir, folder), { recursive: true, force: true });
      app = await start(profile);
      const run = {
        id: 'run-closing',
        group: 'transfer',
        type: 'copy',
        status: 'init',
        createdAt: '2025-01-31T23:59:59.999Z',
        progress: 0,
        failedFiles: [],
        src: 'Local',
        dst: 'drive:/a',
      };
      // The record is written at once when added; its end waits for the timed save.
      await inPageOk(
        app.driver,
        `await hooks.startup.whenPageStarted();
         const store = hooks.useTaskStore.getState();
         store.addTask(args[0]);
         await hooks.settleTaskSaves();
         store.setStatus(args[0].id, 'transferring');
         store.updateTask(args[0].id, { progress: 40 });
         store.completeTask(args[0].id, 0);
         hooks.writeRunLog({ tool: 'rclone', level: 'info', taskId: args[0].id, event: 'close', message: 'code=0 signal=null' });`,
        run,
      );
      assert.equal(await closeWindow(), 0);
      app = undefined;
      const stored = JSON.parse(fs.readFileSync(path.join(profile.appDataDir, 'tasks/tasks.json'), 'utf8'));
      assert.deepEqual(
        stored.tasks.map(({ id, status, progress }) => ({ id, status, progress })),
        [{ id: 'run-closing', status: 'completed', progress: 100 }],
      );
      assert.match(
        fs.readFileSync(path.join(profile.appDataDir, 'logs/moravel.log'), 'utf8'),
        /\[task:run-closing\] \[close\] code=0 signal=null\n$/,
      );
      // The user's data is readable by the user only.
      const mode = (relative) => fs.statSync(path.join(profile.appDataDir, relative)).mode & 0o777;
      assert.deepEqual(
        ['', 'tasks', 'tasks/tasks.json', 'logs', 'logs/moravel.log'].map(mode),
        [0o700, 0o700, 0o600, 0o700, 0o600],
      );
    });
  }
});
