// Repository passwords live in the system's credential storage under the
// repository's identifier. Stored text written by earlier versions may still
// hold one; it leaves that text only into the credential storage.
import { readStoredRepositoryPassword, removeRepositoryPassword, storeRepositoryPassword } from '../host/credentials';
import { errorText } from '../host/errorText';

export { readStoredRepositoryPassword, removeRepositoryPassword, storeRepositoryPassword };

/** A stored repository entry or backup schedule payload that may still carry a password. */
export interface PasswordCarrier {
  password?: unknown;
}

export interface PasswordMoveItem {
  item: PasswordCarrier;
  repoId: string;
}

/**
 * Moves each item's `password` into the credential storage, one item after
 * the other, unless a password is stored for its repository already; the
 * item then loses the member. An item whose move fails keeps it, to serve as
 * the password until a later load moves it. Items are changed in place.
 * Gives true when any item lost its member.
 */
export async function moveStoredPasswords(items: readonly PasswordMoveItem[]): Promise<boolean> {
  let changed = false;
  for (const { item, repoId } of items) {
    if (!('password' in item)) continue;
    const password = item.password;
    if (typeof password !== 'string' || password === '') {
      // Nothing usable to keep. A non-text value is kept: it is not ours to read.
      if (password === '' || password === undefined) {
        delete item.password;
        changed = true;
      }
      continue;
    }
    try {
      const stored = await readStoredRepositoryPassword(repoId);
      if (stored === null) await storeRepositoryPassword(repoId, password);
      delete item.password;
      changed = true;
    } catch (error) {
      // The storage's text names no password; the item's own is never logged.
      console.warn(`move of a stored repository password failed (repository ${repoId}):`, errorText(error));
    }
  }
  return changed;
}
