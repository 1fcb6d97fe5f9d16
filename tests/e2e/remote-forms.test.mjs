// Remotes made through the Add page's dialogs in the 1100x700 window, as a
// user fills them in: SFTP with the port written in the host field, against
// rclone's own SFTP server on loopback (IPv4 and IPv6), and SugarSync, whose
// sign-in reaches a stand-in for SugarSync's server on loopback.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe } from 'node:test';
import { By } from 'selenium-webdriver';
import {
  buildDir,
  findButton,
  freePort,
  launchApp,
  makeProfile,
  rcloneRunsOf,
  restartAfterFailure,
  screenshot,
  test,
  waitFor,
  waitForPage,
} from './harness.mjs';
import { addDialogHelpers } from './addDialogs.mjs';
import { useSmallestWindow } from './smallestWindow.mjs';

const rclone = path.join(buildDir, 'rclone');

const connects = (host, port) =>
  new Promise((resolve) => {
    const socket = net.connect({ host, port }, () => {
      socket.end();
      resolve(true);
    });
    socket.on('error', () => resolve(false));
  });

/** rclone serving a folder over SFTP at `host` with a user and password. */
async function serveSftp(folder, host, emptyConfig) {
  const port = await freePort();
  const address = host.includes(':') ? `[${host}]:${port}` : `${host}:${port}`;
  const child = spawn(
    rclone,
    ['serve', 'sftp', folder, '--addr', address, '--user', 'u', '--pass', 'right pass', '--config', emptyConfig],
    { stdio: 'ignore' },
  );
  await waitFor(`the SFTP server on ${address}`, () => connects(host, port), 30_000);
  return { port, child };
}

/**
 * SugarSync's sign-in, stood in for on loopback: an HTTPS server for its API
 * host with a certificate of a CA made here, reached through a proxy that
 * rclone is pointed at (HTTPS_PROXY, SSL_CERT_FILE). It answers a sign-in
 * with a token once the test lets it, and refuses any other destination.
 */
async function sugarSyncStandIn(folder) {
  fs.mkdirSync(folder, { recursive: true });
  const openssl = (...args) => execFileSync('openssl', args, { cwd: folder, stdio: 'ignore' });
  const key = ['-newkey', 'rsa:2048', '-nodes', '-days', '2'];
  openssl('req', '-x509', ...key, '-keyout', 'ca.key', '-out', 'ca.pem', '-subj', '/CN=stand-in CA');
  openssl('req', ...key.slice(0, 3), '-keyout', 'api.key', '-out', 'api.csr', '-subj', '/CN=api.sugarsync.com');
  fs.writeFileSync(path.join(folder, 'api.ext'), 'subjectAltName=DNS:api.sugarsync.com\n');
  openssl(
    'x509',
    '-req',
    '-in',
    'api.csr',
    '-CA',
    'ca.pem',
    '-CAkey',
    'ca.key',
    '-CAcreateserial',
    '-out',
    'api.pem',
    '-days',
    '2',
    '-extfile',
    'api.ext',
  );
  const requests = [];
  let release;
  const released = new Promise((resolve) => (release = resolve));
  const api = https.createServer(
    { key: fs.readFileSync(path.join(folder, 'api.key')), cert: fs.readFileSync(path.join(folder, 'api.pem')) },
    (request, response) => {
      let body = '';
      request.setEncoding('utf8');
      request.on('data', (chunk) => (body += chunk));
      request.on('end', () => {
        requests.push({ method: request.method, url: request.url, body });
        void released.then(() => {
          response.writeHead(201, { Location: 'https://api.sugarsync.com/app-authorization/stand-in-token' });
          response.end();
        });
      });
    },
  );
  const proxy = http.createServer((_, response) => {
    response.writeHead(502);
    response.end();
  });
  proxy.on('connect', (request, socket, head) => {
    socket.on('error', () => {});
    if (request.url !== 'api.sugarsync.com:443') {
      socket.end('HTTP/1.1 502 Bad Gateway\r\n\r\n');
      return;
    }
    const upstream = net.connect(api.address().port, '127.0.0.1', () => {
      socket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
      upstream.write(head);
      upstream.pipe(socket);
      socket.pipe(upstream);
    });
    upstream.on('error', () => socket.destroy());
  });
  await Promise.all([api, proxy].map((server) => new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))));
  return {
    env: { HTTPS_PROXY: `http://127.0.0.1:${proxy.address().port}`, SSL_CERT_FILE: path.join(folder, 'ca.pem') },
    requests,
    release: () => release(),
    close: () => {
      for (const server of [api, proxy]) server.close();
    },
  };
}

describe('remotes made through the dialogs', () => {
  let profile;
  let app;
  let files;
  let conf;
  let sugarSync;
  const servers = {};
  const at = (...parts) => path.join(files, ...parts);
  const driver = () => app.driver;
  const { find, dialogGone, fill, readConf, confSection } = addDialogHelpers(driver, () => conf);

  before(async () => {
    profile = makeProfile();
    files = path.join(profile.home, 'files');
    fs.mkdirSync(at('sftp/inside'), { recursive: true });
    fs.writeFileSync(at('sftp/hello.txt'), 'hello');
    fs.writeFileSync(at('empty.conf'), '');
    conf = at('rclone.conf');
    servers.ipv4 = await serveSftp(at('sftp'), '127.0.0.1', at('empty.conf'));
    servers.ipv6 = await serveSftp(at('sftp'), '::1', at('empty.conf'));
    sugarSync = await sugarSyncStandIn(at('sugarsync'));
    await start();
  });

  async function start() {
    app = await launchApp(profile, { extraEnv: { RCLONE_CONFIG: conf, ...sugarSync.env } });
    await waitForPage(driver());
    await useSmallestWindow(driver());
  }

  // The tests share one app; after a failure the next one meets a fresh window.
  restartAfterFailure(async () => {
    await app?.kill();
    await start();
  });

  after(async () => {
    await app?.kill();
    for (const { child } of Object.values(servers)) child.kill();
    sugarSync?.close();
    profile?.remove();
  });

  // --- what the user touches ------------------------------------------------

  async function openTile(name) {
    await driver().findElement(By.xpath('//header//*[@role="tab"][normalize-space()="Add"]')).click();
    await (await find(`main button[aria-label="${name}"]`)).click();
    return find('[role="dialog"][data-state="open"]');
  }

  const folderRows = () =>
    driver().executeScript(
      `return [...document.querySelectorAll('main ul[aria-label="Folder contents"] li')].map((row) => row.textContent)`,
    );

  // --------------------------------------------------------------------------

  for (const [family, name, host] of [
    ['IPv4', 'box4', () => `127.0.0.1:${servers.ipv4.port}`],
    ['IPv6', 'box6', () => `[::1]:${servers.ipv6.port}`],
  ]) {
    test(`SFTP with the port written in the host field (${family}): the remote has that port and lists`, async () => {
      const panel = await openTile('SFTP');
      // The port the dialog fills in is left as it is.
      assert.equal(await (await find('[id="port"]')).getAttribute('value'), '22');
      await fill('remoteName', name);
      await fill('host', host());
      await fill('user', 'u');
      await fill('pass', 'right pass');
      await screenshot(driver(), `sftp-host-port-${family}`);
      await (await findButton(panel, 'Confirm')).click();
      await dialogGone();
      const { port } = family === 'IPv4' ? servers.ipv4 : servers.ipv6;
      assert.deepEqual(
        confSection(name).filter((line) => !line.startsWith('pass = ')),
        [`host = ${family === 'IPv4' ? '127.0.0.1' : '[::1]'}`, `port = ${port}`, 'type = sftp', 'user = u'],
      );
      await driver().executeScript(`location.hash = "#/manage/${name}"`);
      await waitFor(
        'the SFTP listing',
        async () => JSON.stringify(await folderRows()) === JSON.stringify(['inside', 'hello.txt']),
        60_000,
      );
    });
  }

  test('SugarSync is added: the password reaches SugarSync as typed and is kept nowhere in the clear', async () => {
    const typed = 'p@ss wörd';
    const panel = await openTile('SugarSync');
    await fill('remoteName', 'sync');
    await fill('config_username', 'me@example.com');
    await fill('config_password', ` ${typed} `);
    await screenshot(driver(), 'sugarsync-dialog');
    await (await findButton(panel, 'Confirm')).click();
    await waitFor('the sign-in at the stand-in', () => sugarSync.requests.length === 1, 60_000);

    // While rclone waits for SugarSync: its command line holds the password obscured only.
    // The one that creates the remote: another may be listing the remotes meanwhile.
    const args = rcloneRunsOf(app.appPid())
      .map((child) => {
        try {
          return fs.readFileSync(`/proc/${child}/cmdline`, 'utf8').split('\0');
        } catch {
          return []; // Ended meanwhile.
        }
      })
      .find((line) => line.includes('sugarsync'));
    assert.ok(args, 'rclone creating the remote runs');
    assert.ok(!args.some((arg) => arg.includes('p@ss')), args.join(' '));
    const obscured = args.find((arg) => arg.startsWith('config_password=')).slice('config_password='.length);
    // Obscured text is random base64url: one in 64 begins with "-".
    assert.equal(execFileSync(rclone, ['reveal', '--', obscured], { encoding: 'utf8' }), `${typed}\n`);
    sugarSync.release();
    await dialogGone();

    const [signIn] = sugarSync.requests;
    assert.equal(`${signIn.method} ${signIn.url}`, 'POST /app-authorization');
    assert.match(signIn.body, new RegExp(`<username>me@example.com</username><password>${typed}</password>`));
    assert.deepEqual(confSection('sync'), [
      'refresh_token = https://api.sugarsync.com/app-authorization/stand-in-token',
      'type = sugarsync',
      // rclone 1.60 keeps the name empty; SugarSync's token is what it signs in with.
      'username = ',
    ]);
    assert.ok(!readConf().includes('p@ss') && !readConf().includes(obscured));
    await driver().findElement(By.xpath('//header//*[@role="tab"][normalize-space()="Manage"]')).click();
    await find('main [role="link"][aria-label="sync"]');
    await screenshot(driver(), 'sugarsync-added');
  });
});
