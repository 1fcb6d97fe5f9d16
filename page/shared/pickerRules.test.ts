import { describe, expect, it } from 'vitest';
import {
  checkFolderName,
  freeFolderName,
  providerDisplayName,
  remoteProviderName,
  selectionLabel,
} from './pickerRules';

describe('selectionLabel', () => {
  it.each([
    { selection: null, label: 'Not selected' },
    { selection: undefined, label: 'Not selected' },
    { selection: { remoteName: 'box', path: [] }, label: 'box:/' },
    { selection: { remoteName: 'box', path: ['a b', '50%'] }, label: 'box:/a b/50%' },
  ])('$selection reads $label', ({ selection, label }) => {
    expect(selectionLabel(selection)).toBe(label);
  });
});

describe('providerDisplayName', () => {
  it.each([
    ['s3', 'S3 Compatible'],
    ['webdav', 'WebDAV'],
    ['WebDav', 'WebDAV'],
    ['rclone', 'Rclone Remote'],
    ['b2', 'Backblaze B2'],
    ['AWS', 'Amazon S3'],
    ['  drive ', 'Google Drive'],
    ['nextcloud', 'NextCloud'],
    ['sftp', 'SFTP'],
    ['alias', 'alias'],
    [' Custom ', 'Custom'],
    ['', 'Unknown'],
    ['   ', 'Unknown'],
  ])('%j reads %j', (text, name) => {
    expect(providerDisplayName(text)).toBe(name);
  });
});

describe('remoteProviderName', () => {
  it.each([
    [{ type: 's3', provider: 'AWS' }, 'Amazon S3'],
    [{ type: 's3', provider: 'Other' }, 'Other S3 Compatible'],
    [{ type: 'webdav', vendor: 'other' }, 'WebDAV'],
    [{ type: 'webdav', vendor: 'nextcloud' }, 'NextCloud'],
    [{ type: 'webdav', vendor: 'sharepoint' }, 'sharepoint'],
    [{ type: 'webdav', vendor: ' ' }, 'WebDAV'],
    [{ type: 'drive' }, 'Google Drive'],
    [{ type: '' }, 'Unknown'],
    [undefined, 'Unknown'],
  ])('%j reads %s', (remote, name) => {
    expect(remoteProviderName(remote)).toBe(name);
  });
});

describe('new folder names', () => {
  it.each([
    { typed: '', result: { error: 'Folder name is required.' } },
    { typed: '   ', result: { error: 'Folder name is required.' } },
    { typed: 'a/b', result: { error: 'Folder name cannot include / or \\.' } },
    { typed: 'a\\b', result: { error: 'Folder name cannot include / or \\.' } },
    { typed: '\t \n', result: { error: 'Folder name is required.' } },
    { typed: '.', result: { error: 'Folder name cannot be "." or "..".' } },
    { typed: '..', result: { error: 'Folder name cannot be "." or "..".' } },
    { typed: '../x', result: { error: 'Folder name cannot include / or \\.' } },
    // Blanks around a name go, as folder creation drops them; "." and ".." are refused after that.
    { typed: ' ..', result: { error: 'Folder name cannot be "." or "..".' } },
    { typed: '. ', result: { error: 'Folder name cannot be "." or "..".' } },
    { typed: '  50% ?#  ', result: { name: '50% ?#' } },
    { typed: 'a  b', result: { name: 'a  b' } },
    { typed: '...', result: { name: '...' } },
    { typed: '.hidden', result: { name: '.hidden' } },
  ])('$typed', ({ typed, result }) => {
    expect(checkFolderName(typed)).toEqual(result);
  });

  it.each([
    { name: 'photos', taken: [], free: 'photos' },
    { name: 'photos', taken: ['photos'], free: 'photos (1)' },
    { name: 'photos', taken: ['photos', 'photos (1)'], free: 'photos (2)' },
    { name: 'photos', taken: ['photos', 'photos (2)'], free: 'photos (1)' },
    { name: 'photos', taken: ['Photos'], free: 'photos' },
    { name: 'photos', taken: ['photos '], free: 'photos' },
  ])('$name among $taken becomes $free', ({ name, taken, free }) => {
    expect(freeFolderName(name, taken)).toBe(free);
  });
});
