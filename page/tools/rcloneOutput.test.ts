import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { configSaveFailure, configSaveFailures } from './rcloneOutput';

const fixture = (path: string) => readFileSync(new URL(path, import.meta.url), 'utf8');
const notSaved =
  'Failed to save config after 10 tries: failed to create temp file for new config: ' +
  'open ~/dotfiles/rclone.conf2926738061: read-only file system';
const json = (record: Record<string, string>) => JSON.stringify({ level: 'error', ...record, source: 'x.go:1' });
const valueNotSaved = 'Failed saving config "token" in section "hd" of the config file: disk full';

describe("rclone's report that it could not save its configuration", () => {
  it.each([
    { name: 'a plain line', line: fixture('./fixtures/lsjson-token-not-saved.stderr.txt').trim(), report: notSaved },
    {
      name: 'a JSON line',
      line: fixture('../tasks/fixtures/copy-token-not-saved.stderr.txt').trim(),
      report: notSaved.replace('2926738061', '1301529877'),
    },
    { name: 'one value, plain', line: `2026/12/18 08:00:00.123456 ERROR : ${valueNotSaved}`, report: valueNotSaved },
    { name: 'one value, JSON', line: json({ msg: valueNotSaved }), report: valueNotSaved },
    { name: 'a line without date or level', line: `  ${notSaved}  `, report: notSaved },
    // A JSON message about an object is about a file, whatever its name.
    { name: 'a file named like it', line: json({ msg: 'Failed to copy: x', object: notSaved }), report: undefined },
    { name: 'a message about a file', line: json({ msg: notSaved, object: 'a.txt' }), report: undefined },
    { name: 'another error', line: '2026/12/18 08:00:00 ERROR : a.txt: Failed to copy: x', report: undefined },
    { name: 'the words inside a line', line: `2026/12/18 08:00:00 ERROR : x: ${notSaved}`, report: undefined },
    { name: 'an empty line', line: '', report: undefined },
  ])('$name', ({ line, report }) => {
    expect(configSaveFailure(line)).toBe(report);
  });

  it('collects every report of a text, in order, across line ends of any kind', () => {
    const text = `NOTICE: x\r\n${json({ msg: notSaved })}\r2026/12/18 08:00:00 ERROR : ${valueNotSaved}\n`;
    expect(configSaveFailures(text)).toEqual([notSaved, valueNotSaved]);
    expect(configSaveFailures('')).toEqual([]);
  });
});
