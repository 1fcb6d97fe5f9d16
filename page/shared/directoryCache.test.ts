import { afterEach, describe, expect, it, vi } from 'vitest';
import { browserCacheKey, listingCacheKey, pathKey, useDirectoryCacheStore } from './directoryCache';

const store = () => useDirectoryCacheStore.getState();
const initial = useDirectoryCacheStore.getState();

afterEach(() => {
  useDirectoryCacheStore.setState(initial, true);
  vi.useRealTimers();
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('key forms', () => {
  it.each([
    { remote: 'box', parts: [], key: 'box:' },
    { remote: 'box', parts: ['photos'], key: 'box:photos' },
    { remote: 'box', parts: ['a%20b', 'c%23'], key: 'box:a%20b/c%23' },
  ])('browser key of $remote $parts is $key', ({ remote, parts, key }) => {
    expect(browserCacheKey(remote, parts)).toBe(key);
  });

  it.each([
    { remote: 'box', path: [], listing: 'box|', flags: '' },
    { remote: 'box', path: ['a b', '50%'], listing: 'box|a b/50%', flags: 'a b/50%' },
  ])('picker keys of $remote $path', ({ remote, path, listing, flags }) => {
    expect(listingCacheKey(remote, path)).toBe(listing);
    expect(pathKey(path)).toBe(flags);
  });
});

describe('DirectoryCacheStore', () => {
  it('shares one running load among callers, and loads again once it has finished', async () => {
    const first = deferred<string[]>();
    const loader = vi.fn(() => first.promise);
    const a = store().fetchOnce('box:', loader);
    const b = store().fetchOnce('box:', () => Promise.resolve(['never used']));
    expect(b).toBe(a);
    first.resolve(['x']);
    expect(await Promise.all([a, b])).toEqual([['x'], ['x']]);
    expect(loader).toHaveBeenCalledTimes(1);
    expect(store().get('box:')?.data).toEqual(['x']);
    expect(store().inflight).toEqual({});

    const again = vi.fn(() => Promise.resolve(['y']));
    expect(await store().fetchOnce('box:', again)).toEqual(['y']);
    expect(again).toHaveBeenCalledTimes(1);
  });

  it('passes a failure to every waiter and stores nothing', async () => {
    const load = deferred<string[]>();
    const a = store().fetchOnce('box:x', () => load.promise);
    const b = store().fetchOnce('box:x', () => load.promise);
    load.reject(new Error('no such folder'));
    await expect(a).rejects.toThrow('no such folder');
    await expect(b).rejects.toThrow('no such folder');
    expect(store().get('box:x')).toBeUndefined();
    expect(store().inflight).toEqual({});
  });

  it('stores a load that finishes after the cache was emptied, with a new time', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(1000);
    store().set('box:', ['old']);
    const load = deferred<string[]>();
    const pending = store().fetchOnce('box:', () => load.promise);
    store().clearPrefix('');
    expect(store().cache).toEqual({});
    vi.setSystemTime(5000);
    load.resolve(['new']);
    await pending;
    expect(store().get('box:')).toEqual({ data: ['new'], ts: 5000 });
  });

  it('clears by prefix without touching a remote whose name only begins the same', () => {
    for (const key of ['photos:', 'photos:a', 'photos2:', 'photos2:a']) store().set(key, []);
    store().clearPrefix('photos:');
    expect(Object.keys(store().cache).sort()).toEqual(['photos2:', 'photos2:a']);
  });

  it('replaces an entry and its time on set', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(1);
    store().set('k', 'a');
    vi.setSystemTime(2);
    store().set('k', 'b');
    expect(store().get('k')).toEqual({ data: 'b', ts: 2 });
  });
});
