// Memory of a process and everything it started (the web view's processes),
// read from /proc.
import fs from 'node:fs';

/** The pid and all its descendants, parents first. */
export function descendants(root) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // Gone meanwhile.
    }
  }
  const all = [root];
  for (let i = 0; i < all.length; i++) all.push(...(children.get(all[i]) ?? []));
  return all;
}

/** Summed RSS and PSS in MiB of the pid and its descendants, and how many were counted. */
export function treeMemory(root, skip = () => false) {
  let rss = 0;
  let pss = 0;
  let processes = 0;
  for (const pid of descendants(root)) {
    if (skip(pid)) continue;
    try {
      const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      rss += Number(/^Rss:\s+(\d+) kB/m.exec(text)?.[1] ?? 0);
      pss += Number(/^Pss:\s+(\d+) kB/m.exec(text)?.[1] ?? 0);
      processes++;
    } catch {
      // Gone meanwhile.
    }
  }
  return { rss: rss / 1024, pss: pss / 1024, processes };
}

/** RSS in MiB of the pid and its descendants. */
export function rssMiB(root, skip = () => false) {
  return treeMemory(root, skip).rss;
}
