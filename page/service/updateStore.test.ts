import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { HttpResponse } from '../host/http';
import { MemoryStorage } from '../testing/memoryStorage';
import { ignoredVersionStorageKey } from './updateCheck';

const host = vi.hoisted(() => ({
  appVersion: vi.fn<() => Promise<string>>(),
  fetch: vi.fn<(url: string) => Promise<HttpResponse>>(),
}));
vi.mock('../host/path', () => ({ getAppVersion: host.appVersion }));
vi.mock('../host/http', () => ({ httpFetch: host.fetch }));

function serviceAnswers(version: string) {
  const body = JSON.stringify({ data: { Version: version } });
  host.fetch.mockResolvedValue({
    status: 200,
    statusText: 'OK',
    ok: true,
    url: '',
    headers: {},
    bytes: async () => new TextEncoder().encode(body),
    text: async () => body,
    json: async () => JSON.parse(body) as unknown,
    release: async () => {},
  });
}

let storage: MemoryStorage;
let warnings: unknown[][];

/** The store as a new page start creates it. */
async function freshStore() {
  vi.resetModules();
  return (await import('./updateStore')).useUpdateStore;
}

beforeEach(() => {
  storage = new MemoryStorage();
  vi.stubGlobal('localStorage', storage);
  host.appVersion.mockReset().mockResolvedValue('1.1.0');
  host.fetch.mockReset();
  warnings = [];
  vi.spyOn(console, 'warn').mockImplementation((...args: unknown[]) => void warnings.push(args));
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('UpdateStore.init', () => {
  test('a newer version sets hasUpdate with both versions', async () => {
    serviceAnswers('1.2.0');
    const store = await freshStore();
    await store.getState().init();
    expect(store.getState()).toMatchObject({
      initialized: true,
      loading: false,
      currentVersion: '1.1.0',
      latestVersion: '1.2.0',
      hasUpdate: true,
    });
  });

  test('runs the check at most once: during a check and after it, calls do nothing', async () => {
    serviceAnswers('1.2.0');
    const store = await freshStore();
    const first = store.getState().init();
    expect(store.getState().loading).toBe(true);
    await store.getState().init();
    await first;
    await store.getState().init();
    expect(host.fetch).toHaveBeenCalledTimes(1);
  });

  test.each([
    [
      'a status outside 2xx',
      () =>
        host.fetch.mockResolvedValue({
          ok: false,
          status: 500,
          statusText: 'Boom',
          release: async () => {},
        } as unknown as HttpResponse),
    ],
    ['a refused request', () => host.fetch.mockRejectedValue(new Error('url not allowed on the configured scope: x'))],
    ['a failed version query', () => host.appVersion.mockRejectedValue(new Error('no version'))],
  ])('%s leaves everything but the flags untouched and warns', async (_name, arrange) => {
    arrange();
    const store = await freshStore();
    await store.getState().init();
    expect(store.getState()).toMatchObject({
      initialized: true,
      loading: false,
      currentVersion: '',
      latestVersion: '',
      hasUpdate: false,
    });
    expect(warnings).toHaveLength(1);
    expect(warnings[0][0]).toBe('checkVersion init failed:');
  });

  test.each([
    ['the same version', '1.2.0', '1.2.0', false],
    ['the same version between blanks', '1.2.0', ' 1.2.0 ', false],
    ['a later version', '1.2.0', '1.2.1', true],
    ['equal numbers, other text', '1.2.0', '1.2', true],
    ['a skipped version stored between blanks', ' 1.2.0\n', '1.2.0', false],
  ])('after skipping, the service answering %s', async (_name, stored, answered, hasUpdate) => {
    storage.setItem(ignoredVersionStorageKey, stored);
    serviceAnswers(answered);
    const store = await freshStore();
    await store.getState().init();
    expect(store.getState().hasUpdate).toBe(hasUpdate);
  });
});

describe('UpdateStore.ignoreLatest', () => {
  test('stores the latest version, and the next start finds no update', async () => {
    serviceAnswers('1.2.0');
    let store = await freshStore();
    await store.getState().init();
    store.getState().ignoreLatest();
    expect(store.getState()).toMatchObject({ ignoredVersion: '1.2.0', hasUpdate: false });
    expect(storage.getItem(ignoredVersionStorageKey)).toBe('1.2.0');

    store = await freshStore();
    expect(store.getState().ignoredVersion).toBe('1.2.0');
    await store.getState().init();
    expect(store.getState().hasUpdate).toBe(false);
  });

  test('with no latest version it does nothing', async () => {
    const store = await freshStore();
    store.getState().ignoreLatest();
    expect(storage.getItem(ignoredVersionStorageKey)).toBeNull();
    expect(store.getState().ignoredVersion).toBe('');
  });

  test('a storage that refuses still closes it for this run', async () => {
    serviceAnswers('1.2.0');
    const store = await freshStore();
    await store.getState().init();
    storage.refuseWrites = new Error('full');
    store.getState().ignoreLatest();
    expect(store.getState()).toMatchObject({ ignoredVersion: '1.2.0', hasUpdate: false });
  });
});
