import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { HttpResponse } from '../host/http';
import { MemoryStorage } from '../testing/memoryStorage';
import {
  checkVersion,
  defaultDownloadUrl,
  ignoredVersionStorageKey,
  isNewerVersion,
  parseVersionParts,
  readIgnoredVersion,
  shownVersion,
  writeIgnoredVersion,
} from './updateCheck';

const host = vi.hoisted(() => ({
  appVersion: vi.fn<() => Promise<string>>(),
  fetch: vi.fn<(url: string, init?: unknown) => Promise<HttpResponse>>(),
}));
vi.mock('../host/path', () => ({ getAppVersion: host.appVersion }));
vi.mock('../host/http', () => ({ httpFetch: host.fetch }));

function reply(status: number, statusText: string, body: string): HttpResponse {
  return {
    status,
    statusText,
    ok: status >= 200 && status <= 299,
    url: 'https://api.moravel.app/version',
    headers: {},
    bytes: async () => new TextEncoder().encode(body),
    text: async () => body,
    json: async () => JSON.parse(body) as unknown,
    release: vi.fn(async () => {}),
  };
}

describe('version rules', () => {
  test.each([
    ['1.1.0', [1, 1, 0]],
    ['2.1.0-beta.3', [2, 1, 0, 3]],
    ['v2.1', [0, 1]],
    ['', [0]],
    ['  1.10.0 \n', [1, 10, 0]],
    ['1..2', [1, 0, 2]],
    ['1.2rc', [1, 2]],
  ])('parseVersionParts(%j) = %j', (text, parts) => {
    expect(parseVersionParts(text)).toEqual(parts);
  });

  test.each([
    ['1.2.0', '1.1.0', true],
    ['1.1.0', '1.1.0', false],
    ['1.1', '1.1.0', false],
    ['1.1.0', '1.1', false],
    ['1.10.0', '1.9.9', true],
    ['1.9.9', '1.10.0', false],
    ['1.1.0.1', '1.1.0', true],
    ['1.1.0-beta.1', '1.1.0', true],
    ['v2.0', '1.1.0', false],
    ['', '1.1.0', false],
    ['2', '1.99.99', true],
  ])('isNewerVersion(%j, %j) is %s', (a, b, newer) => {
    expect(isNewerVersion(a, b)).toBe(newer);
  });
});

describe('checkVersion', () => {
  beforeEach(() => {
    host.appVersion.mockReset().mockResolvedValue('1.1.0');
    host.fetch.mockReset();
  });

  test('asks the service once with a bare GET', async () => {
    host.fetch.mockResolvedValue(reply(200, 'OK', '{"data":{"Version":"1.2.0"}}'));
    await expect(checkVersion()).resolves.toEqual({ currentVersion: '1.1.0', latestVersion: '1.2.0', hasUpdate: true });
    expect(host.fetch.mock.calls).toEqual([['https://api.moravel.app/version']]);
  });

  test.each([
    ['Version before version', '{"data":{"Version":"1.2.0","version":"9.9.9"}}', '1.2.0', true],
    ['an empty Version hides version', '{"data":{"Version":"","version":"9.9.9"}}', '', false],
    ['a null Version falls back', '{"data":{"Version":null,"version":" 1.3 "}}', '1.3', true],
    ['a null version', '{"data":{"version":null}}', '', false],
    ['both null', '{"data":{"Version":null,"version":null}}', '', false],
    ['only version', '{"data":{"version":"1.1.0"}}', '1.1.0', false],
    ['no version at all', '{"data":{}}', '', false],
    ['no data object', '{"Version":"2.0.0"}', '', false],
    ['an older one', '{"data":{"Version":"v2.0"}}', 'v2.0', false],
    ['JSON null', 'null', '', false],
  ])('%s', async (_name, body, latestVersion, hasUpdate) => {
    host.fetch.mockResolvedValue(reply(200, 'OK', body));
    await expect(checkVersion()).resolves.toEqual({ currentVersion: '1.1.0', latestVersion, hasUpdate });
  });

  test.each([
    ['a status outside 2xx', () => reply(404, 'Not Found', 'gone'), 'HTTP 404 Not Found'],
    ['a server error', () => reply(500, 'Internal Server Error', '{}'), 'HTTP 500 Internal Server Error'],
    ['a body that is not JSON', () => reply(200, 'OK', '<html>'), /JSON/],
    ['a version that is not text', () => reply(200, 'OK', '{"data":{"Version":120}}'), 'not text'],
  ])('fails on %s', async (_name, make, message) => {
    const response = make();
    host.fetch.mockResolvedValue(response);
    await expect(checkVersion()).rejects.toThrow(message);
    if (!response.ok) expect(response.release).toHaveBeenCalled();
  });

  test('fails without a request when the version query fails', async () => {
    host.appVersion.mockRejectedValue(new Error('no version'));
    await expect(checkVersion()).rejects.toThrow('no version');
    expect(host.fetch).not.toHaveBeenCalled();
  });

  test('fails when the host refuses or the network fails', async () => {
    host.fetch.mockRejectedValue(new Error('error sending request for url (https://api.moravel.app/version): x'));
    await expect(checkVersion()).rejects.toThrow('error sending request');
  });
});

describe('the skipped version in storage', () => {
  let storage: MemoryStorage;
  beforeEach(() => {
    storage = new MemoryStorage();
    vi.stubGlobal('localStorage', storage);
  });
  afterEach(() => vi.unstubAllGlobals());

  test('is plain text under its key, read back trimmed', () => {
    expect(readIgnoredVersion()).toBe('');
    writeIgnoredVersion('1.2.0');
    expect(storage.getItem(ignoredVersionStorageKey)).toBe('1.2.0');
    storage.setItem(ignoredVersionStorageKey, ' 1.2.0 \n');
    expect(readIgnoredVersion()).toBe('1.2.0');
  });

  test('storage failures are ignored both ways', () => {
    storage.refuseWrites = new Error('quota exceeded');
    expect(() => writeIgnoredVersion('1.2.0')).not.toThrow();
    expect(storage.getItem(ignoredVersionStorageKey)).toBeNull();
    vi.stubGlobal('localStorage', undefined);
    expect(readIgnoredVersion()).toBe('');
    expect(() => writeIgnoredVersion('1.2.0')).not.toThrow();
  });
});

describe('defaultDownloadUrl', () => {
  afterEach(() => vi.unstubAllGlobals());
  test.each([
    ['Win32', 'https://moravel.app'],
    ['windows', 'https://moravel.app'],
    ['Linux x86_64', 'https://moravel.app/'],
    ['MacIntel', 'https://moravel.app/'],
  ])('on %s opens %s', (platform, url) => {
    vi.stubGlobal('navigator', { platform });
    expect(defaultDownloadUrl()).toBe(url);
  });
});

describe('shownVersion', () => {
  test.each([
    ['1.2.0', '1.2.0'],
    ['', ''],
    ['x'.repeat(40), 'x'.repeat(40)],
    ['x'.repeat(41), `${'x'.repeat(39)}…`],
    ['9'.repeat(100000), `${'9'.repeat(39)}…`],
    // Characters, not UTF-16 units: no half of a pair is shown.
    ['🎉'.repeat(41), `${'🎉'.repeat(39)}…`],
  ])('%j', (version, shown) => {
    expect(shownVersion(version)).toBe(shown);
  });
});
