#!/usr/bin/env node
// Turns the page build's output folder into one C++ source file that defines
// the embedded asset table: every file brotli-compressed into read-only data,
// a perfect-hash map over the paths, and the page script's hash.
//
//   node gen_assets.mjs <dist-folder> <out.cpp>
//        [--entry-script-from <index.html>] [--symbol <function-name>]
//        [--form string|array]
//
// --entry-script-from names the document whose module script is hashed
// (default: <dist-folder>/index.html). --symbol names the generated function
// inside moravel::manifest (default: embedded_asset_table), so a test can link
// a table of its own beside the real one. --form picks how the bytes are
// written: string literals (default; fast to compile) or a brace list of
// numbers, for compilers that cap the length of a string literal (MSVC).
//
// Perfect hash (hash-and-displace), mirrored by EmbeddedAssetTable::find:
//   h      = FNV-1a 64 over the key's UTF-8 bytes
//   bucket = h mod bucket_count
//   slot   = splitmix64(h xor displacement[bucket]) mod slot_count
// slot_count equals the number of assets, so every slot holds one asset.
//
// The output file is only rewritten when its text changes, so an unchanged
// page does not recompile anything.

import { brotliCompressSync, constants as zlibConstants } from 'node:zlib';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const MASK64 = (1n << 64n) - 1n;

function fnv1a64(bytes) {
  let h = 0xcbf29ce484222325n;
  for (const b of bytes) {
    h ^= BigInt(b);
    h = (h * 0x100000001b3n) & MASK64;
  }
  return h;
}

function splitmix64(x) {
  let z = (x + 0x9e3779b97f4a7c15n) & MASK64;
  z = ((z ^ (z >> 30n)) * 0xbf58476d1ce4e5b9n) & MASK64;
  z = ((z ^ (z >> 27n)) * 0x94d049bb133111ebn) & MASK64;
  return z ^ (z >> 31n);
}

function slotOf(hash, displacement, slotCount) {
  return Number(splitmix64(hash ^ BigInt(displacement)) % BigInt(slotCount));
}

// Returns { bucketCount, displacement[], order[] } where order[slot] is the
// index of the key stored in that slot.
function buildPerfectHash(keys) {
  const n = keys.length;
  const bucketCount = Math.max(1, Math.ceil(n / 2));
  const hashes = keys.map((k) => fnv1a64(Buffer.from(k, 'utf8')));
  const buckets = Array.from({ length: bucketCount }, () => []);
  hashes.forEach((h, i) => buckets[Number(h % BigInt(bucketCount))].push(i));

  const displacement = new Array(bucketCount).fill(0);
  const order = new Array(n).fill(-1);
  // Largest buckets first: they are the hardest to place.
  const bySize = [...buckets.keys()].sort((a, b) => buckets[b].length - buckets[a].length || a - b);
  for (const b of bySize) {
    const members = buckets[b];
    if (members.length === 0) continue;
    let placed = false;
    for (let d = 0; d <= 0x7fffffff && !placed; d++) {
      const slots = members.map((i) => slotOf(hashes[i], d, n));
      if (new Set(slots).size !== slots.length) continue;
      if (slots.some((s) => order[s] !== -1)) continue;
      slots.forEach((s, j) => { order[s] = members[j]; });
      displacement[b] = d;
      placed = true;
    }
    if (!placed) throw new Error('no perfect hash found for the asset paths');
  }
  return { bucketCount, displacement, order };
}

function fail(message) {
  process.stderr.write(`gen_assets: ${message}\n`);
  process.exit(1);
}

function listFiles(root) {
  const out = [];
  const walk = (dir, parts) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      const stat = fs.statSync(full);  // follows links, like a copy of the folder would
      if (stat.isDirectory()) walk(full, [...parts, entry.name]);
      else if (stat.isFile()) out.push({ key: '/' + [...parts, entry.name].join('/'), full });
    }
  };
  walk(root, []);
  // Sorted by UTF-8 bytes so the output does not depend on directory order.
  return out.sort((a, b) => Buffer.compare(Buffer.from(a.key), Buffer.from(b.key)));
}

// The src of the document's module script, as a key below the folder.
function moduleScriptKey(html) {
  for (const tag of html.matchAll(/<script\b([^>]*)>/gi)) {
    const attrs = {};
    for (const m of tag[1].matchAll(/([^\s=/>]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))?/g)) {
      attrs[m[1].toLowerCase()] = m[2] ?? m[3] ?? m[4] ?? '';
    }
    if ((attrs.type ?? '').toLowerCase() !== 'module' || !attrs.src) continue;
    const src = attrs.src.replace(/[?#].*$/, '');
    if (/^[a-z][a-z0-9+.-]*:|^\/\//i.test(src)) return { error: `the module script ${src} is not a page file` };
    const parts = src.split('/').filter((p) => p !== '' && p !== '.');
    try {
      return { key: '/' + parts.map((p) => decodeURIComponent(p)).join('/') };
    } catch {
      return { error: `the module script's src is not a valid address: ${attrs.src}` };
    }
  }
  return { error: 'no module script in it' };
}

// C++ string-literal body for arbitrary bytes. Octal escapes always take three
// digits, so a following digit can never extend them.
function cString(bytes) {
  let s = '';
  for (const b of bytes) {
    if (b === 0x5c) s += '\\\\';
    else if (b === 0x22) s += '\\"';
    else if (b === 0x3f) s += '\\?';
    else if (b >= 0x20 && b < 0x7f) s += String.fromCharCode(b);
    else s += '\\' + b.toString(8).padStart(3, '0');
  }
  return s;
}

function cStringLines(bytes, indent) {
  const lines = [];
  const chunk = 64;
  for (let i = 0; i < bytes.length; i += chunk) {
    lines.push(`${indent}"${cString(bytes.subarray(i, i + chunk))}"`);
  }
  if (lines.length === 0) lines.push(`${indent}""`);
  return lines.join('\n');
}

function cArrayLines(bytes, indent) {
  const lines = [];
  const chunk = 24;
  for (let i = 0; i < bytes.length; i += chunk) {
    lines.push(indent + [...bytes.subarray(i, i + chunk)].map((b) => `0x${b.toString(16).padStart(2, '0')},`).join(''));
  }
  return lines.join('\n');
}

function writeIfChanged(file, text) {
  try {
    if (fs.readFileSync(file, 'utf8') === text) return false;
  } catch {
    // missing: write it
  }
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const tmp = `${file}.tmp-${process.pid}`;
  fs.writeFileSync(tmp, text);
  fs.renameSync(tmp, file);  // never leaves a half-written source behind
  return true;
}

function main(argv) {
  const positional = [];
  let entryDocument = null;
  let symbol = 'embedded_asset_table';
  let form = 'string';
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--entry-script-from' || arg === '--symbol' || arg === '--form') {
      if (i + 1 >= argv.length) fail(`${arg} needs a value`);
      const value = argv[++i];
      if (arg === '--symbol') symbol = value;
      else if (arg === '--form') form = value;
      else entryDocument = value;
    } else if (arg.startsWith('--')) {
      fail(`unknown option ${arg}`);
    } else {
      positional.push(arg);
    }
  }
  if (positional.length !== 2) {
    fail('usage: node gen_assets.mjs <dist-folder> <out.cpp> [--entry-script-from <index.html>] [--symbol <name>] [--form string|array]');
  }
  if (!/^[A-Za-z_][A-Za-z0-9_]*$/.test(symbol)) fail(`not a C++ name: ${symbol}`);
  if (form !== 'string' && form !== 'array') fail(`--form is "string" or "array", not "${form}"`);
  const [dist, outFile] = positional;

  let distStat;
  try {
    distStat = fs.statSync(dist);
  } catch {
    fail(`page build folder not found: ${dist}`);
  }
  if (!distStat.isDirectory()) fail(`page build folder is not a folder: ${dist}`);

  const files = listFiles(dist);
  if (!files.some((f) => f.key === '/index.html')) fail(`no index.html in the page build folder ${dist}`);

  entryDocument ??= path.join(dist, 'index.html');
  let html;
  try {
    html = fs.readFileSync(entryDocument, 'utf8');
  } catch {
    fail(`cannot read ${entryDocument}`);
  }
  const script = moduleScriptKey(html);
  if (script.error) fail(`${entryDocument}: ${script.error}`);
  const scriptFile = files.find((f) => f.key === script.key);
  if (!scriptFile) fail(`${entryDocument} loads ${script.key}, which is not in ${dist}`);

  const scriptHash = `'sha256-${createHash('sha256').update(fs.readFileSync(scriptFile.full)).digest('base64')}'`;

  const assets = files.map((f) => {
    const plain = fs.readFileSync(f.full);
    const stored = brotliCompressSync(plain, {
      params: {
        [zlibConstants.BROTLI_PARAM_QUALITY]: 11,
        [zlibConstants.BROTLI_PARAM_SIZE_HINT]: plain.length,
      },
    });
    return { key: f.key, plainSize: plain.length, stored };
  });

  const { bucketCount, displacement, order } = buildPerfectHash(assets.map((a) => a.key));

  const out = [];
  out.push('// Generated by host/manifest/gen_assets.mjs from the page build. Do not edit.');
  out.push('#include <cstdint>');
  out.push('#include <string_view>');
  out.push('');
  out.push('#include "manifest/assets.h"');
  out.push('');
  if (form === 'string') {
    out.push('// The bytes are long string literals: quicker to compile than number lists.');
    out.push('#if defined(__GNUC__)');
    out.push('#pragma GCC diagnostic ignored "-Woverlength-strings"');
    out.push('#endif');
    out.push('');
  }
  out.push('namespace moravel::manifest {');
  out.push('namespace {');
  out.push('');
  order.forEach((index, slot) => {
    const a = assets[index];
    out.push(`// ${JSON.stringify(a.key)}: ${a.stored.length} bytes stored, ${a.plainSize} plain`);
    if (form === 'string') {
      out.push(`constexpr unsigned char asset_${slot}[] =`);
      out.push(`${cStringLines(a.stored, '    ')};`);
    } else {
      out.push(`constexpr unsigned char asset_${slot}[] = {`);
      out.push(cArrayLines(a.stored, '    '));
      out.push('};');
    }
    out.push('');
  });
  out.push(`constexpr EmbeddedAsset assets[${order.length}] = {`);
  order.forEach((index, slot) => {
    const a = assets[index];
    const keyBytes = Buffer.from(a.key, 'utf8');
    out.push(`    {std::string_view("${cString(keyBytes)}", ${keyBytes.length}), asset_${slot}, ${a.stored.length}},`);
  });
  out.push('};');
  out.push('');
  out.push(`constexpr std::int32_t displacement[${bucketCount}] = {${displacement.join(', ')}};`);
  out.push('');
  out.push('constexpr EmbeddedAssetTable table{');
  out.push(`    assets, ${order.length}, displacement, ${bucketCount},`);
  out.push(`    std::string_view("${cString(Buffer.from(scriptHash))}", ${scriptHash.length}),`);
  out.push('};');
  out.push('');
  out.push('}  // namespace');
  out.push('');
  out.push(`const EmbeddedAssetTable& ${symbol}() { return table; }`);
  out.push('');
  out.push('}  // namespace moravel::manifest');
  out.push('');

  writeIfChanged(outFile, out.join('\n'));
}

try {
  main(process.argv.slice(2));
} catch (err) {
  fail(err.message);
}
