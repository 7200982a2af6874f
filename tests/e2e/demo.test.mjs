// The demo window in the real application: opened from the capture page, its sample
// conversation, the capture region taken from its content area, and a second open that
// leaves one window.
import assert from 'node:assert/strict';
import zlib from 'node:zlib';
import { after, describe, test } from 'node:test';
import { appAvailable, appBinary, startApp, waitFor } from './lib/app.mjs';
import { buttonByText, openLabels, switchToWindow, waitForWorkspace } from './lib/appWindows.mjs';
import { visibleWindows } from './lib/desktop.mjs';

const skip = appAvailable() ? false : `the application is not built (${appBinary})`;

/** Size and first pixel (RGB) of a PNG data URL; the first pixel needs no unfiltering. */
function pngFirstPixel(dataUrl) {
  const png = Buffer.from(dataUrl.slice(dataUrl.indexOf(',') + 1), 'base64');
  const chunks = [];
  let header;
  for (let at = 8; at < png.length; ) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    const data = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') header = { width: data.readUInt32BE(0), height: data.readUInt32BE(4), depth: data[8], colour: data[9] };
    if (type === 'IDAT') chunks.push(data);
    at += 12 + length;
  }
  assert.equal(header.depth, 8);
  assert.ok([2, 6].includes(header.colour), `colour type ${header.colour}`);
  const raw = zlib.inflateSync(Buffer.concat(chunks));
  return { width: header.width, height: header.height, rgb: [raw[1], raw[2], raw[3]] };
}

describe('demo window', { skip }, () => {
  let app;
  after(async () => app?.quit());

  const contentArea = (driver) =>
    driver.executeAsyncScript(
      `const done = arguments[0];
       const w = window.lanternquill.window;
       Promise.all([w.innerPosition('demo'), w.innerSize('demo')]).then(([p, s]) => done({ x: p.x, y: p.y, width: s.width, height: s.height }));`,
    );

  async function clickOpenDemo(driver, main) {
    await driver.switchTo().window(main);
    await waitFor(async () => (await buttonByText(driver, '打开示例窗口').isEnabled()), 'the demo button enabled');
    await buttonByText(driver, '打开示例窗口').click();
  }

  const storedRegion = async () => (await app.invoke('get_settings')).value.lastRegion;

  test('opens with its conversation and gives its content area as the region', async () => {
    app = await startApp();
    const { driver } = app;
    await waitForWorkspace(driver);
    const main = await driver.getWindowHandle();
    assert.equal(await storedRegion(), null);
    await clickOpenDemo(driver, main);
    const region = await waitFor(storedRegion, 'the demo region stored');

    const [display] = await driver.executeAsyncScript('const done = arguments[0]; window.lanternquill.monitors.available().then(done)');
    const area = await contentArea(driver);
    assert.deepEqual({ x: region.x, y: region.y, width: region.width, height: region.height }, area);
    assert.equal(region.displayId ?? null, display.name);
    assert.deepEqual([area.width, area.height], [520 * display.scaleFactor, 700 * display.scaleFactor]);
    // 80 in from the display's corner, plus whatever frame the window manager adds
    assert.ok(area.x >= display.position.x + 80 && area.x < display.position.x + 80 + 40, `x ${area.x}`);
    assert.ok(area.y >= display.position.y + 80 && area.y < display.position.y + 80 + 80, `y ${area.y}`);

    // the window's own title (the page keeps the document title of every window)
    assert.ok(visibleWindows('Lanternquill 示例窗口').length > 0);
    await switchToWindow(driver, 'demo');
    await waitFor(() => driver.executeScript('return document.querySelectorAll(".demo-message").length === 48'), 'the messages');
    // A capture of the region shows the page itself from its first pixel (the header,
    // #fafafa), not the window's frame; the first paint may take a moment.
    const pixels = await waitFor(async () => {
      const shot = await app.invoke('capture_region_snapshot', { region });
      const p = shot.ok && pngFirstPixel(shot.value.preview);
      return p && p.rgb.every((c) => c === 0xfa) && p;
    }, 'the header at the region\'s first pixel');
    assert.deepEqual([pixels.width, pixels.height], [area.width, area.height]);
    assert.deepEqual(
      await driver.executeScript('return [...document.querySelector("header").children].map((e) => e.textContent)'),
      ['Lanternquill 示例对话', '可滚动的 OCR 测试目标'],
    );
    const scrolls = await driver.executeScript(
      'const v = document.querySelector(".demo-view"); return v.scrollHeight > v.clientHeight;',
    );
    assert.equal(scrolls, true);
  });

  test('opening it again closes the first and leaves one demo window at the same place', async () => {
    const { driver } = app;
    const main = await switchToWindow(driver, 'main');
    const first = await contentArea(driver);
    const firstDemo = await switchToWindow(driver, 'demo');
    await driver.executeScript('window.__firstPage = true');

    await clickOpenDemo(driver, main);
    await waitFor(async () => {
      const handles = await driver.getAllWindowHandles();
      return !handles.includes(firstDemo) && handles.length === 2;
    }, 'the first demo window replaced');
    await driver.switchTo().window(main);
    // the button is free again once the region is stored
    await waitFor(async () => (await buttonByText(driver, '打开示例窗口').isEnabled()), 'the demo opened');
    assert.deepEqual((await openLabels(driver)).sort(), ['demo', 'main']);
    assert.deepEqual(await contentArea(driver), first);
    const region = await storedRegion();
    assert.deepEqual({ x: region.x, y: region.y, width: region.width, height: region.height }, first);
    await switchToWindow(driver, 'demo');
    assert.equal(await driver.executeScript('return window.__firstPage === true'), false);
  });
});
