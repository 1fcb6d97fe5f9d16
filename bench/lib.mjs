// Pieces shared by the benchmarks that drive the test build.
import { spawn, spawnSync } from 'node:child_process';
import { performance } from 'node:perf_hooks';

/** Without a display, runs this script again under xvfb-run and exits with its status. */
export function rerunUnderXvfb() {
  if (process.env.DISPLAY || process.env.MORAVEL_BENCH_IN_XVFB) return;
  const again = spawnSync(
    'xvfb-run',
    ['-a', '-s', '-screen 0 1920x1080x24 -nolisten tcp', process.execPath, ...process.argv.slice(1)],
    {
      stdio: 'inherit',
      env: { ...process.env, MORAVEL_BENCH_IN_XVFB: '1' },
    },
  );
  process.exit(again.status ?? 1);
}

export const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
export const ms = (value) => `${value.toFixed(1)} ms`;

/** The settings of remotes of a few kinds, so that many remotes look like users' (cards with logos). */
export const remoteKinds = [
  'type = alias\nremote = /tmp',
  'type = s3\nprovider = AWS',
  'type = webdav\nvendor = nextcloud',
  'type = drive',
  'type = sftp\nhost = h',
];

/** Runs bare rclone, reading its output into a pipe; resolves with the wall time and the line count. */
/** The copy command line the app builds for a transfer, to run bare beside it. */
export function copyArgs(source, target) {
  return [
    'copy',
    source,
    target,
    '--progress',
    '--stats=1s',
    '--log-format=date,time,microseconds',
    '--disable-http2',
    '--no-unicode-normalization',
    '--use-json-log',
    '--stats-file-name-length=0',
  ];
}

export function bareRclone(rclone, args, env = process.env) {
  return new Promise((resolve, reject) => {
    const began = performance.now();
    const child = spawn(rclone, args, { stdio: ['ignore', 'pipe', 'pipe'], env });
    let lines = 0;
    child.stdout.on('data', (data) => {
      for (let at = data.indexOf(10); at >= 0; at = data.indexOf(10, at + 1)) lines++;
    });
    child.stderr.resume();
    child.on('error', reject);
    child.on('close', (code) => resolve({ ms: performance.now() - began, lines, code }));
  });
}

/** A page call with the automation hooks as `hooks`; resolves with its value or throws its error. */
export async function inPage(driver, body, ...args) {
  const result = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const args = Array.prototype.slice.call(arguments, 0, -1);
     const hooks = window.__moravelAutomation;
     (async () => { ${body} })().then((value) => done({ value }), (error) => done({ error: String(error?.message ?? error) }));`,
    ...args,
  );
  if (result.error) throw new Error(result.error);
  return result.value;
}
