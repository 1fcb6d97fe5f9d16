import { afterEach, describe, expect, it, vi } from 'vitest';
import { usePageStorageEachTest } from '../testing/memoryStorage';
import { setWebStorageTextAside, storedLists } from './webStorage';

const page = usePageStorageEachTest();
const key = 'moravel.example.v1';

describe('text set aside', () => {
  afterEach(() => vi.useRealTimers());

  it('goes under a key of its own for each occurrence, also within one millisecond', () => {
    const now = new Date('2026-03-04T05:06:07.089Z');
    expect(setWebStorageTextAside(key, 'first', now)).toBe(`${key}.corrupt-2026-03-04T05-06-07-089Z`);
    expect(setWebStorageTextAside(key, 'second', now)).toBe(`${key}.corrupt-2026-03-04T05-06-07-089Z-2`);
    expect(setWebStorageTextAside(key, 'third', now)).toBe(`${key}.corrupt-2026-03-04T05-06-07-089Z-3`);
    expect(page.storage.setAside(key)).toEqual({
      [`${key}.corrupt-2026-03-04T05-06-07-089Z`]: 'first',
      [`${key}.corrupt-2026-03-04T05-06-07-089Z-2`]: 'second',
      [`${key}.corrupt-2026-03-04T05-06-07-089Z-3`]: 'third',
    });
  });

  it('a second unreadable text on a later start is kept beside the first', () => {
    vi.useFakeTimers({ now: new Date('2026-03-04T05:06:07.089Z'), toFake: ['Date'] });
    for (const text of ['{"items":[', '{"items":{}}']) {
      page.storage.setItem(key, text);
      const lists = storedLists(key, 'example', 'load example failed:', ['items']);
      expect(lists.read()).toEqual({ items: [] });
      lists.write('{"items":[]}');
      vi.advanceTimersByTime(1000);
    }
    expect(page.storage.setAside(key)).toEqual({
      [`${key}.corrupt-2026-03-04T05-06-07-089Z`]: '{"items":[',
      [`${key}.corrupt-2026-03-04T05-06-08-089Z`]: '{"items":{}}',
    });
  });

  it('a storage that cannot be read is never written over', () => {
    const lists = storedLists(key, 'example', 'load example failed:', ['items']);
    const getItem = vi.spyOn(page.storage, 'getItem').mockImplementation(() => {
      throw new Error('storage gone');
    });
    expect(lists.read()).toEqual({ items: [] });
    expect(page.warnings[0]).toEqual(['load example failed:', new Error('storage gone')]);
    const setItem = vi.spyOn(page.storage, 'setItem');
    expect(() => lists.write('{"items":[]}')).toThrow('storage gone');
    expect(setItem).not.toHaveBeenCalled();
    getItem.mockRestore();
  });
});
