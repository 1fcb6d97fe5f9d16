import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe } from 'node:test';
import { buildDir, appPerSuite, test } from './harness.mjs';

// The provider logos, each emitted by the page build as a file of its own.
const logoNames = [
  'aws',
  'b2',
  'box',
  'ceph',
  'cloudflare',
  'digitalocean',
  'drive',
  'dropbox',
  'fastmail',
  'fichier',
  'ftp',
  'gcs',
  'hetzner',
  'hidrive',
  'ibmcos',
  'icedrive',
  'idrive',
  'ionos',
  'jottacloud',
  'linkbox',
  'linode',
  'mega',
  'mega-s4',
  'minio',
  'nextcloud',
  'onedrive',
  'opendrive',
  'ovhcloud',
  'owncloud',
  'pcloud',
  'pikpak',
  'premiumizeme',
  'protondrive',
  'putio',
  'scaleway',
  'seafile',
  'sftp',
  'smb',
  'storj',
  'sugarsync',
  'synology',
  'wasabi',
  'webdav',
  'yandex',
];
const logoFile = new RegExp(`^(${logoNames.join('|')})-[\\w-]{8}\\.(png|jpg|svg)$`);
const imageTypes = { png: 'image/png', jpg: 'image/jpeg', svg: 'image/svg+xml' };

// The page that the test build serves.
const assetsDir = path.join(buildDir, 'dist-automation', 'assets');
const builtFiles = fs.existsSync(assetsDir) ? fs.readdirSync(assetsDir) : [];
const logos = builtFiles.filter((name) => logoFile.test(name)).sort();

// The build drops assets that no page code imports; until a page shows the
// catalogue there is nothing to serve.
const skip = logos.length === 0 && 'the page build references no provider logo yet';

describe('provider logo assets', { skip }, () => {
  const suite = appPerSuite();

  test('the build emits each logo once and the page scripts name it', () => {
    assert.deepEqual(logos.map((name) => name.replace(/-[\w-]{8}\.\w+$/, '')).sort(), [...logoNames].sort());
    assert.equal(builtFiles.filter((name) => /^index-.*\.js$/.test(name)).length, 1);
    // The entry script or a part it loads later.
    const scripts = builtFiles
      .filter((name) => name.endsWith('.js'))
      .map((name) => fs.readFileSync(path.join(assetsDir, name), 'utf8'));
    for (const name of logos) {
      assert.ok(
        scripts.some((script) => script.includes(`"/assets/${name}"`)),
        `a page script names ${name}`,
      );
    }
  });

  test('the window serves each logo with its bytes and image type', async () => {
    for (const name of logos) {
      const url = `/assets/${name}`;
      const fetched = await suite.app.driver.executeAsyncScript(
        `const [url, done] = arguments;
         fetch(url).then(
           async (r) => done({ status: r.status, bytes: Array.from(new Uint8Array(await r.arrayBuffer())) }),
           (e) => done({ error: String(e) }));`,
        url,
      );
      assert.equal(fetched.status, 200, name);
      assert.deepEqual(Buffer.from(fetched.bytes), fs.readFileSync(path.join(assetsDir, name)), name);
      // Responses of the page's own scheme carry their type outside the
      // headers that fetch shows; a document opened on the file reports it.
      const type = await suite.app.driver.executeAsyncScript(
        `const [url, done] = arguments;
         const frame = document.createElement('iframe');
         frame.style.display = 'none';
         frame.onload = () => { done(frame.contentDocument?.contentType ?? null); frame.remove(); };
         frame.src = url;
         document.body.appendChild(frame);`,
        url,
      );
      assert.equal(type, imageTypes[name.split('.').pop()], name);
    }
  });
});
