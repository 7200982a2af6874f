// A run never reads the application's own windows. A person selects a region that takes
// in the demo window and the screen beside it, where the main window lies,
// with default settings and no window moved by the test: during the run the main window
// is minimised while the demo window stays; when the run ends the main window is back
// showing the result, and the text holds nothing of the application's own pages.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { appAvailable, appBinary, startApp, waitFor } from './lib/app.mjs';
import { mainWindowFrame } from './lib/appWindows.mjs';
import { ownPageTextsIn } from './lib/conversation.mjs';
import { selectDemoRegion } from './lib/demoRun.mjs';
import { minimised, overlap } from './lib/desktop.mjs';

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
    // From the demo's content to about twice its width to the right, so the region's
    // centre, where the run turns the wheel, stays on the demo: wherever the window
    // manager puts the main window (it places it anew when it comes back after the
    // selection), it meets the region.
    const { region, progress, firstFrame } = await selectDemoRegion(app, (demo) => {
      const x0 = demo.x + 4, y0 = demo.y + 4;
      return { x: x0, y: y0, width: 2 * (demo.width - 30), height: demo.height - 8 };
    });

    const frame = await mainWindowFrame(driver);
    assert.ok(overlap(region, frame), `the main window ${JSON.stringify(frame)} meets the region`);
    await firstFrame();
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
