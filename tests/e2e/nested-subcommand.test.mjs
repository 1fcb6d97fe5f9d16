// rclone finds "config create" word by word: an option it does not know
// between "config" and "create" takes "create" as its value, and rclone runs
// "config update create …" on the user's remote named "create". Every such
// placement is refused by the real host, the user's configuration stays as it
// was, and the page's own form still creates a remote.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe } from 'node:test';
import {
  inPageOk,
  invokeFromPage,
  launchApp,
  makeProfile,
  restartAfterFailure,
  test,
  waitForPage,
} from './harness.mjs';

describe('options before a nested subcommand, through the real window', () => {
  let profile;
  let app;
  let conf;
  const original = '[create]\ntype = webdav\nurl = http://127.0.0.1:9/old\nvendor = other\nuser = old\n';

  before(async () => {
    profile = makeProfile();
    conf = path.join(profile.home, 'config/rclone/rclone.conf');
    fs.mkdirSync(path.dirname(conf), { recursive: true });
    fs.writeFileSync(conf, original);
    await start();
  });

  async function start() {
    app = await launchApp(profile);
    await waitForPage(app.driver);
  }

  restartAfterFailure(async () => {
    await app?.kill();
    await start();
  });

  after(async () => {
    await app?.kill();
    profile?.remove();
  });

  test('every placement rclone could read otherwise is refused and changes nothing', async () => {
    const settings = ['webdav', 'url=http://127.0.0.1:9/new', 'user=u', 'pass=p'];
    const before = (name, option) =>
      `refused: rclone ${name} is not run with the option ${option} before its subcommand`;
    const ended = (name) => `refused: rclone ${name} is not run with "--" before its subcommand`;
    const cases = [
      [['config', '--obscure', 'create', 'update', ...settings], before('config create', '--obscure')],
      [['config', '--non-interactive', 'create', 'update', ...settings], before('config create', '--non-interactive')],
      [['config', '--obscure=true', 'create', 'update', ...settings], before('config create', '--obscure')],
      [['--obscure', 'config', 'create', 'update', ...settings], before('config create', '--obscure')],
      [['config', '--', 'create', 'update', ...settings], ended('config create')],
      [['--', 'config', 'delete', 'create'], ended('config delete')],
      [['config', '--', 'delete', 'create'], ended('config delete')],
    ];
    for (const [args, refusal] of cases) {
      for (const command of ['process|execute', 'process|spawn']) {
        const result = await invokeFromPage(app.driver, command, {
          program: 'binaries/rclone',
          args,
          options: {},
          onEvent: { __channel: 1 },
        });
        assert.deepEqual(result, { ok: false, error: refusal }, `${command} ${JSON.stringify(args)}`);
      }
    }
    assert.equal(fs.readFileSync(conf, 'utf8'), original);
  });

  test('the form the page builds still creates its remote and leaves the other alone', async () => {
    fs.writeFileSync(conf, original);
    await app.driver.wait(() => app.driver.executeScript('return !!window.__moravelAutomation?.rclone'), 60000);
    const created = await inPageOk(
      app.driver,
      `return await new Promise((resolve, reject) => {
         const options = { url: 'http://127.0.0.1:9/new', user: 'u', pass: 'p', vendor: 'webdav' };
         rclone.createRemote('update', 'webdav', { options, finish: (ok, message) => resolve({ ok, message: message ?? null }) }).catch(reject);
       });`,
    );
    assert.deepEqual(created, { ok: true, message: null });
    const text = fs.readFileSync(conf, 'utf8');
    assert.ok(text.startsWith(original), text);
    assert.match(text, /\[update\]\ntype = webdav\n/);
    assert.match(text, /url = http:\/\/127\.0\.0\.1:9\/new\n/);
  });
});
