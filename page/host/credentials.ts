// Repository passwords in the system's protected credential storage, kept by
// the host under each repository's identifier. Every failure rejects with the
// storage's own text; no password ever appears in one.
import { invokeHostCommand } from './bridge';

/** Writes the password for a repository, replacing an earlier one. */
export async function storeRepositoryPassword(repoId: string, password: string): Promise<void> {
  await invokeHostCommand('store_repository_password', { repoId, password });
}

/** The password stored for a repository, or null when none is stored. */
export async function readStoredRepositoryPassword(repoId: string): Promise<string | null> {
  const password = await invokeHostCommand('read_repository_password', { repoId });
  return typeof password === 'string' ? password : null;
}

/** Deletes a repository's password; one that is not stored is no failure. */
export async function removeRepositoryPassword(repoId: string): Promise<void> {
  await invokeHostCommand('remove_repository_password', { repoId });
}
