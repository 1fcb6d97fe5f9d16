import { describe, expect, it } from 'vitest';
import { installToolHost } from '../testing/scriptedProcess';
import { providerCatalogue, type ProviderItem } from '../shared/providerCatalogue';
import {
  defaultRemoteName,
  fieldOptions,
  fieldsBackendType,
  fieldsComplete,
  fieldsProblem,
  isSecretField,
  isSecretKey,
  startRemoteCreation,
} from './remoteForm';
import { useRemoteStore } from '../shared/remoteStore';

const entry = (name: string): ProviderItem => {
  const found = providerCatalogue.flatMap((group) => group.items).find((item) => item.name === name);
  if (!found) throw new Error(`no catalogue entry ${name}`);
  return found;
};

/** The values a dialog starts with, as the user would find them. */
const startValues = (item: ProviderItem) =>
  Object.fromEntries((item.fields ?? []).map((field) => [field.key, field.defaultValue ?? '']));

describe('key rules', () => {
  it.each([
    ['pass', true],
    ['Password', true],
    ['config_login_token', true],
    ['secret_access_key', true],
    ['api_key', false],
    ['user', false],
    ['2fa', false],
    ['', false],
  ])('isSecretKey(%j) is %s', (key, secret) => {
    expect(isSecretKey(key)).toBe(secret);
  });

  it.each([
    ['secret', 'endpoint', true],
    ['text', 'pass', true],
    [undefined, 'access_key_id', false],
    ['select', undefined, false],
  ] as const)('isSecretField(%j, %j) is %s', (type, key, secret) => {
    expect(isSecretField(type, key)).toBe(secret);
  });

  it.each([
    ['b2', 'b2-1700000000000'],
    ['Wasabi', 'Wasabi-1700000000000'],
    ['a.b c/ä', 'a_b_c__-1700000000000'],
  ])('the default name from %j is %j', (base, name) => {
    expect(defaultRemoteName(base, 1_700_000_000_000)).toBe(name);
  });
});

describe('options per catalogue kind', () => {
  it.each<[string, Record<string, string>, string, Record<string, string>]>([
    [
      'Amazon S3',
      { access_key_id: ' AK ', secret_access_key: 'SK' },
      's3',
      { access_key_id: 'AK', secret_access_key: 'SK', region: 'us-east-1', provider: 'AWS' },
    ],
    ['Backblaze B2', { account: 'acc', key: 'k' }, 'b2', { account: 'acc', key: 'k' }],
    [
      'IDrive e2',
      { access_key_id: 'a', secret_access_key: 's', endpoint: '   ' },
      's3',
      { access_key_id: 'a', secret_access_key: 's', provider: 'IDrive' },
    ],
    [
      'NextCloud',
      { url: 'https://cloud.example.com/dav', user: 'u', pass: ' p ' },
      'webdav',
      { url: 'https://cloud.example.com/dav', user: 'u', pass: 'p', vendor: 'nextcloud' },
    ],
    [
      'WebDav',
      { url: 'http://127.0.0.1:8080/', user: 'u', pass: 'p' },
      'webdav',
      { url: 'http://127.0.0.1:8080/', user: 'u', pass: 'p', vendor: 'webdav' },
    ],
    [
      'Seafile',
      { user: 'me@example.com', pass: ' p w ' },
      'seafile',
      { url: 'https://cloud.seafile.com/', user: 'me@example.com', pass: 'p w' },
    ],
    [
      'Seafile',
      { url: ' http://127.0.0.1:8000 ', user: 'u', pass: 'p' },
      'seafile',
      { url: 'http://127.0.0.1:8000', user: 'u', pass: 'p' },
    ],
  ])('%s sends its fields, then the provider or vendor', (name, typed, type, sent) => {
    const item = entry(name);
    const values = { ...startValues(item), ...typed };
    expect(fieldsComplete(item, 'n', values)).toBe(true);
    expect(fieldsBackendType(item)).toBe(type);
    expect(fieldOptions(item, values)).toEqual(sent);
    expect(Object.keys(fieldOptions(item, values))).toEqual(Object.keys(sent));
  });

  it('a required field left empty keeps Confirm off; so do a blank name and a missing entry', () => {
    const spaces = entry('DigitalOcean Spaces');
    const filled = { ...startValues(spaces), access_key_id: 'a', secret_access_key: 's' };
    expect(fieldsComplete(spaces, 'n', filled)).toBe(true);
    expect(fieldsComplete(spaces, 'n', { ...filled, endpoint: ' ' })).toBe(false);
    expect(fieldsComplete(spaces, '  ', filled)).toBe(false);
    expect(fieldsComplete(undefined, 'n', filled)).toBe(false);
  });

  it.each<[string, Record<string, string>, boolean, Record<string, string>]>([
    [
      'Proton Drive',
      { username: 'me@example.com', password: 'pw' },
      true,
      { username: 'me@example.com', password: 'pw' },
    ],
    ['Proton Drive', { username: 'me@example.com', password: ' ' }, false, { username: 'me@example.com' }],
    [
      'FTP',
      { host: ' ftp.example.com ', user: 'u', pass: '  secret  ' },
      true,
      { host: 'ftp.example.com', user: 'u', pass: 'secret', port: '21' },
    ],
    ['FTP', { host: 'h', user: 'u', pass: 'p', port: '' }, false, { host: 'h', user: 'u', pass: 'p' }],
    ['1Fichier', { api_key: 'k' }, true, { api_key: 'k' }],
  ])('%s with %j: complete %s, sends %j', (name, typed, complete, sent) => {
    const item = entry(name);
    const values = { ...startValues(item), ...typed };
    expect(fieldsComplete(item, 'n', values)).toBe(complete);
    expect(fieldsBackendType(item)).toBe(item.id);
    expect(fieldOptions(item, values)).toEqual(sent);
  });

  const badAddress =
    'Url must be an address that starts with http:// or https:// and names the server, such as https://cloud.seafile.com/.';
  it.each([
    ['https://cloud.seafile.com/', undefined],
    [' https://files.example.com/seafile ', undefined],
    ['http://[::1]:8000', undefined],
    ['HTTPS://Seafile.Example.COM', undefined],
    ['cloud.seafile.com', badAddress],
    ['ftp://files.example.com/', badAddress],
    ['file:///etc/passwd', badAddress],
    ['https://', badAddress],
    ['https://exa mple.com/', badAddress],
    ['javascript:alert(1)', badAddress],
    [
      'https://me:secret@files.example.com/',
      'Url must not hold a user name or password: type them in their own fields.',
    ],
    ['https://me@files.example.com/', 'Url must not hold a user name or password: type them in their own fields.'],
  ])('the Seafile server address %j: %j', (url, problem) => {
    const seafile = entry('Seafile');
    expect(fieldsProblem(seafile, { ...startValues(seafile), url, user: 'u', pass: 'p' })).toBe(problem);
  });

  it('only a server address field is checked: WebDAV URLs and empty values go as they are', () => {
    expect(fieldsProblem(entry('WebDav'), { url: 'not an address', user: 'u', pass: 'p' })).toBeUndefined();
    expect(fieldsProblem(entry('Seafile'), { url: '  ', user: 'u', pass: 'p' })).toBeUndefined();
    expect(fieldsComplete(entry('Seafile'), 'n', { url: '  ', user: 'u', pass: 'p' })).toBe(false);
  });

  it('an entry without fields cannot be confirmed', () => {
    expect(fieldsComplete(entry('Google Drive'), 'n', {})).toBe(false);
  });
});

describe('starting a creation', () => {
  it('refuses a name the fresh list holds, and starts rclone for a free one', async () => {
    const proc = installToolHost().processes;
    proc.answer = () => ({ stdout: '{"dav": {"type": "webdav"}, "Box": {"type": "box"}}' });
    await expect(startRemoteCreation('dav', 'webdav', {})).rejects.toThrow(
      'A remote named "dav" already exists. Choose another name.',
    );
    expect(proc.calls.map((call) => call.args.slice(0, 3))).toEqual([['config', 'dump']]);
    expect(useRemoteStore.getState().items.map((item) => item.name)).toEqual(['dav', 'Box']);

    // Names are exact: another case is another remote.
    await startRemoteCreation('box', 'box', { interactiveOAuth: true });
    // The creation reads the list again itself: whether the name is its own to remove on failure.
    expect(proc.calls.map((call) => call.args.slice(0, 3))).toEqual([
      ['config', 'dump'],
      ['config', 'dump'],
      ['config', 'dump'],
      ['config', 'create', 'box'],
    ]);

    // A dialog closed while the list was read starts nothing.
    await startRemoteCreation('late', 'drive', {}, () => false);
    expect(proc.calls).toHaveLength(5);
  });
});
