import { describe, expect, it } from 'vitest';
import {
  baseName,
  chosenPath,
  isRootPath,
  normalizeLocalPath,
  parentPath,
  parseExcludeLines,
  planBackupSources,
} from './sourcePlan';

const linux = 'Linux x86_64';
const windows = 'Win32';

describe('planBackupSources', () => {
  it.each([
    ['one Windows folder', windows, ['C:\\Users\\me\\Documents'], { cwd: 'C:/Users/me', sources: ['Documents'] }],
    [
      'Windows items with one parent',
      windows,
      ['C:\\Users\\me\\a.txt', 'C:\\Users\\me\\Pictures\\'],
      { cwd: 'C:/Users/me', sources: ['a.txt', 'Pictures'] },
    ],
    ['a folder under a drive root', windows, ['C:\\Data'], { sources: ['C:/Data'] }],
    ['a drive root', windows, ['D:\\'], { sources: ['D:'] }],
    ['different drives', windows, ['C:\\a\\x', 'D:\\a\\y'], { sources: ['C:/a/x', 'D:/a/y'] }],
    ['a drive path seen on Linux', linux, ['C:\\Users\\me\\Documents'], { cwd: 'C:/Users/me', sources: ['Documents'] }],
    ['a Linux folder', linux, ['/home/me/docs'], { cwd: '/home/me', sources: ['docs'] }],
    ['a folder under the root', linux, ['/home'], { sources: ['/home'] }],
    ['the whole file system', linux, ['/'], { sources: ['/'] }],
    ['repeated and trailing slashes', linux, ['//home//me///docs/'], { cwd: '/home/me', sources: ['docs'] }],
    [
      'backslashes and blanks are part of Linux names',
      linux,
      ['/data/x\\y', '/data/ two ', '/data/C:\\z'],
      { cwd: '/data', sources: ['x\\y', ' two ', 'C:\\z'] },
    ],
    ['a folder with its own child', linux, ['/home', '/home/x'], { sources: ['/home', '/home/x'] }],
    ['empty choices are dropped', windows, ['  ', '\\'], { sources: [] }],
    ['nothing chosen', linux, [], { sources: [] }],
  ])('%s', (_name, platform, paths, plan) => {
    expect(planBackupSources(paths, false, platform)).toEqual(plan);
  });

  it('keeps absolute paths with the preserve flag', () => {
    expect(planBackupSources(['C:\\Users\\me\\a.txt', 'C:\\Users\\me\\b'], true, windows)).toEqual({
      sources: ['C:/Users/me/a.txt', 'C:/Users/me/b'],
    });
    expect(planBackupSources(['/srv/a\\b', '/'], true, linux)).toEqual({ sources: ['/srv/a\\b', '/'] });
  });
});

describe('path helpers', () => {
  it.each([
    [windows, ' C:\\Users\\\\me\\ ', 'C:/Users/me', 'C:/Users', 'me'],
    [windows, 'C:\\', 'C:', 'C:', 'C:'],
    [windows, '/', '', '', ''],
    [linux, '/home', '/home', '/home', 'home'],
    [linux, '/', '/', '/', ''],
    [linux, '/srv/back\\slash', '/srv/back\\slash', '/srv', 'back\\slash'],
    [linux, 'relative', 'relative', 'relative', 'relative'],
  ])('%s %j', (platform, path, normal, parent, base) => {
    expect(normalizeLocalPath(path, platform)).toBe(normal);
    expect(parentPath(path, platform)).toBe(parent);
    expect(baseName(path, platform)).toBe(base);
  });

  it.each([
    ['/', true],
    ['C:', true],
    ['z:', true],
    ['C:/', false],
    ['CC:', false],
    ['', false],
    ['/home', false],
  ])('isRootPath(%j) is %s', (path, root) => {
    expect(isRootPath(path)).toBe(root);
  });
});

describe('parseExcludeLines', () => {
  it.each([
    ['\n  \n\r\n', []],
    ['  *.tmp  \r\nnode_modules\n\n/cache/**', ['*.tmp', 'node_modules', '/cache/**']],
  ])('%j', (text, patterns) => {
    expect(parseExcludeLines(text)).toEqual(patterns);
  });
});

describe('chosenPath', () => {
  it.each([
    [linux, '/data/ two ', '/data/ two '],
    [linux, '/data/-n', '/data/-n'],
    [linux, '  ', ''],
    [linux, ' C:\\x ', 'C:\\x'],
    [windows, ' C:\\x ', 'C:\\x'],
    [windows, ' \\\\server\\share ', '\\\\server\\share'],
  ])('%s %j gives %j', (platform, path, kept) => {
    expect(chosenPath(path, platform)).toBe(kept);
  });
});
