// A mount that the user's own rclone makes on a folder the page has claimed
// is not the application's: a release and the window's close leave it
// mounted and serving, dead or alive.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe } from 'node:test';
import {
  buildDir,
  fuseAvailable,
  invokeFromPage,
  launchApp,
  makeProfile,
  waitFor,
  waitForPage,
  test,
} from './harness.mjs';

const noFuse = !fuseAvailable() && '/dev/fuse cannot be opened here: no FUSE mounts can be made';
if (noFuse) console.log(`# skipped: ${noFuse}`);

const mountLines = () => fs.readFileSync('/proc/self/mountinfo', 'utf8').split('\n');
const isMounted = (point) => mountLines().some((line) => line.split(' ')[4] === point);
function isServing(point) {
  try {
    fs.readdirSync(point);
    return isMounted(point);
  } catch {
    return false;
  }
}

describe('mounts the application did not make', { skip: noFuse }, () => {
  let profile;
  let app;
  let source;
  let point;
  let theirs;

  before(async () => {
    profile = makeProfile();
    source = path.join(profile.home, 'source');
    point = path.join(profile.home, 'point');
    fs.mkdirSync(source);
    fs.mkdirSync(point);
    fs.writeFileSync(path.join(source, 'seen.txt'), 'x');
    app = await launchApp(profile);
    await waitForPage(app.driver);
  });

  after(async () => {
    theirs?.kill('SIGKILL');
    if (isMounted(point)) execFileSync('fusermount', ['-uz', point]);
    await app?.kill();
    profile?.remove();
  });

  test('a foreign mount on a claimed folder survives release and exit', async () => {
    assert.deepEqual(await invokeFromPage(app.driver, 'mounts|claim', { mountPoint: point }), {
      ok: true,
      value: null,
    });
    // The user's own rclone, started outside the application.
    theirs = spawn(path.join(buildDir, 'rclone'), ['mount', source, point, '--config', '/dev/null'], {
      stdio: 'ignore',
    });
    await waitFor('their mount', () => isServing(point), 30_000);

    assert.deepEqual(await invokeFromPage(app.driver, 'mounts|release', { mountPoint: point }), {
      ok: true,
      value: 'foreign',
    });
    assert.ok(isServing(point));
    assert.deepEqual(fs.readdirSync(point), ['seen.txt']);

    assert.deepEqual(await invokeFromPage(app.driver, 'mounts|claim', { mountPoint: point }), {
      ok: true,
      value: null,
    });
    assert.equal(await app.close(), 0);
    app = undefined;
    assert.ok(isServing(point), 'the window closed and took their mount with it');
    assert.deepEqual(fs.readdirSync(point), ['seen.txt']);
  });
});
