// Seafile remotes made through the Add page in the real window. There is no
// Seafile server here: a stand-in on loopback answers the calls rclone 1.60's
// Seafile back end makes (server info, sign-in, libraries). rclone asks the
// server nothing while it creates the remote; the address, the user and the
// password reach the server when the remote is first listed, and a server
// that does not answer shows only then.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe } from 'node:test';
import { By, until } from 'selenium-webdriver';
import {
  buildDir,
  clickOnce,
  findButton,
  freePort,
  inPageOk,
  launchApp,
  makeProfile,
  restartAfterFailure,
  screenshot,
  test,
  waitFor,
  waitForPage,
  whenDrawn,
} from './harness.mjs';
import { addDialogHelpers } from './addDialogs.mjs';
import { useSmallestWindow } from './smallestWindow.mjs';

const rclone = path.join(buildDir, 'rclone');
const user = 'me@example.com';
const typed = 'p@ss wörd';
const token = 'stand-in-token';
const badAddress =
  'Url must be an address that starts with http:// or https:// and names the server, ' +
  'such as https://cloud.seafile.com/.';

/** Seafile's web API as far as rclone 1.60 uses it to list the libraries; every request is kept. */
async function seafileStandIn() {
  const requests = [];
  const server = http.createServer((request, response) => {
    let body = '';
    request.setEncoding('utf8');
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      requests.push({ method: request.method, url: request.url, body });
      const answer = (status, value) => {
        response.writeHead(status, { 'Content-Type': 'application/json' });
        response.end(JSON.stringify(value));
      };
      const route = `${request.method} ${request.url}`;
      if (route === 'GET /api2/server-info/') return answer(200, { version: '9.0.0', features: [] });
      if (route === 'POST /api2/auth-token/') {
        let signIn;
        try {
          signIn = JSON.parse(body);
        } catch {
          signIn = {};
        }
        if (signIn.username === user && signIn.password === typed) return answer(200, { token });
        return answer(400, { non_field_errors: ['Unable to login with provided credentials.'] });
      }
      if (route === 'GET /api2/repos/' && request.headers.authorization === `Token ${token}`) {
        return answer(200, [
          { type: 'repo', id: 'lib-1', name: 'My Library', size: 0, mtime: 1700000000, encrypted: false },
        ]);
      }
      answer(request.url.startsWith('/api2/repos/') ? 401 : 404, { detail: 'stand-in' });
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, requests, close: () => server.close() };
}

describe('Seafile remotes through the dialog', () => {
  let profile;
  let app;
  let conf;
  let seafile;
  const driver = () => app.driver;
  const { find, dialogGone, fill, readConf, confSection } = addDialogHelpers(driver, () => conf);

  before(async () => {
    profile = makeProfile();
    conf = path.join(profile.home, 'rclone.conf');
    seafile = await seafileStandIn();
    await start();
  });

  async function start() {
    app = await launchApp(profile, { extraEnv: { RCLONE_CONFIG: conf } });
    await waitForPage(driver());
  }

  // The tests share one app; after a failure the next one meets a fresh window.
  restartAfterFailure(async () => {
    await app?.kill();
    await start();
  });

  after(async () => {
    await app?.kill();
    seafile?.close();
    profile?.remove();
  });

  const tab = (name) => driver().findElement(By.xpath(`//header//*[@role="tab"][normalize-space()="${name}"]`));
  const alertText = () =>
    driver().executeScript(`return document.querySelector('[role="dialog"] [role="alert"]')?.textContent;`);
  const cards = () =>
    driver().executeScript(
      `return [...document.querySelectorAll('main [role="link"][aria-label]')].map((c) => c.getAttribute('aria-label'))`,
    );

  async function openSeafile() {
    await tab('Add').click();
    await (await find('main button[aria-label="Seafile"]')).click();
    return find('[role="dialog"][data-state="open"]');
  }

  /** The remote whose folder view shows: the breadcrumb's last entry. */
  const viewedRemote = () =>
    driver().executeScript(`return document.querySelector('main [data-slot="breadcrumb-page"]')?.textContent;`);

  async function openCard(name) {
    await tab('Manage').click();
    // The list is read afresh after a creation, and the grid lays its rows
    // out again once measured: the card is clicked once the list is read and
    // drawn, where it stays.
    await waitFor('the remotes read', () =>
      inPageOk(
        driver(),
        'const { initialized, loading } = hooks.startup.useRemoteStore.getState(); return initialized && !loading;',
      ),
    );
    const card = By.css(`main [role="link"][aria-label="${name}"]`);
    await driver().wait(until.elementLocated(card), 30_000, `the card of ${name}`);
    await whenDrawn(driver());
    await clickOnce(() => driver().findElement(card));
    await waitFor(`the folder view of ${name}`, async () => (await viewedRemote()) === name, 30_000);
  }

  async function create(name, url) {
    const panel = await openSeafile();
    await fill('remoteName', name);
    await fill('url', url);
    await fill('user', user);
    await fill('pass', ` ${typed} `);
    await (await findButton(panel, 'Confirm')).click();
    await dialogGone();
  }

  test('the dialog starts with the public server; an address that is no http or https one runs nothing', async () => {
    const panel = await openSeafile();
    assert.equal(await (await find('[id="url"]')).getAttribute('value'), 'https://cloud.seafile.com/');
    assert.deepEqual(
      await driver().executeScript(
        `return [...document.querySelectorAll('[role="dialog"] label')].map((label) => label.textContent)`,
      ),
      ['Remote Name', 'Url', 'UserName', 'Password'],
    );
    await fill('user', user);
    await fill('pass', typed);
    await screenshot(driver(), 'seafile-dialog');

    await fill('url', 'seafile.example.com');
    await (await findButton(panel, 'Confirm')).click();
    await waitFor('the error in the dialog', async () => (await alertText()) === badAddress);
    assert.equal(readConf(), '');
    assert.equal(seafile.requests.length, 0);
    await screenshot(driver(), 'seafile-dialog-bad-address');
    await useSmallestWindow(driver());
    await screenshot(driver(), 'seafile-dialog-bad-address-1100x700');
    await (await findButton(panel, 'Cancel')).click();
    await dialogGone();
  });

  test('a remote on the stand-in server: rclone.conf holds the address and the password obscured; it lists', async () => {
    await useSmallestWindow(driver());
    await create('sea', seafile.url);
    const section = confSection('sea');
    assert.deepEqual(
      section.filter((line) => !line.startsWith('pass = ')),
      ['type = seafile', `url = ${seafile.url}`, `user = ${user}`],
    );
    const obscured = section.find((line) => line.startsWith('pass = ')).slice('pass = '.length);
    // Obscured text is random base64url: one in 64 begins with "-".
    assert.equal(execFileSync(rclone, ['reveal', '--', obscured], { encoding: 'utf8' }), `${typed}\n`);
    assert.ok(!readConf().includes('p@ss'), 'no password in the clear');
    // rclone 1.60 creates a Seafile remote without asking its server.
    assert.deepEqual(seafile.requests, []);

    await openCard('sea');
    await waitFor(
      'the library listed',
      async () => {
        const [rows, error] = await driver().executeScript(
          `return [[...document.querySelectorAll('main ul[aria-label="Folder contents"] li')].map((row) => row.textContent),
                   document.querySelector('main p.text-red-600')?.textContent];`,
        );
        // A listing that failed says why at once, with what the server was asked.
        if (error) throw new Error(`the listing failed: ${error}; requests: ${JSON.stringify(seafile.requests)}`);
        return JSON.stringify(rows) === JSON.stringify(['My Library']);
      },
      60_000,
    );
    const signIn = seafile.requests.find((request) => request.url === '/api2/auth-token/');
    assert.deepEqual(JSON.parse(signIn.body), { username: user, password: typed });
    await screenshot(driver(), 'seafile-listed');
  });

  test('a server that does not answer: the remote is made, and its folder view shows rclone’s error', async () => {
    await useSmallestWindow(driver());
    const name = `sea-${'n'.repeat(246)}`;
    const closed = `http://127.0.0.1:${await freePort()}/`;
    await create(name, closed);
    assert.deepEqual(
      confSection(name).filter((line) => !line.startsWith('pass = ')),
      ['type = seafile', `url = ${closed}`, `user = ${user}`],
    );
    await tab('Manage').click();
    await waitFor('the new card', async () => (await cards()).includes(name), 60_000);
    await screenshot(driver(), 'seafile-manage-long-name');
    await openCard(name);
    const error = await driver().wait(until.elementLocated(By.css('main p.text-red-600')), 120_000);
    assert.match(await error.getText(), /failed to get server info: .*connection refused/);
    // The remote's long name in rclone's line wraps inside the view.
    assert.ok(await driver().executeScript('return arguments[0].scrollWidth <= arguments[0].clientWidth;', error));
    await screenshot(driver(), 'seafile-unreachable');
  });
});
