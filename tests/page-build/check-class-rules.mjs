// Every utility class that the page's code names has a rule in the built
// stylesheet. The stylesheet's palette and scales are closed, so a class
// such as bg-emerald-50 builds without complaint and simply draws nothing.
//   node check-class-rules.mjs <dist> [<source root>]
//
// The class names are found the way the stylesheet's own build finds them:
// Tailwind's scanner over the page's files, which sees every whole class
// text wherever it stands (JSX, mergeClassNames and cva tables, plain
// objects of classes). A name counts as a utility class when stock Tailwind
// would draw it; words of prose are no utilities and are left alone.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { __unstable__loadDesignSystem } from '@tailwindcss/node';
import { Scanner } from '@tailwindcss/oxide';

const here = path.dirname(fileURLToPath(import.meta.url));

/** The page's code: sources under page/ (tests and fixtures aside) and the entry document. */
function pageFiles(root) {
  const files = [path.join(root, 'assets/index.html')];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const at = path.join(dir, entry.name);
      if (entry.isDirectory()) {
        if (entry.name !== 'fixtures') walk(at);
      } else if (/\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name)) {
        files.push(at);
      }
    }
  };
  walk(path.join(root, 'page'));
  return files;
}

/** Reads one CSS identifier's escapes back into its text. */
const unescapeIdent = (text) =>
  text.replace(/\\([0-9a-fA-F]{1,6}[ \t\n]?|[^\n])/g, (_, escaped) =>
    /^[0-9a-fA-F]/.test(escaped) ? String.fromCodePoint(parseInt(escaped, 16)) : escaped,
  );

/** The class names that the built stylesheet's selectors name. */
function builtClasses(dist) {
  const dir = path.join(dist, 'assets');
  const sheets = fs.readdirSync(dir).filter((name) => name.endsWith('.css'));
  if (sheets.length === 0) throw new Error(`no stylesheet in ${dir}`);
  const classes = new Set();
  const selectorClass = /\.((?:[-_a-zA-Z\u0080-\uffff]|\\[^\n])(?:[-_a-zA-Z0-9\u0080-\uffff]|\\[^\n])*)/g;
  for (const name of sheets) {
    for (const match of fs.readFileSync(path.join(dir, name), 'utf8').matchAll(selectorClass)) {
      classes.add(unescapeIdent(match[1]));
    }
  }
  return classes;
}

/** Candidates by name, each with the places ("file:line") where it stands. */
function candidatesIn(files, root) {
  const scanner = new Scanner({});
  const found = new Map();
  for (const file of files) {
    const content = fs.readFileSync(file, 'utf8');
    const extension = path.extname(file).slice(1);
    for (const { candidate, position } of scanner.getCandidatesWithPositions({ content, extension })) {
      const line = content.slice(0, position).split('\n').length;
      const places = found.get(candidate) ?? [];
      places.push(`${path.relative(root, file)}:${line}`);
      found.set(candidate, places);
    }
  }
  return found;
}

const [dist, rootArg] = process.argv.slice(2);
if (!dist) {
  console.error('usage: check-class-rules.mjs <dist> [<source root>]');
  process.exit(2);
}
const root = path.resolve(rootArg ?? path.join(here, '../..'));
const defined = builtClasses(path.resolve(dist));
const found = candidatesIn(pageFiles(root), root);
const unmatched = [...found.keys()].filter((name) => !defined.has(name));
const stock = await __unstable__loadDesignSystem('@import "tailwindcss";', { base: root });
const stockRules = stock.candidatesToCss(unmatched);
const missing = unmatched.filter((_, index) => stockRules[index] !== null);

for (const name of missing) {
  console.error(`${name}: no rule in the built stylesheet (${found.get(name).join(', ')})`);
}
if (missing.length === 0) console.log(`${found.size} names checked; every utility class has a rule`);
process.exit(missing.length > 0 ? 1 : 0);
