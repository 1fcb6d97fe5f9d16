import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '../testing/fakeHost';
import { MemoryFileSystem } from '../testing/memoryFs';
import type { RunLogEntry } from './runLog';

const LOG = 'logs/moravel.log';
const OLD = 'logs/moravel.log.1';
const MAX = 5 * 1024 * 1024;

async function freshPage() {
  vi.resetModules();
  const fs = new MemoryFileSystem();
  installFakeHost(fs.commands);
  const runLog = await import('./runLog');
  return { fs, ...runLog };
}

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const T = '2025-01-31T23:59:59.999Z';
const entry = (extra: Partial<RunLogEntry> = {}): RunLogEntry => ({
  tool: 'rclone',
  level: 'info',
  event: 'start',
  ...extra,
});

describe('formatRunLogEntry', () => {
  const H = `[${T}] [RCLONE] [INFO] [start]`;
  it.each([
    { name: 'no message', extra: {}, text: `${H}\n` },
    { name: 'an empty message', extra: { message: '' }, text: `${H}\n` },
    { name: 'white space only', extra: { message: ' \r\n\t\n ' }, text: `${H}\n` },
    { name: 'one line', extra: { message: 'copy /a drive:b' }, text: `${H} copy /a drive:b\n` },
    { name: 'an empty middle line', extra: { message: 'a\n\nb' }, text: `${H} a\n${H} \n${H} b\n` },
    { name: 'a trailing CRLF', extra: { message: 'a\r\nb\r\n' }, text: `${H} a\n${H} b\n` },
    { name: 'a lone CR', extra: { message: 'a\rb' }, text: `${H} a\rb\n` },
    { name: 'leading white space kept', extra: { message: '  indented\n\tx  ' }, text: `${H}   indented\n${H} \tx\n` },
    { name: 'an empty task id', extra: { taskId: '' }, text: `${H}\n` },
    {
      name: 'a task id',
      extra: { taskId: 'abc-1', tool: 'restic', level: 'error', event: 'close_backup', message: 'code=3 signal=null' },
      text: `[${T}] [RESTIC] [ERROR] [task:abc-1] [close_backup] code=3 signal=null\n`,
    },
  ] as { name: string; extra: Partial<RunLogEntry>; text: string }[])('$name', async ({ extra, text }) => {
    const { formatRunLogEntry } = await freshPage();
    expect(formatRunLogEntry(entry(extra), new Date(T))).toBe(text);
  });
});

describe('writeRunLog', () => {
  it('creates the folder and the file on the first append, without rotating', async () => {
    const { fs, writeRunLog, whenRunLogIdle } = await freshPage();
    writeRunLog(entry({ message: 'first' }));
    await whenRunLogIdle();
    expect(fs.file(LOG)).toMatch(/^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\] \[RCLONE\] \[INFO\] \[start\] first\n$/);
    expect(fs.listFiles()).toEqual([LOG]);
    expect(fs.callsOf('renamePath')).toEqual([]);
    expect(warn).not.toHaveBeenCalled();
  });

  it.each([
    { name: 'one byte below the limit', before: 'x'.repeat(MAX - 1), old: undefined, rotated: false },
    { name: 'at the limit', before: 'x'.repeat(MAX), old: undefined, rotated: true },
    { name: 'at the limit counted in bytes', before: 'é'.repeat(MAX / 2), old: undefined, rotated: true },
    { name: 'at the limit with an older generation', before: 'y'.repeat(MAX + 10), old: 'older', rotated: true },
  ])('rotation $name', async ({ before, old, rotated }) => {
    const { fs, writeRunLog, whenRunLogIdle } = await freshPage();
    fs.setFile(LOG, before);
    if (old !== undefined) fs.setFile(OLD, old);
    writeRunLog(entry({ message: 'next' }));
    await whenRunLogIdle();
    const line = expect.stringMatching(/\[start\] next\n$/);
    if (rotated) {
      expect(fs.file(OLD)).toBe(before);
      expect(fs.file(LOG)).toEqual(line);
      expect(fs.file(LOG)?.startsWith('[')).toBe(true);
    } else {
      expect(fs.file(OLD)).toBeUndefined();
      expect(fs.file(LOG)?.startsWith(before)).toBe(true);
      expect(fs.file(LOG)?.slice(before.length)).toEqual(line);
    }
  });

  it('keeps only the newer generation after two rotations', async () => {
    const { fs, writeRunLog, whenRunLogIdle } = await freshPage();
    fs.setFile(LOG, 'a'.repeat(MAX));
    writeRunLog(entry({ message: 'one' }));
    await whenRunLogIdle();
    fs.setFile(LOG, 'b'.repeat(MAX));
    writeRunLog(entry({ message: 'two' }));
    await whenRunLogIdle();
    expect(fs.listFiles()).toEqual([LOG, OLD]);
    expect(fs.file(OLD)).toBe('b'.repeat(MAX));
    expect(fs.file(LOG)).toMatch(/\[start\] two\n$/);
  });

  it.each([
    { name: 'the size query', op: 'statPath' as const, old: 'older' },
    { name: 'removing the older generation', op: 'removePath' as const, old: 'older' },
    { name: 'the rename', op: 'renamePath' as const, old: undefined },
  ])('appends to the unrotated file, silently, when $name fails', async ({ op, old }) => {
    const { fs, writeRunLog, whenRunLogIdle } = await freshPage();
    fs.setFile(LOG, 'z'.repeat(MAX));
    fs.setFile(OLD, 'older');
    fs.fail({ op }, new Error('failed to do it: Permission denied'));
    writeRunLog(entry({ message: 'still here' }));
    await whenRunLogIdle();
    expect(fs.file(LOG)).toMatch(/^z+\[.*\[start\] still here\n$/);
    expect(fs.file(OLD)).toBe(old);
    expect(warn).not.toHaveBeenCalled();
  });

  it.each([
    { name: 'the folder cannot be made', op: 'makeDirectory' as const },
    { name: 'the append fails', op: 'writeTextFile' as const },
  ])('loses only the one entry when $name, with a console warning', async ({ op }) => {
    const { fs, writeRunLog, whenRunLogIdle } = await freshPage();
    fs.fail({ op }, new Error('failed to write: No space left on device'));
    writeRunLog(entry({ message: 'lost' }));
    writeRunLog(entry({ message: 'kept' }));
    await whenRunLogIdle();
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith(
      'writeRunLog failed:',
      expect.objectContaining({ message: expect.stringContaining('No space') }),
    );
    expect(fs.file(LOG)).toMatch(/^[^\n]*\[start\] kept\n$/);
  });

  it('writes concurrent entries one after another, in the order handed over', async () => {
    const { fs, writeRunLog, whenRunLogIdle } = await freshPage();
    let overlapping = 0;
    // Later writes are given shorter waits, none at all among them, so that
    // any two let run together would end out of order.
    let calls = 0;
    fs.setLatency(() => {
      overlapping = Math.max(overlapping, fs.inFlight);
      return 3 - (calls++ % 4);
    });
    const count = 40;
    for (let i = 0; i < count; i++) {
      writeRunLog(entry({ taskId: `t${i % 3}`, message: `entry ${i}\nsecond line of ${i}` }));
    }
    await whenRunLogIdle();
    const messages = (fs.file(LOG) ?? '')
      .trimEnd()
      .split('\n')
      .map((line) => line.replace(/^.*\] /, ''));
    expect(messages).toEqual(Array.from({ length: count }, (_, i) => [`entry ${i}`, `second line of ${i}`]).flat());
    expect(overlapping).toBe(1);
  });

  it('takes the time when the entry is written, not when it is handed over', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2025-01-01T00:00:00.000Z'));
    const { fs, writeRunLog, whenRunLogIdle } = await freshPage();
    const folder = fs.hold({ op: 'makeDirectory' });
    writeRunLog(entry({ message: 'one' }));
    writeRunLog(entry({ message: 'two' }));
    await folder.reached;
    vi.setSystemTime(new Date('2025-06-30T12:00:00.000Z'));
    folder.release();
    await whenRunLogIdle();
    expect(fs.file(LOG)).toBe(
      '[2025-06-30T12:00:00.000Z] [RCLONE] [INFO] [start] one\n[2025-06-30T12:00:00.000Z] [RCLONE] [INFO] [start] two\n',
    );
  });

  it('writes only the entry fields, as texts, and never throws', async () => {
    const { fs, writeRunLog, whenRunLogIdle } = await freshPage();
    const options = { env: { RESTIC_PASSWORD: 'hunter2' } };
    const careless = { ...entry({ event: 'start_backup' }), ...options, message: options } as unknown as RunLogEntry;
    writeRunLog(careless);
    const mutable = entry({ message: 'as handed over' });
    writeRunLog(mutable);
    mutable.message = 'changed later';
    expect(() => writeRunLog(null as unknown as RunLogEntry)).not.toThrow();
    await whenRunLogIdle();
    const text = fs.file(LOG) ?? '';
    expect(text).not.toContain('hunter2');
    expect(text).not.toContain('object');
    expect(text).toMatch(/\[start_backup\]\n.*\[start\] as handed over\n/);
    expect(text).not.toContain('changed later');
  });
});
