// The storage providers the Add page offers, and the source of every remote's
// logo and provider display name. Constant data: the order of groups and of
// items within a group is the display order and decides every lookup.
import type { RemoteInfo } from '../tools/rclone';
import { providerLogos as logo } from './providerLogos';

/** Chooses the creation dialog: "OAuth" the browser authorisation dialog;
 * any other the fields dialog, which marks required inputs for "S3" and
 * "Webdav" and sends their entry's provider or vendor with the values. */
export type ProviderAuthType = 'OAuth' | 'Password' | 'SecretKey' | 'Ftp' | 'Smb' | 'S3' | 'Webdav';

/** One input of the fields dialog. */
export interface ProviderField {
  /** The rclone option under which the value is sent. */
  readonly key: string;
  readonly label: string;
  /** Absent means "text"; "secret" is a masked input; "url" a server's
   * http or https address, checked before it is sent. */
  readonly type?: 'text' | 'secret' | 'select' | 'url';
  /** Absent counts as required. */
  readonly required?: boolean;
  /** The choices of a "select" field, in display order. */
  readonly options?: readonly string[];
  /** Absent counts as empty. */
  readonly defaultValue?: string;
  readonly placeholder?: string;
}

export interface ProviderItem {
  /** The rclone back-end type; "s3" for every S3-compatible entry. In the
   * WebDAV group it names the vendor, and the back end is always "webdav". */
  readonly id: string;
  /** rclone's `provider` option (S3 group) or `vendor` option (WebDAV group). */
  readonly subType?: string;
  readonly name: string;
  /** An image source: an asset path or a data URL. */
  readonly icon: string;
  readonly authType: ProviderAuthType;
  /** The provider's public server address, which its dialog starts with. */
  readonly url?: string;
  /** The inputs of the fields dialog, in order; none for a browser-authorised entry. */
  readonly fields?: readonly ProviderField[];
}

export interface ProviderGroup {
  readonly title: string;
  readonly items: readonly ProviderItem[];
}

/** "config_login_token" reads "Config Login Token"; "2fa" stays "2fa". */
export function humanizeKey(text: string): string {
  return text
    .replace(/[_-]+/g, ' ')
    .replace(/(^|\s)(\S)/g, (_, space: string, first: string) => space + first.toUpperCase());
}

/** The domain reserved for documentation examples. */
export const exampleHost = 'example.com';

/** A sign-in input, its placeholder naming the rclone option it is sent as. */
function signIn(key: string, label: string, more: Partial<ProviderField> = {}): ProviderField {
  return { key, label, placeholder: `Enter ${humanizeKey(key)}`, ...more };
}

const emailAndPassword = (user: string, pass: string) => [signIn(user, 'Email'), signIn(pass, 'Password')];
const userNameAndPassword = (user: string, pass: string) => [signIn(user, 'UserName'), signIn(pass, 'Password')];

/** A server's address, user, password and port, the port set to the protocol's default. */
function serverFields(port: string): readonly ProviderField[] {
  return [
    signIn('host', 'Host', { placeholder: exampleHost }),
    signIn('user', 'User'),
    signIn('pass', 'Password'),
    signIn('port', 'Port', { defaultValue: port, placeholder: port }),
  ];
}

const seafileServer = 'https://cloud.seafile.com/';

export const cloudStorageGroup: ProviderGroup = {
  title: 'Cloud Storage',
  items: [
    { id: 'drive', name: 'Google Drive', icon: logo.drive, authType: 'OAuth' },
    { id: 'dropbox', name: 'Dropbox', icon: logo.dropbox, authType: 'OAuth' },
    { id: 'onedrive', name: 'OneDrive', icon: logo.onedrive, authType: 'OAuth' },
    {
      id: 'opendrive',
      name: 'OpenDrive',
      icon: logo.opendrive,
      authType: 'Password',
      fields: emailAndPassword('username', 'password'),
    },
    {
      id: 'mega',
      name: 'Mega',
      icon: logo.mega,
      authType: 'Password',
      fields: emailAndPassword('user', 'pass'),
    },
    {
      id: 'jottacloud',
      name: 'jottacloud',
      icon: logo.jottacloud,
      authType: 'SecretKey',
      fields: [signIn('config_login_token', 'Login Token')],
    },
    { id: 'box', name: 'Box', icon: logo.box, authType: 'OAuth' },
    {
      id: 'pikpak',
      name: 'PikPak',
      icon: logo.pikpak,
      authType: 'Password',
      fields: emailAndPassword('user', 'pass'),
    },
    {
      id: 'fichier',
      name: '1Fichier',
      icon: logo.fichier,
      authType: 'SecretKey',
      fields: [signIn('api_key', 'ApiKey')],
    },
    { id: 'hidrive', name: 'HiDrive', icon: logo.hidrive, authType: 'OAuth' },
    { id: 'yandex', name: 'Yandex Disk', icon: logo.yandex, authType: 'OAuth' },
    { id: 'pcloud', name: 'pCloud', icon: logo.pcloud, authType: 'OAuth' },
    {
      id: 'protondrive',
      name: 'Proton Drive',
      icon: logo.protondrive,
      authType: 'Password',
      fields: [...emailAndPassword('username', 'password'), signIn('2fa', '2fa', { required: false })],
    },
    { id: 'premiumizeme', name: 'Premiumize me', icon: logo.premiumizeme, authType: 'OAuth' },
    { id: 'putio', name: 'Put.io', icon: logo.putio, authType: 'OAuth' },
    {
      id: 'sugarsync',
      name: 'SugarSync',
      icon: logo.sugarsync,
      authType: 'Password',
      fields: userNameAndPassword('config_username', 'config_password'),
    },
    {
      id: 'seafile',
      name: 'Seafile',
      icon: logo.seafile,
      authType: 'Password',
      // Often self-hosted, and rclone needs the server's address.
      fields: [
        signIn('url', 'Url', { type: 'url', defaultValue: seafileServer }),
        ...userNameAndPassword('user', 'pass'),
      ],
      url: seafileServer,
    },
    { id: 'ftp', name: 'FTP', icon: logo.ftp, authType: 'Ftp', fields: serverFields('21') },
    { id: 'sftp', name: 'SFTP', icon: logo.sftp, authType: 'Ftp', fields: serverFields('22') },
    { id: 'smb', name: 'NAS / SMB', icon: logo.smb, authType: 'Smb', fields: serverFields('445') },
    {
      id: 'linkbox',
      name: 'TeleBox',
      icon: logo.linkbox,
      authType: 'SecretKey',
      fields: [signIn('token', 'Token')],
    },
  ],
};

const keyPair: readonly ProviderField[] = [
  { key: 'access_key_id', label: 'Access Key ID', type: 'text', required: true },
  { key: 'secret_access_key', label: 'Secret Access Key', type: 'secret', required: true },
];

/** An endpoint input typed by hand. */
function endpoint(required: boolean, defaultValue?: string, placeholder?: string): ProviderField {
  return {
    key: 'endpoint',
    label: 'Endpoint',
    type: 'text',
    required,
    ...(defaultValue !== undefined && { defaultValue }),
    ...(placeholder !== undefined && { placeholder }),
  };
}

function choice(key: string, label: string, options: readonly string[], defaultValue: string): ProviderField {
  return { key, label, type: 'select', required: true, options, defaultValue };
}

const awsRegions = [
  'us-east-1',
  'us-east-2',
  'us-west-1',
  'us-west-2',
  'ca-central-1',
  'eu-west-1',
  'eu-west-2',
  'eu-west-3',
  'eu-north-1',
  'eu-south-1',
  'eu-central-1',
  'ap-southeast-1',
  'ap-southeast-2',
  'ap-northeast-1',
  'ap-northeast-2',
  'ap-northeast-3',
  'ap-south-1',
  'ap-east-1',
  'sa-east-1',
  'me-south-1',
  'af-south-1',
  'cn-north-1',
  'cn-northwest-1',
  'us-gov-east-1',
  'us-gov-west-1',
];

const storjGateway = 'gateway.storjshare.io';

const wasabiEndpoints = [
  's3.wasabisys.com',
  ...[
    'us-east-2',
    'us-central-1',
    'us-west-1',
    'ca-central-1',
    'eu-central-1',
    'eu-central-2',
    'eu-west-1',
    'eu-west-2',
    'ap-northeast-1',
    'ap-northeast-2',
    'ap-southeast-1',
    'ap-southeast-2',
  ].map((region) => `s3.${region}.wasabisys.com`),
  storjGateway,
];

const scalewayRegions = ['nl-ams', 'fr-par', 'pl-waw'];
const scalewayEndpoints = scalewayRegions.map((region) => `s3.${region}.scw.cloud`);

export const s3ProviderGroup: ProviderGroup = {
  title: 'S3 Provider',
  items: [
    {
      id: 's3',
      subType: 'AWS',
      name: 'Amazon S3',
      icon: logo.aws,
      authType: 'S3',
      fields: [...keyPair, choice('region', 'Region', awsRegions, 'us-east-1')],
    },
    {
      id: 'b2',
      name: 'Backblaze B2',
      icon: logo.b2,
      authType: 'S3',
      fields: [
        { key: 'account', label: 'Account ID', type: 'text', required: true },
        { key: 'key', label: 'Account Key', type: 'secret', required: true },
        endpoint(false, ''),
      ],
    },
    {
      id: 's3',
      subType: 'DigitalOcean',
      name: 'DigitalOcean Spaces',
      icon: logo.digitalocean,
      authType: 'S3',
      fields: [...keyPair, endpoint(true, 'nyc3.digitaloceanspaces.com')],
    },
    {
      id: 's3',
      subType: 'Wasabi',
      name: 'Wasabi',
      icon: logo.wasabi,
      authType: 'S3',
      fields: [...keyPair, choice('endpoint', 'Endpoint', wasabiEndpoints, wasabiEndpoints[0])],
    },
    {
      id: 's3',
      subType: 'IDrive',
      name: 'IDrive e2',
      icon: logo.idrive,
      authType: 'S3',
      fields: [...keyPair, endpoint(false, '')],
    },
    {
      id: 's3',
      subType: 'Storj',
      name: 'Storj',
      icon: logo.storj,
      authType: 'S3',
      fields: [...keyPair, endpoint(false, storjGateway)],
    },
    {
      id: 's3',
      subType: 'Cloudflare',
      name: 'Cloudflare R2',
      icon: logo.cloudflare,
      authType: 'S3',
      // The user replaces "<accountid>" with the account's id.
      fields: [...keyPair, endpoint(true, 'https://<accountid>.r2.cloudflarestorage.com')],
    },
    {
      id: 's3',
      subType: 'Scaleway',
      name: 'Scaleway',
      icon: logo.scaleway,
      authType: 'S3',
      fields: [
        ...keyPair,
        choice('endpoint', 'Endpoint', scalewayEndpoints, scalewayEndpoints[0]),
        choice('region', 'Region', scalewayRegions, 'nl-ams'),
      ],
    },
    {
      id: 's3',
      subType: 'Minio',
      name: 'MinIO',
      icon: logo.minio,
      authType: 'S3',
      fields: [...keyPair, endpoint(true, undefined, 'http://127.0.0.1:9000')],
    },
    { id: 's3', subType: 'GCS', name: 'Google Cloud Storage', icon: logo.gcs, authType: 'S3', fields: keyPair },
    {
      id: 's3',
      subType: 'Linode',
      name: 'Linode Object Storage',
      icon: logo.linode,
      authType: 'S3',
      fields: [...keyPair, endpoint(false, '')],
    },
    {
      id: 's3',
      subType: 'Hetzner',
      name: 'Hetzner Object Storage',
      icon: logo.hetzner,
      authType: 'S3',
      fields: [...keyPair, endpoint(false, '')],
    },
    {
      id: 's3',
      subType: 'OVHcloud',
      name: 'OVHcloud Object Storage',
      icon: logo.ovhcloud,
      authType: 'S3',
      fields: [...keyPair, endpoint(false, '')],
    },
    { id: 's3', subType: 'Mega', name: 'MEGA S4', icon: logo.megaS4, authType: 'S3', fields: keyPair },
    {
      id: 's3',
      subType: 'Ceph',
      name: 'Ceph Object Storage',
      icon: logo.ceph,
      authType: 'S3',
      fields: [...keyPair, endpoint(true)],
    },
    {
      id: 's3',
      subType: 'Synology',
      name: 'Synology C2 Object Storage',
      icon: logo.synology,
      authType: 'S3',
      fields: keyPair,
    },
    {
      id: 's3',
      subType: 'IONOS',
      name: 'IONOS Object Storage',
      icon: logo.ionos,
      authType: 'S3',
      fields: [...keyPair, endpoint(false, '')],
    },
    {
      id: 's3',
      subType: 'IBMCOS',
      name: 'IBM COS S3',
      icon: logo.ibmcos,
      authType: 'S3',
      fields: [...keyPair, endpoint(false, '')],
    },
    {
      id: 's3',
      subType: 'Other',
      name: 'Other S3 Compatible',
      icon: logo.aws,
      authType: 'S3',
      fields: [...keyPair, endpoint(true)],
    },
  ],
};

function webdavFields(defaultUrl: string): readonly ProviderField[] {
  return [
    { key: 'url', label: 'Url', type: 'text', required: true, defaultValue: defaultUrl },
    { key: 'user', label: 'UserName', type: 'text', required: true },
    { key: 'pass', label: 'Password', type: 'secret', required: true },
  ];
}

const icedriveWebdavUrl = 'https://webdav.icedrive.io/';

export const webdavProviderGroup: ProviderGroup = {
  title: 'WebDav Provider',
  items: [
    {
      id: 'nextcloud',
      subType: 'nextcloud',
      name: 'NextCloud',
      icon: logo.nextcloud,
      authType: 'Webdav',
      fields: webdavFields(''),
    },
    {
      id: 'fastmail',
      subType: 'fastmail',
      name: 'FastMail',
      icon: logo.fastmail,
      authType: 'Webdav',
      fields: webdavFields(''),
    },
    {
      id: 'owncloud',
      subType: 'owncloud',
      name: 'Owncloud',
      icon: logo.owncloud,
      authType: 'Webdav',
      fields: webdavFields(''),
    },
    {
      id: 'icedrive',
      subType: 'icedrive',
      name: 'IceDrive',
      icon: logo.icedrive,
      authType: 'Webdav',
      fields: webdavFields(icedriveWebdavUrl),
    },
    {
      id: 'webdav',
      subType: 'webdav',
      name: 'WebDav',
      icon: logo.webdav,
      authType: 'Webdav',
      // The user's own server: starting from another vendor's address would
      // send that vendor the credentials typed here.
      fields: webdavFields(''),
    },
  ],
};

export const providerCatalogue: readonly ProviderGroup[] = [cloudStorageGroup, s3ProviderGroup, webdavProviderGroup];

/**
 * The first item of the group whose id or sub-type equals the key, ignoring
 * case. The key is not trimmed: rclone reports these names exactly.
 */
export function findProviderItem(group: ProviderGroup, key: string): ProviderItem | undefined {
  const wanted = key.toLowerCase();
  return group.items.find(
    (item) => item.id.toLowerCase() === wanted || (item.subType !== undefined && item.subType.toLowerCase() === wanted),
  );
}

/** The logo of the catalogue entry a listed remote matches; empty when none does. */
export function remoteLogo(remote: Pick<RemoteInfo, 'type' | 'provider' | 'vendor'>): string {
  if (remote.provider !== undefined) return findProviderItem(s3ProviderGroup, remote.provider)?.icon ?? '';
  if (remote.vendor !== undefined) return findProviderItem(webdavProviderGroup, remote.vendor)?.icon ?? '';
  return findProviderItem(cloudStorageGroup, remote.type)?.icon ?? '';
}
