// Hundreds of mount-point claims from the page, through the real host: one
// thread watches them all, past the bound a claim is refused in plain words,
// and the host's other calls keep answering.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe } from 'node:test';
import { appIdentifier, appPerSuite, inPageOk, sleep, test } from './harness.mjs';

const threadsOf = (pid) => fs.readdirSync(`/proc/${pid}/task`).length;

// Claims each folder from the page, one call after the other; answers how
// each went and the longest a call took.
const claimAll = `
  const [folders, release] = args;
  const invoke = window.__moravelBridge.invokeHostCommand;
  const outcomes = [];
  let slowest = 0;
  for (const mountPoint of folders) {
    const started = performance.now();
    const claimed = await invoke('mounts|claim', { mountPoint }).then(() => 'claimed', (error) => error.message);
    slowest = Math.max(slowest, performance.now() - started);
    outcomes.push(release && claimed === 'claimed' ? await invoke('mounts|release', { mountPoint }) : claimed);
  }
  return { outcomes, slowest };`;

// Far above what a call takes on a loaded machine, far below the minutes they used to wait.
const callBoundMs = 15000;

describe('mount-point claims through the real host', () => {
  const suite = appPerSuite();

  test('hundreds of claims keep the host light and its calls answering', async (t) => {
    const { app, profile } = suite;
    const pid = app.appPid();
    const points = path.join(profile.home, 'points');
    // Hundreds of calls in one script: time enough for them on a busy machine.
    await app.driver.manage().setTimeouts({ script: 300000 });
    // The host's worker threads start as calls come, up to their number: all
    // of them first, then the most threads seen over two quiet seconds.
    await inPageOk(
      app.driver,
      `const invoke = window.__moravelBridge.invokeHostCommand;
       await Promise.all(Array.from({ length: 32 }, () => invoke('fs|exists', { path: 'x', baseDir: 'appData' })));`,
    );
    let baseline = 0;
    for (let round = 0; round < 4; round++) {
      baseline = Math.max(baseline, threadsOf(pid));
      await sleep(500);
    }

    // As the mount flow makes them: each released when its rclone has ended.
    const cycled = Array.from({ length: 300 }, (_, i) => path.join(points, `cycled-${i}`));
    const released = await inPageOk(app.driver, claimAll, cycled, true);
    assert.deepEqual(new Set(released.outcomes), new Set(['none']));
    const afterCycles = threadsOf(pid);

    // Held, up to the bound; past it each claim is refused and nothing more is recorded.
    const held = Array.from({ length: 300 }, (_, i) => path.join(points, `held-${i}`));
    const { outcomes, slowest } = await inPageOk(app.driver, claimAll, held, false);
    const afterHeld = threadsOf(pid);
    t.diagnostic(`slowest claim: ${Math.round(Math.max(slowest, released.slowest))} ms`);
    t.diagnostic(`threads: ${baseline} before, ${afterCycles} after 300 released claims, ${afterHeld} with 32 held`);
    assert.ok(Math.max(slowest, released.slowest) < callBoundMs);
    // One watcher for all of them, where each claim used to start its own for two minutes.
    assert.ok(afterCycles <= baseline + 16, `${afterCycles} threads after the cycled claims, ${baseline} before`);
    assert.ok(afterHeld <= baseline + 16, `${afterHeld} threads after the held claims, ${baseline} before`);
    assert.deepEqual(outcomes.slice(0, 32), Array(32).fill('claimed'));
    assert.deepEqual(
      outcomes.slice(32),
      held
        .slice(32)
        .map(
          (point) =>
            `cannot claim the mount point ${point}: this application already holds 32 mount points, the most it keeps; unmount one first`,
        ),
    );
    const record = JSON.parse(
      fs.readFileSync(path.join(profile.cacheHome, appIdentifier, 'mount-points.json'), 'utf8'),
    );
    assert.deepEqual(
      record.mountPoints.map((claim) => claim.given),
      held.slice(0, 32),
    );

    // The host's other calls still answer, and so does a claim of a held mount point.
    const answered = await inPageOk(
      app.driver,
      `const invoke = window.__moravelBridge.invokeHostCommand;
       const started = performance.now();
       await invoke('fs|write_text_file', { path: 'probe.txt', baseDir: 'appData', contents: 'x' });
       const text = await invoke('fs|read_text_file', { path: 'probe.txt', baseDir: 'appData' });
       await invoke('mounts|claim', { mountPoint: args[0] });
       const release = await invoke('mounts|release', { mountPoint: args[0] });
       return { text, release, took: performance.now() - started };`,
      held[0],
    );
    assert.equal(answered.text, 'x');
    assert.equal(answered.release, 'none');
    assert.ok(answered.took < callBoundMs, `${answered.took} ms`);
  });
});
