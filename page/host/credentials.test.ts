import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '../testing/fakeHost';
import { FakeCredentials } from '../testing/memoryStorage';
import { readStoredRepositoryPassword, removeRepositoryPassword, storeRepositoryPassword } from './credentials';

/** A fake host whose credential commands keep passwords in a map, as the storage would. */
function fakeHost() {
  const credentials = new FakeCredentials();
  return { credentials, requests: installFakeHost(credentials.commands).calls };
}

afterEach(() => vi.unstubAllGlobals());

describe('repository password storage', () => {
  it('speaks the host commands and maps an absent password to null', async () => {
    const { requests } = fakeHost();
    await expect(readStoredRepositoryPassword('r1')).resolves.toBeNull();
    await expect(storeRepositoryPassword('r1', 'pässwörd ✓')).resolves.toBeUndefined();
    await expect(readStoredRepositoryPassword('r1')).resolves.toBe('pässwörd ✓');
    await expect(removeRepositoryPassword('r1')).resolves.toBeUndefined();
    await expect(readStoredRepositoryPassword('r1')).resolves.toBeNull();
    expect(requests).toEqual([
      { cmd: 'read_repository_password', args: { repoId: 'r1' } },
      { cmd: 'store_repository_password', args: { repoId: 'r1', password: 'pässwörd ✓' } },
      { cmd: 'read_repository_password', args: { repoId: 'r1' } },
      { cmd: 'remove_repository_password', args: { repoId: 'r1' } },
      { cmd: 'read_repository_password', args: { repoId: 'r1' } },
    ]);
  });

  it('rejects with the storage error text', async () => {
    const text = 'credential storage unavailable: Could not connect: No such file or directory';
    fakeHost().credentials.refuse = { store: text, read: text, remove: text };
    for (const run of [
      () => storeRepositoryPassword('r1', 'x'),
      () => readStoredRepositoryPassword('r1'),
      () => removeRepositoryPassword('r1'),
    ]) {
      await expect(run()).rejects.toThrow(text);
    }
  });
});
