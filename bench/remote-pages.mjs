#!/usr/bin/env node
// Remote pages benchmark: a folder of 10,000 entries opened in the remote
// browser and in the folder picker, beside bare "rclone lsjson" of the same
// folder in the same run, and the Manage page with many remotes beside bare
// "rclone config dump".
//
//   node bench/remote-pages.mjs [--rounds N] [--entries N] [--remotes N]
//
// Needs the test build (build/moravel-automation) and a display; without one
// it re-runs itself under xvfb-run. For each case it prints the median time
// until the first rows are in the page (from the navigation, or from showing
// the picker) and the longest time the page's script thread was held while
// they came (the lateness of a 10 ms timer, which also counts time the
// machine's other work kept the page from running). Nothing here passes or
// fails on a threshold.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { bareRclone, median, remoteKinds, rerunUnderXvfb } from './lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const options = { rounds: 5, entries: 10_000, remotes: 1_000 };
for (let i = 2; i < process.argv.length; i++) {
  const arg = process.argv[i];
  const value = Number(process.argv[++i]);
  if (arg === '--rounds') options.rounds = value;
  else if (arg === '--entries') options.entries = value;
  else if (arg === '--remotes') options.remotes = value;
  else {
    console.error('usage: node bench/remote-pages.mjs [--rounds N] [--entries N] [--remotes N]');
    process.exit(2);
  }
}

rerunUnderXvfb();

const { buildDir, launchApp, makeProfile, waitForPage } = await import(path.join(here, '../tests/e2e/harness.mjs'));
const rclone = path.join(buildDir, 'rclone');
const scrollSteps = 60;
const ms = (value) => `${value.toFixed(0).padStart(6)} ms`;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-bench-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));

// Half folders, half files: the picker shows only the folders.
const folder = path.join(work, 'listing');
fs.mkdirSync(folder);
for (let i = 0; i < options.entries; i++) {
  const name = path.join(folder, `entry ${String(i).padStart(5, '0')}`);
  if (i % 2 === 0) fs.mkdirSync(name);
  else fs.writeFileSync(`${name}.txt`, '');
}
const bigConfig = path.join(work, 'big.conf');
fs.writeFileSync(bigConfig, `[big]\ntype = alias\nremote = ${folder}\n`);

// Many remotes of a few kinds, so the cards carry logos as users' do.
const manyConfig = path.join(work, 'many.conf');
fs.writeFileSync(
  manyConfig,
  Array.from(
    { length: options.remotes },
    (_, i) => `[remote-${String(i).padStart(4, '0')}]\n${remoteKinds[i % remoteKinds.length]}\n`,
  ).join('\n'),
);

async function bare(args, env) {
  const run = await bareRclone(rclone, args, { ...process.env, ...env });
  if (run.code !== 0) throw new Error(`rclone ${args[0]} exited ${run.code}`);
  return run.ms;
}

// The page side of one measurement: starts a 10 ms ticker, runs `start`,
// and waits frame by frame until `ready` holds.
const measure = (start, ready) => `
  let longest = 0;
  let last = performance.now();
  const ticker = setInterval(() => {
    const now = performance.now();
    longest = Math.max(longest, now - last - 10);
    last = now;
  }, 10);
  const began = performance.now();
  ${start}
  for (;;) {
    await new Promise((r) => requestAnimationFrame(r));
    if (${ready}) break;
    if (performance.now() - began > 120000) throw new Error('nothing showed');
  }
  const took = performance.now() - began;
  // One more frame: the rows drawn are part of the work.
  await new Promise((r) => setTimeout(r, 50));
  clearInterval(ticker);
  return { took, longest };`;

async function withApp(config, body) {
  const profile = makeProfile();
  const app = await launchApp(profile, { extraEnv: { RCLONE_CONFIG: config } });
  try {
    await waitForPage(app.driver);
    await app.driver.wait(() => app.driver.executeScript('return !!window.__moravelAutomation?.remotes'), 10000);
    await app.driver.manage().setTimeouts({ script: 300000 });
    const inPage = async (script, ...args) => {
      const result = await app.driver
        .executeAsyncScript(
          `const done = arguments[arguments.length - 1];
         const args = Array.prototype.slice.call(arguments, 0, -1);
         const hooks = window.__moravelAutomation;
         (async () => { ${script} })().then(
           (value) => done(JSON.stringify({ value: value ?? null })),
           (error) => done(JSON.stringify({ error: String(error?.message ?? error) })),
         );`,
          ...args,
        )
        .then((text) => JSON.parse(text));
      if (result.error) throw new Error(result.error);
      return result.value;
    };
    // Under a heavily loaded machine the driver now and then loses a script's
    // answer ("Could not parse script result"); such a round is run again.
    const retried = async (script, ...args) => {
      for (let attempt = 1; ; attempt++) {
        try {
          return await inPage(script, ...args);
        } catch (error) {
          if (attempt === 3 || !/Could not parse script result/.test(String(error?.message))) throw error;
        }
      }
    };
    await body(retried);
  } finally {
    await app.kill();
    profile.remove();
  }
}

function report(title, bareTimes, cases) {
  console.log(`\n${title}`);
  console.log(`  ${'bare rclone'.padEnd(38)}  ${ms(median(bareTimes))}`);
  for (const [name, results, beside = true] of cases) {
    const took = median(results.map((r) => r.took));
    const longest = median(results.map((r) => r.longest));
    const ratio = beside ? `(${(took / median(bareTimes)).toFixed(2)}× bare)` : ''.padEnd(12);
    console.log(`  ${name.padEnd(38)}  ${ms(took)}  ${ratio}   longest page task ${ms(longest)}`);
  }
}

console.log(
  `remote pages: ${options.entries} entries (${options.entries / 2} folders), ${options.remotes} remotes, ${options.rounds} rounds`,
);

await withApp(bigConfig, async (inPage) => {
  const lsjson = ['lsjson', 'big:', '--fast-list', '--no-mimetype', '--no-modtime', '--metadata=false'];
  const bareTimes = [];
  const browser = [];
  const picker = [];
  for (let round = 0; round < options.rounds; round++) {
    bareTimes.push(await bare(lsjson, { RCLONE_CONFIG: bigConfig }));
    // Every round lists afresh: the browser's stored listings go, and each picker keeps its own.
    await inPage(`location.hash = '#/nowhere'; hooks.remotes.useDirectoryCacheStore.getState().clearPrefix('');`);
    browser.push(
      await inPage(
        measure(
          `location.hash = '#/manage/big';`,
          `document.querySelectorAll('main ul[aria-label="Folder contents"] li').length > 0`,
        ),
      ),
    );
    await inPage(`hooks.remotes.useRemoteStore.setState({ items: [{ name: 'big', type: 'alias', icon: '' }] });`);
    picker.push(
      await inPage(
        measure(
          `hooks.remotes.showPathPicker('Remote Folder');`,
          `document.querySelectorAll('[role="treeitem"]').length > 1`,
        ),
      ),
    );
    await inPage(`hooks.remotes.hidePathPicker();`);
  }
  report(`a folder of ${options.entries} entries`, bareTimes, [
    ['remote browser, first rows', browser],
    ['folder picker, first folders', picker],
  ]);
});

await withApp(manyConfig, async (inPage) => {
  const bareTimes = [];
  const load = [];
  const scroll = [];
  for (let round = 0; round < options.rounds; round++) {
    bareTimes.push(await bare(['config', 'dump'], { RCLONE_CONFIG: manyConfig }));
    await inPage(`location.hash = '#/nowhere';`);
    load.push(
      await inPage(
        measure(
          `hooks.remotes.useRemoteStore.setState({ initialized: false, items: [] });
           location.hash = '#/manage';
           void hooks.remotes.useRemoteStore.getState().init();`,
          `hooks.remotes.useRemoteStore.getState().items.length === ${options.remotes} &&
           document.querySelectorAll('main [role="link"][aria-label]').length > 0`,
        ),
      ),
    );
    // Scrolling a page height a frame, 60 times: the time per step is the frame time.
    scroll.push(
      await inPage(
        measure(
          `const main = document.querySelector('main');
           main.scrollTop = 0;
           let step = 0;
           const scrollOn = () => {
             main.scrollTop += main.clientHeight;
             if (++step < ${scrollSteps}) requestAnimationFrame(scrollOn);
             else window.__scrolled = true;
           };
           window.__scrolled = false;
           requestAnimationFrame(scrollOn);`,
          `window.__scrolled`,
        ).replace('return { took, longest };', 'return { took: took / ' + scrollSteps + ', longest };'),
      ),
    );
  }
  report(`the Manage page with ${options.remotes} remotes`, bareTimes, [
    ['list loaded, first cards drawn', load],
    ['one step of scrolling (a page a frame)', scroll, false],
  ]);
});
