// The smallest window the application is made for.
import { waitFor } from './harness.mjs';

/** Sizes the window to 1100x700 and waits until the page has that size. */
export async function useSmallestWindow(driver) {
  await driver.manage().window().setRect({ width: 1100, height: 700 });
  await waitFor('the 1100x700 window', async () => {
    const [width, height] = await driver.executeScript('return [innerWidth, innerHeight]');
    return width === 1100 && height === 700;
  });
}
