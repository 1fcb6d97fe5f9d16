#!/usr/bin/env node
// Start-up to a usable Manage page: from the app's process start to the
// remote list of a profile with five remotes in memory and to their names
// shown on the Manage page, then the memory of the app and all its
// processes after 30 s idle; beside it, bare "rclone config dump" (the one
// tool run the Manage page waits for) on the same configuration.
//
//   node bench/startup-manage.mjs [--runs N] [--idle SECONDS]
//
// Kept apart from bench/startup (first paint of the shipped build): this one
// needs the test build (build/moravel-automation) to watch the page, and a
// display; without one it re-runs itself under xvfb-run. Times come from the
// process's start time in /proc (10 ms steps); a run whose page was ready
// before the watching session was up is marked "*" (its figure is an upper
// bound). Prints figures only; nothing passes or fails on a threshold.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';
import { median, rerunUnderXvfb } from './lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const options = { runs: 5, idle: 30 };
for (let i = 2; i < process.argv.length; i++) {
  const arg = process.argv[i];
  if (arg === '--runs') options.runs = Number(process.argv[++i]);
  else if (arg === '--idle') options.idle = Number(process.argv[++i]);
  else {
    console.error('usage: node bench/startup-manage.mjs [--runs N] [--idle SECONDS]');
    process.exit(2);
  }
}

rerunUnderXvfb();

const { buildDir, launchApp, makeProfile } = await import(path.join(here, '../tests/e2e/harness.mjs'));
const { treeMemory } = await import(path.join(here, 'proc-memory.mjs'));
const rclone = path.join(buildDir, 'rclone');
const fmt = (value, digits = 0) => (value === undefined ? '-' : value.toFixed(digits));

const remotes = {
  docs: ['type = local'],
  photos: ['type = alias', 'remote = /tmp'],
  'backup-s3': [
    'type = s3',
    'provider = Minio',
    'endpoint = http://127.0.0.1:9',
    'access_key_id = x',
    'secret_access_key = y',
  ],
  nextcloud: ['type = webdav', 'url = http://127.0.0.1:9/dav', 'vendor = nextcloud'],
  archive: ['type = local'],
};
const config = Object.entries(remotes)
  .map(([name, lines]) => `[${name}]\n${lines.join('\n')}\n`)
  .join('\n');

// The clock of /proc: a process's start in ms since the epoch.
const bootMs = Number(/^btime (\d+)/m.exec(fs.readFileSync('/proc/stat', 'utf8'))[1]) * 1000;
const ticks = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout.trim()) || 100;
function startedAtMs(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return bootMs + (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]) * 1000) / ticks;
}

async function oneRun() {
  const profile = makeProfile();
  fs.mkdirSync(path.join(profile.home, 'config/rclone'), { recursive: true });
  fs.writeFileSync(path.join(profile.home, 'config/rclone/rclone.conf'), config);
  const app = await launchApp(profile);
  try {
    const { driver } = app;
    const sessionUp = Date.now();
    const began = startedAtMs(app.appPid());
    const names = Object.keys(remotes);
    let loaded;
    let shown;
    const deadline = Date.now() + 20_000;
    while ((loaded === undefined || shown === undefined) && Date.now() < deadline) {
      const state = await driver
        .executeScript(
          `const store = window.__moravelAutomation?.startup?.useRemoteStore?.getState();
         const text = document.querySelector('main')?.textContent ?? '';
         return { loaded: !!store && store.items.length === arguments[0].length, shown: arguments[0].every((n) => text.includes(n)) };`,
          names,
        )
        .catch(() => ({}));
      const now = Date.now();
      if (state.loaded && loaded === undefined) loaded = now;
      if (state.shown && shown === undefined) shown = now;
      await new Promise((r) => setTimeout(r, 10));
    }
    await new Promise((r) => setTimeout(r, options.idle * 1000));
    const memory = treeMemory(app.appPid());
    return {
      loaded: loaded && loaded - began,
      shown: shown && shown - began,
      early: (loaded ?? Infinity) <= sessionUp + 15,
      memory,
    };
  } finally {
    await app.kill();
    profile.remove();
  }
}

function bareDump() {
  const dir = fs.mkdtempSync(path.join(process.env.TMPDIR ?? '/tmp', 'moravel-dump-'));
  const file = path.join(dir, 'rclone.conf');
  fs.writeFileSync(file, config);
  const began = performance.now();
  const run = spawnSync('/usr/bin/time', ['-f', '%M', rclone, 'config', 'dump', '--config', file], {
    encoding: 'utf8',
  });
  const ms = performance.now() - began;
  fs.rmSync(dir, { recursive: true, force: true });
  return { ms, rssMiB: Number(run.stderr.trim().split('\n').at(-1)) / 1024 };
}

const rows = [];
for (let run = 1; run <= options.runs; run++) rows.push({ run, ...(await oneRun()), bare: bareDump() });

console.log(
  `moravel start-up to a usable Manage page: ${options.runs} run(s), ${Object.keys(remotes).length} remotes, memory after ${options.idle} s idle`,
);
console.log(
  'run   list in memory ms   names shown ms   procs   RSS MiB   PSS MiB   | bare rclone config dump ms   its max RSS MiB',
);
for (const r of rows) {
  console.log(
    `${String(r.run).padEnd(5)} ${(fmt(r.loaded) + (r.early ? '*' : '')).padStart(17)} ${fmt(r.shown).padStart(16)} ${String(r.memory.processes).padStart(7)} ${fmt(r.memory.rss, 1).padStart(9)} ${fmt(r.memory.pss, 1).padStart(9)}   | ${fmt(r.bare.ms, 1).padStart(26)} ${fmt(r.bare.rssMiB, 1).padStart(17)}`,
  );
}
const med = (pick) => {
  const values = rows.map(pick).filter((v) => v !== undefined);
  return values.length ? median(values) : undefined;
};
console.log(
  `${'median'.padEnd(5)} ${fmt(med((r) => r.loaded)).padStart(17)} ${fmt(med((r) => r.shown)).padStart(16)} ${''.padStart(7)} ${fmt(
    med((r) => r.memory.rss),
    1,
  ).padStart(9)} ${fmt(
    med((r) => r.memory.pss),
    1,
  ).padStart(9)}   | ${fmt(
    med((r) => r.bare.ms),
    1,
  ).padStart(26)} ${fmt(
    med((r) => r.bare.rssMiB),
    1,
  ).padStart(17)}`,
);
if (rows.some((r) => r.shown === undefined))
  console.log('"-": the remote names did not show on the Manage page within 20 s');
