// What the application's end keeps of the work under way, in the real window
// with real FUSE mounts of rclone: a file written into a mount right before
// SIGTERM reaches the remote, and a copy running at the close is ended at
// once, so its saved record tells what rclone did, while the close still
// waits for the mount's upload.
//
// The SIGTERM check runs MORAVEL_SIGTERM_RUNS times (1 by default) and prints
// its tally; under load, for instance:
//   stress-ng --cpu "$(nproc)" & MORAVEL_SIGTERM_RUNS=20 xvfb-run -a -s "-screen 0 1920x1080x24" \
//     node --test --test-concurrency=1 --test-name-pattern=SIGTERM tests/e2e/close-waits.test.mjs
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { afterEach, beforeEach, describe } from 'node:test';
import { By, until } from 'selenium-webdriver';
import {
  appIdentifier,
  byText,
  exitTimeoutMs,
  fuseAvailable,
  inPageOk,
  launchApp,
  makeProfile,
  mountsBelow,
  screenshot as takeScreenshot,
  test,
  testTimeoutMs,
  waitFor,
  waitForPage,
} from './harness.mjs';

const noFuse = !fuseAvailable() && '/dev/fuse cannot be opened here: no FUSE mounts can be made';
if (noFuse) console.log(`# skipped: ${noFuse}`);

const sigtermRuns = Number(process.env.MORAVEL_SIGTERM_RUNS ?? 1);
const MiB = 1024 * 1024;

const isMounted = (point) => mountsBelow(point).includes(point);

describe('the end of the application', { skip: noFuse }, () => {
  let profile;
  let app;
  let files;
  const at = (...parts) => path.join(files, ...parts);
  const driver = () => app.driver;
  const mountPoint = () => at('mnt');
  const screenshot = (name) => takeScreenshot(driver(), `close-${name}`);

  /** Starts the app on the Mount page; the copy's rclone gets a bandwidth limit, so that it runs a while. */
  async function start() {
    app = await launchApp(profile, { extraEnv: { RCLONE_CONFIG: at('rclone.conf'), RCLONE_BWLIMIT: '2M' } });
    await waitForPage(driver());
    await driver().findElement(By.xpath('//button[@role="tab"][normalize-space(.)="Mount"]')).click();
    await driver().wait(until.elementLocated(byText('Mounts', 'h1')), 30_000);
  }

  /** Whether the app's record of its mount points names the mount as its own (what its close goes by). */
  function recordedAsOwn() {
    try {
      const record = path.join(profile.cacheHome, appIdentifier, 'mount-points.json');
      const { mountPoints } = JSON.parse(fs.readFileSync(record, 'utf8'));
      return mountPoints.some((entry) => entry.given === mountPoint() && entry.made);
    } catch {
      return false;
    }
  }

  /** Mounts the local folder "docs" from its card, as a user does. */
  async function mount() {
    const card = await driver().wait(until.elementLocated(By.css('[data-mount-id]')), 30_000);
    await card.findElement(byText('Mount', 'button')).click();
    // rclone starts and lists the mount: tens of seconds on a busy machine.
    await waitFor(
      'the mount',
      async () =>
        (await card.findElement(By.css('[data-mount-status]')).getAttribute('data-mount-status')) === 'mounted',
      60_000,
    );
    // "Mounted" means rclone runs without a fatal word; the kernel's mount,
    // and the app's note that it is its own, may come later on a busy machine.
    await waitFor('the FUSE mount', () => isMounted(mountPoint()), 60_000);
    await waitFor("the mount recorded as the app's own", recordedAsOwn, 60_000);
  }

  // A profile, folders and app of each test's own, with a mount of "docs"
  // on the Mount page; the profile's removal ends what a failed test left,
  // a FUSE mount among it.
  beforeEach(async () => {
    profile = makeProfile();
    files = path.join(profile.home, 'files');
    for (const dir of ['local/docs', 'mnt', 'source', 'copied']) fs.mkdirSync(at(dir), { recursive: true });
    fs.writeFileSync(at('rclone.conf'), `[loc]\ntype = alias\nremote = ${at('local')}\n`);
    await start();
    await inPageOk(
      driver(),
      `hooks.schedules.useMountStore.getState().addMount({
         id: 'close-mount', remoteName: 'loc', remotePath: ['docs'], mountPoint: args[0], status: 'unmounted',
         readOnly: false, cacheMode: 'writes', dirCacheTime: '5m', pollInterval: '1m', createdAt: new Date().toISOString(),
       });`,
      mountPoint(),
    );
  });

  afterEach(async () => {
    await app?.kill();
    app = undefined;
    profile?.remove();
  });

  test(
    `SIGTERM right after an 8 MiB write into a mount leaves the file on the remote (${sigtermRuns} run(s))`,
    // Each run starts the app, mounts and waits for the close.
    { timeout: sigtermRuns * testTimeoutMs },
    async () => {
      const missed = [];
      for (let run = 0; run < sigtermRuns; run++) {
        if (!app) await start();
        await mount();
        const name = `signalled-${run}.bin`;
        const written = crypto.randomBytes(8 * MiB);
        fs.writeFileSync(path.join(mountPoint(), name), written);
        process.kill(app.appPid(), 'SIGTERM');
        const code = await app.exited(exitTimeoutMs);
        await app.kill();
        const stderr = app.stderr();
        app = undefined;
        assert.equal(code, 0, stderr);
        let landed = false;
        try {
          landed = written.equals(fs.readFileSync(at('local/docs', name)));
        } catch {
          // Not on the remote.
        }
        if (!landed) missed.push(`${name}: ${stderr}`);
        assert.equal(isMounted(mountPoint()), false, 'no mount is left');
      }
      console.log(
        `# SIGTERM right after an 8 MiB write: ${sigtermRuns - missed.length} of ${sigtermRuns} files landed`,
      );
      assert.deepEqual(missed, []);
    },
  );

  test("a close during a copy while a mount uploads: the copy's record matches what rclone did", async () => {
    // 150 files of 1 MiB at 2 MiB/s: the copy takes more than a minute.
    const sources = new Map();
    for (let i = 0; i < 150; i++) {
      const name = `f${String(i).padStart(3, '0')}.bin`;
      sources.set(name, crypto.randomBytes(MiB));
      fs.writeFileSync(at('source', name), sources.get(name));
    }
    await mount();
    const taskId = await inPageOk(
      driver(),
      `const run = await rclone.startTransfer({
         mode: 'copy', src: { remoteName: '', path: [args[0]] }, dst: { remoteName: '', path: [args[1]] },
       });
       return run.taskId;`,
      at('source'),
      at('copied'),
    );
    await driver().findElement(By.xpath('//button[@role="tab"][normalize-space(.)="Task"]')).click();
    const card = await driver().wait(until.elementLocated(By.css(`[data-task-id="${taskId}"]`)), 30_000);
    await waitFor(
      'a few files copied',
      async () => Number(/Transferred: ?(\d+) \/ 150/.exec(await card.getText())?.[1] ?? 0) >= 3,
      60_000,
    ).catch(async (error) => {
      throw new Error(`${error.message}: the card reads ${JSON.stringify(await card.getText())}`);
    });
    await screenshot('copy-running');

    // Written into the mount right before the close: rclone uploads it only
    // after its write-back delay, at the bandwidth limit.
    const late = crypto.randomBytes(8 * MiB);
    fs.writeFileSync(path.join(mountPoint(), 'late.bin'), late);
    await driver().close();
    assert.equal(await app.exited(exitTimeoutMs), 0, app.stderr());
    await app.kill();
    app = undefined;

    assert.ok(late.equals(fs.readFileSync(at('local/docs/late.bin'))), 'the close waited for the upload');
    const saved = JSON.parse(fs.readFileSync(path.join(profile.appDataDir, 'tasks/tasks.json'), 'utf8'));
    const record = saved.tasks.find((task) => task.id === taskId);
    const counted = Number(/^(\d+) \/ 150$/.exec(record.transferred)?.[1]);
    const maybeIncomplete = record.failedFiles.filter((entry) => entry.includes('(may be incomplete'));
    const whole = [...sources].filter(([name, bytes]) => {
      try {
        return bytes.equals(fs.readFileSync(at('copied', name)));
      } catch {
        return false;
      }
    });
    // Every file counted arrived whole; beyond those, at most the files that
    // were being written when rclone was stopped.
    assert.ok(whole.length >= counted, `${whole.length} whole files, ${counted} counted`);
    assert.ok(
      whole.length <= counted + maybeIncomplete.length,
      `${whole.length} whole files, ${counted} counted and ${maybeIncomplete.length} named as being written`,
    );
    assert.equal(record.status, 'canceled');
    assert.deepEqual(record.failedFiles, maybeIncomplete, 'nothing but what was being written is named');
    for (const entry of maybeIncomplete) assert.match(entry, /^f\d{3}\.bin \(may be incomplete/);
  });
});
