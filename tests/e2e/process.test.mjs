import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { invokeFromPage, launchApp, makeProfile, waitForPage } from './harness.mjs';

/** Pids of the processes whose command line holds `arg` as one argument. */
function pidsWithArg(arg) {
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const args = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      if (args.includes(arg)) pids.push(Number(entry));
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

async function until(what, check, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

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
       (pid) => { window.__e2eChildren[pid] = events; done({ ok: true, pid }); },
       (error) => { channel.close(); done({ ok: false, error: error.message }); });`,
    program,
    args,
    options,
  );
}

async function waitClosed(driver, handle, timeoutMs = 15000) {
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
    app = await launchApp(profile);
    await waitForPage(app.driver);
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
    const config = path.join(work, 'chosen rclone.conf');
    const withEnv = await invokeFromPage(app.driver, 'process|execute', {
      program: 'binaries/rclone',
      args: ['config', 'file'],
      options: { env: { RCLONE_CONFIG: config } },
    });
    assert.equal(withEnv.ok, true, withEnv.error);
    assert.ok(withEnv.value.stdout.includes(config), withEnv.value.stdout);

    const folder = path.join(work, 'listed');
    fs.mkdirSync(folder);
    for (const name of ['b.txt', 'a.txt']) fs.writeFileSync(path.join(folder, name), name);
    const inCwd = await invokeFromPage(app.driver, 'process|execute', {
      program: 'binaries/rclone',
      args: ['lsf', '.'],
      options: { cwd: folder },
    });
    assert.equal(inCwd.ok, true, inCwd.error);
    assert.deepEqual(inCwd.value.stdout.split('\n').filter(Boolean).sort(), ['a.txt', 'b.txt']);
    assert.equal(inCwd.value.code, 0);

    const missing = await invokeFromPage(app.driver, 'process|execute', {
      program: 'binaries/rclone',
      args: ['version'],
      options: { cwd: path.join(work, 'no such folder') },
    });
    assert.deepEqual(missing, {
      ok: false,
      error: `cannot use the working directory ${path.join(work, 'no such folder')}: No such file or directory`,
    });
  });

  test('a spawned tool streams its lines in order and closes after the last one', async () => {
    const lines = Array.from({ length: 5000 }, (_, i) => `line ${String(i).padStart(5, '0')} ✓\n`);
    const file = path.join(work, 'lines.txt');
    fs.writeFileSync(file, lines.join('') + 'no line feed at the end');

    const started = await spawnFromPage(app.driver, 'binaries/rclone', ['cat', file]);
    assert.equal(started.ok, true, started.error);
    assert.ok(Number.isInteger(started.pid) && started.pid > 0);
    const events = await waitClosed(app.driver, started.pid);

    assert.deepEqual(events.at(-1), { event: 'Terminated', payload: { code: 0, signal: null } });
    assert.equal(events.filter((e) => e.event === 'Terminated').length, 1);
    const stdout = events.filter((e) => e.event === 'Stdout').map((e) => e.payload);
    assert.deepEqual(stdout, [...lines, 'no line feed at the end']);
  });

  /** Starts an rclone server, which runs until it is killed; resolves with its handle and system pid. */
  async function serveUntilKilled(prefix) {
    const served = fs.mkdtempSync(path.join(work, prefix));
    const started = await spawnFromPage(app.driver, 'binaries/rclone', ['serve', 'http', served, '--addr', '127.0.0.1:0']);
    assert.equal(started.ok, true, started.error);
    const [pid] = await until('rclone serve to run', () => pidsWithArg(served).at(0) && pidsWithArg(served));
    return { started, pid };
  }

  test('a long-running tool killed through the host closes with code 1', async () => {
    const { started, pid } = await serveUntilKilled('served-');
    // The handle is the host's own, not the system's pid.
    assert.notEqual(started.pid, pid);

    assert.deepEqual(await invokeFromPage(app.driver, 'process|kill', { pid: started.pid }), { ok: true, value: null });
    const events = await waitClosed(app.driver, started.pid);
    assert.deepEqual(events.at(-1), { event: 'Terminated', payload: { code: 1, signal: null } });
    assert.ok(gone(pid));

    // Killing it again, or a handle that never existed, answers success.
    for (const handle of [started.pid, 424242]) {
      assert.deepEqual(await invokeFromPage(app.driver, 'process|kill', { pid: handle }), { ok: true, value: null });
    }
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
        assert.equal(
          result.error,
          'sidecar not configured under bundle.external_bins ["binaries/rclone","binaries/restic"]',
        );
      }
    }
  });

  test('no child outlives the closed window', async () => {
    const { pid } = await serveUntilKilled('left-running-');

    assert.equal(await app.close(), 0);
    app = undefined;
    await until(`rclone ${pid} to end`, () => gone(pid), 2000);
  });
});
