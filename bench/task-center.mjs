#!/usr/bin/env node
// Task Center benchmark: a long history in the window while a transfer runs.
//
//   node bench/task-center.mjs [--records N] [--rounds N] [--updates N] [--files N] [--only open|update|copy]
//
// Needs the test build (build/moravel-automation) and a display; without one
// it re-runs itself under xvfb-run. The history file holds N records (1,000
// by default) before the app starts. It prints:
//   open     the time from leaving the Migrate page for the Task Center to
//            its first cards drawn (script done, and the next frame), with
//            the full history and with only one record
//   update   the time of one progress update of a running task on the open
//            Task Center: store change and redraw (script), and the next
//            frame; how many cards the update touched in the document
//   copy     a copy of small files (local to local, the transfer's flags)
//            through the window as a task, with the Task Center open on the
//            full history, beside bare rclone on the same files; the longest
//            stretch the page's script thread was held meanwhile
// Prints medians; nothing here passes or fails on a threshold.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { bareRclone, copyArgs, inPage as inPageOf, median, ms, rerunUnderXvfb } from './lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const options = { records: 1000, rounds: 7, updates: 200, files: 2000, only: undefined };
const cases = ['open', 'update', 'copy'];
for (let i = 2; i < process.argv.length; i++) {
  const name = process.argv[i].replace(/^--/, '');
  const value = process.argv[++i];
  if (name === 'only' && cases.includes(value)) options.only = value;
  else if (name in options && name !== 'only' && Number(value) > 0) options[name] = Number(value);
  else {
    console.error(
      'usage: node bench/task-center.mjs [--records N] [--rounds N] [--updates N] [--files N] [--only open|update|copy]',
    );
    process.exit(2);
  }
}
const runs = (name) => !options.only || options.only === name;

rerunUnderXvfb();

const { buildDir, launchApp, makeProfile, waitForPage } = await import(path.join(here, '../tests/e2e/harness.mjs'));
const rclone = path.join(buildDir, 'rclone');
const percentile = (values, p) =>
  [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))];

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-bench-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));
const rcloneConfig = path.join(work, 'rclone.conf');
fs.writeFileSync(rcloneConfig, '');

// A history as a user gathers it: finished copies, moves and syncs, some
// with failed files, some canceled.
const profile = makeProfile();
const history = [];
for (let i = 0; i < options.records; i++) {
  const created = new Date(Date.UTC(2025, 0, 1) + i * 3_600_000);
  history.unshift({
    id: `stored-${i}`,
    group: 'transfer',
    type: ['copy', 'move', 'sync'][i % 3],
    status: i % 10 === 0 ? 'canceled' : 'completed',
    createdAt: created.toISOString(),
    completedAt: new Date(created.getTime() + 60_000).toISOString(),
    progress: i % 10 === 0 ? 37 : 100,
    failedFiles: i % 7 === 0 ? [`photos/${i}/img_0001.jpg`, `photos/${i}/img_0002.jpg`] : [],
    transferred: `${i} MiB / ${i} MiB`,
    src: `/home/user/data/folder ${i}`,
    dst: `drive:/backup/folder ${i}`,
  });
}
fs.mkdirSync(path.join(profile.appDataDir, 'tasks'), { recursive: true });
fs.writeFileSync(path.join(profile.appDataDir, 'tasks/tasks.json'), JSON.stringify({ version: 1, tasks: history }));

const source = path.join(work, 'source');
fs.mkdirSync(source);
for (let i = 0; i < options.files; i++)
  fs.writeFileSync(path.join(source, `file ${i}.txt`), `content of file ${i}\n`.repeat(64));

const app = await launchApp(profile, { extraEnv: { RCLONE_CONFIG: rcloneConfig } });
await waitForPage(app.driver);
const inPage = (body, ...args) => inPageOf(app.driver, body, ...args);

// In-page helpers: the next frame, and a task after the current microtasks
// (the store's redraw is done by then).
const pageHelpers = `
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const afterMicrotasks = () => new Promise((r) => { const c = new MessageChannel(); c.port1.onmessage = () => r(); c.port2.postMessage(0); });
  const until = async (check) => { while (!check()) await new Promise((r) => setTimeout(r, 1)); };`;

// The store's history cut to its first `count` records (the full one is kept aside).
const showHistory = (count) =>
  inPage(
    `const store = hooks.useTaskStore;
     window.__fullHistory ??= store.getState().tasks;
     store.setState({ tasks: window.__fullHistory.slice(0, args[0]) });`,
    count,
  );

const sizes = [
  ['full history', options.records],
  ['one record', 1],
];

try {
  const loaded = await inPage(
    `await hooks.useTaskStore.getState().init(); return hooks.useTaskStore.getState().tasks.length;`,
  );
  console.log(`history: ${loaded} records; ${options.rounds} rounds, ${options.updates} progress updates a round`);
  if (runs('open')) await openCase();
  for (const [label, count] of sizes) {
    if (!runs('update')) break;
    await showHistory(count);
    await updateCase(label);
  }
  await showHistory(options.records);
  if (runs('copy')) await copyCase();
} finally {
  await app.kill();
  profile.remove();
}

/** Rounds alternate between the two history sizes, so that the machine's load weighs on both alike. */
async function openCase() {
  const times = new Map(sizes.map(([label]) => [label, { script: [], framed: [], cards: 0 }]));
  for (let round = -1; round < options.rounds; round++) {
    for (const [label, count] of sizes) {
      await showHistory(count);
      const took = await inPage(
        `${pageHelpers}
         location.hash = '#/migrate';
         await until(() => document.querySelector('main h1')?.textContent === 'Migrate');
         await frame();
         const began = performance.now();
         location.hash = '#/task';
         await until(() => document.querySelector('[data-task-id]'));
         const drawn = performance.now() - began;
         await frame();
         return { drawn, framed: performance.now() - began, cards: document.querySelectorAll('[data-task-id]').length };`,
      );
      // The first round warms the page up and is not counted.
      if (round < 0) continue;
      const entry = times.get(label);
      entry.script.push(took.drawn);
      entry.framed.push(took.framed);
      entry.cards = took.cards;
    }
  }
  for (const [label, { script, framed, cards }] of times) {
    console.log(
      `open (${label}, ${cards} cards in the document): ${ms(median(script))} to cards drawn, ${ms(median(framed))} to the next frame (medians);` +
        ` fastest ${ms(Math.min(...script))} / ${ms(Math.min(...framed))}`,
    );
  }
}

async function updateCase(label) {
  const result = await inPage(
    `${pageHelpers}
     const store = hooks.useTaskStore;
     if (location.hash !== '#/task') { location.hash = '#/task'; await until(() => document.querySelector('[data-task-id]')); }
     const id = 'bench-running';
     store.getState().removeTask(id);
     store.getState().addTask({ id, group: 'transfer', type: 'copy', status: 'transferring', createdAt: new Date().toISOString(),
       progress: 0, failedFiles: [], src: '/home/user/big', dst: 'drive:/big' });
     await until(() => document.querySelector('[data-task-id="' + id + '"]'));
     await frame();
     // Which cards an update touches in the document.
     const touched = new Set();
     const collect = (records) => {
       for (const record of records) {
         const node = record.target.nodeType === 1 ? record.target : record.target.parentElement;
         const card = node?.closest('[data-task-id], [data-schedule-id]');
         if (card) touched.add(card.dataset.taskId ?? card.dataset.scheduleId);
       }
     };
     const observer = new MutationObserver(collect);
     observer.observe(document.querySelector('[data-task-list]'), { subtree: true, childList: true, characterData: true, attributes: true });
     const script = [];
     const framed = [];
     let mostTouched = 0;
     for (let i = 1; i <= args[0]; i++) {
       touched.clear();
       const began = performance.now();
       store.getState().updateTask(id, { progress: i % 100, transferred: i + ' MiB / 1 GiB', speed: (i % 50) + '.0 MiB/s', eta: (1000 - i) + 's' });
       await afterMicrotasks();
       script.push(performance.now() - began);
       await frame();
       framed.push(performance.now() - began);
       collect(observer.takeRecords());
       mostTouched = Math.max(mostTouched, touched.size);
     }
     observer.disconnect();
     store.getState().removeTask(id);
     return { script, framed, mostTouched, cards: document.querySelectorAll('[data-task-id]').length };`,
    options.updates,
  );
  console.log(
    `update (${label}): script ${ms(median(result.script))} median, ${ms(percentile(result.script, 0.95))} p95, ${ms(Math.max(...result.script))} max;` +
      ` to next frame ${ms(median(result.framed))} median; cards touched per update at most ${result.mostTouched} of ${result.cards} drawn`,
  );
}

async function copyCase() {
  const args = (target) => copyArgs(source, target);
  const bare = [];
  const through = [];
  const held = [];
  const rounds = Math.min(options.rounds, 5);
  for (let round = 0; round < rounds; round++) {
    const bareTarget = path.join(work, `bare-${round}`);
    const b = await bareRclone(rclone, args(bareTarget), { ...process.env, RCLONE_CONFIG: rcloneConfig });
    if (b.code !== 0) throw new Error(`bare rclone copy exited with ${b.code}`);
    bare.push(b.ms);
    fs.rmSync(bareTarget, { recursive: true, force: true });

    const appTarget = path.join(work, `app-${round}`);
    const result = await inPage(
      `${pageHelpers}
       if (location.hash !== '#/task') { location.hash = '#/task'; await until(() => document.querySelector('[data-task-id]')); }
       let longest = 0;
       let last = performance.now();
       const ticker = setInterval(() => { const now = performance.now(); longest = Math.max(longest, now - last - 10); last = now; }, 10);
       const began = performance.now();
       const run = await hooks.rclone.startTransfer({ mode: 'copy', src: { remoteName: '', path: [args[0]] }, dst: { remoteName: '', path: [args[1]] } });
       await run.completion;
       const took = performance.now() - began;
       clearInterval(ticker);
       const card = document.querySelector('[data-task-id="' + run.taskId + '"]');
       return { took, longest, shown: card?.querySelector('[data-task-status]')?.textContent };`,
      source,
      appTarget,
    );
    if (result.shown !== 'Completed') throw new Error(`the copy's card reads ${result.shown}`);
    through.push(result.took);
    held.push(result.longest);
    fs.rmSync(appTarget, { recursive: true, force: true });
  }
  console.log(
    `copy ${options.files} files (${options.records} records shown): app ${ms(median(through))} | bare ${ms(median(bare))} | ratio ${(median(through) / median(bare)).toFixed(3)} (medians of ${rounds});` +
      ` longest page task during the copy ~${ms(Math.max(0, median(held)))} median, ${ms(Math.max(...held))} max (timer lateness)`,
  );
  console.log(`  app:  ${through.map((v) => v.toFixed(0)).join(' ')}`);
  console.log(`  bare: ${bare.map((v) => v.toFixed(0)).join(' ')}`);
}
