// A run never reads the application's own windows. A person selects a region that takes
// in the demo window and the screen beside it, where the main window lies,
// with default settings and no window moved by the test: during the run the main window
// is minimised while the demo window stays; when the run ends the main window is back
// showing the result, and the text holds nothing of the application's own pages.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { appAvailable, appBinary, startApp, waitFor } from './lib/app.mjs';
import { buttonByText, mainWindowFrame, waitForWorkspace } from './lib/appWindows.mjs';
import { ownPageTextsIn } from './lib/conversation.mjs';
import { minimised, overlap, selectWithPointer, sleep, visibleWindows, xdo } from './lib/desktop.mjs';

const skip = appAvailable() ? false : `the application is not built (${appBinary})`;

describe("the application's own windows during a run", { skip, timeout: 600000 }, () => {
  let app;
  after(async () => {
    if (app) {
      await app.screenshot('own-windows-last').catch(() => undefined);
      await app.quit();
    }
  });

  test('the main window over the region is minimised for the run and comes back with the result', async () => {
    app = await startApp();
    const { driver } = app;
    const pageAsync = (body) =>
      driver.executeAsyncScript(`const done = arguments[0]; Promise.resolve().then(async () => { ${body} }).then(done);`);
    await waitForWorkspace(driver);
    await pageAsync(
      `window.__lqProgress = []; await window.lanternquill.listen('capture:progress', (p) => window.__lqProgress.push(p));`,
    );
    await (await buttonByText(driver, '打开示例窗口')).click();
    const demo = await waitFor(async () => (await app.invoke('get_settings')).value?.lastRegion, 'the demo window');
    // From the demo's content to about twice its width to the right, so the region's
    // centre, where the run turns the wheel, stays on the demo: wherever the window
    // manager puts the main window (it places it anew when it comes back after the
    // selection), it meets the region.
    const x0 = demo.x + 4, y0 = demo.y + 4;
    const x1 = x0 + 2 * (demo.width - 30), y1 = demo.y + demo.height - 4;
    const region = { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
    await (await buttonByText(driver, '选择区域')).click();
    await waitFor(() => visibleWindows('准备采集区域').length > 0, 'the selection toolbar');
    await sleep(300);
    xdo('key', 'ctrl+shift+a');
    await waitFor(() => visibleWindows('框选采集区域').length > 0, 'the overlay');
    const stored = async () => {
      const r = (await app.invoke('get_settings')).value?.lastRegion;
      return r && r.x === x0 && r.width === region.width && r;
    };
    await selectWithPointer([x0, y0], [x1, y1], stored);
    assert.ok(await stored(), 'the region was selected');

    const frame = await mainWindowFrame(driver);
    assert.ok(overlap(region, frame), `the main window ${JSON.stringify(frame)} meets the region`);
    const progress = () => driver.executeScript('return window.__lqProgress.slice();');
    await waitFor(async () => (await progress()).some((p) => p.frameCount >= 1), 'the first frame', 60000);
    assert.equal(minimised('Lanternquill'), true, 'the main window is off the region during the run');
    assert.equal(minimised('Lanternquill 示例窗口'), false, 'the demo window stays');

    await waitFor(
      () => driver.executeScript("return document.querySelector('.topbar')?.textContent.includes('工作台 / 采集结果')"),
      'the result page',
      300000,
      500,
    );
    assert.equal(minimised('Lanternquill'), false, 'the main window is back');
    const { taskId } = (await progress()).at(-1);
    const read = await app.invoke('read_task_output', { taskId });
    assert.ok(read.ok, read.error);
    assert.deepEqual(ownPageTextsIn(read.value.text), [], `the application's own page was captured:\n${read.value.text}`);
  });
});
