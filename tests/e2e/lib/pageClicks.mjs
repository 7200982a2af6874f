// Clicks on the main page's buttons as a person makes them: the real pointer moved over
// the button where the window manager shows it, and its first button pressed.
import { waitFor } from './app.mjs';
import { sleep, xdo } from './desktop.mjs';

/** The centre of the enabled button with this text on the main page, in screen pixels; null while there is none. */
export const buttonOnScreen = (driver, text) =>
  driver.executeAsyncScript(
    `const done = arguments[1];
     const b = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === arguments[0] && !e.disabled);
     if (!b) return done(null);
     const r = b.getBoundingClientRect();
     window.lanternquill.window.innerPosition('main').then(
       (at) => done({ x: Math.round(at.x + (r.left + r.width / 2) * devicePixelRatio), y: Math.round(at.y + (r.top + r.height / 2) * devicePixelRatio) }),
       () => done(null));`,
    text,
  );

/**
 * Clicks the main page's button with the real pointer until `done()` holds: a page that
 * is still busy may not take the first click, and a person then clicks again.
 */
export async function clickButton(driver, text, done) {
  await waitFor(
    async () => {
      if (await done()) return true;
      const at = await buttonOnScreen(driver, text);
      if (!at) return false;
      xdo('mousemove', String(at.x), String(at.y));
      const [x, y] = xdo('getmouselocation').match(/x:(\d+) y:(\d+)/).slice(1).map(Number);
      if (x === at.x && y === at.y) xdo('click', '1');
      await sleep(500);
      return done();
    },
    `a click on ${text}`,
    60000,
  );
}

/**
 * One click of the real pointer on the main page's button with this text, as a person
 * makes it: the pointer moved over the button, its first button pressed and let go.
 * Yields where it clicked; fails when the button is not there.
 */
export async function clickOnce(driver, text) {
  const at = await waitFor(() => buttonOnScreen(driver, text), `the button ${text}`, 30000);
  xdo('mousemove', String(at.x), String(at.y));
  xdo('click', '1');
  return at;
}

/** Where the real pointer is, screen pixels. */
export const pointerAt = () => {
  const [x, y] = xdo('getmouselocation').match(/x:(\d+) y:(\d+)/).slice(1).map(Number);
  return { x, y };
};
