// Helpers for tests that work across the application's windows: every window is a
// WebDriver window handle; the page's own bridge tells which window it is.
import { By, Origin, until } from 'selenium-webdriver';
import { waitFor } from './app.mjs';

export const currentLabel = (driver) => driver.executeScript('return window.lanternquill.window.current()');

/** Labels of every open window, as the shell lists them (asked from the current page). */
export const openLabels = (driver) =>
  driver.executeAsyncScript('const done = arguments[0]; window.lanternquill.window.all().then(done, (e) => done(String(e)))');

/** Switches to the window whose label starts with `prefix`, waiting for it to appear; yields its handle. */
export async function switchToWindow(driver, prefix, timeoutMs = 20000) {
  return waitFor(async () => {
    for (const handle of await driver.getAllWindowHandles()) {
      try {
        await driver.switchTo().window(handle);
        if (String(await currentLabel(driver)).startsWith(prefix)) return handle;
      } catch {
        // a window that went away meanwhile
      }
    }
    return null;
  }, `a window labelled ${prefix}…`, timeoutMs);
}

/** Waits until the current page is shown on screen (the shell hides and shows whole windows). */
export const waitShown = (driver, what) =>
  waitFor(() => driver.executeScript('return document.visibilityState === "visible"'), `${what} shown`);

export const waitHidden = (driver, what) =>
  waitFor(() => driver.executeScript('return document.visibilityState === "hidden"'), `${what} hidden`);

/** The button with the given text, waited for (a page shown may not have rendered yet). */
export const buttonByText = (driver, text, timeoutMs = 15000) =>
  driver.wait(until.elementLocated(By.xpath(`//button[normalize-space()='${text}']`)), timeoutMs, `the button ${text}`);

/** Waits until the main workspace has loaded (its region button can be pressed). */
export const waitForWorkspace = (driver) =>
  waitFor(async () => {
    const buttons = await driver.findElements(By.xpath("//button[normalize-space()='选择区域']"));
    return buttons.length > 0 && (await buttons[0].isEnabled());
  }, 'the workspace', 30000);

/** Collects events of the given names in the current page under window.__events. */
export const recordEvents = (driver, names) =>
  driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__events = [];
     Promise.all(arguments[0].map((name) =>
       window.lanternquill.listen(name, (payload) => window.__events.push({ name, payload })))).then(() => done(true));`,
    names,
  );

export const recordedEvents = (driver) => driver.executeScript('return window.__events');

/** A drag with the main button from one point of the current page's viewport to another. */
export const dragInViewport = (driver, [x0, y0], [x1, y1]) =>
  driver
    .actions({ async: true })
    .move({ x: x0, y: y0, origin: Origin.VIEWPORT })
    .press()
    .move({ x: x1, y: y1, origin: Origin.VIEWPORT, duration: 150 })
    .release()
    .perform();

export const pressKey = (driver, key) => driver.actions().keyDown(key).keyUp(key).perform();

/** The first "region:selected" recorded by `recordEvents`, waited for. */
export const selectedRegionEvent = (driver) =>
  waitFor(async () => (await recordedEvents(driver)).find((e) => e.name === 'region:selected'), 'the selected region');

/** A window's frame where the window manager put it: { x, y, width, height }, physical pixels. */
export async function windowFrame(driver, label) {
  const r = await driver.executeAsyncScript(
    `const done = arguments[1]; const w = window.lanternquill.window;
     Promise.all([w.outerPosition(arguments[0]), w.outerSize(arguments[0])]).then(([at, size]) => done({ ...at, ...size }), (e) => done(String(e)));`,
    label,
  );
  if (typeof r === 'string') throw new Error(r);
  return r;
}

/** The main window's frame where the window manager put it. */
export const mainWindowFrame = (driver) => windowFrame(driver, 'main');
