import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { appPerSuite, decodePng, screenshot, waitForPage, test } from './harness.mjs';

const sections = [
  ['Manage', '#/manage'],
  ['Add', '#/add'],
  ['Migrate', '#/migrate'],
  ['Mount', '#/mount'],
  ['Backup', '#/backup'],
  ['Task', '#/task'],
];
// The heading of a section whose page names it otherwise than its tab (for
// Manage and Add, what a fresh profile shows first).
const headingOf = (label) =>
  ({
    Task: 'Task Center',
    Backup: 'Backup Repositories',
    Manage: 'No remotes yet',
    Add: 'Cloud Storage',
    Mount: 'Mounts',
  })[label] ?? label;

describe('the shell', () => {
  const suite = appPerSuite();

  const state = () =>
    suite.app.driver.executeScript(`return {
      hash: location.hash,
      selected: document.querySelector('[role="tab"][aria-selected="true"]')?.textContent ?? null,
      heading: document.querySelector('main h1, main h2, main [aria-current="page"]')?.textContent ?? null,
    }`);

  async function waitForState(expected, what) {
    let last;
    await suite.app.driver.wait(
      async () => {
        last = await state();
        return Object.entries(expected).every(([key, value]) => last[key] === value);
      },
      30_000,
      `${what}: expected ${JSON.stringify(expected)}`,
    );
    return last;
  }

  test('starts on Manage with the six section tabs in the top bar', async () => {
    const { driver } = suite.app;
    const tabs = await driver.findElements(By.css('header [role="tab"]'));
    assert.deepEqual(
      await Promise.all(tabs.map((tab) => tab.getText())),
      sections.map(([label]) => label),
    );
    await waitForState({ hash: '', selected: 'Manage', heading: headingOf('Manage') }, 'at start');
    const settings = await driver.findElement(By.css('header button[aria-label="Settings"]'));
    assert.equal(await settings.getAttribute('title'), 'Settings');
  });

  test('clicking each tab changes the address fragment and the section', async () => {
    const { driver } = suite.app;
    // Backwards, so that every click leaves the selected tab.
    for (const [label, hash] of [...sections].reverse()) {
      await driver.findElement(By.xpath(`//header//*[@role="tab"][normalize-space()="${label}"]`)).click();
      await waitForState({ hash, selected: label, heading: headingOf(label) }, `after clicking ${label}`);
    }
  });

  test('setting the fragment shows that section', async () => {
    const { driver } = suite.app;
    for (const [label, hash] of sections) {
      await driver.executeScript('location.hash = arguments[0]', hash);
      await waitForState({ hash, selected: label, heading: headingOf(label) }, `at ${hash}`);
    }
    await driver.executeScript('location.hash = "#/backup/repo-1"');
    // No repository has that identifier: the page says so, under no heading.
    await waitForState({ selected: 'Backup', heading: null }, 'at a repository page');
    await driver.executeScript('location.hash = "#/manage/gdrive/Photos"');
    await waitForState({ selected: 'Manage', heading: 'Photos' }, 'in a remote folder');
    await driver.executeScript('location.hash = "#/nowhere"');
    await waitForState({ selected: 'Manage', heading: null }, 'at an unknown path');

    // A reload at a section's address opens that section.
    const url = new URL(await driver.getCurrentUrl());
    url.hash = '#/task';
    await driver.get(url.href);
    await waitForPage(driver);
    await waitForState({ hash: '#/task', selected: 'Task', heading: 'Task Center' }, 'after a reload');
  });

  test('the settings button opens a dialog that Escape closes', async () => {
    const { driver } = suite.app;
    await driver.findElement(By.css('header button[aria-label="Settings"]')).click();
    const dialog = await driver.wait(async () => (await driver.findElements(By.css('[role="dialog"]')))[0], 30_000);
    // The text as rendered, not as drawn: the opening animation can lag under load.
    const title = await dialog.findElement(By.css('h2'));
    assert.equal(await title.getAttribute('textContent'), 'Settings');
    assert.equal(await dialog.getAttribute('data-state'), 'open');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(
      async () => (await driver.executeScript(`return document.querySelectorAll('[role="dialog"]').length;`)) === 0,
      30_000,
    );
  });

  test('the top bar spans the window, fixed at the top, over the scrolling content', async () => {
    const { driver } = suite.app;
    await driver.executeScript('location.hash = "#/manage"');
    await waitForState({ selected: 'Manage' }, 'back on Manage');
    const layout = await driver.executeScript(`
      const header = document.querySelector('header');
      const box = header.getBoundingClientRect();
      const style = getComputedStyle(header);
      return {
        box: [box.left, box.top, box.width, box.height],
        windowWidth: innerWidth,
        position: style.position,
        blur: style.backdropFilter || style.webkitBackdropFilter,
        pageScrolls: document.scrollingElement.scrollHeight > innerHeight,
        stylesheetLoaded: getComputedStyle(document.body).margin === '0px',
      };`);
    assert.deepEqual(layout.box, [0, 0, layout.windowWidth, 56]);
    assert.equal(layout.position, 'fixed');
    assert.match(layout.blur, /blur\(8px\)/);
    assert.equal(layout.pageScrolls, false);
    assert.equal(layout.stylesheetLoaded, true);

    // What the window shows: the bar's lower edge across the whole width,
    // and the selected tab's light pill on Manage, not on any other tab.
    const drawn = await driver.executeScript(`
      const box = (element) => { const r = element.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; };
      return {
        scale: devicePixelRatio,
        size: [innerWidth, innerHeight],
        tabs: [...document.querySelectorAll('[role="tab"]')].map((tab) => [tab.textContent, box(tab)]),
      };`);
    const image = decodePng(await screenshot(driver, 'shell'));
    const at = (x, y) => image.pixel(Math.round(x * drawn.scale), Math.round(y * drawn.scale));
    const brightness = ([r, g, b]) => r + g + b;
    assert.deepEqual(
      [image.width, image.height],
      drawn.size.map((n) => Math.round(n * drawn.scale)),
    );
    const [width] = drawn.size;
    const edge = at(width / 2, 55);
    assert.ok(brightness(edge) < brightness(at(width / 2, 60)), `the bar's edge ${edge} is drawn darker than the page`);
    for (const x of [1, width / 4, width - 2]) assert.deepEqual(at(x, 55), edge, `the bar's edge at ${x}`);
    // The pill's own colour, just inside the tab's left end where no text is.
    const pill = Object.fromEntries(
      drawn.tabs.map(([label, [left, top, , height]]) => [label, brightness(at(left + 3, top + height / 2))]),
    );
    const others = Object.entries(pill).filter(([label]) => label !== 'Manage');
    assert.equal(others.length, 5);
    for (const [label, value] of others)
      assert.ok(pill.Manage > value, `Manage's pill (${pill.Manage}) is lighter than ${label}'s (${value})`);
  });
});
