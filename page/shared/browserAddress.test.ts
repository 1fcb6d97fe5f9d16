import { describe, expect, it } from 'vitest';
import { browserCacheKey } from './directoryCache';
import { decodePart, fileAddress, folderAddress, remoteAddress, routePathSegments } from './browserAddress';

describe('browser addresses', () => {
  it.each<[string, string, string[]]>([
    ['/manage/box', 'box', []],
    ['/manage/box/', 'box', []],
    ['/manage/box//', 'box', []],
    ['/manage/box/a%20b/c', 'box', ['a%20b', 'c']],
    ['/manage/box/a%20b%25%3F%23', 'box', ['a%20b%25%3F%23']],
    ['/manage/my%20box/x', 'my box', ['x']],
    // Another remote whose name only begins with the same letters.
    ['/manage/box2/x', 'box', []],
    ['/add', 'box', []],
  ])('%s of %j gives the parts %j', (pathname, remote, parts) => {
    expect(routePathSegments(pathname, remote)).toEqual(parts);
  });

  it('builds folder, file and root addresses that read back to the same parts', () => {
    const name = 'a b%?#';
    const parts = ['top', encodeURIComponent(name)];
    expect(remoteAddress('my box')).toBe('/manage/my%20box');
    const folder = folderAddress('my box', parts);
    expect(folder).toBe('/manage/my%20box/top/a%20b%25%3F%23');
    expect(routePathSegments(folder, 'my box')).toEqual(parts);
    expect(decodePart(parts[1])).toBe(name);
    expect(fileAddress('box', [], 'r&d.txt')).toBe('/manage/box/?file=r%26d.txt');
    expect(fileAddress('box', ['a'], 'x y')).toBe('/manage/box/a?file=x%20y');
    // A malformed escape shows as it stands rather than breaking the crumb.
    expect(decodePart('50%')).toBe('50%');
  });

  it.each<[string, string[], string]>([
    ['box', [], 'box:'],
    ['box', ['photos'], 'box:photos'],
    ['box', ['a%20b', 'c'], 'box:a%20b/c'],
  ])('the cache key of %s %j is %s', (remote, parts, key) => {
    expect(browserCacheKey(remote, parts)).toBe(key);
  });
});
