// The Mount page's status badges in the real window: each of the four
// statuses draws its badge in its own hue (light background, darker text and
// border), as the stylesheet's palette gives them, at the full window and at
// 1100x700 with 250-character names.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { inPageOk, launchApp, makeProfile, screenshot, test, waitFor, waitForPage } from './harness.mjs';

// The palette's values (OKLCH) of each status's background, text and border.
const looks = {
  mounted: {
    background: 'oklch(95% 0.052 163.051)',
    text: 'oklch(50.8% 0.118 165.612)',
    border: 'oklch(90.5% 0.093 164.15)',
  },
  mounting: {
    background: 'oklch(93.2% 0.032 255.585)',
    text: 'oklch(48.8% 0.243 264.376)',
    border: 'oklch(88.2% 0.059 254.128)',
  },
  failed: {
    background: 'oklch(93.6% 0.032 17.717)',
    text: 'oklch(50.5% 0.213 27.518)',
    border: 'oklch(88.5% 0.062 18.334)',
  },
  unmounted: {
    background: 'oklch(96.8% 0.007 247.896)',
    text: 'oklch(44.6% 0.043 257.281)',
    border: 'oklch(92.9% 0.013 255.508)',
  },
};
const statuses = Object.keys(looks);

describe('mount status badges', () => {
  let profile;
  let app;
  const driver = () => app.driver;
  const at = (...parts) => path.join(profile.home, 'files', ...parts);

  before(async () => {
    profile = makeProfile();
    fs.mkdirSync(at('local'), { recursive: true });
    fs.writeFileSync(at('rclone.conf'), `[loc]\ntype = alias\nremote = ${at('local')}\n`);
    app = await launchApp(profile, { extraEnv: { RCLONE_CONFIG: at('rclone.conf') } });
    await waitForPage(driver());
    // The Mount page lists mounts only once a remote is there.
    await driver().wait(until.elementLocated(By.css('main [role="link"][aria-label="loc"]')), 60_000);
  });

  after(async () => {
    await app?.kill();
    profile?.remove();
  });

  /** Replaces the stored mounts with one record per status, as the mount store keeps them. */
  const storeMounts = (remoteName, mountPoint) =>
    inPageOk(
      driver(),
      `const [statuses, remoteName, mountPoint] = args;
       const store = hooks.schedules.useMountStore.getState();
       for (const record of store.mounts) store.removeMount(record.id);
       statuses.forEach((status, index) => store.addMount({
         id: 'badge-' + status, remoteName, remotePath: ['docs'], mountPoint: mountPoint + '-' + status, status,
         readOnly: index % 2 === 1, cacheMode: 'writes', dirCacheTime: '5m', pollInterval: '1m',
         createdAt: new Date(Date.UTC(2026, 0, 1 + index)).toISOString(),
         ...(status === 'failed' ? { error: 'Mount point directory was not found.' } : {}),
       }));`,
      statuses,
      remoteName,
      mountPoint,
    );

  async function openMountPage() {
    await driver().findElement(By.xpath('//header//*[@role="tab"][normalize-space()="Mount"]')).click();
    await driver().wait(until.elementLocated(By.xpath('//main//h1[normalize-space()="Mounts"]')), 30_000);
    await waitFor(
      'the four cards',
      async () => (await driver().findElements(By.css('[data-mount-status]'))).length === 4,
    );
  }

  /** Each badge's drawn colours beside the palette's, both as the web view computes them. */
  const badgeColours = () =>
    driver().executeScript(
      `const looks = arguments[0];
       const computed = (property, value) => {
         const probe = document.createElement('div');
         probe.style.setProperty(property, value);
         document.body.append(probe);
         const result = getComputedStyle(probe).getPropertyValue(property);
         probe.remove();
         return result;
       };
       const found = {};
       for (const [status, look] of Object.entries(looks)) {
         const style = getComputedStyle(document.querySelector('[data-mount-status="' + status + '"]'));
         found[status] = {
           drawn: [style.backgroundColor, style.color, style.borderTopColor],
           palette: [computed('background-color', look.background), computed('color', look.text),
                     computed('border-top-color', look.border)],
         };
       }
       return found;`,
      looks,
    );

  /** What sticks out of the badges' cards or is squeezed inside a badge. */
  const badgeLayoutFaults = () =>
    driver().executeScript(
      `const faults = [];
       const main = document.querySelector('main');
       if (main.scrollWidth > main.clientWidth + 1) faults.push('the page scrolls sideways');
       for (const badge of document.querySelectorAll('[data-mount-status]')) {
         const status = badge.dataset.mountStatus;
         const card = badge.closest('[data-mount-id]').getBoundingClientRect();
         const box = badge.getBoundingClientRect();
         if (box.left < card.left || box.right > card.right) faults.push(status + ': the badge leaves its card');
         if (badge.scrollWidth > badge.clientWidth + 1) faults.push(status + ': the badge cuts its label');
       }
       return faults;`,
    );

  async function windowSize(width, height) {
    await driver().manage().window().setRect({ width, height });
    await waitFor(`the ${width}x${height} window`, async () => {
      const [w, h] = await driver().executeScript('return [innerWidth, innerHeight]');
      return w === width && h === height;
    });
  }

  test('each status has its own hue, in the full window and at 1100x700 with long names', async () => {
    await storeMounts('loc', at('mnt'));
    await openMountPage();
    for (const [status, { drawn, palette }] of Object.entries(await badgeColours())) {
      assert.deepEqual(drawn, palette, `the ${status} badge's background, text and border`);
    }
    assert.deepEqual(await badgeLayoutFaults(), []);
    await screenshot(driver(), 'mount-badges');
    await driver().executeScript('document.querySelector("[data-mount-status=mounted]").scrollIntoView()');
    await screenshot(driver(), 'mount-badges-scrolled');

    // Two columns from 96rem: all four cards in one view.
    await windowSize(1600, 900);
    assert.deepEqual(await badgeLayoutFaults(), []);
    await screenshot(driver(), 'mount-badges-wide');

    await windowSize(1100, 700);
    await storeMounts('r'.repeat(250), at('m'.repeat(250)));
    await waitFor('the long names', async () =>
      (await driver().findElement(By.css('[data-mount-remote]')).getAttribute('title')).startsWith('r'.repeat(250)),
    );
    assert.deepEqual(await badgeLayoutFaults(), []);
    await screenshot(driver(), 'mount-badges-long-names');
    await driver().executeScript('document.querySelector("[data-mount-status=mounted]").scrollIntoView()');
    await screenshot(driver(), 'mount-badges-long-names-scrolled');
  });
});
