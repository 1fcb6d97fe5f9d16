// Stand-ins for the desktop around the app: a default handler that records
// what it is asked to open, a private session bus, and a file manager on it
// that records what it is asked to show.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { buildDir, makeProfile } from './harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * A profile whose default handler for web addresses and folders is a script
 * that appends what it was given to `opened`.
 */
export function profileWithRecordingHandler() {
  const profile = makeProfile();
  const opened = path.join(profile.home, 'opened.txt');
  const recorder = path.join(profile.home, 'record-opened.sh');
  fs.writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  const apps = path.join(profile.dataHome, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(
    path.join(apps, 'moravel-e2e-recorder.desktop'),
    [
      '[Desktop Entry]',
      'Type=Application',
      'Name=moravel e2e recorder',
      `Exec=${recorder} %u`,
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;inode/directory;',
      'NoDisplay=true',
      '',
    ].join('\n'),
  );
  fs.writeFileSync(
    path.join(profile.home, 'config', 'mimeapps.list'),
    [
      '[Default Applications]',
      'x-scheme-handler/http=moravel-e2e-recorder.desktop',
      'x-scheme-handler/https=moravel-e2e-recorder.desktop',
      'x-scheme-handler/mailto=moravel-e2e-recorder.desktop',
      'inode/directory=moravel-e2e-recorder.desktop',
      '',
    ].join('\n'),
  );
  const lines = () => (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);
  return { profile, opened: lines };
}

export async function waitFor(what, check, timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/** A session bus of the test's own, with nothing on it but what the test starts. */
export async function startSessionBus(dir) {
  const config = path.join(dir, 'session-bus.conf');
  fs.writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`,
  );
  const daemon = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let out = '';
  daemon.stdout.on('data', (d) => (out += d));
  const address = await waitFor('the session bus', () => out.includes('\n') && out.trim());
  return { address, stop: () => daemon.kill() };
}

/** Starts the stand-in file manager on a bus; it records ShowItems calls. */
export async function startFakeFileManager(address, record) {
  const child = spawn(path.join(buildDir, 'tests/host/fake_file_manager'), [record], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  await waitFor('the file manager on the bus', () => out.includes('ready'));
  return { stop: () => child.kill() };
}
