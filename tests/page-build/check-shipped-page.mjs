// The shipped page carries none of the automation code; the test build's page
// does (which shows the names looked for are the ones the hooks install).
//   node check-shipped-page.mjs <shipped dist> <test-build dist>
import fs from 'node:fs';
import path from 'node:path';

// Window names the hooks install, keys of the hooks object and the test
// driver's flag they look at: minifying keeps them all.
const markers = ['__moravelAutomation', '__moravelBridge', 'scheduleEditorDraft', 'runHostConformance', 'webdriver'];

function scriptsOf(dist) {
  const dir = path.join(dist, 'assets');
  const names = fs.readdirSync(dir).filter((name) => name.endsWith('.js'));
  if (names.length === 0) throw new Error(`no page script in ${dir}`);
  return names.map((name) => fs.readFileSync(path.join(dir, name), 'utf8')).join('\n');
}

const [shippedDist, testDist] = process.argv.slice(2);
if (!shippedDist || !testDist) {
  console.error('usage: check-shipped-page.mjs <shipped dist> <test-build dist>');
  process.exit(2);
}
const shipped = scriptsOf(shippedDist);
const test = scriptsOf(testDist);
const problems = [
  ...markers.filter((marker) => shipped.includes(marker)).map((marker) => `the shipped page holds "${marker}"`),
  ...markers.filter((marker) => !test.includes(marker)).map((marker) => `the test build's page lacks "${marker}"`),
];
for (const problem of problems) console.error(problem);
process.exit(problems.length > 0 ? 1 : 0);
