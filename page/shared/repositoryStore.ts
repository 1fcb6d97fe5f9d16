// The restic repositories defined in the application, kept for the life of
// the page and as JSON text in the web view's storage; their passwords live
// in the credential storage under each repository's identifier.
import { create } from 'zustand';
import { errorText } from '../host/errorText';
import { storedLists } from '../host/webStorage';
import type { ResticRepoConfig } from '../tools/resticRepo';
import { remoteOfRepository } from './repositoryAddress';
import {
  moveStoredPasswords,
  readStoredRepositoryPassword,
  removeRepositoryPassword,
  storeRepositoryPassword,
  type PasswordMoveItem,
} from './repositoryPasswords';

export const backupReposStorageKey = 'moravel.backup.repos.v1';

export interface BackupRepository {
  id: string;
  name: string;
  type: 'local' | 'rclone';
  /** Exactly what restic's -r receives: a local folder, or "rclone:<remote>:<path>". */
  repo: string;
  createdAt: string;
  rcloneConfigPath?: string;
  /** Only on an entry loaded with a password whose move to the credential storage has failed. */
  password?: string;
}

export interface BackupRepositoryStore {
  /** Newest first; every entry is an object, though stored ones may lack fields. */
  repos: BackupRepository[];
  initialized: boolean;
  /** Loads once and moves stored passwords to the credential storage; later calls share that load. */
  init: () => Promise<void>;
  /** Stores the password, then lists the repository; fails with the storage's error and lists nothing. */
  addRepo: (repo: BackupRepository, password: string) => Promise<void>;
  /** Drops the definition and its stored password; the repository's data stays. */
  removeRepo: (repoId: string) => void;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Entries that are not objects: kept in storage, never published. */
let heldAside: unknown[] = [];

// Stored text that cannot be read is set aside before the first save.
const repoStorage = storedLists(backupReposStorageKey, 'backup repositories', 'load backup repos failed:', ['repos']);

function loadRepos(): BackupRepository[] {
  const { repos } = repoStorage.read();
  heldAside = repos.filter((entry) => !isRecord(entry));
  return repos.filter(isRecord) as unknown as BackupRepository[];
}

function saveRepos(repos: readonly BackupRepository[]): void {
  try {
    repoStorage.write(JSON.stringify({ version: 1, repos: [...repos, ...heldAside] }));
  } catch (error) {
    console.warn('save backup repos failed:', error);
  }
}

let loading: Promise<void> | undefined;
let loaded = false;

export const useBackupRepositoryStore = create<BackupRepositoryStore>()((set, get) => ({
  repos: [],
  initialized: false,

  init: () => {
    loading ??= (async () => {
      // Copies, so that a password move changes nothing that was read before.
      const stored = loadRepos().map((repo) => ({ ...repo }));
      const moves: PasswordMoveItem[] = stored
        .filter((repo) => 'password' in repo && typeof repo.id === 'string' && repo.id !== '')
        .map((repo) => ({ item: repo, repoId: repo.id }));
      const changed = moves.length > 0 && (await moveStoredPasswords(moves));
      // Repositories added while the list was loading are the newest.
      const repos = [...get().repos, ...stored];
      loaded = true;
      set({ repos, initialized: true });
      if (changed || repos.length > stored.length) saveRepos(repos);
    })();
    return loading;
  },

  addRepo: async (repo, password) => {
    await storeRepositoryPassword(repo.id, password);
    const repos = [repo, ...get().repos];
    set({ repos });
    if (loaded) saveRepos(repos);
    else void get().init();
  },

  removeRepo: (repoId) => {
    const repos = get().repos.filter((repo) => repo.id !== repoId);
    set({ repos });
    if (loaded) saveRepos(repos);
    removeRepositoryPassword(repoId).catch((error: unknown) => {
      console.warn(`remove of a repository password failed (repository ${repoId}):`, errorText(error));
    });
  },
}));

/**
 * The password of a repository: the stored one; where none is stored or the
 * storage cannot be read, the entry's own text while its move has not
 * succeeded. Otherwise null, or the storage's error.
 */
export async function readRepositoryPassword(repoId: string): Promise<string | null> {
  const ownText = () => {
    const entry = useBackupRepositoryStore.getState().repos.find((repo) => repo.id === repoId);
    return typeof entry?.password === 'string' && entry.password !== '' ? entry.password : null;
  };
  let stored: string | null;
  try {
    stored = await readStoredRepositoryPassword(repoId);
  } catch (error) {
    const own = ownText();
    if (own !== null) return own;
    throw error;
  }
  return stored ?? ownText();
}

export function repositoriesOnRemote(repos: readonly BackupRepository[], remoteName: string): BackupRepository[] {
  const name = remoteName.trim();
  if (name === '') return [];
  return repos.filter((repo) => remoteOfRepository(repo.repo) === name);
}

/**
 * restic's message ends with its reason; the repository's own path comes
 * before it and may hold any words, so only the end is read.
 */
export function isRepositoryAlreadyInitialized(message: string): boolean {
  return /already\s+(initialized|exists)\s*$/im.test(message);
}

/** What restic needs to open a repository with a given password. */
export function repoConfig(repo: BackupRepository, password: string): ResticRepoConfig {
  const config: ResticRepoConfig = { repo: repo.repo, password };
  if (repo.rcloneConfigPath !== undefined) config.rcloneConfigPath = repo.rcloneConfigPath;
  return config;
}
