import { describe, expect, it } from 'vitest';
import {
  cloudStorageGroup,
  findProviderItem,
  exampleHost,
  humanizeKey,
  providerCatalogue,
  remoteLogo,
  s3ProviderGroup,
  webdavProviderGroup,
  type ProviderGroup,
  type ProviderItem,
} from './providerCatalogue';

const allItems = providerCatalogue.flatMap((group) => group.items);
const allFields = allItems.flatMap((item) => (item.fields ?? []).map((field) => ({ item, field })));

describe('the provider catalogue', () => {
  it('has the three groups in display order, each tile told apart from every other', () => {
    expect(providerCatalogue.map((group) => group.title)).toEqual(['Cloud Storage', 'S3 Provider', 'WebDav Provider']);
    expect(providerCatalogue).toEqual([cloudStorageGroup, s3ProviderGroup, webdavProviderGroup]);
    for (const group of providerCatalogue) expect(group.items.length, group.title).toBeGreaterThan(0);
    // The Add page keys its tiles so.
    const tiles = allItems.map((item) => `${item.id}/${item.subType ?? ''}/${item.name}`);
    expect(new Set(tiles).size).toBe(tiles.length);
    expect(new Set(allItems.map((item) => item.name)).size).toBe(allItems.length);
  });

  it('names every Cloud Storage back end once, without sub-types', () => {
    const ids = cloudStorageGroup.items.map((item) => item.id);
    expect(new Set(ids).size).toBe(ids.length);
    expect(cloudStorageGroup.items.filter((item) => item.subType !== undefined)).toEqual([]);
    const kinds = new Set(cloudStorageGroup.items.map((item) => item.authType));
    expect([...kinds].filter((kind) => !['OAuth', 'Password', 'SecretKey', 'Ftp', 'Smb'].includes(kind))).toEqual([]);
  });

  it('gives S3 entries the back end "s3" and tells them apart by provider, except Backblaze B2', () => {
    expect(s3ProviderGroup.items.every((item) => item.authType === 'S3')).toBe(true);
    const others = s3ProviderGroup.items.filter((item) => item.id !== 's3');
    expect(others.map((item) => [item.id, item.subType, item.name])).toEqual([['b2', undefined, 'Backblaze B2']]);
    const subTypes = s3ProviderGroup.items.flatMap((item) => (item.id === 's3' ? [item.subType] : []));
    expect(subTypes.every((subType) => typeof subType === 'string' && subType !== '')).toBe(true);
    expect(new Set(subTypes.map((subType) => subType!.toLowerCase())).size).toBe(subTypes.length);
  });

  it('names the vendor in both id and sub-type in the WebDAV group', () => {
    for (const item of webdavProviderGroup.items) {
      expect(item.authType).toBe('Webdav');
      expect(item.subType).toBe(item.id);
      expect(item.fields?.map((field) => [field.key, field.label, field.type, field.required])).toEqual([
        ['url', 'Url', 'text', true],
        ['user', 'UserName', 'text', true],
        ['pass', 'Password', 'secret', true],
      ]);
    }
    const ids = webdavProviderGroup.items.map((item) => item.id);
    expect(new Set(ids).size).toBe(ids.length);
  });

  it('gives fields with a label to every entry but the browser-authorised ones', () => {
    for (const item of allItems) {
      expect(item.fields !== undefined, item.name).toBe(item.authType !== 'OAuth');
      for (const field of item.fields ?? []) expect(field.label, `${item.name} ${field.key}`).not.toBe('');
      const keys = (item.fields ?? []).map((field) => field.key);
      expect(new Set(keys).size, item.name).toBe(keys.length);
    }
    const signIn = allItems.filter((item) => !['OAuth', 'S3', 'Webdav'].includes(item.authType));
    const optional = (item: ProviderItem) => (item.fields ?? []).filter((field) => field.required === false);
    expect(
      signIn.filter((item) => optional(item).length > 0).map((item) => [item.name, optional(item).map((f) => f.key)]),
    ).toEqual([['Proton Drive', ['2fa']]]);
    expect(allItems.filter((item) => item.url !== undefined).map((item) => item.name)).toEqual(['Seafile']);
  });

  it('offers a default among the options of every choice field', () => {
    const selects = allFields.filter(({ field }) => field.type === 'select');
    expect(selects.map(({ item, field }) => [item.name, field.key])).toEqual([
      ['Amazon S3', 'region'],
      ['Wasabi', 'endpoint'],
      ['Scaleway', 'endpoint'],
      ['Scaleway', 'region'],
    ]);
    for (const { field } of selects) {
      expect(field.options?.length).toBeGreaterThan(1);
      expect(field.options).toContain(field.defaultValue);
      expect(new Set(field.options).size).toBe(field.options?.length);
    }
    // Options belong to choice fields only.
    expect(allFields.filter(({ field }) => field.type !== 'select' && field.options)).toEqual([]);
  });

  it('starts the WebDAV addresses empty except IceDrive’s own, so no typed password goes to another vendor', () => {
    expect(
      webdavProviderGroup.items.map((item) => [item.name, item.fields?.[0].key, item.fields?.[0].defaultValue]),
    ).toEqual([
      ['NextCloud', 'url', ''],
      ['FastMail', 'url', ''],
      ['Owncloud', 'url', ''],
      ['IceDrive', 'url', 'https://webdav.icedrive.io/'],
      ['WebDav', 'url', ''],
    ]);
  });

  it('keeps the endpoint lists in their order, the defaults first', () => {
    const field = (name: string, key: string) =>
      allFields.find(({ item, field: f }) => item.name === name && f.key === key)!.field;
    const wasabi = field('Wasabi', 'endpoint');
    expect(wasabi.defaultValue).toBe(wasabi.options?.[0]);
    expect(wasabi.options?.at(-1)).toBe(field('Storj', 'endpoint').defaultValue);
    expect(field('Amazon S3', 'region').options?.slice(0, 2)).toEqual(['us-east-1', 'us-east-2']);
    expect(field('Amazon S3', 'region').options?.at(-1)).toBe('us-gov-west-1');
    expect(field('Scaleway', 'region').options).toEqual(['nl-ams', 'fr-par', 'pl-waw']);
    const scaleway = field('Scaleway', 'endpoint');
    expect(scaleway.options?.map((host) => scalewayRegionOf(host))).toEqual(['nl-ams', 'fr-par', 'pl-waw']);
    expect(scaleway.defaultValue).toBe(scaleway.options?.[0]);
    expect(field('Cloudflare R2', 'endpoint').defaultValue).toMatch(/^https:\/\/<accountid>\./);
    expect(field('MinIO', 'endpoint')).toMatchObject({ required: true, placeholder: 'http://127.0.0.1:9000' });
    expect(field('MinIO', 'endpoint').defaultValue).toBeUndefined();
  });

  it('carries a logo for every entry as an image file of its own, none inside the page script', () => {
    expect(allItems.filter((item) => item.icon.startsWith('data:'))).toEqual([]);
    const stemOf = new Map(allItems.map((item) => [item.name, fileStem(item.icon)]));
    // Entries of one provider family share a file; every other entry has its own.
    expect(stemOf.get('Other S3 Compatible')).toBe('aws');
    expect(stemOf.get('Amazon S3')).toBe('aws');
    expect(new Set(stemOf.values()).size).toBe(allItems.length - 1);
    const kind = (item: ProviderItem) => /\.(png|jpg|svg)(\?.*)?$/.exec(item.icon)?.[1];
    const namesIn = (ext: string) => allItems.filter((item) => kind(item) === ext).map((item) => item.name);
    expect(namesIn('jpg')).toEqual(['Seafile', 'DigitalOcean Spaces', 'IDrive e2', 'Scaleway', 'FastMail', 'Owncloud']);
    expect(namesIn('svg')).toEqual([
      'MinIO',
      'Google Cloud Storage',
      'Linode Object Storage',
      'Hetzner Object Storage',
      'OVHcloud Object Storage',
      'MEGA S4',
      'Ceph Object Storage',
      'Synology C2 Object Storage',
      'IONOS Object Storage',
      'IBM COS S3',
    ]);
    expect(namesIn('png').length + namesIn('jpg').length + namesIn('svg').length).toBe(allItems.length);
  });
});

describe('findProviderItem', () => {
  const cases: [string, ProviderGroup, string, string | undefined][] = [
    ['the first "s3" entry by back end', s3ProviderGroup, 's3', 'Amazon S3'],
    ['a provider by sub-type', s3ProviderGroup, 'AWS', 'Amazon S3'],
    ['a sub-type in lower case', s3ProviderGroup, 'aws', 'Amazon S3'],
    ['a sub-type in mixed case', s3ProviderGroup, 'aWs', 'Amazon S3'],
    ['a back end in upper case', s3ProviderGroup, 'S3', 'Amazon S3'],
    ['a later provider', s3ProviderGroup, 'cloudflare', 'Cloudflare R2'],
    ['MEGA S4 by sub-type in the S3 group', s3ProviderGroup, 'mega', 'MEGA S4'],
    ['Mega by back end in the Cloud Storage group', cloudStorageGroup, 'mega', 'Mega'],
    ['an entry without sub-type by its id', s3ProviderGroup, 'b2', 'Backblaze B2'],
    ['a cloud back end', cloudStorageGroup, 'drive', 'Google Drive'],
    ['a vendor in upper case', webdavProviderGroup, 'NEXTCLOUD', 'NextCloud'],
    ['the generic WebDAV vendor', webdavProviderGroup, 'webdav', 'WebDav'],
    ['a vendor no entry names', webdavProviderGroup, 'sharepoint', undefined],
    ['an unknown provider', s3ProviderGroup, 'Alibaba', undefined],
    ['an unknown back end', cloudStorageGroup, 'nosuchbackend', undefined],
    ['a back end of another group', cloudStorageGroup, 's3', undefined],
    ['"webdav" outside the WebDAV group', cloudStorageGroup, 'webdav', undefined],
    ['an empty key', s3ProviderGroup, '', undefined],
    ['a key with a leading space', s3ProviderGroup, ' s3', undefined],
    ['a key with a trailing space', cloudStorageGroup, 'drive ', undefined],
  ];

  it.each(cases)('finds %s', (_, group, key, expected) => {
    expect(findProviderItem(group, key)?.name).toBe(expected);
  });

  it('returns the catalogue entry itself', () => {
    expect(findProviderItem(webdavProviderGroup, 'icedrive')).toBe(webdavProviderGroup.items[3]);
  });
});

describe('sign-in fields', () => {
  it.each([
    ['config_login_token', 'Config Login Token'],
    ['2fa', '2fa'],
    ['api_key', 'Api Key'],
    ['access--key__id', 'Access Key Id'],
    ['ApiKey', 'ApiKey'],
    ['Login Token', 'Login Token'],
    ['-lead', ' Lead'],
    ['', ''],
  ])('humanizeKey(%j) reads %j', (key, text) => {
    expect(humanizeKey(key)).toBe(text);
  });

  const fieldOf = (name: string, key: string) =>
    allFields.find(({ item, field }) => item.name === name && field.key === key)!.field;
  it.each([
    ['FTP', 'port', 'Port', '21', '21'],
    ['SFTP', 'port', 'Port', '22', '22'],
    ['NAS / SMB', 'port', 'Port', '445', '445'],
    ['FTP', 'host', 'Host', undefined, exampleHost],
    ['1Fichier', 'api_key', 'ApiKey', undefined, 'Enter Api Key'],
    ['Mega', 'pass', 'Password', undefined, 'Enter Pass'],
    ['jottacloud', 'config_login_token', 'Login Token', undefined, 'Enter Config Login Token'],
    ['Proton Drive', '2fa', '2fa', undefined, 'Enter 2fa'],
  ])('%s %s: label %j, default %j, placeholder %j', (name, key, label, defaultValue, placeholder) => {
    expect(fieldOf(name, key)).toMatchObject({ label, placeholder });
    expect(fieldOf(name, key).defaultValue).toBe(defaultValue);
  });

  it("lists a server entry's inputs as host, user, password and port", () => {
    for (const name of ['FTP', 'SFTP', 'NAS / SMB']) {
      expect(allItems.find((item) => item.name === name)!.fields!.map((field) => field.label)).toEqual([
        'Host',
        'User',
        'Password',
        'Port',
      ]);
    }
  });
});

describe('remoteLogo', () => {
  const logo = (group: ProviderGroup, key: string) => findProviderItem(group, key)!.icon;
  it.each([
    ['an S3 provider by its provider', { type: 's3', provider: 'aws' }, logo(s3ProviderGroup, 'AWS')],
    ['a b2 remote as an S3 provider', { type: 'b2', provider: 'b2' }, logo(s3ProviderGroup, 'b2')],
    ['a provider in another case', { type: 's3', provider: 'Wasabi' }, logo(s3ProviderGroup, 'wasabi')],
    ['a WebDAV vendor', { type: 'webdav', vendor: 'nextcloud' }, logo(webdavProviderGroup, 'nextcloud')],
    ['a back end by its type', { type: 'drive' }, logo(cloudStorageGroup, 'drive')],
    ['a type the catalogue lacks', { type: 'alias' }, ''],
    ['no type', { type: '' }, ''],
  ])('gives %s its catalogue logo', (_, remote, expected) => {
    expect(remoteLogo(remote)).toBe(expected);
  });
});

function fileStem(url: string): string {
  return url
    .split('/')
    .pop()!
    .replace(/(-[\w-]{8})?\.(png|jpg|svg)(\?.*)?$/, '');
}

function scalewayRegionOf(host: string): string | undefined {
  return ['nl-ams', 'fr-par', 'pl-waw'].find((region) => host.includes(region));
}
