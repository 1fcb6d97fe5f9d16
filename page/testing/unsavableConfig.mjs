// What the checks of a configuration file rclone cannot save share, from the
// page's tests and the end-to-end ones alike: a folder made read-only, and a
// remote whose token rclone renews at every run from a stand-in service.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const standinScript = path.join(path.dirname(fileURLToPath(import.meta.url)), '../tools/fixtures/hidrive-standin.mjs');

/**
 * Makes a folder read-only for rclone: root writes through permission bits,
 * so as root the folder becomes a read-only mount of itself. Gives the undo.
 */
export function makeReadOnly(folder) {
  if (process.getuid?.() !== 0) {
    fs.chmodSync(folder, 0o555);
    return () => fs.chmodSync(folder, 0o755);
  }
  execFileSync('mount', ['--bind', folder, folder]);
  execFileSync('mount', ['-o', 'remount,bind,ro', folder]);
  return () => execFileSync('umount', [folder]);
}

/**
 * The HiDrive stand-in on loopback, which renews every token and holds
 * a.txt, and the configuration section of the remote `name` on it, whose
 * token has expired.
 */
export async function startHidriveStandin(name = 'hd') {
  const child = spawn(process.execPath, [standinScript], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    child.stdout.once('data', (chunk) => resolve(chunk.toString().trim()));
    child.once('exit', () => reject(new Error('the stand-in service ended')));
  });
  const url = `http://127.0.0.1:${port}`;
  const token = '{"access_token":"old","token_type":"Bearer","refresh_token":"old","expiry":"2020-01-01T00:00:00Z"}';
  return {
    section: `[${name}]\ntype = hidrive\ntoken_url = ${url}/token\nendpoint = ${url}/api\ntoken = ${token}\n\n`,
    stop: () => child.kill(),
  };
}
