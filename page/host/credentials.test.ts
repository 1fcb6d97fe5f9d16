import { afterEach, describe, expect, it, vi } from 'vitest';
import { readStoredRepositoryPassword, removeRepositoryPassword, storeRepositoryPassword } from './credentials';

/** Stands in for the host: keeps passwords in a map, as the storage would. */
function fakeHost() {
  const stored = new Map<string, string>();
  const requests: unknown[] = [];
  const postMessage = vi.fn(async (message: string) => {
    const { cmd, args } = JSON.parse(message) as { cmd: string; args: { repoId: string; password?: string } };
    requests.push({ cmd, args });
    if (cmd === 'store_repository_password') stored.set(args.repoId, args.password!);
    if (cmd === 'remove_repository_password') stored.delete(args.repoId);
    return JSON.stringify(cmd === 'read_repository_password' ? (stored.get(args.repoId) ?? null) : null);
  });
  vi.stubGlobal('webkit', { messageHandlers: { moravel: { postMessage } } });
  return requests;
}

afterEach(() => vi.unstubAllGlobals());

describe('repository password storage', () => {
  it('speaks the host commands and maps an absent password to null', async () => {
    const requests = fakeHost();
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
    vi.stubGlobal('webkit', { messageHandlers: { moravel: { postMessage: () => Promise.reject(new Error(text)) } } });
    for (const run of [
      () => storeRepositoryPassword('r1', 'x'),
      () => readStoredRepositoryPassword('r1'),
      () => removeRepositoryPassword('r1'),
    ]) {
      await expect(run()).rejects.toThrow(text);
    }
  });
});
