// Stand-ins for unit tests: the web view's key–value storage, optionally
// refusing writes as a full storage does, and the host's credential commands
// over a map, optionally refusing as a locked or missing keyring does.
import { afterEach, beforeEach, vi } from 'vitest';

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
}

export interface FakeCredentials {
  stored: Map<string, string>;
  /** Commands in the order the page sent them, without the passwords. */
  calls: string[];
  /** When set, every command of that kind fails with this text. */
  refuse: { store?: string; read?: string; remove?: string };
}

/** Installs a web storage and a host that answers only the credential commands. */
export function installPageStorage(): { storage: MemoryStorage; credentials: FakeCredentials } {
  const storage = new MemoryStorage();
  const credentials: FakeCredentials = { stored: new Map(), calls: [], refuse: {} };
  const postMessage = async (message: string) => {
    const { cmd, args } = JSON.parse(message) as { cmd: string; args: { repoId: string; password?: string } };
    credentials.calls.push(`${cmd} ${args.repoId}`);
    const kind = cmd.split('_')[0] as 'store' | 'read' | 'remove';
    const refusal = credentials.refuse[kind];
    if (refusal) throw new Error(refusal);
    if (kind === 'store') credentials.stored.set(args.repoId, args.password!);
    if (kind === 'remove') credentials.stored.delete(args.repoId);
    return JSON.stringify(kind === 'read' ? (credentials.stored.get(args.repoId) ?? null) : null);
  };
  vi.stubGlobal('localStorage', storage);
  vi.stubGlobal('webkit', { messageHandlers: { moravel: { postMessage } } });
  return { storage, credentials };
}

export interface PageStorageFixture {
  storage: MemoryStorage;
  credentials: FakeCredentials;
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
