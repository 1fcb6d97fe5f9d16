import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { buildDir, invokeFromPage, launchApp, makeProfile, waitForPage, appPerSuite } from './harness.mjs';

describe('the grant, through the real window', () => {
  const suite = appPerSuite();

  test('operations outside the grant are refused by name before any service runs', async () => {
    for (const command of ['process|write', 'fs|write_file', 'http|fetch_all', 'dialog|nosuch']) {
      assert.deepEqual(await invokeFromPage(suite.app.driver, command, { pid: 1, buffer: [104, 105] }), {
        ok: false,
        error: `Command ${command} not allowed by ACL`,
      });
    }
  });

  test('a granted operation passes the grant: it is not refused by it', async () => {
    // Listing a folder is granted without a scope, so it either is not served
    // yet or refuses the path itself; the grant never refuses it.
    const result = await invokeFromPage(suite.app.driver, 'fs|read_dir', { path: '', baseDir: 'appData' });
    assert.equal(result.ok, false);
    assert.match(result.error, /^(Command fs\|read_dir not found|forbidden path: .*)$/);
  });

  test('the own command get_binary_dir needs no grant', async () => {
    assert.deepEqual(await invokeFromPage(suite.app.driver, 'get_binary_dir'), { ok: true, value: buildDir });
  });
});
