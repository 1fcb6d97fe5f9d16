import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { dropEmptyFields, endpointLabel, formatBytes, formatDuration, formatSpeed } from './display';
import { splitOutputLines } from '../tools/rcloneOutput';
import { failedEntryFromLine, parseRcloneProgressLine, RcloneStatistics, transferringFile } from './rcloneProgress';

const fixture = (name: string) => readFileSync(new URL(`./fixtures/${name}`, import.meta.url), 'utf8');

describe('parseRcloneProgressLine', () => {
  it.each([
    {
      name: 'all four fields',
      line: 'Transferred:   \t    1.027 MiB / 2.861 MiB, 36%, 512 KiB/s, ETA 0s',
      patch: { progress: 36, transferred: '1.027 MiB / 2.861 MiB', speed: '512 KiB/s', eta: '0s' },
    },
    {
      name: 'ETA "-"',
      line: 'Transferred:   \t          0 B / 1 KiB, 0%, 0 B/s, ETA -',
      patch: { progress: 0, transferred: '0 B / 1 KiB', speed: '0 B/s', eta: '-' },
    },
    // rclone writes "1m42s": the whole token, not only "1".
    {
      name: 'ETA in minutes and seconds',
      line: 'Transferred:   \t   60 KiB / 2.8 MiB, 2%, 27.974 KiB/s, ETA 1m42s',
      patch: { progress: 2, transferred: '60 KiB / 2.8 MiB', speed: '27.974 KiB/s', eta: '1m42s' },
    },
    {
      name: 'ETA in hours',
      line: 'Transferred:   \t   66.444 MiB / 109.213 GiB, 11%, 739 B/s, ETA 16h50m51s',
      patch: { progress: 11, transferred: '66.444 MiB / 109.213 GiB', speed: '739 B/s', eta: '16h50m51s' },
    },
    {
      name: 'no percent ("-")',
      line: 'Transferred:   \t          0 B / 0 B, -, 0 B/s, ETA -',
      patch: { transferred: '0 B / 0 B', speed: '0 B/s', eta: '-' },
    },
    {
      name: 'percent not clamped',
      line: 'Transferred:   \t      5 MiB / 2 MiB, 250%, 1 MiB/s, ETA 0s',
      patch: { progress: 250, transferred: '5 MiB / 2 MiB', speed: '1 MiB/s', eta: '0s' },
    },
    // The file counts set the amount text alone.
    { name: 'the count line', line: 'Transferred:            2 / 3, 67%', patch: { transferred: '2 / 3' } },
    {
      name: 'the count line without a total',
      line: 'Transferred:            0 / 0, -',
      patch: { transferred: '0 / 0' },
    },
    {
      name: 'a block glued onto the time line of one without a list',
      line: 'Elapsed time:         1.1sTransferred:   \t   92.005 KiB / 2.861 MiB, 3%, 30.674 KiB/s, ETA 1m32s',
      patch: { progress: 3, transferred: '92.005 KiB / 2.861 MiB', speed: '30.674 KiB/s', eta: '1m32s' },
    },
  ])('$name', ({ line, patch }) => {
    expect(parseRcloneProgressLine(line)).toEqual(patch);
  });

  it.each([
    'Elapsed time: 1.2s',
    'Errors:                 1 (retrying may help)',
    'Checks:                 2 / 2, 100%',
    'transferred: 1 B / 2 B, 5%, 1 B/s, ETA 0s',
    'Transferred:',
    'Transferred: 5 MiB ETA 3s',
    'Transferred: x, 250%, y',
    '',
    // A file name in the block's list holds what it likes.
    ' * report, 99%, Transferred: final, 12 MiB/s, ETA 0s.pdf: 37% /2.861Mi, 0/s, -',
    ' * x Transferred: 1 B / 2 B, 99%, 1 B/s, ETA 0s',
    'Transferred: 1 B / 2 B, 99%, 1 B/s, ETA 0s tail.bin: 10% /2Mi, 1Mi/s, 1s',
    // A list line with the next block glued on needs the line after it (RcloneStatistics).
    ' * big.bin:  2% /2.861Mi, 27.740Ki/s, 1m43Transferred:   \t   92.005 KiB / 2.861 MiB, 3%, 30.674 KiB/s, ETA 1m32s',
  ])('%j moves no record', (line) => {
    expect(parseRcloneProgressLine(line)).toBeUndefined();
  });
});

describe('RcloneStatistics', () => {
  const read = (text: string) => {
    const statistics = new RcloneStatistics();
    const found = splitOutputLines(text)
      .map((line) => statistics.note(line))
      .filter((patch) => patch !== undefined);
    return { patches: found, statistics };
  };
  const names = (files: readonly { name: string; cut: boolean }[]) =>
    files.map(({ name, cut }) => (cut ? `${name}…` : name));

  it("reads a finished copy's output as rclone 1.60 writes it", () => {
    const { patches } = read(fixture('copy-ok.stdout.txt'));
    expect(patches).toEqual([
      { progress: 36, transferred: '1.027 MiB / 2.861 MiB', speed: '0 B/s', eta: '-' },
      { transferred: '2 / 3' },
      // A glued amount line is taken with the count line that confirms it.
      { progress: 71, transferred: '2 / 3', speed: '1.027 MiB/s', eta: '0s' },
      { progress: 100, transferred: '3 / 3', speed: '1.013 MiB/s', eta: '0s' },
    ]);
  });

  it('keeps the ETA of a slow copy whole', () => {
    const etas = read(fixture('copy-slow.stdout.txt'))
      .patches.map((p) => p.eta)
      .filter(Boolean);
    expect(etas[0]).toBe('-');
    expect(etas.slice(1).every((eta) => /^\d+m\d+s$/.test(eta!))).toBe(true);
    expect(etas.length).toBeGreaterThan(1);
  });

  it('takes no progress from file names, also one cut right after a statistics text of its own', () => {
    const { patches, statistics } = read(fixture('copy-hostile.stdout.txt'));
    expect(patches.map((p) => p.progress).filter((p) => p !== undefined)).toEqual([24, 48, 71, 94, 100]);
    expect(patches.every((p) => p.transferred !== 'final' && p.speed !== '1 B/s')).toBe(true);
    // The names stay list entries (of the block before the last), the cut one by its beginning.
    expect(statistics.files).toEqual([]);
    expect(names(statistics.filesWhileRunning)).toEqual([
      'report, 99%, Transferred: final, 12 MiB/s, ETA 0s.pdf',
      `${'a'.repeat(34)} Transferred: 1 B / 2 B, 99%, 1 B/s, ETA 0s…`,
      'd1/d2/d3/last.bin',
    ]);
  });

  it("names the files of a copy stopped while it wrote them, from rclone 1.60's last block", () => {
    // The long name's line is cut at 80 columns: its beginning is all there is.
    expect(names(read(fixture('copy-stopped.stdout.txt')).statistics.files)).toEqual([
      '  lead.bin',
      'a: 5% b.bin',
      `sub dir/${'n'.repeat(69)}…`,
    ]);
  });

  it('lists nothing once a block without a "Transferring:" list has come', () => {
    expect(read(fixture('copy-ok.stdout.txt')).statistics.files).toEqual([]);
    expect(read(fixture('copy-failed.stdout.txt')).statistics.files).toEqual([]);
  });

  it('takes only the latest block, also when its first line is glued onto the list before', () => {
    const text = [
      'Transferred:   \t 1 MiB / 9 MiB, 11%, 1 MiB/s, ETA 8s',
      'Checking:',
      ' * old.txt: checkingTransferred:   \t 1 MiB / 9 MiB, 11%, 1 MiB/s, ETA 8s',
      'Elapsed time:         1.0s',
      'Transferring:',
      ' * a.bin: 10% /4Mi, 1Mi/s, 3s',
      ' * b.bin: 12% /4Mi, 1Mi/s, 3sTransferred:   \t 2 MiB / 9 MiB, 22%, 1 MiB/s, ETA 7s',
      'Transferred:            0 / 2, 0%',
      'Transferring:',
      ' * b.bin: 40% /4Mi, 1Mi/s, 2s',
    ].join('\n');
    const { patches, statistics } = read(text);
    expect(patches.map((p) => p.progress)).toEqual([11, 11, 22]);
    expect(names(statistics.files)).toEqual(['b.bin']);
    // While rclone runs, the block before counts too: its last line is whole, the new one's may not be.
    expect(names(statistics.filesWhileRunning)).toEqual(['b.bin', 'a.bin']);
  });

  it('a list line that ends like an amount line is a name when the list goes on', () => {
    const fake = ' * x Transferred: 1 B / 2 B, 99%, 1 B/s, ETA 0s';
    const { patches, statistics } = read(['Transferring:', fake, ' * y.bin: 5% /1Mi, 0/s, -', fake].join('\n'));
    expect(patches).toEqual([]);
    // The last one is still open: the next line decides.
    expect(names(statistics.files)).toEqual([
      'x Transferred: 1 B / 2 B, 99%, 1 B/s, ETA 0s…',
      'y.bin',
      'x Transferred: 1 B / 2 B, 99%, 1 B/s, ETA 0s…',
    ]);
  });
});

describe('failedEntryFromLine', () => {
  const json = (fields: Record<string, string>) =>
    JSON.stringify({ ...fields, source: 'x.go:1', time: '2024-05-01T10:00:00Z' });
  it.each([
    // The object whole, even where its name holds ": " or ends in spaces.
    {
      line: json({
        level: 'error',
        msg: 'Failed to copy: is a directory',
        object: 'report: final.txt',
        objectType: '*local.Object',
      }),
      entry: 'report: final.txt',
    },
    {
      line: json({
        level: 'error',
        msg: 'Failed to copy: x',
        object: 'ERROR : tricky.txt',
        objectType: '*webdav.Object',
      }),
      entry: 'ERROR : tricky.txt',
    },
    {
      line: json({ level: 'error', msg: 'Failed to copy: x', object: ' spaced.txt  ', objectType: '*local.Object' }),
      entry: ' spaced.txt  ',
    },
    { line: json({ level: 'critical', msg: 'broken', object: 'a/b', objectType: 'string' }), entry: 'a/b' },
    {
      line: json({
        level: 'error',
        msg: 'error reading destination directory: x',
        object: 'sub dir',
        objectType: '*fs.Dir',
      }),
      entry: 'sub dir',
    },
    // Objects that rclone leaves out, at notice level.
    {
      line: json({
        level: 'warning',
        msg: 'Duplicate object found in source - ignoring',
        object: 'café.txt',
        objectType: '*local.Object',
      }),
      entry: 'café.txt',
    },
    {
      line: json({
        level: 'warning',
        msg: 'Duplicate directory found in source - ignoring',
        object: 'é',
        objectType: '*fs.Dir',
      }),
      entry: 'é',
    },
    {
      line: json({
        level: 'warning',
        msg: "Can't follow symlink without -L/--copy-links",
        object: 'link',
        objectType: '*local.Object',
      }),
      entry: 'link',
    },
    {
      line: json({
        level: 'warning',
        msg: "Can't transfer non file/directory",
        object: 'pipe',
        objectType: '*local.Object',
      }),
      entry: 'pipe',
    },
    // Messages about no object, or about a whole file system, name no failed file.
    { line: json({ level: 'error', msg: 'Attempt 1/3 failed with 2 errors and: x' }), entry: undefined },
    {
      line: json({
        level: 'error',
        msg: 'not deleting files as there were IO errors',
        object: 'Local file system at /d/dst',
        objectType: '*local.Fs',
      }),
      entry: undefined,
    },
    {
      line: json({
        level: 'error',
        msg: 'error reading source root directory',
        object: "webdav root 'x'",
        objectType: '*webdav.Fs',
      }),
      entry: undefined,
    },
    {
      line: json({
        level: 'warning',
        msg: 'Removing partially written file on error: x',
        object: 'big.bin',
        objectType: '*local.Object',
      }),
      entry: undefined,
    },
    {
      line: json({ level: 'info', msg: 'Copied (new)', object: 'error.txt', objectType: '*local.Object' }),
      entry: undefined,
    },
    // rclone's plain final line is not a failed file (the run's end decides about it).
    { line: '2024/05/01 10:00:00.123456 Failed to copy: directory not found', entry: undefined },
    { line: '  upload failed for some reason  ', entry: undefined },
    { line: '{"level":"error","msg":', entry: undefined },
    // The statistics block counts errors but names no object.
    { line: 'Errors:                 1 (retrying may help)', entry: undefined },
    { line: ' *                              error-report.txt: 10% /3, 0/s, -', entry: undefined },
    { line: 'Transferred:  1 / 2, 50%', entry: undefined },
  ])('$line', ({ line, entry }) => {
    expect(failedEntryFromLine(line)).toBe(entry);
  });
});

describe('splitOutputLines', () => {
  it.each([
    { text: 'a\r\nb\rc\n\n', lines: ['a', 'b', 'c'] },
    { text: ' \n', lines: [' '] },
    { text: '', lines: [] },
  ])('$text', ({ text, lines }) => {
    expect(splitOutputLines(text)).toEqual(lines);
  });
});

describe('display texts', () => {
  it.each([
    { endpoint: undefined, text: 'Not selected' },
    { endpoint: null, text: 'Not selected' },
    { endpoint: { remoteName: '', path: ['/home/u/x'] }, text: '/home/u/x' },
    { endpoint: { remoteName: '', path: [''] }, text: 'Local' },
    { endpoint: { remoteName: '', path: [] }, text: 'Local' },
    { endpoint: { remoteName: 'gd', path: ['a b', 'c'] }, text: 'gd:/a b/c' },
    { endpoint: { remoteName: 'gd', path: [] }, text: 'gd:/' },
  ])('endpointLabel($endpoint) is $text', ({ endpoint, text }) => {
    expect(endpointLabel(endpoint)).toBe(text);
  });

  it('dropEmptyFields keeps 0 and false', () => {
    expect(dropEmptyFields({ a: 0, b: false, c: '', d: undefined, e: 'x' })).toEqual({ a: 0, b: false, e: 'x' });
  });

  it.each([
    [0, '0 B'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
    ['12' as unknown as number, '0 B'],
    [512, '512 B'],
    [1023.6, '1024 B'],
    [1536, '1.5 KB'],
    [10240, '10 KB'],
    [9.96 * 1024, '10.0 KB'],
    [1.25 * 1024 * 1024, '1.3 MB'],
    [5 * 1024 ** 3, '5.0 GB'],
    [1024 ** 5, '1024 TB'],
    [Number.POSITIVE_INFINITY, '0 B'],
  ])('formatBytes(%s) is %j', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });

  it.each([
    [0, ''],
    [-1, ''],
    [Number.NaN, ''],
    [1536, '1.5 KB/s'],
  ])('formatSpeed(%s) is %j', (n, text) => {
    expect(formatSpeed(n)).toBe(text);
  });

  it.each([
    [0, '0:00'],
    [59.9, '0:59'],
    [61, '1:01'],
    [3599, '59:59'],
    [3600, '1:00:00'],
    [36000 + 61.5, '10:01:01'],
    [-1, ''],
    [Number.NaN, ''],
  ])('formatDuration(%s) is %j', (n, text) => {
    expect(formatDuration(n)).toBe(text);
  });
});

describe('transferringFile', () => {
  it.each([
    { line: ' * big.bin:  2% /2.861Mi, 0/s, -', file: { name: 'big.bin', cut: false } },
    { line: ' *   lead.bin:100% /1Ki, 1Ki/s, 0s', file: { name: '  lead.bin', cut: false } },
    // The name may hold ": " and a percent of its own; the last "N% /" ends it.
    { line: ' * a: 5% b.bin:  3% /2.861Mi, 59.934Ki/s, 47s', file: { name: 'a: 5% b.bin', cut: false } },
    { line: ' * sub dir/x.txt: transferring', file: { name: 'sub dir/x.txt', cut: false } },
    // rclone cuts its lines at 80 columns: past the percent, or before it.
    { line: ` * ${'m'.repeat(60)}:  3% /2.861Mi, 5`, file: { name: 'm'.repeat(60), cut: false } },
    { line: ` * sub dir/${'n'.repeat(69)}`, file: { name: `sub dir/${'n'.repeat(69)}`, cut: true } },
    { line: ` * ${'o'.repeat(73)}:  3`, file: { name: 'o'.repeat(73), cut: true } },
    { line: ' * : 5% /1Ki, 0/s, -', file: undefined },
    { line: 'Transferring:', file: undefined },
    { line: 'Transferred:   \t  1 MiB / 2 MiB, 50%, 1 MiB/s, ETA 1s', file: undefined },
  ])('$line', ({ line, file }) => {
    expect(transferringFile(line)).toEqual(file);
  });
});
