import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe } from 'node:test';
import {
  buildDir,
  inPageOk,
  invokeFromPage,
  launchApp,
  makeProfile,
  waitFor,
  waitForPage,
  test,
  restartAfterFailure,
} from './harness.mjs';

/** Pids of the processes whose command line holds `arg` as one argument. */
function pidsWithArg(arg) {
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const args = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      // The tool itself, not the sandbox that runs it.
      if (args.includes(arg) && !args[0].endsWith('bwrap')) pids.push(Number(entry));
    } catch {
      // Ended while we looked.
    }
  }
  return pids;
}

/** Whether the process has ended (a zombie that nobody reaps counts as ended). */
function gone(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
  } catch {
    return true;
  }
}

const until = (what, check, timeoutMs = 30_000) => waitFor(what, check, timeoutMs, 50);

/** Spawns a tool from the page; its events collect in the page under its handle. */
async function spawnFromPage(driver, program, args, options = {}) {
  return driver.executeAsyncScript(
    `const [program, args, options, done] = arguments;
     const { HostChannel, invokeHostCommand } = window.__moravelBridge;
     const events = [];
     const channel = new HostChannel((event) => {
       events.push(event);
       if (event.event === 'Terminated') channel.close();
     });
     window.__e2eChildren ??= {};
     invokeHostCommand('process|spawn', { program, args, options, onEvent: channel }).then(
       ({ handle, pid }) => { window.__e2eChildren[handle] = events; done({ ok: true, handle, pid }); },
       (error) => { channel.close(); done({ ok: false, error: error.message }); });`,
    program,
    args,
    options,
  );
}

async function waitClosed(driver, handle, timeoutMs = 30_000) {
  return until(
    `the close of child ${handle}`,
    async () => {
      const events = await driver.executeScript('return window.__e2eChildren[arguments[0]]', handle);
      return events.at(-1)?.event === 'Terminated' ? events : undefined;
    },
    timeoutMs,
  );
}

describe('child processes of the window', () => {
  let profile;
  let app;
  let work;

  before(async () => {
    profile = makeProfile();
    work = fs.mkdtempSync(path.join(profile.home, 'work-'));
    // A remote of the local disk: rclone lists remotes only.
    fs.mkdirSync(path.join(profile.home, 'config/rclone'), { recursive: true });
    fs.writeFileSync(path.join(profile.home, 'config/rclone/rclone.conf'), '[disk]\ntype = local\n');
    await start();
  });

  const start = async () => {
    // Copies slowed down with "--bwlimit" run until killed; only the test build admits it, when told to.
    app = await launchApp(profile, { extraEnv: { MORAVEL_TEST_EXTRA_RCLONE_OPTIONS: '--bwlimit' } });
    await waitForPage(app.driver);
  };

  restartAfterFailure(async () => {
    await app?.kill();
    await start();
  });

  after(async () => {
    await app?.kill();
    profile?.remove();
  });

  test('rclone version and restic version run to completion', async () => {
    const result = await invokeFromPage(app.driver, 'process|execute', {
      program: 'binaries/rclone',
      args: ['version'],
      options: {},
    });
    assert.equal(result.ok, true, result.error);
    assert.equal(result.value.code, 0);
    assert.equal(result.value.signal, null);
    assert.match(result.value.stdout, /^rclone v1\.60/);
    assert.equal(typeof result.value.stderr, 'string');

    const restic = await invokeFromPage(app.driver, 'process|execute', {
      program: 'binaries/restic',
      args: ['version'],
      options: {},
    });
    assert.equal(restic.ok, true, restic.error);
    assert.equal(restic.value.code, 0);
    assert.match(restic.value.stdout, /^restic \d+\.\d+/);
  });

  test('the tool gets the environment additions and the working directory', async () => {
    // The password reaches restic through the environment only: a second
    // run with another one is turned away by the repository.
    const repo = path.join(work, 'repo');
    const restic = (args, password) =>
      invokeFromPage(app.driver, 'process|execute', {
        program: 'binaries/restic',
        args: ['-r', repo, ...args],
        options: { env: { RESTIC_PASSWORD: password, PATH: `${buildDir}:/usr/bin:/bin` } },
      });
    const init = await restic(['init'], 'right one');
    assert.equal(init.ok, true, init.error);
    assert.equal(init.value.code, 0, init.value.stderr);
    assert.equal((await restic(['snapshots', '--json'], 'right one')).value.code, 0);
    const wrong = await restic(['snapshots', '--json'], 'wrong one');
    assert.notEqual(wrong.value.code, 0);
    assert.match(wrong.value.stderr, /wrong password/);

    // A backup names its sources relative to its working directory.
    const folder = path.join(work, 'listed');
    fs.mkdirSync(folder);
    for (const name of ['b.txt', 'a.txt']) fs.writeFileSync(path.join(folder, name), name);
    const backup = (cwd) =>
      invokeFromPage(app.driver, 'process|execute', {
        program: 'binaries/restic',
        args: ['-r', repo, 'backup', '--json', '--', 'a.txt', 'b.txt'],
        options: { env: { RESTIC_PASSWORD: 'right one', PATH: `${buildDir}:/usr/bin:/bin` }, cwd },
      });
    const inCwd = await backup(folder);
    assert.equal(inCwd.ok, true, inCwd.error);
    assert.equal(inCwd.value.code, 0, inCwd.value.stderr);
    const snapshots = JSON.parse((await restic(['snapshots', '--json'], 'right one')).value.stdout);
    assert.deepEqual(snapshots.at(-1).paths.sort(), [path.join(folder, 'a.txt'), path.join(folder, 'b.txt')]);

    const missing = await backup(path.join(work, 'no such folder'));
    assert.deepEqual(missing, {
      ok: false,
      error: `cannot use the working directory ${path.join(work, 'no such folder')}: No such file or directory`,
    });
  });

  test('a spawned tool streams its lines whole and in order, and closes after the last one', async () => {
    // rclone lists one entry per line; names with a multi-byte character
    // land anywhere in the host's chunks.
    const folder = path.join(work, 'many');
    fs.mkdirSync(folder);
    const names = Array.from({ length: 5000 }, (_, i) => `line ${String(i).padStart(5, '0')} ✓ é.txt`);
    for (const name of names) fs.writeFileSync(path.join(folder, name), '');

    const result = await inPageOk(
      app.driver,
      `const lines = [];
       const closed = new Promise((resolve) => {
         hooks.process.spawnTool('binaries/rclone', ['lsjson', 'disk:' + args[0], '--no-modtime', '--no-mimetype'], {}, {
           onStdout: (line) => lines.push(line),
           onClose: resolve,
         }).then((child) => (lines.pid = child.pid));
       });
       const exit = await closed;
       return { exit, lines };`,
      folder,
    );
    assert.deepEqual(result.exit, { code: 0, signal: null });
    const { lines } = result;
    assert.equal(lines[0], '[\n');
    assert.equal(lines.at(-1), ']\n');
    assert.ok(lines.every((line) => line.endsWith('\n')));
    const listed = lines.slice(1, -1).map((line) => JSON.parse(line.replace(/,?\n$/, '')).Name);
    assert.deepEqual(listed.sort(), [...names].sort());
  });

  /** Starts an rclone copy slowed down far enough to run until it is killed; resolves with its handle and system pid. */
  async function runUntilKilled(prefix) {
    const source = fs.mkdtempSync(path.join(work, prefix));
    fs.writeFileSync(path.join(source, 'big.bin'), Buffer.alloc(4 << 20));
    const target = `${source}-copy`;
    const started = await spawnFromPage(app.driver, 'binaries/rclone', ['copy', source, target, '--bwlimit', '1k']);
    assert.equal(started.ok, true, started.error);
    const [pid] = await until('rclone copy to run', () => pidsWithArg(target).at(0) && pidsWithArg(target));
    return { started, pid, target };
  }

  test('a long-running tool killed through the host closes with code 1', async () => {
    const { started, pid } = await runUntilKilled('served-');
    // The answer holds the host's handle and the system's pid of the child.
    assert.equal(started.pid, pid);
    assert.notEqual(started.handle, pid);

    assert.deepEqual(await invokeFromPage(app.driver, 'process|kill', { handle: started.handle }), {
      ok: true,
      value: null,
    });
    const events = await waitClosed(app.driver, started.handle);
    assert.deepEqual(events.at(-1), { event: 'Terminated', payload: { code: 1, signal: null } });
    assert.ok(gone(pid));

    // Killing it again, or a handle that never existed, answers success.
    for (const handle of [started.handle, 424242]) {
      assert.deepEqual(await invokeFromPage(app.driver, 'process|kill', { handle }), { ok: true, value: null });
    }
  });

  test('a run to completion can be stopped through its abort signal', async () => {
    const source = fs.mkdtempSync(path.join(work, 'slow-'));
    fs.writeFileSync(path.join(source, 'big.bin'), Buffer.alloc(4 << 20));
    const target = `${source}-copy`;
    await app.driver.executeScript(
      `const [source, target] = arguments;
       window.__e2eAbort = new AbortController();
       window.__moravelAutomation.process
         .runToolToCompletion('binaries/rclone', ['copy', source, target, '--bwlimit', '1k'], {}, window.__e2eAbort.signal)
         .then((value) => (window.__e2eRun = { value }), (error) => (window.__e2eRun = { error: error.message }));`,
      source,
      target,
    );
    const [pid] = await until('rclone copy to run', () => pidsWithArg(target).at(0) && pidsWithArg(target));
    await app.driver.executeScript('window.__e2eAbort.abort()');
    const run = await until('the run to end', () => app.driver.executeScript('return window.__e2eRun'));
    assert.equal(run.error, undefined);
    const output = run.value;
    assert.equal(output.code, 1);
    await until(`rclone ${pid} to end`, () => gone(pid), 30_000);
  });

  test('programs other than the two tools are refused', async () => {
    const programs = ['binaries/sh', 'rclone', '/usr/bin/rclone', 'binaries/../binaries/rclone', 'Binaries/rclone'];
    for (const program of programs) {
      for (const command of ['process|execute', 'process|spawn']) {
        const result = await invokeFromPage(app.driver, command, {
          program,
          args: ['version'],
          options: {},
          onEvent: { __channel: 1 },
        });
        assert.equal(result.ok, false, `${command} ${program}`);
        assert.equal(result.error, `sidecar not configured under bundle.external_bins: ${program}`);
      }
    }
  });

  test('no child outlives the closed window', async () => {
    const { pid } = await runUntilKilled('left-running-');

    assert.equal(await app.close(), 0);
    app = undefined;
    await until(`rclone ${pid} to end`, () => gone(pid), 30_000);
  });
});
