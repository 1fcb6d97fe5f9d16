import { describe, expect, it, vi } from 'vitest';
import { usePageStorageEachTest } from '../testing/memoryStorage';
import { isRepositoryAlreadyInitialized, repositoriesOnRemote, type BackupRepository } from './repositoryStore';

const key = 'moravel.backup.repos.v1';
const page = usePageStorageEachTest();

// The store keeps its load state per page; every test gets fresh modules.
async function freshStores() {
  vi.resetModules();
  return await import('./repositoryStore');
}

const repo = (id: string, location: string, extra: Partial<BackupRepository> = {}): BackupRepository => ({
  id,
  name: `repo ${id}`,
  type: location.startsWith('rclone:') ? 'rclone' : 'local',
  repo: location,
  createdAt: '2024-06-10T08:00:00.000Z',
  ...extra,
});

describe('the repository list', () => {
  const truncated = JSON.stringify({ version: 1, repos: [repo('r1', '/srv/r1')] }).slice(0, -4);
  it.each<[string, string | null, boolean]>([
    ['nothing stored', null, false],
    ['no repos member', '{"version":1}', false],
    ['no list under repos', '{"version":1,"repos":{"id":"x"}}', true],
    ['no JSON', '{"repos":[', true],
    ['a truncated list', truncated, true],
    ['a list', '[1,2,3]', true],
  ])('%s loads empty', async (_name, text, unreadable) => {
    if (text !== null) page.storage.setItem(key, text);
    const { useBackupRepositoryStore } = await freshStores();
    await useBackupRepositoryStore.getState().init();
    expect(useBackupRepositoryStore.getState()).toMatchObject({ repos: [], initialized: true });
    expect(page.warnings.some((w) => w[0] === 'load backup repos failed:')).toBe(unreadable);
    // Loading writes nothing.
    expect(page.storage.getItem(key)).toBe(text);
    expect(page.storage.setAside(key)).toEqual({});

    // The first new repository sets what could not be read aside first.
    await useBackupRepositoryStore.getState().addRepo(repo('new', '/srv/new'), 'pw');
    expect(JSON.parse(page.storage.getItem(key)!).repos.map((r: BackupRepository) => r.id)).toEqual(['new']);
    const aside = page.storage.setAside(key);
    expect(Object.values(aside)).toEqual(unreadable ? [text] : []);
    for (const asideKey of Object.keys(aside)) {
      expect(page.warnings).toContainEqual([
        `backup repositories: stored text that could not be read is kept under "${asideKey}"`,
      ]);
    }
    await useBackupRepositoryStore.getState().addRepo(repo('newer', '/srv/newer'), 'pw');
    expect(page.storage.setAside(key)).toEqual(aside);
  });

  it('adds with the password stored first, and removes definition and password', async () => {
    const { useBackupRepositoryStore, readRepositoryPassword } = await freshStores();
    const store = useBackupRepositoryStore.getState();
    await store.init();
    await store.addRepo(repo('a', '/srv/same'), 'first');
    await store.addRepo(repo('b', '/srv/same'), 'second');
    expect(JSON.parse(page.storage.getItem(key)!)).toEqual({
      version: 1,
      repos: [repo('b', '/srv/same'), repo('a', '/srv/same')],
    });
    expect(Object.keys(JSON.parse(page.storage.getItem(key)!).repos[0])).toEqual([
      'id',
      'name',
      'type',
      'repo',
      'createdAt',
    ]);
    expect(page.storage.getItem(key)).not.toMatch(/first|second/);

    store.removeRepo('a');
    expect(useBackupRepositoryStore.getState().repos.map((r) => r.id)).toEqual(['b']);
    await vi.waitFor(() => expect(page.credentials.stored.has('a')).toBe(false));
    await expect(readRepositoryPassword('b')).resolves.toBe('second');
    await expect(readRepositoryPassword('a')).resolves.toBeNull();
  });

  it('a refused password write lists nothing', async () => {
    const { useBackupRepositoryStore } = await freshStores();
    await useBackupRepositoryStore.getState().init();
    page.credentials.refuse.store = 'credential storage unavailable: no keyring';
    await expect(useBackupRepositoryStore.getState().addRepo(repo('a', '/x'), 'pw')).rejects.toThrow(
      'credential storage unavailable: no keyring',
    );
    expect(useBackupRepositoryStore.getState().repos).toEqual([]);
    expect(page.storage.getItem(key)).toBeNull();
  });

  it('a failed password removal only warns', async () => {
    const { useBackupRepositoryStore } = await freshStores();
    await useBackupRepositoryStore.getState().init();
    await useBackupRepositoryStore.getState().addRepo(repo('a', '/x'), 'pw');
    page.credentials.refuse.remove = 'credential storage unavailable: gone';
    useBackupRepositoryStore.getState().removeRepo('a');
    expect(JSON.parse(page.storage.getItem(key)!).repos).toEqual([]);
    await vi.waitFor(() => expect(page.warnings.length).toBe(1));
  });

  it('moves stored passwords at load; while the move fails the entry’s own text serves', async () => {
    page.credentials.stored.set('kept', 'already');
    page.credentials.refuse.store = 'credential storage unavailable: locked';
    page.storage.setItem(
      key,
      JSON.stringify({
        version: 1,
        repos: [repo('a', '/a', { password: 'own a' }), repo('kept', '/k', { password: 'old' })],
      }),
    );
    let stores = await freshStores();
    await stores.useBackupRepositoryStore.getState().init();
    // "kept" needed no write; "a" holds on to its text.
    expect(stores.useBackupRepositoryStore.getState().repos.map((r) => r.password)).toEqual(['own a', undefined]);
    expect(JSON.parse(page.storage.getItem(key)!).repos.map((r: BackupRepository) => r.password)).toEqual([
      'own a',
      undefined,
    ]);
    await expect(stores.readRepositoryPassword('a')).resolves.toBe('own a');
    await expect(stores.readRepositoryPassword('kept')).resolves.toBe('already');
    page.credentials.refuse.read = 'credential storage unavailable: locked';
    await expect(stores.readRepositoryPassword('a')).resolves.toBe('own a');
    await expect(stores.readRepositoryPassword('kept')).rejects.toThrow('credential storage unavailable: locked');

    page.credentials.refuse = {};
    stores = await freshStores();
    await stores.useBackupRepositoryStore.getState().init();
    expect(page.credentials.stored.get('a')).toBe('own a');
    expect(page.storage.getItem(key)).not.toContain('password');
  });
});

describe('repository locations', () => {
  it('repositoriesOnRemote', () => {
    const repos = [
      repo('1', 'rclone:gd:backup'),
      repo('2', 'rclone:gd:'),
      repo('3', 'rclone:gdrive:backup'),
      repo('4', 'rclone:GD:x'),
      repo('5', '/home/u/gd'),
    ];
    expect(repositoriesOnRemote(repos, ' gd ').map((r) => r.id)).toEqual(['1', '2']);
    expect(repositoriesOnRemote(repos, '   ')).toEqual([]);
  });

  it.each([
    ['Fatal: create repository at /x failed: config file already exists', true],
    ['repository already initialized', true],
    ['Already    Exists', true],
    ['exists already', false],
    // The repository's own folder may carry the words; restic's reason ends the line.
    [
      'Fatal: create repository at /home/u/already exists failed: mkdir /home/u/already exists: permission denied',
      false,
    ],
    ['Fatal: unable to open config file: stat /srv/repo already initialized/config: no such file or directory', false],
    ['Fatal: create repository at /x failed: config file already exists\n', true],
  ])('isRepositoryAlreadyInitialized(%j) is %s', (message, expected) => {
    expect(isRepositoryAlreadyInitialized(message)).toBe(expected);
  });
});
