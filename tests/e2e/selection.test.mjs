// Region selection in the real application: the toolbar, an overlay per display, a
// rectangle dragged with the pointer, Enter, and the region that comes back; and the
// ways a selection is cancelled.
import assert from 'node:assert/strict';
import { afterEach, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { appAvailable, appBinary, startApp, waitFor } from './lib/app.mjs';
import {
  buttonByText,
  dragInViewport,
  openLabels,
  pressKey,
  recordEvents,
  recordedEvents,
  selectedRegionEvent,
  switchToWindow,
  waitForWorkspace,
  waitHidden,
  waitShown,
} from './lib/appWindows.mjs';

const skip = appAvailable() ? false : `the application is not built (${appBinary})`;

let app;
afterEach(async () => {
  if (!app) return;
  if (process.env.LQ_E2E_SCREENSHOTS) await app.screenshot('selection-last').catch(() => undefined);
  await app.quit();
  app = undefined;
});

/** Starts the app and a selection from the tray's request; yields the main window's handle. */
async function startSelection() {
  app = await startApp();
  const { driver } = app;
  await waitForWorkspace(driver);
  const main = await driver.getWindowHandle();
  await recordEvents(driver, ['region:selected', 'app:log']);
  await driver.executeScript("return window.lanternquill.emit('native:select-region')");
  return main;
}

const monitors = (driver) =>
  driver.executeAsyncScript('const done = arguments[0]; window.lanternquill.monitors.available().then(done)');

/** From the toolbar: "开始框选", then on to the first overlay, shown and covering its display. */
async function beginDrawing(driver) {
  await switchToWindow(driver, 'region-toolbar-');
  await waitShown(driver, 'the toolbar');
  await buttonByText(driver, '开始框选').click();
  await switchToWindow(driver, 'overlay-');
  await waitShown(driver, 'the overlay');
}

/** The selection is over: only the main window is left, and it is shown again. */
async function expectFinished(driver, main) {
  await driver.switchTo().window(main);
  await waitFor(async () => (await openLabels(driver)).join() === 'main', 'every selection window closed');
  await waitShown(driver, 'the main window');
  assert.deepEqual(await driver.getAllWindowHandles(), [main]);
}

function pngSize(dataUrl) {
  const bytes = Buffer.from(dataUrl.slice(dataUrl.indexOf(',') + 1), 'base64');
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG');
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

describe('region selection', { skip }, () => {
  test('a dragged rectangle confirmed with Enter comes back in physical pixels with a preview', async () => {
    const main = await startSelection();
    const { driver } = app;
    const [display] = await monitors(driver);

    await switchToWindow(driver, 'region-toolbar-');
    await waitShown(driver, 'the toolbar');
    await driver.switchTo().window(main);
    await waitHidden(driver, 'the main window');
    const labels = await openLabels(driver);
    assert.equal(labels.filter((l) => l.startsWith('overlay-')).length, 1);
    // the toolbar: centred near the top of the primary display, 420 × 148 at scale 1
    const toolbar = labels.find((l) => l.startsWith('region-toolbar-'));
    const frame = await driver.executeAsyncScript(
      `const done = arguments[1];
       const w = window.lanternquill.window;
       Promise.all([w.outerPosition(arguments[0]), w.innerSize(arguments[0])]).then(done);`,
      toolbar,
    );
    const s0 = display.scaleFactor;
    assert.deepEqual(frame, [
      { x: display.position.x + Math.round((display.size.width - 420 * s0) / 2), y: display.position.y + 60 * s0 },
      { width: 420 * s0, height: 148 * s0 },
    ]);

    await beginDrawing(driver);
    const [width, height] = await driver.executeScript('return [innerWidth, innerHeight]');
    assert.deepEqual([width * display.scaleFactor, height * display.scaleFactor], [display.size.width, display.size.height]);

    await dragInViewport(driver, [100, 120], [300, 270]);
    await waitFor(() => driver.executeScript("return document.body.innerText.includes('像素')"), 'the size label');
    const s = display.scaleFactor;
    assert.match(await driver.executeScript('return document.body.innerText'), new RegExp(`${200 * s} × ${150 * s} 像素`));
    await pressKey(driver, Key.ENTER);

    await expectFinished(driver, main);
    const selected = await selectedRegionEvent(driver);
    assert.deepEqual(selected.payload.region, {
      x: display.position.x + 100 * s,
      y: display.position.y + 120 * s,
      width: 200 * s,
      height: 150 * s,
      displayId: display.name || 'display-1',
    });
    assert.match(selected.payload.preview, /^data:image\/png;base64,/);
    assert.deepEqual(pngSize(selected.payload.preview), { width: 200 * s, height: 150 * s });
  });

  test('"操作应用" brings the toolbar back and drawing again keeps the rectangle', async () => {
    const main = await startSelection();
    const { driver } = app;
    await beginDrawing(driver);
    await dragInViewport(driver, [50, 60], [250, 160]);
    await buttonByText(driver, '操作应用').click();
    await switchToWindow(driver, 'region-toolbar-');
    await waitShown(driver, 'the toolbar again');
    await buttonByText(driver, '开始框选').click();
    await switchToWindow(driver, 'overlay-');
    await waitShown(driver, 'the overlay again');
    assert.match(await driver.executeScript('return document.body.innerText'), /200 × 100 像素/);
    await pressKey(driver, Key.ENTER);
    await expectFinished(driver, main);
    const selected = await selectedRegionEvent(driver);
    assert.deepEqual([selected.payload.region.width, selected.payload.region.height], [200, 100]);
  });

  test('Escape in the overlay cancels', async () => {
    const main = await startSelection();
    const { driver } = app;
    await beginDrawing(driver);
    await pressKey(driver, Key.ESCAPE);
    await expectFinished(driver, main);
    await waitFor(
      async () => (await recordedEvents(driver)).some((e) => e.name === 'app:log' && e.payload === '区域选择已取消：已取消区域选择'),
      'the cancel line',
    );
    assert.equal((await recordedEvents(driver)).some((e) => e.name === 'region:selected'), false);
  });

  test('"取消" in the toolbar cancels a selection started from the capture page', async () => {
    app = await startApp();
    const { driver } = app;
    await waitForWorkspace(driver);
    const main = await driver.getWindowHandle();
    await buttonByText(driver, '选择区域').click();
    await switchToWindow(driver, 'region-toolbar-');
    await waitShown(driver, 'the toolbar');
    await buttonByText(driver, '取消').click();
    await expectFinished(driver, main);
  });

  test('closing the toolbar window cancels', async () => {
    const main = await startSelection();
    const { driver } = app;
    await switchToWindow(driver, 'region-toolbar-');
    await waitShown(driver, 'the toolbar');
    await driver.close();
    await expectFinished(driver, main);
    await waitFor(
      async () => (await recordedEvents(driver)).some((e) => e.payload === '区域选择已取消：已取消区域选择'),
      'the cancel line',
    );
  });
});
