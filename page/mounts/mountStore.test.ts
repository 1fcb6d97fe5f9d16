import { describe, expect, it, vi } from 'vitest';
import { usePageStorageEachTest } from '../testing/memoryStorage';
import type { MountRecord } from './mountStore';

const key = 'moravel.mounts.v1';
const notice = 'App restarted. Mount again to restore this connection.';
const page = usePageStorageEachTest();

// The store loads once per page; every test gets a fresh module.
async function freshStore() {
  vi.resetModules();
  return import('./mountStore');
}

const stored = (...mounts: unknown[]) => page.storage.setItem(key, JSON.stringify({ version: 1, mounts }));

const base = {
  id: 'm1',
  remoteName: 'gd',
  remotePath: ['media', 'music'],
  mountPoint: '/mnt/gd',
  readOnly: false,
  cacheMode: 'writes' as const,
  dirCacheTime: '5m',
  pollInterval: '1m',
  createdAt: '2024-06-10T08:00:00.000Z',
};

describe('loading the mounts', () => {
  it.each<[string, Record<string, unknown>, Partial<MountRecord>]>([
    [
      'mounted',
      { status: 'mounted', mountedAt: '2024-06-10T09:00:00.000Z', error: 'old' },
      { status: 'unmounted', error: notice },
    ],
    ['mounting', { status: 'mounting' }, { status: 'unmounted', error: notice }],
    [
      'failed',
      { status: 'failed', error: 'Mount point directory was not found.' },
      { status: 'failed', error: 'Mount point directory was not found.' },
    ],
    ['unmounted with a notice', { status: 'unmounted', error: 'a notice' }, { status: 'unmounted', error: 'a notice' }],
    ['an unknown status', { status: 'paused', error: 'kept' }, { status: 'unmounted', error: 'kept' }],
  ])('a record stored %s', async (_name, fields, expected) => {
    stored({ ...base, ...fields });
    const { loadMounts } = await freshStore();
    const [record] = loadMounts();
    expect(record).toMatchObject(expected);
    expect(record).not.toHaveProperty('mountedAt');
  });

  it('fills what is missing and drops what cannot be identified', async () => {
    stored(
      { id: 'a', remoteName: 'r', mountPoint: '/m', remotePath: 'x', dirCacheTime: '', readOnly: 1, cacheMaxSize: '' },
      { ...base, id: 'no-point', mountPoint: '' },
      { ...base, id: '', remoteName: 'r' },
      { ...base, id: 'no-remote', remoteName: undefined },
      'not a record',
      null,
      { id: 7, remoteName: 'r', mountPoint: '/n', remotePath: [1, 'b'], cacheMode: 'full', cacheMaxSize: '10G' },
    );
    const before = Date.now();
    const { loadMounts } = await freshStore();
    const [first, second, ...rest] = loadMounts();
    expect(rest).toEqual([]);
    expect(first).toMatchObject({
      id: 'a',
      remotePath: [],
      status: 'unmounted',
      readOnly: true,
      cacheMode: 'writes',
      dirCacheTime: '5m',
      pollInterval: '1m',
    });
    expect(first).not.toHaveProperty('cacheMaxSize');
    expect(first).not.toHaveProperty('error');
    expect(Date.parse(first.createdAt)).toBeGreaterThanOrEqual(before - 1);
    expect(second).toMatchObject({ id: '7', remotePath: ['1', 'b'], cacheMode: 'full', cacheMaxSize: '10G' });
  });

  it.each<[string, string, boolean]>([
    ['no mounts member', '{"version":1}', false],
    ['mounts is not a list', '{"version":1,"mounts":{"id":"x"}}', true],
    ['not JSON', '{"mounts":[', true],
    ['truncated', JSON.stringify({ version: 1, mounts: [base] }).slice(0, -3), true],
    ['null', 'null', true],
  ])('%s: an empty list', async (_name, text, unreadable) => {
    page.storage.setItem(key, text);
    const { useMountStore } = await freshStore();
    useMountStore.getState().init();
    expect(useMountStore.getState()).toMatchObject({ mounts: [], initialized: true });
    expect(page.warnings.some(([first]) => first === 'load mounts failed:')).toBe(unreadable);
    // The bad value stays until a change; that change sets it aside first.
    expect(page.storage.getItem(key)).toBe(text);
    useMountStore.getState().addMount({ ...base, id: 'new', status: 'unmounted' });
    expect(JSON.parse(page.storage.getItem(key)!).mounts.map((m: MountRecord) => m.id)).toEqual(['new']);
    const aside = page.storage.setAside(key);
    expect(Object.values(aside)).toEqual(unreadable ? [text] : []);
    for (const asideKey of Object.keys(aside)) {
      expect(page.warnings).toContainEqual([`mounts: stored text that could not be read is kept under "${asideKey}"`]);
    }
    useMountStore.getState().removeMount('new');
    expect(page.storage.setAside(key)).toEqual(aside);
  });
});

describe('changing the mounts', () => {
  it('loading writes nothing; each change writes the whole list, newest first, without absent members', async () => {
    stored({ ...base, status: 'mounted' });
    const text = page.storage.getItem(key);
    const { useMountStore } = await freshStore();
    const store = useMountStore.getState();
    store.init();
    store.init();
    expect(page.storage.getItem(key)).toBe(text);

    store.addMount({ ...base, id: 'm2', status: 'mounting', cacheMode: 'full' });
    let written = JSON.parse(page.storage.getItem(key)!);
    expect(written.version).toBe(1);
    expect(written.mounts.map((m: MountRecord) => [m.id, m.status, m.error])).toEqual([
      ['m2', 'mounting', undefined],
      ['m1', 'unmounted', notice],
    ]);
    expect(Object.keys(written.mounts[0])).not.toContain('cacheMaxSize');

    store.updateMount('m2', { status: 'mounted', mountedAt: '2024-06-11T00:00:00.000Z', error: 'x' });
    store.updateMount('m2', { error: undefined });
    written = JSON.parse(page.storage.getItem(key)!);
    expect(written.mounts[0]).toMatchObject({ status: 'mounted', mountedAt: '2024-06-11T00:00:00.000Z' });
    expect(Object.keys(written.mounts[0])).not.toContain('error');

    page.storage.setItem(key, 'overwritten');
    store.updateMount('nobody', { status: 'failed' });
    expect(JSON.parse(page.storage.getItem(key)!).mounts).toHaveLength(2);

    store.removeMount('m1');
    expect(JSON.parse(page.storage.getItem(key)!).mounts.map((m: MountRecord) => m.id)).toEqual(['m2']);
  });

  it('a change before the first load keeps what was stored', async () => {
    stored({ ...base, status: 'unmounted' });
    const { useMountStore } = await freshStore();
    useMountStore.getState().addMount({ ...base, id: 'new', status: 'mounting' });
    expect(useMountStore.getState().mounts.map((m) => m.id)).toEqual(['new', 'm1']);
    expect(JSON.parse(page.storage.getItem(key)!).mounts).toHaveLength(2);
  });

  it('a storage that refuses writes: a warning, and memory keeps the change', async () => {
    const { useMountStore } = await freshStore();
    page.storage.refuseWrites = new Error('quota');
    useMountStore.getState().addMount({ ...base, status: 'mounting' });
    expect(useMountStore.getState().mounts).toHaveLength(1);
    expect(page.warnings.some(([first]) => first === 'save mounts failed:')).toBe(true);
  });
});
