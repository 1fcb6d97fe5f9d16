// The schedule editor in the real window, driven by clicks and keys: the
// calendar pop-up of the run date, the earliest date and time it offers,
// and a date field that ignores typing.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { appPerSuite, findButton, inPageOk, screenshot as takeScreenshot, test } from './harness.mjs';
import { openOnceCalendar } from './scheduleEditor.mjs';

const suite = appPerSuite();

const show = (initial) => inPageOk(suite.app.driver, `hooks.schedules.showScheduleEditor(args[0]);`, initial ?? {});
const draft = () => inPageOk(suite.app.driver, `return hooks.schedules.scheduleEditorDraft();`);

/** The earliest one-time run the editor offers now, as its date and time texts. */
const earliest = () =>
  inPageOk(
    suite.app.driver,
    `const at = new Date(Date.now() + 180000); at.setSeconds(0, 0);
     const two = (n) => String(n).padStart(2, '0');
     return { date: at.getFullYear() + '-' + two(at.getMonth() + 1) + '-' + two(at.getDate()),
              time: two(at.getHours()) + ':' + two(at.getMinutes()) };`,
  );

const button = (text) => findButton(suite.app.driver, text);
const screenshot = (name) => takeScreenshot(suite.app.driver, name);

const openCalendar = () => openOnceCalendar(suite.app.driver);

/** Opens one of a TimeSelect's lists; gives [text, disabled] of each entry. */
async function openTimeList(selectId, which) {
  const { driver } = suite.app;
  await driver.findElement(By.css(`#${selectId} [aria-label="${which}"]`)).click();
  await driver.wait(until.elementLocated(By.css('[role="option"]')), 30_000);
  return driver.executeScript(
    `return [...document.querySelectorAll('[role="option"]')].map((o) => [o.textContent, o.hasAttribute('data-disabled')]);`,
  );
}

async function chooseFromList(text) {
  const { driver } = suite.app;
  const optionPath = By.xpath(`//*[@role="option"][normalize-space(.)="${text}"]`);
  // The list scrolls to its chosen entry as it opens, and its scroll arrows
  // scroll it while hovered: press only once the entry sits still in view,
  // with nothing over its centre. The entry is looked up afresh each time.
  let last = '';
  await driver.wait(async () => {
    const spot = await driver.executeScript(
      `const option = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
       if (!option) return '';
       option.scrollIntoView({ block: 'center' });
       const r = option.getBoundingClientRect();
       const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
       return option.contains(hit) ? r.top + ',' + r.left : '';`,
      optionPath.value,
    );
    const still = spot !== '' && spot === last;
    last = spot;
    if (!still) await new Promise((r) => setTimeout(r, 100));
    return still;
  }, 30_000);
  await driver.findElement(optionPath).click();
  // An option going away while it is looked up reads as stale: the list is closing.
  await driver.wait(
    async () =>
      (
        await driver.findElements(By.css('[role="option"]')).catch((error) => {
          if (error.name === 'StaleElementReferenceError') return [null];
          throw error;
        })
      ).length === 0,
    30_000,
  );
}

describe('the schedule editor', () => {
  test('a disabled draft shows the header only; enabling fills the earliest run', async () => {
    await show();
    assert.equal(await suite.app.driver.findElements(By.id('schedule-once-date')).then((l) => l.length), 0);
    await screenshot('schedule-editor-off');
    await button('Enable Schedule').click();
    const first = await earliest();
    await suite.app.driver.wait(until.elementLocated(By.id('schedule-once-date')), 30_000);
    const filled = await draft();
    assert.equal(filled.enabled, true);
    assert.equal(filled.ruleType, 'once');
    // The clock may have moved a minute on between the two reads.
    assert.ok(filled.onceDate === first.date || filled.onceRunAt <= `${first.date} ${first.time}`);
    assert.equal(filled.onceRunAt, `${filled.onceDate} ${filled.onceTime}`);
    assert.equal(
      await suite.app.driver.findElement(By.id('schedule-once-date')).getAttribute('value'),
      filled.onceDate,
    );
    await screenshot('schedule-editor-once');
    await button('Schedule On').click();
    assert.equal((await draft()).enabled, false);
    assert.equal((await draft()).onceRunAt, filled.onceRunAt);
  });

  test('the calendar opens, offers nothing before the earliest date, and picks a date', async () => {
    const { driver } = suite.app;
    await show({ enabled: true, onceDate: '', onceTime: '00:00' });
    const calendar = await openCalendar();
    await screenshot('schedule-editor-calendar');
    const { date: earliestDate } = await earliest();
    const days = await driver.executeScript(
      `return [...arguments[0].querySelectorAll('[data-day]')].map((d) => [d.dataset.day, d.hasAttribute('data-disabled')]);`,
      calendar,
    );
    assert.ok(days.length >= 28);
    for (const [day, disabled] of days) assert.equal(disabled, day < earliestDate, `${day} disabled: ${disabled}`);
    // The month before cannot be reached.
    const previous = await calendar.findElement(By.css('button[aria-label*="Previous"]'));
    assert.ok((await previous.getAttribute('aria-disabled')) === 'true' || !(await previous.isEnabled()));

    // A disabled day of this month does nothing when pressed.
    const disabledDay = days.find(([day, disabled]) => disabled && day.slice(0, 7) === earliestDate.slice(0, 7));
    if (disabledDay) {
      await driver.executeScript(
        `arguments[0].querySelector('[data-day="${disabledDay[0]}"]:not([data-outside]) button')?.click();`,
        calendar,
      );
      assert.equal((await draft()).onceDate, '');
    }

    await calendar.findElement(By.css('button[aria-label*="Next"]')).click();
    const [year, month] = earliestDate.split('-').map(Number);
    const picked = month === 12 ? `${year + 1}-01-15` : `${year}-${String(month + 1).padStart(2, '0')}-15`;
    const nextMonthDay = await driver.wait(
      until.elementLocated(
        By.css(`[data-testid="schedule-once-calendar"] [data-day="${picked}"]:not([data-outside]) button`),
      ),
      30_000,
    );
    await nextMonthDay.click();
    await driver.wait(
      async () => (await driver.findElements(By.css('[data-testid="schedule-once-calendar"]'))).length === 0,
      30_000,
    );
    // A later date keeps the time as chosen.
    assert.deepEqual(await draft().then((d) => [d.onceDate, d.onceTime, d.onceRunAt]), [
      picked,
      '00:00',
      `${picked} 00:00`,
    ]);
    assert.equal(await driver.findElement(By.id('schedule-once-date')).getAttribute('value'), picked);
  });

  test('typing, arrow keys and a paste in the date field change nothing', async () => {
    const { driver } = suite.app;
    await show({ enabled: true, onceRunAt: '2099/1/2 10:30' });
    const field = await driver.findElement(By.id('schedule-once-date'));
    // Slashes in a stored date are shown as hyphens.
    assert.equal(await field.getAttribute('value'), '2099-1-2');
    const before = await draft();
    await driver.executeScript('arguments[0].focus()', field);
    await field.sendKeys('2031', Key.ARROW_UP, Key.ARROW_DOWN, Key.BACK_SPACE, Key.DELETE, 'x');
    await driver.executeScript(`navigator.clipboard?.writeText?.('2030-01-01').catch(() => {});`);
    await field.sendKeys(Key.chord(Key.CONTROL, 'v'));
    await driver.executeScript(
      `const event = new ClipboardEvent('paste', { bubbles: true, cancelable: true, clipboardData: new DataTransfer() });
       event.clipboardData.setData('text/plain', '2030-01-01');
       arguments[0].dispatchEvent(event);`,
      field,
    );
    assert.equal(await field.getAttribute('value'), '2099-1-2');
    assert.deepEqual(await draft(), before);
    // Escape closes a calendar that Enter opened, and still nothing changed.
    await field.sendKeys(Key.ENTER);
    await driver.wait(until.elementLocated(By.css('[data-testid="schedule-once-calendar"]')), 30_000);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(
      async () => (await driver.findElements(By.css('[data-testid="schedule-once-calendar"]'))).length === 0,
      30_000,
    );
    assert.deepEqual(await draft(), before);
  });

  test('on the earliest date, earlier hours and minutes are disabled and an earlier time moves up', async () => {
    await show({ enabled: true, onceDate: '', onceTime: '00:00' });
    const calendar = await openCalendar();
    const { date, time } = await earliest();
    await calendar.findElement(By.css(`[data-day="${date}"]:not([data-outside]) button`)).click();
    const moved = await draft();
    assert.equal(moved.onceDate, date);
    // 00:00 lies before the earliest time on the earliest date and moved up to it
    // (the clock may have turned a minute meanwhile).
    assert.ok([time, (await earliest()).time].includes(moved.onceTime), moved.onceTime);

    const [earliestHour, earliestMinute] = moved.onceTime.split(':');
    const hours = await openTimeList('schedule-once-time', 'Hour');
    assert.equal(hours.length, 24);
    // Each list is drawn with the earliest run at that moment, which may have moved on since.
    const latest = (await earliest()).time;
    const disabledBelow = (list, limits) =>
      limits.some((limit) => list.every(([text, disabled]) => disabled === text < limit));
    assert.ok(disabledBelow(hours, [earliestHour, latest.split(':')[0]]), JSON.stringify(hours));
    await screenshot('schedule-editor-hours');
    await chooseFromList(earliestHour);
    const minutes = await openTimeList('schedule-once-time', 'Minute');
    assert.equal(minutes.length, 60);
    const minuteLimits = [earliestMinute, (await earliest()).time.split(':')[1]];
    assert.ok(disabledBelow(minutes, minuteLimits), JSON.stringify(minutes));
    await chooseFromList(earliestMinute);

    // A later hour frees every minute.
    if (earliestHour !== '23') {
      const later = String(Number(earliestHour) + 1).padStart(2, '0');
      await openTimeList('schedule-once-time', 'Hour');
      await chooseFromList(later);
      const freed = await openTimeList('schedule-once-time', 'Minute');
      assert.ok(freed.every(([, disabled]) => !disabled));
      await chooseFromList('00');
      assert.equal((await draft()).onceRunAt, `${date} ${later}:00`);
    }
  });

  test('weekly and monthly days toggle, and the one-time choice stays in the draft', async () => {
    const { driver } = suite.app;
    await show({ enabled: true, onceRunAt: '2099-05-06 07:08' });
    await button('Monthly').click();
    for (const day of ['5', '1', '5']) await button(day).click();
    assert.deepEqual((await draft()).daysOfMonth, [1]);
    await screenshot('schedule-editor-monthly');
    await button('Weekly').click();
    for (const day of ['Fri', 'Mon']) await button(day).click();
    assert.deepEqual((await draft()).daysOfWeek, [1, 5]);
    await openTimeList('schedule-time', 'Hour');
    await chooseFromList('18');
    await openTimeList('schedule-time', 'Minute');
    await chooseFromList('45');
    assert.equal((await draft()).time, '18:45');
    await screenshot('schedule-editor-weekly');
    await button('One-time').click();
    assert.equal(await driver.findElement(By.id('schedule-once-date')).getAttribute('value'), '2099-05-06');
    const shownTime = await driver.executeScript(
      `return [...document.querySelectorAll('#schedule-once-time [data-slot="select-value"]')].map((v) => v.textContent);`,
    );
    assert.deepEqual(shownTime, ['07', '08']);
    await inPageOk(driver, `hooks.schedules.hideScheduleEditor();`);
  });
});
