// Provider logos, drawn by scripts/make-logos.py. Each is emitted by the
// build as a separate asset (served from /assets/<name>-<hash>.<ext>) rather
// than inside the page script: the first screen then reads and compiles no
// image data, and a card fetches only the logo it shows. The import suffix
// keeps the build from inlining the small ones.

import aws from './logos/aws.png?no-inline';
import fichier from './logos/fichier.png?no-inline';
import ftp from './logos/ftp.png?no-inline';
import nextcloud from './logos/nextcloud.png?no-inline';
import protondrive from './logos/protondrive.png?no-inline';
import putio from './logos/putio.png?no-inline';
import wasabi from './logos/wasabi.png?no-inline';
import yandex from './logos/yandex.png?no-inline';
import linode from './logos/linode.svg?no-inline';
import synology from './logos/synology.svg?no-inline';
import drive from './logos/drive.png?no-inline';
import dropbox from './logos/dropbox.png?no-inline';
import onedrive from './logos/onedrive.png?no-inline';
import opendrive from './logos/opendrive.png?no-inline';
import mega from './logos/mega.png?no-inline';
import jottacloud from './logos/jottacloud.png?no-inline';
import box from './logos/box.png?no-inline';
import pikpak from './logos/pikpak.png?no-inline';
import hidrive from './logos/hidrive.png?no-inline';
import pcloud from './logos/pcloud.png?no-inline';
import premiumizeme from './logos/premiumizeme.png?no-inline';
import sugarsync from './logos/sugarsync.png?no-inline';
import seafile from './logos/seafile.jpg?no-inline';
import sftp from './logos/sftp.png?no-inline';
import smb from './logos/smb.png?no-inline';
import linkbox from './logos/linkbox.png?no-inline';

import b2 from './logos/b2.png?no-inline';
import digitalocean from './logos/digitalocean.jpg?no-inline';
import idrive from './logos/idrive.jpg?no-inline';
import storj from './logos/storj.png?no-inline';
import cloudflare from './logos/cloudflare.png?no-inline';
import scaleway from './logos/scaleway.jpg?no-inline';
import minio from './logos/minio.svg?no-inline';
import gcs from './logos/gcs.svg?no-inline';
import hetzner from './logos/hetzner.svg?no-inline';
import ovhcloud from './logos/ovhcloud.svg?no-inline';
import megaS4 from './logos/mega-s4.svg?no-inline';
import ceph from './logos/ceph.svg?no-inline';
import ionos from './logos/ionos.svg?no-inline';
import ibmcos from './logos/ibmcos.svg?no-inline';

import fastmail from './logos/fastmail.jpg?no-inline';
import owncloud from './logos/owncloud.jpg?no-inline';
import icedrive from './logos/icedrive.png?no-inline';
import webdav from './logos/webdav.png?no-inline';

export const providerLogos = {
  aws,
  fichier,
  ftp,
  nextcloud,
  protondrive,
  putio,
  wasabi,
  yandex,
  linode,
  synology,

  drive,
  dropbox,
  onedrive,
  opendrive,
  mega,
  jottacloud,
  box,
  pikpak,
  hidrive,
  pcloud,
  premiumizeme,
  sugarsync,
  seafile,
  sftp,
  smb,
  linkbox,

  b2,
  digitalocean,
  idrive,
  storj,
  cloudflare,
  scaleway,
  minio,
  gcs,
  hetzner,
  ovhcloud,
  megaS4,
  ceph,
  ionos,
  ibmcos,

  fastmail,
  owncloud,
  icedrive,
  webdav,
} as const;
