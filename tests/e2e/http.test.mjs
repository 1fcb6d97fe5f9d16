// The HTTP service through the real window: the page's requests pass the
// grant, then the URL scope, which admits the service base URL only.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { invokeFromPage, appPerSuite, test } from './harness.mjs';

const baseUrl = 'https://api.moravel.app';
const refusal = 'url not allowed on the configured scope: ';

describe('http requests from the page', () => {
  const suite = appPerSuite();

  test('the update check request passes the scope and fails only on the closed network', async () => {
    const opened = await invokeFromPage(suite.app.driver, 'http|fetch', {
      method: 'GET',
      url: `${baseUrl}/version`,
      headers: [],
    });
    assert.equal(opened.ok, true, opened.error);
    assert.equal(typeof opened.value, 'number');

    const sent = await invokeFromPage(suite.app.driver, 'http|fetch_send', { rid: opened.value });
    assert.equal(sent.ok, false);
    assert.ok(!sent.error.startsWith(refusal), sent.error);
    assert.ok(sent.error.startsWith(`error sending request for url (${baseUrl}/version): `), sent.error);

    // The host carries on: the request is gone and the window answers.
    assert.deepEqual(await invokeFromPage(suite.app.driver, 'http|fetch_send', { rid: opened.value }), {
      ok: false,
      error: `http request ${opened.value} not found`,
    });
    assert.equal((await invokeFromPage(suite.app.driver, 'get_binary_dir')).ok, true);
  });

  test('the usage event is refused when its request is opened', async () => {
    const url =
      'https://www.google-analytics.com/mp/collect?measurement_id=G-ABCDEFGHIJ&api_secret=abcdefghijklmnopqrstuv';
    const result = await invokeFromPage(suite.app.driver, 'http|fetch', {
      method: 'POST',
      url,
      headers: [['Content-Type', 'application/json']],
      body: JSON.stringify({ client_id: 'c', events: [{ name: 'app_launch', params: {} }] }),
    });
    assert.deepEqual(result, { ok: false, error: refusal + url });
  });

  test('addresses that only look like the base URL are refused', async () => {
    for (const url of [
      'https://www.google-analytics.com/mp/collect',
      'https://api.moravel.app.evil.com/x',
      'https://api.moravel.app@evil.com/x',
      'https://evil.com#@api.moravel.app/',
      'https://user:pw@api.moravel.app/x',
      'http://api.moravel.app/x',
      'https://api.moravel.app:8443/x',
      'api.moravel.app/version',
      '',
    ]) {
      assert.deepEqual(await invokeFromPage(suite.app.driver, 'http|fetch', { method: 'GET', url, headers: [] }), {
        ok: false,
        error: refusal + url,
      });
    }
    // The host's name in capitals is the same host.
    const upper = await invokeFromPage(suite.app.driver, 'http|fetch', { url: 'https://API.MORAVEL.APP/version' });
    assert.equal(upper.ok, true, upper.error);
    assert.deepEqual(await invokeFromPage(suite.app.driver, 'http|fetch_cancel', { rid: upper.value }), {
      ok: true,
      value: null,
    });
  });

  test('reading a body before its response exists is refused clearly', async () => {
    const opened = await invokeFromPage(suite.app.driver, 'http|fetch', { url: `${baseUrl}/version` });
    const result = await suite.app.driver.executeAsyncScript(
      `const [rid, done] = arguments;
       const { invokeHostCommand, HostChannel } = window.__moravelBridge;
       const channel = new HostChannel();
       invokeHostCommand('http|fetch_read_body', { rid, streamChannel: channel })
         .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: error.message }))
         .finally(() => channel.close());`,
      opened.value,
    );
    assert.deepEqual(result, { ok: false, error: `http request ${opened.value} has no response yet` });
    await invokeFromPage(suite.app.driver, 'http|fetch_cancel', { rid: opened.value });
  });

  test('the window closes normally afterwards', async () => {
    assert.equal(await suite.app.close(), 0);
    suite.app = undefined;
  });
});
