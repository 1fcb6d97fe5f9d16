// The rclone tool layer through the real window and the real host: remotes,
// listings, transfers as tasks (with the task file and the run log they
// leave in the profile), a cancel, and a FUSE mount ended by the host's kill.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe } from 'node:test';
import {
  fuseAvailable,
  launchApp,
  makeProfile,
  waitForPage,
  inPage,
  inPageOk,
  rcloneRunsOf,
  waitFor,
  test,
  restartAfterFailure,
} from './harness.mjs';

const until = waitFor;

const mounted = (point) =>
  execFileSync('mount', { encoding: 'utf8' })
    .split('\n')
    .some((line) => line.includes(` on ${point} `));

describe('rclone through the real host', () => {
  let profile;
  let app;
  let files;
  const at = (...parts) => path.join(files, ...parts);

  before(async () => {
    profile = makeProfile();
    files = path.join(profile.home, 'files');
    fs.mkdirSync(path.join(files, 'src/sub'), { recursive: true });
    fs.mkdirSync(path.join(files, 'data/blocked'), { recursive: true });
    fs.mkdirSync(path.join(files, 'slow'), { recursive: true });
    fs.writeFileSync(at('src/one.txt'), 'one');
    fs.writeFileSync(at('src/sub/x.txt'), 'x');
    fs.writeFileSync(at('data/blocked/sub'), 'a file where a folder has to go');
    fs.writeFileSync(at('slow/big.bin'), Buffer.alloc(4 * 1024 * 1024, 1));
    // The user's own alias of a local folder: the application creates only the catalogue's kinds of remote.
    fs.writeFileSync(at('rclone.conf'), `[loc]\ntype = alias\nremote = ${at('data')}\n`);
    await start();
  });

  async function start() {
    app = await launchApp(profile, {
      // rclone's own configuration file, and a bandwidth limit that keeps the
      // big copy running long enough to be canceled.
      extraEnv: { RCLONE_CONFIG: at('rclone.conf'), RCLONE_BWLIMIT: '512k' },
    });
    await waitForPage(app.driver);
    await app.driver.wait(() => app.driver.executeScript('return !!window.__moravelAutomation?.rclone'), 30_000);
    await inPageOk(app.driver, 'await hooks.startup.whenPageStarted();');
  }

  restartAfterFailure(async () => {
    await app?.kill();
    await start();
  });

  after(async () => {
    if (files && mounted(at('mnt'))) execFileSync('fusermount', ['-u', at('mnt')]);
    await app?.kill();
    profile?.remove();
  });

  test('creates a remote, lists it, refuses a name rclone would read as a flag', async () => {
    const created = await inPageOk(
      app.driver,
      `return await new Promise((resolve, reject) => {
         const options = { url: 'http://127.0.0.1:9/', user: 'u', pass: 'p', vendor: 'webdav' };
         rclone.createRemote('dav', 'webdav', { options, finish: (ok, message) => resolve({ ok, message: message ?? null }) }).catch(reject);
       });`,
    );
    assert.deepEqual(created, { ok: true, message: null });
    assert.deepEqual(await inPageOk(app.driver, 'return await rclone.listRemotes();'), [
      { name: 'dav', type: 'webdav', vendor: 'webdav' },
      { name: 'loc', type: 'alias' },
    ]);
    assert.deepEqual(
      await inPageOk(
        app.driver,
        `await rclone.makeFolder('loc', [], 'a%20b'); return await rclone.listFolder('loc', []);`,
      ),
      [
        { name: 'a b', type: 'dir' },
        { name: 'blocked', type: 'dir' },
      ],
    );
    const refused = await inPage(app.driver, `return await rclone.createRemote('--help', 'alias', {});`);
    assert.equal(refused.ok, false);
    assert.match(refused.error, /Invalid remote name "--help"/);
    assert.equal(
      fs.existsSync(path.join(profile.appDataDir, 'logs/moravel.log')),
      false,
      'creation writes nothing to the run log',
    );
  });

  test('a copy runs as a task to 100 %, and a failing one names its file', async () => {
    const [done, failed] = await inPageOk(
      app.driver,
      `const results = [];
       for (const folder of ['copied', 'blocked']) {
         const run = await rclone.startTransfer({ mode: 'copy', src: { remoteName: '', path: [args[0]] }, dst: { remoteName: 'loc', path: [folder] } });
         const outcome = await run.completion.then(() => 'ok', (error) => error.message);
         results.push({ id: run.taskId, outcome });
       }
       await hooks.settleTaskSaves();
       await hooks.whenRunLogIdle();
       return results;`,
      at('src'),
    );
    assert.equal(done.outcome, 'ok');
    assert.equal(failed.outcome, 'Transfer exited with code 1.');
    assert.equal(fs.readFileSync(at('data/copied/sub/x.txt'), 'utf8'), 'x');

    const stored = JSON.parse(fs.readFileSync(path.join(profile.appDataDir, 'tasks/tasks.json'), 'utf8')).tasks;
    const byId = Object.fromEntries(stored.map((task) => [task.id, task]));
    assert.deepEqual(
      {
        ...byId[done.id],
        createdAt: undefined,
        completedAt: undefined,
        transferred: undefined,
        speed: undefined,
        eta: undefined,
      },
      {
        id: done.id,
        group: 'transfer',
        type: 'copy',
        status: 'completed',
        src: at('src'),
        dst: 'loc:/copied',
        createdAt: undefined,
        completedAt: undefined,
        progress: 100,
        failedFiles: [],
        transferred: undefined,
        speed: undefined,
        eta: undefined,
      },
    );
    assert.equal(byId[failed.id].status, 'completed');
    assert.ok(byId[failed.id].failedFiles.includes('sub/x.txt'), JSON.stringify(byId[failed.id].failedFiles));

    const log = fs.readFileSync(path.join(profile.appDataDir, 'logs/moravel.log'), 'utf8');
    const events = (id) => [...log.matchAll(new RegExp(`\\[task:${id}\\] \\[(\\w+)\\]`, 'g'))].map((m) => m[1]);
    assert.deepEqual(events(done.id), ['start', 'spawn', 'close']);
    assert.match(
      log,
      new RegExp(
        `\\[INFO\\] \\[task:${done.id}\\] \\[start\\] copy ${at('src')} loc:copied --progress --stats=1s --log-format=date,time,microseconds --disable-http2 --no-unicode-normalization --use-json-log --stats-file-name-length=0\\n`,
      ),
    );
    assert.match(log, new RegExp(`\\[INFO\\] \\[task:${done.id}\\] \\[close\\] code=0 signal=null\\n`));
    assert.match(
      log,
      new RegExp(`\\[ERROR\\] \\[task:${failed.id}\\] \\[stderr\\] .*ERROR : sub/x\\.txt: Failed to copy`),
    );
    assert.match(log, new RegExp(`\\[ERROR\\] \\[task:${failed.id}\\] \\[close\\] code=1 signal=null\\n`));
  });

  test('awkward names keep their meaning: a backslash folder, Unicode twins, a name holding ": "', async () => {
    const nfc = 'caf\u00e9.txt';
    const nfd = 'cafe\u0301.txt';
    fs.mkdirSync(at('data/C/x\\y'), { recursive: true });
    fs.mkdirSync(at('data/C/x/y'), { recursive: true });
    fs.writeFileSync(at('data/C/x\\y/old.txt'), 'old');
    fs.writeFileSync(at('data/C/x/y/keep.txt'), 'keep');
    fs.mkdirSync(at('awkward'));
    fs.writeFileSync(at('awkward', nfc), 'composed');
    fs.writeFileSync(at('awkward', nfd), 'decomposed');
    fs.writeFileSync(at('awkward/report: final.txt'), 'report');
    // A folder with content where that file has to go.
    fs.mkdirSync(at('data/C/x\\y/report: final.txt/inner'), { recursive: true });
    fs.writeFileSync(at('data/C/x\\y/report: final.txt/inner/keep.txt'), 'keep too');

    const runs = await inPageOk(
      app.driver,
      `const results = [];
       for (const [mode, src, dst] of args[0]) {
         const run = await rclone.startTransfer({ mode, src, dst });
         results.push(await run.completion.then(() => 'ok', (error) => error.message));
       }
       await hooks.settleTaskSaves();
       return results;`,
      [
        // The move goes into the folder "x\y" on the remote, never into "x/y".
        ['move', { remoteName: '', path: [at('awkward')] }, { remoteName: 'loc', path: ['C', 'x\\y'] }],
        ['copy', { remoteName: 'loc', path: ['C', 'x\\y'] }, { remoteName: '', path: [at('back')] }],
      ],
    );
    assert.deepEqual(runs, ['Transfer exited with code 1.', 'ok']);
    const contents = (folder) =>
      Object.fromEntries(
        fs
          .readdirSync(folder)
          .filter((name) => fs.statSync(path.join(folder, name)).isFile())
          .map((name) => [name, fs.readFileSync(path.join(folder, name), 'utf8')]),
      );
    assert.deepEqual(contents(at('data/C/x\\y')), { 'old.txt': 'old', [nfc]: 'composed', [nfd]: 'decomposed' });
    assert.deepEqual(contents(at('data/C/x/y')), { 'keep.txt': 'keep' });
    assert.deepEqual(contents(at('back')), { 'old.txt': 'old', [nfc]: 'composed', [nfd]: 'decomposed' });
    // The file that could not go stays in the source; the twins left it only once they had arrived.
    assert.deepEqual(fs.readdirSync(at('awkward')), ['report: final.txt']);
    assert.equal(fs.readFileSync(at('data/C/x\\y/report: final.txt/inner/keep.txt'), 'utf8'), 'keep too');

    const [copyBack, move] = JSON.parse(
      fs.readFileSync(path.join(profile.appDataDir, 'tasks/tasks.json'), 'utf8'),
    ).tasks;
    assert.deepEqual([move.type, move.dst, move.failedFiles], ['move', 'loc:/C/x\\y', ['report: final.txt']]);
    assert.deepEqual([copyBack.type, copyBack.src, copyBack.failedFiles], ['copy', 'loc:/C/x\\y', []]);
  });

  test('a canceled copy ends canceled, its rclone gone, the file it was writing named', async () => {
    const taskId = await inPageOk(
      app.driver,
      `const run = await rclone.startTransfer({ mode: 'copy', src: { remoteName: '', path: [args[0]] }, dst: { remoteName: 'loc', path: ['slow'] } });
       window.__e2eSlow = run.completion.then(() => 'ok', (error) => error.message);
       return run.taskId;`,
      at('slow'),
    );
    await until('progress of the slow copy', () =>
      inPageOk(
        app.driver,
        `return hooks.useTaskStore.getState().tasks.find((t) => t.id === args[0]).progress > 0;`,
        taskId,
      ),
    );
    const children = rcloneRunsOf(app.appPid());
    assert.equal(children.length, 1);
    // The run log names the child by its system process id.
    await inPageOk(app.driver, 'await hooks.whenRunLogIdle();');
    const logged = fs
      .readFileSync(path.join(profile.appDataDir, 'logs/moravel.log'), 'utf8')
      .match(new RegExp(`\\[task:${taskId}\\] \\[spawn\\] pid=(\\d+)\\n`));
    assert.equal(Number(logged?.[1]), children[0]);
    const outcome = await inPageOk(
      app.driver,
      `await rclone.cancelTransfer(args[0]);
       hooks.useTaskStore.getState().cancelTask(args[0]);
       const outcome = await window.__e2eSlow;
       return { outcome, task: hooks.useTaskStore.getState().tasks.find((t) => t.id === args[0]), held: rclone.transferChildren.size };`,
      taskId,
    );
    assert.equal(outcome.outcome, 'Transfer exited with code 1.');
    assert.equal(outcome.task.status, 'canceled');
    assert.deepEqual(outcome.task.failedFiles, [
      'big.bin (may be incomplete: it was being written when the transfer stopped)',
    ]);
    assert.equal(outcome.held, 0);
    await until('the canceled rclone to end', () => rcloneRunsOf(app.appPid()).length === 0);
  });

  test(
    'a mount serves the remote until unmounted, and leaves no mount behind',
    { skip: !fuseAvailable() && 'no /dev/fuse' },
    async () => {
      fs.mkdirSync(at('mnt'));
      fs.writeFileSync(at('data/a b/seen.txt'), 'seen');
      await inPageOk(
        app.driver,
        `window.__e2eMount = {};
       await rclone.runMount({ mountId: 'm1', remoteName: 'loc', remotePath: ['a b'], mountPoint: args[0], options: {},
         hooks: { onClose: (exit) => { window.__e2eMount.closed = exit; } } });`,
        at('mnt'),
      );
      await until('the mount', () => mounted(at('mnt')));
      assert.deepEqual(fs.readdirSync(at('mnt')), ['seen.txt']);
      const closed = await inPageOk(
        app.driver,
        `await rclone.unmount('m1');
       while (!window.__e2eMount.closed) await new Promise((r) => setTimeout(r, 50));
       await hooks.whenRunLogIdle();
       return { exit: window.__e2eMount.closed, held: rclone.mountChildren.size };`,
      );
      assert.deepEqual(closed, { exit: { code: 1, signal: null }, held: 0 });
      assert.equal(mounted(at('mnt')), false);
      assert.equal(rcloneRunsOf(app.appPid()).length, 0);
      const log = fs.readFileSync(path.join(profile.appDataDir, 'logs/moravel.log'), 'utf8');
      assert.match(
        log,
        /\[task:m1\] \[start_mount\] mount loc:a b .* --vfs-cache-mode writes --dir-cache-time 5m --poll-interval 1m\n/,
      );
      assert.match(log, /\[ERROR\] \[task:m1\] \[close_mount\] code=1 signal=null\n/);
    },
  );

  test('the window closes normally', async () => {
    assert.equal(await app.close(), 0);
    app = undefined;
  });
});
