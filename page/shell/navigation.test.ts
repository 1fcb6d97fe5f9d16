import { describe, expect, test } from 'vitest';
import { activeNavId, navEntries } from './navigation';

describe('activeNavId', () => {
  test.each([
    ['/', 'manage'],
    ['', 'manage'],
    ['/manage', 'manage'],
    ['/manage/gdrive/Photos/2024', 'manage'],
    ['/add', 'add'],
    ['/migrate', 'migrate'],
    ['/mount', 'mount'],
    ['/backup', 'backup'],
    ['/backup/no-such-repo', 'backup'],
    ['/task', 'task'],
    // A plain prefix test: no segment boundary is required.
    ['/tasks', 'task'],
    ['/addition', 'add'],
    ['/nowhere', 'manage'],
    ['/Backup', 'manage'],
    ['backup', 'manage'],
  ])('%j selects %s', (path, id) => {
    expect(activeNavId(path)).toBe(id);
  });

  test('every base path selects its own tab', () => {
    for (const entry of navEntries) expect(activeNavId(entry.basePath)).toBe(entry.id);
  });
});
