// The one-time run of the schedule editor, chosen as a user does.
import { By, until } from 'selenium-webdriver';

const calendarLocator = By.css('[data-testid="schedule-once-calendar"]');

/** Opens the run date's calendar; gives the pop-up. */
export async function openOnceCalendar(driver) {
  await driver.findElement(By.id('schedule-once-date')).click();
  return driver.wait(until.elementLocated(calendarLocator), 30_000);
}

/**
 * Picks the day after the earliest run the editor offers, keeping the time:
 * a run about a day ahead, which a save still finds more than 2 minutes away
 * however late it comes on a loaded machine. Gives the date picked.
 */
export async function chooseOnceDateAhead(driver) {
  const day = await driver.executeScript(
    `const at = new Date(Date.now() + 180000);
     at.setDate(at.getDate() + 1);
     const two = (n) => String(n).padStart(2, '0');
     return at.getFullYear() + '-' + two(at.getMonth() + 1) + '-' + two(at.getDate());`,
  );
  const calendar = await openOnceCalendar(driver);
  const dayButton = By.css(`[data-day="${day}"]:not([data-outside]) button`);
  // The day after may lie in the month after the one shown.
  if ((await calendar.findElements(dayButton)).length === 0) {
    await calendar.findElement(By.css('button[aria-label*="Next"]')).click();
  }
  await (await driver.wait(until.elementLocated(dayButton), 30_000)).click();
  await driver.wait(
    async () =>
      (await driver.findElements(calendarLocator)).length === 0 &&
      (await driver.findElement(By.id('schedule-once-date')).getAttribute('value')) === day,
    30_000,
    `the run date ${day}`,
  );
  return day;
}
