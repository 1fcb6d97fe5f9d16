// Addresses of the remote browser: "/manage/" and the remote name, then one
// path component per folder level, each URL-encoded, so that names holding
// "%", "?", "#" or spaces survive the trip through the address.

/** The address of a remote's root. */
export function remoteAddress(remoteName: string): string {
  return `/manage/${encodeURIComponent(remoteName)}`;
}

/** The folder path in the address, its parts still URL-encoded; [] for the root or another remote's address. */
export function routePathSegments(pathname: string, remoteName: string): string[] {
  const prefix = remoteAddress(remoteName);
  if (pathname !== prefix && !pathname.startsWith(`${prefix}/`)) return [];
  return pathname
    .slice(prefix.length)
    .split('/')
    .filter((part) => part !== '');
}

/** The address of the folder made of the encoded parts. */
export function folderAddress(remoteName: string, encodedParts: readonly string[]): string {
  return [remoteAddress(remoteName), ...encodedParts].join('/');
}

/** A part as the user named it; a malformed escape shows as it stands. */
export function decodePart(part: string): string {
  try {
    return decodeURIComponent(part);
  } catch {
    return part;
  }
}

/** The address of a file row: the folder's address with the file name as the "file" parameter. */
export function fileAddress(remoteName: string, encodedParts: readonly string[], fileName: string): string {
  const folder = encodedParts.length === 0 ? `${remoteAddress(remoteName)}/` : folderAddress(remoteName, encodedParts);
  return `${folder}?file=${encodeURIComponent(fileName)}`;
}
