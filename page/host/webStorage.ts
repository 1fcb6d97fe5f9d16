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
