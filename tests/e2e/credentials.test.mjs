import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { after, before, describe } from 'node:test';
import {
  invokeFromPage,
  launchApp,
  makeProfile,
  startKeyringSession,
  waitForPage,
  test,
  restartAfterFailure,
} from './harness.mjs';

const storePassword = (driver, repoId, password) =>
  invokeFromPage(driver, 'store_repository_password', { repoId, password });
const readPassword = (driver, repoId) => invokeFromPage(driver, 'read_repository_password', { repoId });
const removePassword = (driver, repoId) => invokeFromPage(driver, 'remove_repository_password', { repoId });

describe('repository passwords in the Secret Service', () => {
  let keyring;
  let profile;
  let app;
  const repoId = randomUUID();
  const otherRepoId = randomUUID();
  const password = `correct horse ✓ 密码 ${randomUUID()}`;
  const secondPassword = `second ${randomUUID()}`;

  // Debug logging is on: even then no password may reach the app's output.
  const assertNoPasswordInOutput = () => {
    const stderr = app.stderr();
    for (const secret of [password, secondPassword, 'correct horse']) assert.ok(!stderr.includes(secret), stderr);
  };

  const start = async () => {
    app = await launchApp(profile, { extraEnv: { DBUS_SESSION_BUS_ADDRESS: keyring.address, MORAVEL_LOG: 'debug' } });
    await waitForPage(app.driver);
  };

  before(async () => {
    keyring = await startKeyringSession();
    profile = makeProfile();
    await start();
  });

  restartAfterFailure(async () => {
    await app?.kill();
    await start();
  });

  after(async () => {
    await app?.kill();
    profile?.remove();
    await keyring?.stop();
  });

  test('store, read back, overwrite and keep repositories apart', async () => {
    const { driver } = app;
    assert.deepEqual(await readPassword(driver, repoId), { ok: true, value: null });
    assert.deepEqual(await storePassword(driver, repoId, password), { ok: true, value: null });
    assert.deepEqual(await storePassword(driver, otherRepoId, 'other'), { ok: true, value: null });
    assert.deepEqual(await readPassword(driver, repoId), { ok: true, value: password });
    assert.deepEqual(await storePassword(driver, repoId, secondPassword), { ok: true, value: null });
    assert.deepEqual(await readPassword(driver, repoId), { ok: true, value: secondPassword });
    assert.deepEqual(await readPassword(driver, otherRepoId), { ok: true, value: 'other' });
  });

  test('a stored password outlives the app', async () => {
    assertNoPasswordInOutput();
    assert.equal(await app.close(), 0);
    await start();
    assert.deepEqual(await readPassword(app.driver, repoId), { ok: true, value: secondPassword });
  });

  test('remove deletes only that entry, and removing an absent one succeeds', async () => {
    const { driver } = app;
    assert.deepEqual(await removePassword(driver, repoId), { ok: true, value: null });
    assert.deepEqual(await readPassword(driver, repoId), { ok: true, value: null });
    assert.deepEqual(await removePassword(driver, repoId), { ok: true, value: null });
    assert.deepEqual(await readPassword(driver, otherRepoId), { ok: true, value: 'other' });
    assert.deepEqual(await removePassword(driver, otherRepoId), { ok: true, value: null });
  });

  test('bad arguments are refused and store nothing', async () => {
    const { driver } = app;
    const repoIdError = (command) =>
      `invalid arguments for ${command}: repoId must be text of 1 to 256 bytes without control characters`;
    assert.deepEqual(await storePassword(driver, '', password), {
      ok: false,
      error: repoIdError('store_repository_password'),
    });
    assert.deepEqual(await invokeFromPage(driver, 'store_repository_password', { repoId, password: 42 }), {
      ok: false,
      error: 'invalid arguments for store_repository_password: password must be text',
    });
    assert.deepEqual(await invokeFromPage(driver, 'read_repository_password', {}), {
      ok: false,
      error: repoIdError('read_repository_password'),
    });
    assert.deepEqual(await readPassword(driver, repoId), { ok: true, value: null });
  });

  test('no password reaches the app’s output', () => {
    assertNoPasswordInOutput();
  });
});

describe('without a Secret Service', () => {
  for (const [name, env] of [
    ['a session bus address that leads nowhere', { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/moravel-bus' }],
    ['no session bus at all', { DBUS_SESSION_BUS_ADDRESS: undefined }],
  ]) {
    test(`the app starts and every command fails clearly: ${name}`, async () => {
      const profile = makeProfile();
      const password = `never shown ${randomUUID()}`;
      let app;
      try {
        app = await launchApp(profile, { extraEnv: { ...env, MORAVEL_LOG: 'debug' } });
        await waitForPage(app.driver);
        const repoId = randomUUID();
        for (const answer of [
          await storePassword(app.driver, repoId, password),
          await readPassword(app.driver, repoId),
          await removePassword(app.driver, repoId),
        ]) {
          assert.equal(answer.ok, false);
          assert.match(answer.error, /^credential storage unavailable: \S/);
          assert.ok(!answer.error.includes(password));
        }
        assert.ok(!app.stderr().includes(password));
        assert.equal(await app.close(), 0);
        app = undefined;
      } finally {
        await app?.kill();
        profile.remove();
      }
    });
  }
});
