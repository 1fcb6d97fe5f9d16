// Stand-ins for unit tests: the web view's key–value storage, optionally
// refusing writes as a full storage does, and the host's credential commands
// over a map (a part of the fake host), optionally refusing as a locked or
// missing keyring does.
import { afterEach, beforeEach, vi } from 'vitest';
import { installFakeHost, type FakeHost, type HostPart } from './fakeHost';

export class MemoryStorage implements Storage {
  private values = new Map<string, string>();
  /** When set, every write throws this. */
  refuseWrites: Error | undefined;

  get length(): number {
    return this.values.size;
  }
  clear(): void {
    this.values.clear();
  }
  getItem(key: string): string | null {
    return this.values.get(key) ?? null;
  }
  key(index: number): string | null {
    return [...this.values.keys()][index] ?? null;
  }
  removeItem(key: string): void {
    this.values.delete(key);
  }
  setItem(key: string, value: string): void {
    if (this.refuseWrites) throw this.refuseWrites;
    this.values.set(key, String(value));
  }
  /** The texts set aside from `key` because they could not be read, by their keys. */
  setAside(key: string): Record<string, string> {
    return Object.fromEntries([...this.values].filter(([name]) => name.startsWith(`${key}.corrupt-`)));
  }
}

/** The credential commands over a map: a part of the fake host (./fakeHost.ts). */
export class FakeCredentials {
  readonly stored = new Map<string, string>();
  /** Commands in the order the page sent them, without the passwords. */
  readonly calls: string[] = [];
  /** When set, every command of that kind fails with this text. */
  refuse: { store?: string; read?: string; remove?: string } = {};

  readonly commands: HostPart = {
    store_repository_password: ({ repoId, password }) => {
      this.#check('store', `store_repository_password ${repoId}`);
      this.stored.set(repoId, password);
      return null;
    },
    read_repository_password: ({ repoId }) => {
      this.#check('read', `read_repository_password ${repoId}`);
      return this.stored.get(repoId) ?? null;
    },
    remove_repository_password: ({ repoId }) => {
      this.#check('remove', `remove_repository_password ${repoId}`);
      this.stored.delete(repoId);
      return null;
    },
  };

  #check(kind: 'store' | 'read' | 'remove', call: string): void {
    this.calls.push(call);
    const refusal = this.refuse[kind];
    if (refusal) throw new Error(refusal);
  }
}

/** Installs a web storage and a host that answers the credential commands (fill it with more). */
export function installPageStorage(): { storage: MemoryStorage; credentials: FakeCredentials; host: FakeHost } {
  const storage = new MemoryStorage();
  const credentials = new FakeCredentials();
  vi.stubGlobal('localStorage', storage);
  return { storage, credentials, host: installFakeHost(credentials.commands) };
}

export interface PageStorageFixture {
  storage: MemoryStorage;
  credentials: FakeCredentials;
  host: FakeHost;
  /** Arguments of every console warning of the current test. */
  warnings: unknown[][];
}

/** A fresh storage, credential host and warning record for every test of the file. */
export function usePageStorageEachTest(): PageStorageFixture {
  const fixture = {} as PageStorageFixture;
  beforeEach(() => {
    Object.assign(fixture, installPageStorage(), { warnings: [] });
    vi.spyOn(console, 'warn').mockImplementation((...args: unknown[]) => void fixture.warnings.push(args));
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });
  return fixture;
}
