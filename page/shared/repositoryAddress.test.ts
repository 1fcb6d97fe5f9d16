import { describe, expect, it } from 'vitest';
import { parseRcloneRepositoryUri, remoteOfRepository, repositoryLabel, repositoryUri } from './repositoryAddress';

describe('repository locations', () => {
  it.each<[Parameters<typeof repositoryUri>[0], string]>([
    [{ remoteName: ' gd ', path: ['a', '', '\\b\\c\\'] }, 'rclone:gd:a/b/c'],
    [{ remoteName: 'gd', path: [] }, 'rclone:gd:'],
    [{ remoteName: 'gd', path: ['Fotos – 2025 🎉', 'ü'] }, 'rclone:gd:Fotos – 2025 🎉/ü'],
    [{ remoteName: '', path: ['/home'] }, ''],
    [undefined, ''],
    [null, ''],
  ])('repositoryUri(%j) is %j', (endpoint, expected) => {
    expect(repositoryUri(endpoint)).toBe(expected);
  });

  it('parses and labels locations', () => {
    expect(parseRcloneRepositoryUri('rclone:gd:a:b')).toEqual({ remoteName: 'gd', subPath: 'a:b' });
    expect(parseRcloneRepositoryUri('rclone:gd:line\nbreak')).toEqual({ remoteName: 'gd', subPath: 'line\nbreak' });
    expect(parseRcloneRepositoryUri('rclone::x')).toBeUndefined();
    expect(parseRcloneRepositoryUri('D:/repo')).toBeUndefined();
    expect(['rclone:gd:/a/b', 'rclone:gd:', '/srv/repo', 'D:\\repo'].map(repositoryLabel)).toEqual([
      'gd:/a/b',
      'gd:/',
      '/srv/repo',
      'D:\\repo',
    ]);
  });

  it('names the remote of a location on one, and no remote for any other text', () => {
    expect(
      ['rclone:gd:x', 'rclone:gd:', '/srv/repo', 'rclone::x', 'rclone:gd', 'C:/x'].map(remoteOfRepository),
    ).toEqual(['gd', 'gd', '', '', '', '']);
  });
});
