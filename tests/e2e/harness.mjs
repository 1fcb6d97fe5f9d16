// Drives the real application window through WebKitWebDriver.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import zlib from 'node:zlib';
import { Builder, By } from 'selenium-webdriver';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../..');
export const buildDir = process.env.MORAVEL_BUILD_DIR ?? path.join(repoRoot, 'build');
export const appPath = path.join(buildDir, 'moravel-automation');
export const appIdentifier = 'app.moravel.desktop';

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

export async function waitForPort(port, timeoutMs) {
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
  throw new Error(`WebDriver server did not listen on ${port}`);
}

/** A user profile of its own: home, data and cache folders that survive restarts. */
export function makeProfile() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-e2e-'));
  const profile = {
    home,
    dataHome: path.join(home, 'data'),
    cacheHome: path.join(home, 'cache'),
    appDataDir: path.join(home, 'data', appIdentifier),
    // The web view's helper processes may still be writing their caches for
    // a moment after the app has gone.
    remove: () => fs.rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 }),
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
export async function launchApp(profile, { extraEnv = {} } = {}) {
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
  await waitForPort(port, 10000);

  let driver;
  try {
    driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: 'moravel',
        'webkitgtk:browserOptions': { binary: path.join(here, 'launch-app.sh'), args: ['--automation'] },
      })
      .build();
  } catch (error) {
    server.kill();
    throw new Error(`could not start a session: ${error.message}\n${serverLog}`, { cause: error });
  }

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

  async function stopServer() {
    try {
      await driver.quit();
    } catch {
      // The window, and with it the session, may be gone already.
    }
    server.kill();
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
      await driver.close().catch(() => {});
      const code = await waitForExit(10000);
      await stopServer();
      return code;
    },
    /** Ends the app for clean-up: closes its window, or kills it when that fails. */
    async kill() {
      if (exitCode() === undefined) {
        await driver.close().catch(() => {});
        await waitForExit(5000);
      }
      const pid = appPid();
      if (pid && exitCode() === undefined) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // Already gone.
        }
      }
      await stopServer();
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
    10000,
    'the page did not render',
  );
}

/**
 * One app in a fresh profile for the whole enclosing suite: started before
 * its first test, ended and cleaned away after the last. The returned object
 * holds `profile` and `app` once the suite runs; a test that closes the app
 * itself sets `app` to undefined.
 */
export function appPerSuite(options) {
  const suite = { profile: undefined, app: undefined };
  before(async () => {
    suite.profile = makeProfile();
    suite.app = await launchApp(suite.profile, options);
    await waitForPage(suite.app.driver);
  });
  after(async () => {
    await suite.app?.kill();
    suite.profile?.remove();
  });
  return suite;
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
  const address = await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      output += d;
      if (output.includes('\n')) resolve(output.split('\n')[0]);
    });
    exited.then((code) => reject(new Error(`the keyring session ended (${code}): ${log}`)));
  });
  if (!address.startsWith('unix:')) throw new Error(`the keyring session gave no bus address: ${address}`);
  return {
    address,
    async stop() {
      child.stdin.end();
      await exited;
    },
  };
}

/**
 * Polls `check` until it gives a true-like value, which it resolves with. A
 * search that meets an element being removed (the driver's stale-element
 * error) counts as "not yet".
 */
export async function waitFor(what, check, timeoutMs = 15000, intervalMs = 100) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    let value;
    try {
      value = await check();
    } catch (error) {
      if (error?.name !== 'StaleElementReferenceError') throw error;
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
export async function answerOpenDialog(title, typedPath, timeoutMs = 10000) {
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
  await driver.executeAsyncScript(
    `const done = arguments[0];
     const ending = document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity);
     const drawn = () => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)));
     Promise.all(ending.map((a) => a.finished)).then(drawn, drawn);`,
  );
  const png = Buffer.from(await driver.takeScreenshot(), 'base64');
  const dir = process.env.MORAVEL_SCREENSHOT_DIR;
  if (dir && name) {
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, `${name}.png`), png);
  }
  return png;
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
