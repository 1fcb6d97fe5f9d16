// Provider logos, drawn by scripts/make-logos.py. The files directly under
// logos/ are emitted by the build as separate assets (served from
// /assets/<name>-<hash>.<ext>); those under logos/inline/ become data URLs
// inside the page script. The import suffix decides which, whatever the size.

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

import drive from './logos/inline/drive.png?inline';
import dropbox from './logos/inline/dropbox.png?inline';
import onedrive from './logos/inline/onedrive.png?inline';
import opendrive from './logos/inline/opendrive.png?inline';
import mega from './logos/inline/mega.png?inline';
import jottacloud from './logos/inline/jottacloud.png?inline';
import box from './logos/inline/box.png?inline';
import pikpak from './logos/inline/pikpak.png?inline';
import hidrive from './logos/inline/hidrive.png?inline';
import pcloud from './logos/inline/pcloud.png?inline';
import premiumizeme from './logos/inline/premiumizeme.png?inline';
import sugarsync from './logos/inline/sugarsync.png?inline';
import seafile from './logos/inline/seafile.jpg?inline';
import sftp from './logos/inline/sftp.png?inline';
import smb from './logos/inline/smb.png?inline';
import linkbox from './logos/inline/linkbox.png?inline';

import b2 from './logos/inline/b2.png?inline';
import digitalocean from './logos/inline/digitalocean.jpg?inline';
import idrive from './logos/inline/idrive.jpg?inline';
import storj from './logos/inline/storj.png?inline';
import cloudflare from './logos/inline/cloudflare.png?inline';
import scaleway from './logos/inline/scaleway.jpg?inline';
import minio from './logos/inline/minio.svg?inline';
import gcs from './logos/inline/gcs.svg?inline';
import hetzner from './logos/inline/hetzner.svg?inline';
import ovhcloud from './logos/inline/ovhcloud.svg?inline';
import megaS4 from './logos/inline/mega-s4.svg?inline';
import ceph from './logos/inline/ceph.svg?inline';
import ionos from './logos/inline/ionos.svg?inline';
import ibmcos from './logos/inline/ibmcos.svg?inline';

import fastmail from './logos/inline/fastmail.jpg?inline';
import owncloud from './logos/inline/owncloud.jpg?inline';
import icedrive from './logos/inline/icedrive.png?inline';
import webdav from './logos/inline/webdav.png?inline';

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
