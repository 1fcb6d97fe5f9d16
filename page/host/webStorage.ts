// The web view's persistent key–value storage, which belongs to the page's
// origin. Reads and writes throw when the storage is missing or refuses
// (for instance when it is full); the stores decide what that means.

function storage(): Storage {
  const found = (globalThis as { localStorage?: Storage }).localStorage;
  if (!found) throw new Error('the web view has no persistent storage');
  return found;
}

/** The text under a key, or null when there is none. */
export function readWebStorage(key: string): string | null {
  return storage().getItem(key);
}

export function writeWebStorage(key: string, text: string): void {
  storage().setItem(key, text);
}

/** Whether a key holds a value. */
function hasKey(key: string): boolean {
  return storage().getItem(key) !== null;
}

/**
 * Copies `text` to a key of its own beside `key`: "<key>.corrupt-<time>",
 * with a number after the time should that key be taken. Answers the new
 * key; throws when it cannot be written.
 */
export function setWebStorageTextAside(key: string, text: string, now: Date = new Date()): string {
  const stamp = now.toISOString().replace(/[:.]/g, '-');
  let aside = `${key}.corrupt-${stamp}`;
  for (let n = 2; hasKey(aside); n++) aside = `${key}.corrupt-${stamp}-${n}`;
  storage().setItem(aside, text);
  return aside;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * One key holding a store's JSON object with lists under the given member
 * names. Stored text that cannot be read, that is not an object, or that
 * holds anything but a list under one of the names gives empty lists (only
 * for what cannot be read) and a console warning beginning with
 * `warning`; then the first write copies the stored text to a key of its
 * own ("<key>.corrupt-<time>", said on the console with the store's name)
 * before it replaces it, so the only copy is never overwritten. While that
 * copy cannot be made, writes throw before they touch the key.
 */
export function storedLists<Name extends string>(key: string, storeName: string, warning: string, names: readonly Name[]) {
  let unreadable = false;
  const empty = () => Object.fromEntries(names.map((name) => [name, []])) as unknown as Record<Name, unknown[]>;
  const fail = (error: unknown) => {
    console.warn(warning, error);
    unreadable = true;
  };
  return {
    /** The lists as stored; a missing or empty value, or a missing member, gives empty lists. */
    read(): Record<Name, unknown[]> {
      const lists = empty();
      let parsed: unknown;
      try {
        const text = readWebStorage(key);
        if (!text) return lists;
        parsed = JSON.parse(text);
        if (!isObject(parsed)) throw new Error('the stored value is not an object');
      } catch (error) {
        fail(error);
        return lists;
      }
      for (const name of names) {
        const value = parsed[name];
        if (value === undefined) continue;
        if (Array.isArray(value)) lists[name] = value as unknown[];
        else fail(new Error(`"${name}" is not a list`));
      }
      return lists;
    },
    /** Replaces the stored text; throws when the storage refuses. */
    write(text: string): void {
      if (unreadable) {
        const stored = readWebStorage(key);
        if (stored) {
          const aside = setWebStorageTextAside(key, stored);
          console.warn(`${storeName}: stored text that could not be read is kept under "${aside}"`);
        }
        unreadable = false;
      }
      writeWebStorage(key, text);
    },
  };
}
