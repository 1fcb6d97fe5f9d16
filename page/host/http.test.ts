import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type HostCall } from '../testing/fakeHost';
import type { BodyEvent, ResponseHead } from './contract';
import { httpFetch } from './http';

/**
 * A fake host whose HTTP commands answer through `answer`; a body read is
 * answered by sending `bodyEvents` on the channel the page passed.
 */
function fakeHost(answer: (call: HostCall) => unknown, bodyEvents: BodyEvent[] = []) {
  const host = installFakeHost();
  const reply = <T,>() => async () => (await answer(host.calls.at(-1)!)) as T;
  host.fill({
    'http|fetch': reply<number>(),
    'http|fetch_send': reply<ResponseHead>(),
    'http|fetch_cancel': reply<null>(),
    'http|fetch_read_body': ({ streamChannel }) => {
      // After the answer, in batches, as the host's event loop would.
      setTimeout(() => {
        for (const event of bodyEvents) void streamChannel.send(event);
      });
      return reply<null>()();
    },
  });
  return host.calls;
}

const head = {
  status: 200,
  statusText: 'OK',
  url: 'https://api.moravel.app/version',
  headers: [
    ['Content-Type', 'application/json'],
    ['Set-Cookie', 'a=1'],
    ['set-cookie', 'b=2'],
  ],
  rid: 7,
};

function answerWith(responseHead: object) {
  return (call: HostCall) => {
    switch (call.cmd) {
      case 'http|fetch':
        return 7;
      case 'http|fetch_send':
        return responseHead;
      default:
        return null;
    }
  };
}

const base64 = (text: string) => Buffer.from(text, 'utf8').toString('base64');

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('httpFetch', () => {
  it('opens, sends and reads the body through its channel', async () => {
    // "é" is split between two chunks: the text is decoded whole.
    const json = Buffer.from('{"data":{"Version":"1.2.0é"}}', 'utf8');
    const calls = fakeHost(answerWith(head), [
      { chunk: json.subarray(0, 26).toString('base64') },
      { chunk: json.subarray(26).toString('base64') },
      { end: true },
    ]);

    const response = await httpFetch('https://api.moravel.app/version', { method: 'GET' });
    expect(response).toMatchObject({ status: 200, statusText: 'OK', ok: true, url: head.url });
    expect(response.headers).toEqual({ 'content-type': 'application/json', 'set-cookie': 'a=1, b=2' });
    expect(await response.json()).toEqual({ data: { Version: '1.2.0é' } });
    // Asked again, the body is not read a second time.
    expect(await response.text()).toBe('{"data":{"Version":"1.2.0é"}}');

    expect(calls.map(({ cmd, args }) => [cmd, args])).toEqual([
      ['http|fetch', { method: 'GET', url: 'https://api.moravel.app/version', headers: [] }],
      ['http|fetch_send', { rid: 7 }],
      ['http|fetch_read_body', { rid: 7, streamChannel: { __channel: expect.any(Number) } }],
    ]);
  });

  it('passes headers as pairs and a body as text or base64 bytes', async () => {
    const calls = fakeHost(answerWith(head));
    await httpFetch('https://api.moravel.app/collect', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '{"client_id":"c"}',
    });
    await httpFetch('https://api.moravel.app/upload', {
      method: 'PUT',
      headers: [['X-A', '1'], ['X-A', '2']],
      body: new Uint8Array([0, 1, 254, 255]),
    });
    expect(calls.filter(({ cmd }) => cmd === 'http|fetch').map(({ args }) => args)).toEqual([
      {
        method: 'POST',
        url: 'https://api.moravel.app/collect',
        headers: [['Content-Type', 'application/json']],
        body: '{"client_id":"c"}',
      },
      {
        method: 'PUT',
        url: 'https://api.moravel.app/upload',
        headers: [['X-A', '1'], ['X-A', '2']],
        body: { base64: 'AAH+/w==' },
      },
    ]);
  });

  it('resolves for any status and tells whether it is a success', async () => {
    fakeHost(answerWith({ ...head, status: 404, statusText: 'Not Found', headers: [] }), [
      { chunk: base64('nope') },
      { end: true },
    ]);
    const response = await httpFetch('https://api.moravel.app/version');
    expect([response.status, response.statusText, response.ok]).toEqual([404, 'Not Found', false]);
    expect(await response.text()).toBe('nope');
  });

  it('rejects with the host text when the address is refused, and sends nothing', async () => {
    const refusal = 'url not allowed on the configured scope: https://www.google-analytics.com/mp/collect';
    const calls = fakeHost((call) => {
      if (call.cmd === 'http|fetch') throw refusal;
      return null;
    });
    await expect(httpFetch('https://www.google-analytics.com/mp/collect', { method: 'POST' })).rejects.toThrow(
      new Error(refusal),
    );
    expect(calls.map(({ cmd }) => cmd)).toEqual(['http|fetch']);
  });

  it('rejects the body read when the stream ends in an error or the read is refused', async () => {
    fakeHost(answerWith(head), [{ chunk: base64('par') }, { error: 'request cancelled' }]);
    await expect((await httpFetch(head.url)).text()).rejects.toThrow(new Error('request cancelled'));

    fakeHost((call) => {
      if (call.cmd === 'http|fetch_read_body') throw 'http request 7 not found';
      return answerWith(head)(call);
    });
    await expect((await httpFetch(head.url)).json()).rejects.toThrow(new Error('http request 7 not found'));
  });
});

describe('releasing a response', () => {
  it('lets the host drop an unread body, and only that', async () => {
    const calls = fakeHost(answerWith(head), [{ chunk: base64('{}') }, { end: true }]);
    const unread = await httpFetch('https://api.moravel.app/version');
    await unread.release();
    expect(calls.map((call) => call.cmd)).toEqual(['http|fetch', 'http|fetch_send', 'http|fetch_cancel']);
    expect(calls[2].args).toEqual({ rid: 7 });
    await expect(unread.text()).rejects.toThrow('the body of http request 7 was released');

    const read = await httpFetch('https://api.moravel.app/version');
    expect(await read.json()).toEqual({});
    await read.release();
    expect(calls.map((call) => call.cmd).slice(3)).toEqual(['http|fetch', 'http|fetch_send', 'http|fetch_read_body']);
  });
});
