#!/usr/bin/env node
// First runs benchmark: the first run that names a remote after a start
// costs what a later (warm) one does. With 10, 1,000 and 10,000 remotes in
// rclone's configuration file, it times in the page, from a freshly started
// app whose remote list has loaded:
//   - pressing Start on the Migrate page (the host's check of the transfer,
//     where the host has one, then the transfer's spawn) until rclone runs;
//   - a one-level listing of a remote folder until its entries are in.
// Each is timed cold (the first after the start) and warm (the next three), beside
// bare rclone (a spawn until the process runs, and the same listing run to
// its end) and, when given, beside another build in the same rounds,
// interleaved (e.g. one from before the tool runs were checked).
//
//   node bench/first-runs.mjs [--rounds N] [--remotes 10,1000,10000] [--settle MS] [--old PATH]
//
// The cold run comes MS (2000) after the remote list has loaded, as a
// user's Start does.
// PATH is another worktree whose build/ holds a test build and whose
// tests/e2e/harness.mjs starts it; without it, that column is left out.
// Needs the test build (build/moravel-automation) and a display; without one
// it re-runs itself under xvfb-run. Prints medians; nothing passes or fails.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';
import { bareRclone, median, remoteKinds, rerunUnderXvfb } from './lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const options = { rounds: 5, remotes: [10, 1_000, 10_000], old: undefined, settle: 2000 };
for (let i = 2; i < process.argv.length; i++) {
  const arg = process.argv[i];
  const value = process.argv[++i];
  if (arg === '--rounds') options.rounds = Number(value);
  else if (arg === '--remotes') options.remotes = value.split(',').map(Number);
  else if (arg === '--old') options.old = path.resolve(value);
  else if (arg === '--settle') options.settle = Number(value);
  else {
    console.error('usage: node bench/first-runs.mjs [--rounds N] [--remotes 10,1000,10000] [--settle MS] [--old PATH]');
    process.exit(2);
  }
}
if (options.old && !fs.existsSync(path.join(options.old, 'build', 'moravel-automation'))) {
  console.error(`no test build under ${options.old}/build`);
  process.exit(2);
}

rerunUnderXvfb();

// Each harness reads its build folder when it is loaded.
async function harnessOf(root) {
  process.env.MORAVEL_BUILD_DIR = path.join(root, 'build');
  return import(path.join(root, 'tests/e2e/harness.mjs'));
}
const builds = [{ name: 'this build', harness: await harnessOf(path.join(here, '..')) }];
if (options.old) builds.push({ name: 'other build', harness: await harnessOf(options.old) });
const rclone = path.join(builds[0].harness.buildDir, 'rclone');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-bench-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));
const source = path.join(work, 'source');
fs.mkdirSync(path.join(source, 'folder'), { recursive: true });
fs.writeFileSync(path.join(source, 'folder', 'file.txt'), 'moravel\n');

// The remote the runs name, then others of a few kinds, as users' are.
function configText(count) {
  const others = Array.from(
    { length: count - 1 },
    (_, i) => `[remote-${String(i).padStart(5, '0')}]\n${remoteKinds[i % remoteKinds.length]}\n`,
  );
  return [`[src]\ntype = alias\nremote = ${source}\n`, ...others].join('\n');
}

const pageCall = (driver, script) =>
  driver
    .executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const hooks = window.__moravelAutomation;
       const bridge = window.__moravelBridge;
       (async () => { ${script} })().then(
         (value) => done(JSON.stringify({ value: value ?? null })),
         (error) => done(JSON.stringify({ error: String(error?.message ?? error) })),
       );`,
    )
    .then((text) => {
      const result = JSON.parse(text);
      if (result.error) throw new Error(result.error);
      return result.value;
    });

// Pressing Start: the page asks the host whether it would run the transfer
// (a host without that question answers at once that it has none),
// then starts it; resolves once rclone runs. The transfer is let finish.
const pressStart = (target) => `
  const request = { mode: 'copy', src: { remoteName: 'src', path: ['folder'] }, dst: { remoteName: '', path: [${JSON.stringify(target)}] } };
  const args = ['copy', 'src:folder', ${JSON.stringify(target)}];
  const began = performance.now();
  const refusal = await bridge.invokeHostCommand('process|check', { program: 'binaries/rclone', args, options: {} })
    .catch((error) => (/not found|not granted/.test(String(error?.message ?? error)) ? null : Promise.reject(error)));
  if (refusal) throw new Error(refusal);
  const run = await hooks.rclone.startTransfer(request);
  const took = performance.now() - began;
  await run.completion.catch(() => {});
  return took;`;

const listOnce = `
  const began = performance.now();
  const entries = await hooks.rclone.listFolder('src', ['folder']);
  if (entries.length !== 1) throw new Error('listed ' + JSON.stringify(entries));
  return performance.now() - began;`;

// One fresh start of the app: the remote list loaded, then `script` once
// cold and three times warm.
async function startedApp(harness, config, script) {
  const profile = harness.makeProfile();
  const folder = path.join(profile.home, 'config', 'rclone');
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'rclone.conf'), config);
  const target = path.join(profile.home, 'target');
  fs.mkdirSync(target);
  const app = await harness.launchApp(profile);
  try {
    await harness.waitForPage(app.driver);
    await app.driver.manage().setTimeouts({ script: 300000 });
    await app.driver.wait(
      () =>
        app.driver.executeScript(
          'const s = window.__moravelAutomation?.startup.useRemoteStore.getState(); return !!s && s.initialized && !s.loading;',
        ),
      120000,
      'the remote list did not load',
    );
    // A user presses Start a moment after the list shows: the page has drawn
    // it by then. (The Migrate page itself is left out: with thousands of
    // remotes it draws for seconds, in any build.)
    await pageCall(app.driver, `await new Promise((r) => setTimeout(r, ${options.settle}));`);
    const cold = await pageCall(app.driver, script(target));
    const warm = [];
    for (let run = 0; run < 3; run++) warm.push(await pageCall(app.driver, script(target)));
    return { cold, warm };
  } finally {
    await app.kill();
    profile.remove();
  }
}

function bareSpawn() {
  return new Promise((resolve, reject) => {
    const began = performance.now();
    const child = spawn(rclone, ['version'], { stdio: 'ignore' });
    child.on('spawn', () => {
      const took = performance.now() - began;
      child.on('close', () => resolve(took));
    });
    child.on('error', reject);
  });
}

async function bareListing(config) {
  const file = path.join(work, 'bare.conf');
  fs.writeFileSync(file, config);
  const run = await bareRclone(
    rclone,
    ['lsjson', 'src:folder', '--fast-list', '--no-mimetype', '--no-modtime', '--metadata=false'],
    { ...process.env, RCLONE_CONFIG: file },
  );
  if (run.code !== 0) throw new Error(`bare lsjson exited ${run.code}`);
  return run.ms;
}

async function bareDump(config) {
  const file = path.join(work, 'bare.conf');
  fs.writeFileSync(file, config);
  const run = await bareRclone(rclone, ['config', 'dump'], { ...process.env, RCLONE_CONFIG: file });
  if (run.code !== 0) throw new Error(`bare config dump exited ${run.code}`);
  return run.ms;
}

const cell = (values) => (values.length ? `${median(values).toFixed(0).padStart(6)} ms` : '     -   ');
console.log(
  `first runs after a start: ${options.rounds} rounds, medians; builds: ${builds.map((b) => b.name).join(', ')}`,
);
if (options.old) console.log(`other build: ${options.old}`);

// Rounds outside, sizes and builds inside: a change in the machine's load
// reaches every column alike.
const figures = Object.fromEntries(
  options.remotes.map((count) => [
    count,
    {
      config: configText(count),
      bare: { spawn: [], listing: [], dump: [] },
      ...Object.fromEntries(builds.map((b) => [b.name, { startCold: [], startWarm: [], listCold: [], listWarm: [] }])),
    },
  ]),
);
for (let round = 0; round < options.rounds; round++) {
  for (const count of options.remotes) {
    const row = figures[count];
    row.bare.spawn.push(await bareSpawn());
    row.bare.listing.push(await bareListing(row.config));
    row.bare.dump.push(await bareDump(row.config));
    // The builds' order turns each round.
    const order = round % 2 === 0 ? builds : [...builds].reverse();
    for (const build of order) {
      const start = await startedApp(build.harness, row.config, pressStart);
      row[build.name].startCold.push(start.cold);
      row[build.name].startWarm.push(...start.warm);
      const list = await startedApp(build.harness, row.config, () => listOnce);
      row[build.name].listCold.push(list.cold);
      row[build.name].listWarm.push(...list.warm);
    }
  }
}

for (const count of options.remotes) {
  const row = figures[count];
  console.log(`\n${count} remotes (bare rclone config dump ${cell(row.bare.dump).trim()})`);
  console.log(`  ${''.padEnd(26)}${['cold', 'warm', 'cold/warm'].map((h) => h.padStart(12)).join('')}`);
  const line = (name, cold, warm) =>
    console.log(
      `  ${name.padEnd(26)}${cell(cold).padStart(12)}${cell(warm).padStart(12)}${(cold.length ? `${(median(cold) / median(warm)).toFixed(2)}×` : '').padStart(12)}`,
    );
  console.log(`  ${'bare rclone spawn'.padEnd(26)}${cell(row.bare.spawn).padStart(12)}`);
  for (const build of builds) line(`Start, ${build.name}`, row[build.name].startCold, row[build.name].startWarm);
  console.log(`  ${'bare rclone lsjson'.padEnd(26)}${cell(row.bare.listing).padStart(12)}`);
  for (const build of builds) line(`listing, ${build.name}`, row[build.name].listCold, row[build.name].listWarm);
}

// The two goals, for this build.
const first = options.remotes[0];
const last = options.remotes[options.remotes.length - 1];
const mine = (count) => figures[count]['this build'];
console.log('\nthis build:');
if (figures[1000]) {
  for (const [what, cold, warm] of [
    ['Start', mine(1000).startCold, mine(1000).startWarm],
    ['listing', mine(1000).listCold, mine(1000).listWarm],
  ]) {
    console.log(`  ${what} at 1000 remotes: cold ${(median(cold) / median(warm)).toFixed(2)}× warm`);
  }
}
if (first !== last) {
  for (const [what, key] of [
    ['Start', 'startWarm'],
    ['listing', 'listWarm'],
  ]) {
    console.log(
      `  ${what} warm at ${last} remotes: ${(median(mine(last)[key]) / median(mine(first)[key])).toFixed(2)}× warm at ${first}`,
    );
  }
}
