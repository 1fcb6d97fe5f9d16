#!/usr/bin/env node
// Tool-run benchmark: what a run of rclone costs through the app beside
// bare rclone, in the same run, on the same files.
//
//   node bench/tool-runs.mjs [--rounds N] [--lines N] [--only stream|version|lsjson|copy]
//
// Needs the test build (build/moravel-automation) and a display; without one
// it re-runs itself under xvfb-run. Cases:
//   stream  a file of short lines (2,000,000 by default) read by "rclone cat"
//           and handed line by line to a page hook: lines/s through the app
//           and bare (into a pipe that only counts lines); the longest time
//           the page's script thread was held during the stream (from a 10 ms
//           timer's lateness, and the longest handling of one delivery of
//           events); the memory of the app and its web processes
//           before, at the peak, and 10 s after the stream
//   lsjson  a one-level listing of 10,000 entries with the listing's flags,
//           run to completion from the page
//   version "rclone version", the fixed cost of one run
//   copy    a copy of 2,000 small files with the transfer's flags, spawned
//           from the page, to a fresh folder each round
// Prints medians and ratios; nothing here passes or fails on a threshold.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { bareRclone as bareRcloneAt, copyArgs, inPage as inPageOf, median, ms, rerunUnderXvfb } from './lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const options = { rounds: 7, lines: 2_000_000, only: undefined };
for (let i = 2; i < process.argv.length; i++) {
  const arg = process.argv[i];
  if (arg === '--rounds') options.rounds = Number(process.argv[++i]);
  else if (arg === '--lines') options.lines = Number(process.argv[++i]);
  else if (arg === '--only') options.only = process.argv[++i];
  else {
    console.error('usage: node bench/tool-runs.mjs [--rounds N] [--lines N] [--only stream|version|lsjson|copy]');
    process.exit(2);
  }
}

rerunUnderXvfb();

const { buildDir, launchApp, makeProfile, waitForPage } = await import(path.join(here, '../tests/e2e/harness.mjs'));
const { rssMiB } = await import(path.join(here, 'proc-memory.mjs'));
const rclone = path.join(buildDir, 'rclone');
// A remote of the local disk, for the app and bare rclone alike: the app lists remotes only.
const configDir = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-bench-config-'));
process.on('exit', () => fs.rmSync(configDir, { recursive: true, force: true }));
const rcloneConfig = path.join(configDir, 'rclone.conf');
fs.writeFileSync(rcloneConfig, '[disk]\ntype = local\n');
const bareRclone = (args) => bareRcloneAt(rclone, args, { ...process.env, RCLONE_CONFIG: rcloneConfig });

const isRclone = (pid) => {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'rclone';
  } catch {
    return true;
  }
};

// ---------------------------------------------------------------------------

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-bench-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));

const profile = makeProfile();
const app = await launchApp(profile, {
  extraEnv: { MORAVEL_TEST_EXTRA_RCLONE_SUBCOMMANDS: 'cat', RCLONE_CONFIG: rcloneConfig },
});
await waitForPage(app.driver);

const inPage = (body, ...args) => inPageOf(app.driver, body, ...args);

try {
  if (!options.only || options.only === 'stream') await streamCase();
  if (!options.only || options.only === 'version') await versionCase();
  if (!options.only || options.only === 'lsjson') await lsjsonCase();
  if (!options.only || options.only === 'copy') await copyCase();
} finally {
  await app.kill();
  profile.remove();
}

async function streamCase() {
  const file = path.join(work, 'lines.txt');
  const out = fs.createWriteStream(file);
  const block = [];
  for (let i = 0; i < options.lines; i++) {
    block.push(`line ${String(i).padStart(8, '0')} ok\n`);
    if (block.length === 10000) {
      out.write(block.join(''));
      block.length = 0;
    }
  }
  out.end(block.join(''));
  await new Promise((resolve) => out.on('finish', resolve));
  const size = fs.statSync(file).size;
  console.log(
    `stream: ${options.lines} lines, ${(size / 1e6).toFixed(1)} MB, rclone cat, ${Math.min(options.rounds, 3)} rounds`,
  );

  const appPid = app.appPid();
  for (let round = 0; round < Math.min(options.rounds, 3); round++) {
    const bare = await bareRclone(['cat', file]);
    await new Promise((r) => setTimeout(r, 1000));
    const before = rssMiB(appPid, isRclone);
    let peak = before;
    const sampler = setInterval(() => (peak = Math.max(peak, rssMiB(appPid, isRclone))), 100);
    const result = await inPage(
      `let lines = 0;
       let longest = 0;
       // The page's own share: the longest synchronous handling of one
       // delivery from the host (the timer's lateness also counts the time
       // the machine's other work kept the page from running).
       let handling = 0;
       const host = window.__moravelHost;
       const deliver = host.deliver;
       host.deliver = function (batch) {
         const began = performance.now();
         try {
           return deliver.call(this, batch);
         } finally {
           handling = Math.max(handling, performance.now() - began);
         }
       };
       let last = performance.now();
       const ticker = setInterval(() => {
         const now = performance.now();
         longest = Math.max(longest, now - last - 10);
         last = now;
       }, 10);
       const began = performance.now();
       const exit = await new Promise((resolve, reject) => {
         hooks.process.spawnTool('binaries/rclone', ['cat', args[0]], {}, {
           onStdout: () => { lines++; },
           onClose: resolve,
         }).catch(reject);
       });
       const took = performance.now() - began;
       clearInterval(ticker);
       host.deliver = deliver;
       return { lines, took, longest, handling, exit };`,
      file,
    );
    clearInterval(sampler);
    await new Promise((r) => setTimeout(r, 10000));
    const after = rssMiB(appPid, isRclone);
    const appRate = result.lines / (result.took / 1000);
    const bareRate = bare.lines / (bare.ms / 1000);
    console.log(
      `  round ${round + 1}: app ${(appRate / 1e6).toFixed(2)} M lines/s (${ms(result.took)}, ${result.lines} lines, exit ${result.exit.code})` +
        ` | bare ${(bareRate / 1e6).toFixed(2)} M lines/s (${ms(bare.ms)}, ${bare.lines} lines)` +
        ` | longest page task ~${ms(Math.max(0, result.longest))} (timer lateness; longest handling of one delivery ${ms(result.handling)})` +
        ` | memory ${before.toFixed(0)} -> peak ${peak.toFixed(0)} -> ${after.toFixed(0)} MiB 10 s later (${(after - before >= 0 ? '+' : '') + (after - before).toFixed(1)} MiB)`,
    );
  }
}

async function sideBySide(label, args, appRun, prepare = () => {}) {
  const bare = [];
  const through = [];
  for (let round = 0; round < options.rounds; round++) {
    prepare();
    const b = await bareRclone(args);
    if (b.code !== 0) throw new Error(`bare rclone ${args[0]} exited with ${b.code}`);
    bare.push(b.ms);
    prepare();
    through.push(await appRun());
  }
  const ratio = median(through) / median(bare);
  const least = Math.min(...through) / Math.min(...bare);
  console.log(
    `${label}: app ${ms(median(through))} | bare ${ms(median(bare))} | ratio ${ratio.toFixed(3)} (medians of ${options.rounds});` +
      ` fastest app ${ms(Math.min(...through))} | bare ${ms(Math.min(...bare))} | ratio ${least.toFixed(3)}`,
  );
  console.log(`  app:  ${through.map((v) => v.toFixed(0)).join(' ')}`);
  console.log(`  bare: ${bare.map((v) => v.toFixed(0)).join(' ')}`);
}

// The fixed cost of a run: a tool that does next to nothing.
async function versionCase() {
  await sideBySide('rclone version', ['version'], () =>
    inPage(
      `const began = performance.now();
       const out = await hooks.process.runToolToCompletion('binaries/rclone', ['version']);
       const took = performance.now() - began;
       if (out.code !== 0) throw new Error('version failed: ' + out.stderr);
       return took;`,
    ),
  );
}

async function lsjsonCase() {
  const folder = path.join(work, 'listing');
  fs.mkdirSync(folder);
  for (let i = 0; i < 10000; i++) fs.writeFileSync(path.join(folder, `entry ${String(i).padStart(5, '0')}.txt`), '');
  const args = ['lsjson', `disk:${folder}`, '--fast-list', '--no-mimetype', '--no-modtime', '--metadata=false'];
  await sideBySide('lsjson 10,000 entries', args, () =>
    inPage(
      `const began = performance.now();
       const out = await hooks.process.runToolToCompletion('binaries/rclone', args[0]);
       const took = performance.now() - began;
       if (out.code !== 0 || JSON.parse(out.stdout).length !== 10000) throw new Error('listing failed: ' + out.stderr);
       return took;`,
      args,
    ),
  );
}

async function copyCase() {
  const source = path.join(work, 'source');
  fs.mkdirSync(source);
  for (let i = 0; i < 2000; i++) fs.writeFileSync(path.join(source, `file ${i}.txt`), `content of file ${i}\n`);
  const target = path.join(work, 'target');
  const args = copyArgs(source, target);
  await sideBySide(
    'copy 2,000 small files',
    args,
    () =>
      inPage(
        `const began = performance.now();
         const exit = await new Promise((resolve, reject) => {
           hooks.process.spawnTool('binaries/rclone', args[0], {}, { onClose: resolve }).catch(reject);
         });
         if (exit.code !== 0) throw new Error('copy failed with ' + exit.code);
         return performance.now() - began;`,
        args,
      ),
    () => fs.rmSync(target, { recursive: true, force: true }),
  );
}
