// Drives the real application window through WebKitWebDriver.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, afterEach, before, beforeEach, test as nodeTest } from 'node:test';
import zlib from 'node:zlib';
import { Builder, By } from 'selenium-webdriver';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../..');
export const buildDir = process.env.MORAVEL_BUILD_DIR ?? path.join(repoRoot, 'build');
export const appPath = path.join(buildDir, 'moravel-automation');
export const appIdentifier = 'app.moravel.desktop';

// Bounds for a machine that other work keeps busy: each is how long the
// app, the web engine or a tool may take to answer before the wait fails.
/** What one test may take in all: a hang fails within minutes, and the suite's clean-up still runs. */
export const testTimeoutMs = 6 * 60_000;
/** The app's window and page after a start. */
export const startTimeoutMs = 90_000;
/** An app that closes: it may wait up to a minute for a mount's uploads. */
export const exitTimeoutMs = 120_000;

/**
 * node:test's `test` with a bound on the time of each test (node 20's
 * --test-timeout bounds a whole file and ends it without its clean-up).
 * Options of the test's own, a longer `timeout` among them, win.
 */
export function test(name, options, fn) {
  if (typeof options === 'function') [options, fn] = [{}, options];
  return nodeTest(name, { timeout: testTimeoutMs, ...options }, fn);
}

/** Resolves as `promise` does, or rejects with `what` once `ms` have passed. */
export function within(promise, ms, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} within ${ms} ms`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function waitForPort(port, timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const ok = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => {
        socket.end();
        resolve(true);
      });
      socket.on('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`nothing listened on port ${port} within ${timeoutMs} ms`);
}

const sleepSync = (ms) => Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);

/** This process and the ones it runs under: never swept. */
function ownLine() {
  const own = new Set();
  for (let pid = process.pid; pid > 1;) {
    own.add(pid);
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      pid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    } catch {
      break;
    }
  }
  return own;
}

/**
 * Live processes that belong to the profile at `home`: started with it as
 * their home (the app, its web engine, the WebDriver server, the tools the
 * app ran), naming a path in it (servers and tools a test started), or
 * working in it (shells a test left in a mount).
 */
export function processesOfProfile(home) {
  const inside = (text) => text === home || text.includes(`${home}/`);
  const own = ownLine();
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || own.has(Number(entry))) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      if (stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z')) continue;
      const environ = fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      const args = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      let cwd = '';
      try {
        cwd = fs.readlinkSync(`/proc/${entry}/cwd`);
      } catch {
        // A kernel thread, or gone.
      }
      if (environ.includes(`HOME=${home}`) || args.some(inside) || inside(cwd)) found.push(Number(entry));
    } catch {
      // Ended while we looked, or not ours to read.
    }
  }
  return found;
}

/** Mount points at or below `dir` in this process's mount table, deepest first. */
export function mountsBelow(dir) {
  return fs
    .readFileSync('/proc/self/mountinfo', 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => line.split(' ')[4].replace(/\\([0-7]{3})/g, (_, octal) => String.fromCharCode(parseInt(octal, 8))))
    .filter((point) => point === dir || point.startsWith(`${dir}/`))
    .sort((a, b) => b.length - a.length);
}

/** Detaches a mount at once, whether its server still answers or not. */
function lazyUnmount(point) {
  for (const [command, ...args] of [
    ['fusermount', '-u', '-z'],
    ['umount', '-l'],
  ]) {
    try {
      execFileSync(command, [...args, point], { stdio: 'ignore', timeout: 10_000 });
      return;
    } catch {
      // Not a FUSE mount, or already gone: the next way.
    }
  }
}

/**
 * Ends what a profile left behind: its processes (killed) and the mounts
 * below it (detached). Gives what it found, for a report.
 */
export function sweepProfile(home) {
  const left = { processes: [], mounts: [] };
  for (let round = 0; round < 20; round++) {
    const pids = processesOfProfile(home);
    if (pids.length === 0) break;
    if (round === 0) {
      left.processes = pids.map((pid) => {
        try {
          return `${pid} ${fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').join(' ').trim()}`;
        } catch {
          return String(pid);
        }
      });
    }
    for (const pid of pids) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // Gone already.
      }
    }
    // A tool blocked on a mount whose server died ends once it is detached.
    for (const point of mountsBelow(home)) lazyUnmount(point);
    sleepSync(100);
  }
  for (const point of mountsBelow(home)) {
    left.mounts.push(point);
    lazyUnmount(point);
  }
  return left;
}

const liveProfiles = new Set();

function sweepAll() {
  for (const home of liveProfiles) {
    const left = sweepProfile(home);
    for (const what of [...left.processes, ...left.mounts]) console.error(`# left by ${home}, ended: ${what}`);
    fs.rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  }
  liveProfiles.clear();
}

// A file that ends early (a failure in a hook, a timeout of the runner, a
// signal) leaves no app, server or mount of its profiles behind.
process.on('exit', sweepAll);
for (const [signal, number] of [
  ['SIGTERM', 15],
  ['SIGINT', 2],
  ['SIGHUP', 1],
]) {
  process.once(signal, () => {
    sweepAll();
    process.exit(128 + number);
  });
}

/** A user profile of its own: home, data and cache folders that survive restarts. */
export function makeProfile() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-e2e-'));
  liveProfiles.add(home);
  const profile = {
    home,
    dataHome: path.join(home, 'data'),
    cacheHome: path.join(home, 'cache'),
    appDataDir: path.join(home, 'data', appIdentifier),
    /**
     * Ends whatever still runs of the profile and detaches its mounts (a
     * removal through a mount would reach the remote), then deletes it. The
     * web view's helper processes may still be writing their caches for a
     * moment after the app has gone.
     */
    remove: () => {
      sweepProfile(home);
      fs.rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
      liveProfiles.delete(home);
    },
  };
  for (const dir of [profile.dataHome, profile.cacheHome, path.join(home, 'config')]) {
    fs.mkdirSync(dir, { recursive: true });
  }
  return profile;
}

/**
 * Starts the app in a profile and attaches a WebDriver session to its main
 * window. `close()` closes the window the way a user would and resolves with
 * the app's exit code.
 */
export async function launchApp(profile, options) {
  try {
    return await startApp(profile, options);
  } catch (error) {
    // A display server under load may turn a connection away: once more then.
    if (!/cannot open the display/.test(error.message)) throw error;
    console.log(`# the app did not reach the display; starting it once more: ${error.message}`);
    return startApp(profile, options);
  }
}

async function startApp(profile, { extraEnv = {} } = {}) {
  const state = fs.mkdtempSync(path.join(profile.home, 'run-'));
  const port = await freePort();
  const env = {
    ...process.env,
    HOME: profile.home,
    XDG_DATA_HOME: profile.dataHome,
    XDG_CACHE_HOME: profile.cacheHome,
    XDG_CONFIG_HOME: path.join(profile.home, 'config'),
    NO_AT_BRIDGE: '1',
    // Nothing keeps writing into the profile once the app has gone.
    MESA_SHADER_CACHE_DISABLE: 'true',
    WEBKIT_A11Y_BUS_ADDRESS: '',
    MORAVEL_E2E_APP: appPath,
    MORAVEL_E2E_STATE: state,
    ...extraEnv,
  };
  const server = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let serverLog = '';
  server.stderr.on('data', (d) => (serverLog += d));
  const serverGone = new Promise((resolve) => server.once('exit', resolve));

  const readState = (name) => {
    try {
      return fs.readFileSync(path.join(state, name), 'utf8');
    } catch {
      return undefined;
    }
  };
  const appPid = () => Number(readState('pid'));
  const exitCode = () => readState('exit-code');

  async function waitForExit(timeoutMs) {
    const deadline = Date.now() + timeoutMs;
    while (exitCode() === undefined && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    const code = exitCode();
    return code === undefined ? undefined : Number(code);
  }

  function killApp() {
    const pid = appPid();
    if (pid && exitCode() === undefined) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // Already gone.
      }
    }
  }

  async function stopServer(driver) {
    // The window, and with it the session, may be gone already; a server
    // that hangs on it is ended all the same.
    if (driver) await within(driver.quit(), 30_000, 'the session did not end').catch(() => {});
    server.kill();
    const ended = await within(serverGone, 10_000, 'the server did not end').then(
      () => true,
      () => false,
    );
    if (!ended) server.kill('SIGKILL');
  }

  let driver;
  try {
    await waitForPort(port, 30_000);
    const session = new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: 'moravel',
        'webkitgtk:browserOptions': { binary: path.join(here, 'launch-app.sh'), args: ['--automation'] },
      })
      .build();
    session.catch(() => {});
    // An app that ends before its window is up fails the start at once.
    let waiting = true;
    const ended = (async () => {
      while (waiting && exitCode() === undefined) await new Promise((r) => setTimeout(r, 200));
      if (waiting) throw new Error(`the app ended with ${exitCode().trim()} before its window was up`);
    })();
    ended.catch(() => {});
    driver = await within(
      Promise.race([session, ended]),
      startTimeoutMs,
      'the WebDriver session did not start',
    ).finally(() => (waiting = false));
  } catch (error) {
    killApp();
    await stopServer();
    throw new Error(`could not start a session: ${error.message}\n${serverLog}${readState('stderr.log') ?? ''}`, {
      cause: error,
    });
  }

  return {
    driver,
    state,
    appPid,
    stderr: () => readState('stderr.log') ?? '',
    /** Resolves with the exit code once the app has ended, or undefined after the time given. */
    exited: waitForExit,
    /** Closes the window as the user would; resolves with the exit code. */
    async close() {
      await within(driver.close(), 30_000, 'the window did not close').catch(() => {});
      const code = await waitForExit(exitTimeoutMs);
      await stopServer(driver);
      return code;
    },
    /**
     * Ends the app for clean-up: closes its window, or kills it when that
     * fails; its tools end with it.
     */
    async kill() {
      if (exitCode() === undefined) {
        await within(driver.close(), 15_000, 'the window did not close').catch(() => {});
        await waitForExit(15_000);
      }
      killApp();
      await waitForExit(15_000);
      await stopServer(driver);
    },
  };
}

/** Calls a host command from inside the page through the page's own bridge. */
export async function invokeFromPage(driver, command, args = {}) {
  const result = await driver.executeAsyncScript(
    `const [command, args, done] = arguments;
     window.__moravelBridge.invokeHostCommand(command, args)
       .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: error.message }));`,
    command,
    args,
  );
  return result;
}

/** Waits until the page has rendered its root view and loaded the test hooks. */
export async function waitForPage(driver) {
  await driver.wait(
    async () =>
      driver.executeScript(
        'return !!document.querySelector("#root")?.firstChild && !!window.__moravelBridge && !!window.__moravelAutomation',
      ),
    startTimeoutMs,
    'the page did not render',
  );
}

/**
 * One app in a fresh profile for the whole enclosing suite: started before
 * its first test, ended and cleaned away after the last. The returned object
 * holds `profile` and `app` once the suite runs; a test that closes the app
 * itself sets `app` to undefined. `options` may be a function of the
 * profile; `prepare`, when given, fills the profile before the app starts.
 */
export function appPerSuite(options, prepare) {
  const suite = { profile: undefined, app: undefined };
  const start = async () => {
    suite.app = await launchApp(suite.profile, typeof options === 'function' ? options(suite.profile) : options);
    await waitForPage(suite.app.driver);
  };
  before(async () => {
    suite.profile = makeProfile();
    await prepare?.(suite.profile);
    await start();
  });
  restartAfterFailure(async () => {
    await suite.app?.kill();
    await start();
  });
  after(async () => {
    await suite.app?.kill();
    suite.profile?.remove();
  });
  return suite;
}

/**
 * In a suite whose tests share one app: after a failed (or timed-out) test,
 * `restart` runs before the next test, which then meets a fresh window and
 * not whatever the failure left on screen. `restart` ends the old app and
 * starts a new one in the same profile.
 */
export function restartAfterFailure(restart) {
  let failed = false;
  afterEach((t) => {
    if (!t.passed) failed = true;
  });
  beforeEach(async () => {
    if (!failed) return;
    failed = false;
    await restart();
  });
}

/**
 * Runs `body`, the text of an async function body, in the page with the
 * test hooks in scope (`hooks`, `rclone`, `restic`) and the extra arguments
 * as `args`. Resolves with {ok, value} or {ok: false, error}.
 */
export async function inPage(driver, body, ...args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const args = Array.prototype.slice.call(arguments, 0, -1);
     const hooks = window.__moravelAutomation;
     (async (hooks, rclone, restic, ...args) => { ${body} })(hooks, hooks.rclone, hooks.restic, ...args)
       .then((value) => done({ ok: true, value }),
             (error) => done({ ok: false, error: String((error && (error.message || error.stack)) || error) }));`,
    ...args,
  );
}

/** Like inPage, for a body that must succeed: resolves with its value. */
export async function inPageOk(driver, body, ...args) {
  const result = await inPage(driver, body, ...args);
  if (!result.ok) throw new Error(`in the page: ${result.error}`);
  return result.value;
}

const withKeyring = path.join(repoRoot, 'tests/host/with-keyring.sh');

/**
 * A private D-Bus session with an unlocked Secret Service, alive until
 * `stop()`. The app joins it through DBUS_SESSION_BUS_ADDRESS.
 */
export async function startKeyringSession() {
  const child = spawn(
    'bash',
    [withKeyring, 'sh', '-c', 'printf "%s\\n" "$DBUS_SESSION_BUS_ADDRESS"; exec cat >/dev/null'],
    {
      stdio: ['pipe', 'pipe', 'pipe'],
    },
  );
  let output = '';
  let log = '';
  child.stderr.on('data', (d) => (log += d));
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const address = await within(
    new Promise((resolve, reject) => {
      child.stdout.on('data', (d) => {
        output += d;
        if (output.includes('\n')) resolve(output.split('\n')[0]);
      });
      exited.then((code) => reject(new Error(`the keyring session ended (${code}): ${log}`)));
    }),
    60_000,
    'the keyring session gave no bus address',
  ).catch((error) => {
    child.kill('SIGKILL');
    throw error;
  });
  if (!address.startsWith('unix:')) throw new Error(`the keyring session gave no bus address: ${address}`);
  return {
    address,
    async stop() {
      child.stdin.end();
      const ended = await within(exited, 30_000, 'the keyring session did not end').then(
        () => true,
        () => false,
      );
      if (!ended) child.kill('SIGKILL');
    },
  };
}

/**
 * Polls `check` until it gives a true-like value, which it resolves with. A
 * search that meets an element being removed or not drawn yet (the driver's
 * stale-element and no-such-element errors) counts as "not yet".
 */
export async function waitFor(what, check, timeoutMs = 30_000, intervalMs = 100) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    let value;
    try {
      value = await check();
    } catch (error) {
      if (!['StaleElementReferenceError', 'NoSuchElementError'].includes(error?.name)) throw error;
    }
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, intervalMs));
  }
}

/** Live rclone processes whose parent is `pid`. */
export function rcloneChildrenOf(pid) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const name = stat.slice(stat.indexOf('(') + 1, close);
      const [state, ppid] = stat.slice(close + 2).split(' ');
      if (name === 'rclone' && Number(ppid) === pid && state !== 'Z') found.push(Number(entry));
    } catch {
      // Ended while we looked.
    }
  }
  return found;
}

/**
 * Answers the GTK open dialog titled `title` with a typed path, as a user
 * does: the location entry (ctrl+L), the path, Return.
 */
export async function answerOpenDialog(title, typedPath, timeoutMs = 30_000) {
  const { execFile } = await import('node:child_process');
  const run = (...args) =>
    new Promise((resolve, reject) =>
      execFile('xdotool', args, (error, stdout) =>
        error && error.code !== 1 ? reject(error) : resolve(error ? '' : stdout),
      ),
    );
  const pattern = `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;
  const deadline = Date.now() + timeoutMs;
  let id;
  while (!(id = (await run('search', '--onlyvisible', '--name', pattern)).split('\n').find(Boolean))) {
    if (Date.now() > deadline) throw new Error(`the window "${title}" did not open`);
    await new Promise((r) => setTimeout(r, 100));
  }
  await run('windowfocus', '--sync', id);
  // Opened on its recent files, the chooser accepts nothing typed: leave
  // them for the home folder first.
  await run('key', '--clearmodifiers', 'alt+Home');
  await new Promise((r) => setTimeout(r, 300));
  await run('key', '--clearmodifiers', 'ctrl+l');
  await run('type', '--delay', '20', typedPath);
  // Drops an inline completion the entry may have selected after the text.
  await new Promise((r) => setTimeout(r, 300));
  await run('key', '--clearmodifiers', 'Delete');
  await run('key', '--clearmodifiers', 'Return');
  // The first Return may only take the location entry's completion.
  for (let tries = 0; tries < 20 && (await run('search', '--onlyvisible', '--name', pattern)).includes(id); tries++) {
    await new Promise((r) => setTimeout(r, 250));
    if (tries % 4 === 2) {
      await run('windowfocus', '--sync', id).catch(() => {});
      await run('key', '--clearmodifiers', 'Return').catch(() => {});
    }
  }
}

/** Whether FUSE mounts can be made here: /dev/fuse opens for reading and writing. */
export function fuseAvailable() {
  try {
    fs.closeSync(fs.openSync('/dev/fuse', 'r+'));
    return true;
  } catch {
    return false;
  }
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Locators by what a user reads. Each searches below where it is used: the
// whole page from the driver, one element's inside from that element.

/** Elements (of `tag`, any by default) whose whole text, spaces folded, is `text`. */
export const byText = (text, tag = '*') => By.xpath(`.//${tag}[normalize-space(.)=${JSON.stringify(text)}]`);

/** The button that reads `text`. */
export const byButtonText = (text) => byText(text, 'button');

/** The dialog that shows `title` anywhere in it. */
export const byDialogTitle = (title) =>
  By.xpath(`//*[@role="dialog"][.//*[normalize-space(.)=${JSON.stringify(title)}]]`);

/** The button that reads `text` within `scope` (the driver, or an element). */
export const findButton = (scope, text) => scope.findElement(byButtonText(text));

/** Writes each file of `files` (relative name to contents) under `root`, making folders as needed. */
export function writeTree(root, files) {
  for (const [name, contents] of Object.entries(files)) {
    const file = path.join(root, name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, contents);
  }
}

/** Every file under `root` by its relative name, with its bytes in base64: equal trees give equal objects. */
export function readTree(root) {
  const out = {};
  for (const entry of fs.readdirSync(root, { recursive: true, withFileTypes: true })) {
    const full = path.join(entry.parentPath, entry.name);
    if (entry.isFile()) out[path.relative(root, full)] = fs.readFileSync(full).toString('base64');
  }
  return out;
}

/**
 * A screenshot of the whole window once what was just rendered has been
 * drawn (opening animations ended, then two frames on), as PNG bytes; also
 * saved as `name`.png under MORAVEL_SCREENSHOT_DIR when that is set.
 */
export async function screenshot(driver, name) {
  await whenDrawn(driver);
  const png = Buffer.from(await driver.takeScreenshot(), 'base64');
  const dir = process.env.MORAVEL_SCREENSHOT_DIR;
  if (dir && name) {
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, `${name}.png`), png);
  }
  return png;
}

/**
 * Waits until what was just rendered has been drawn: opening animations
 * ended, then two frames on. A click aimed after this meets its element
 * where it stays.
 */
export async function whenDrawn(driver) {
  // Watched from here, not awaited in one script: on a loaded machine the
  // web engine may draw no frame for longer than a script may run.
  const mark = `__moravelDrawn${Math.random().toString(36).slice(2)}`;
  await driver.executeScript(
    `const mark = arguments[0];
     const ending = document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity);
     const drawn = () => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => (window[mark] = true), 100)));
     Promise.all(ending.map((a) => a.finished)).then(drawn, drawn);`,
    mark,
  );
  await waitFor(
    'the window to be drawn',
    () =>
      driver.executeScript(
        'const mark = arguments[0]; const drawn = !!window[mark]; if (drawn) delete window[mark]; return drawn;',
        mark,
      ),
    120_000,
  );
}

/**
 * Clicks the element `find` gives, once. It is looked up and clicked again
 * only on the web engine's own answer that the click never reached the page:
 * the element was drawn anew or not yet (stale, no such element), or another
 * covered it (intercepted) — the engine checks these before it sends any
 * input.
 */
export async function clickOnce(find, timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await (await find()).click();
    } catch (error) {
      const unsent = ['StaleElementReferenceError', 'NoSuchElementError', 'ElementClickInterceptedError'];
      if (!unsent.includes(error?.name) || Date.now() > deadline) throw error;
      await sleep(100);
    }
  }
}

/**
 * The pixels of a PNG as the driver's screenshots are written: 8 bits per
 * channel, RGB or RGBA, not interlaced. `pixel(x, y)` gives [r, g, b].
 */
export function decodePng(png) {
  if (png.subarray(1, 4).toString() !== 'PNG') throw new Error('not a PNG');
  let offset = 8;
  let header;
  const data = [];
  while (offset < png.length) {
    const length = png.readUInt32BE(offset);
    const type = png.subarray(offset + 4, offset + 8).toString();
    const body = png.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      header = {
        width: body.readUInt32BE(0),
        height: body.readUInt32BE(4),
        depth: body[8],
        colour: body[9],
        interlace: body[12],
      };
    } else if (type === 'IDAT') data.push(body);
    offset += length + 12;
  }
  const channels = { 2: 3, 6: 4 }[header.colour];
  if (header.depth !== 8 || !channels || header.interlace !== 0) throw new Error('unsupported PNG form');
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = header.width * channels;
  const rows = Buffer.alloc(stride * header.height);
  for (let y = 0; y < header.height; y += 1) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i += 1) {
      const left = i >= channels ? rows[y * stride + i - channels] : 0;
      const up = y > 0 ? rows[(y - 1) * stride + i] : 0;
      const upLeft = y > 0 && i >= channels ? rows[(y - 1) * stride + i - channels] : 0;
      let predicted = 0;
      if (filter === 1) predicted = left;
      else if (filter === 2) predicted = up;
      else if (filter === 3) predicted = (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - upLeft;
        const [pa, pb, pc] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - upLeft)];
        predicted = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
      }
      rows[y * stride + i] = (line[i] + predicted) & 0xff;
    }
  }
  return {
    width: header.width,
    height: header.height,
    pixel: (x, y) => [...rows.subarray(y * stride + x * channels, y * stride + x * channels + 3)],
  };
}

/**
 * Live rclone processes that `pid` runs: its children, and the tools in the
 * sandboxes (bwrap) that are its children.
 */
export function rcloneRunsOf(pid) {
  const found = rcloneChildrenOf(pid);
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const [, ppid] = stat.slice(close + 2).split(' ');
      if (stat.slice(stat.indexOf('(') + 1, close) === 'bwrap' && Number(ppid) === pid) {
        found.push(...rcloneChildrenOf(Number(entry)));
      }
    } catch {
      // Ended while we looked.
    }
  }
  return found;
}

/**
 * Every entry below `dir` with its size, time and link target, to tell that
 * nothing was written there; the web view's own storage, which it writes as
 * it likes, is left out.
 */
export function treeState(dir) {
  const found = {};
  const walk = (at) => {
    for (const entry of fs.readdirSync(at, { withFileTypes: true })) {
      const full = path.join(at, entry.name);
      if (path.relative(dir, full) === 'webview') continue;
      const info = fs.lstatSync(full);
      found[path.relative(dir, full)] =
        `${info.size} ${info.mtimeMs}${info.isSymbolicLink() ? ` -> ${fs.readlinkSync(full)}` : ''}`;
      if (entry.isDirectory()) walk(full);
    }
  };
  walk(dir);
  return found;
}
