// An automatic pause that a person sees. The preset's confidence bound is set to 1.0, so
// every frame with text counts as unreadable and the run pauses itself after three
// frames. The person selects the demo's content and the screen beside it, where the main
// window lies, so the run minimises it. At the pause the main window comes back beside the region, showing
// the pause and its notice, and the person ends the run there with the real pointer.
// No window is moved, raised or hidden by the test.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { appAvailable, appBinary, startApp, waitFor } from './lib/app.mjs';
import { mainWindowFrame } from './lib/appWindows.mjs';
import { selectDemoRegion } from './lib/demoRun.mjs';
import { minimised, overlap, xdo } from './lib/desktop.mjs';
import { clickButton } from './lib/pageClicks.mjs';

const skip = appAvailable() ? false : `the application is not built (${appBinary})`;
const lowConfidence = '连续多帧 OCR 置信度偏低。请确认目标窗口没有被遮挡，然后继续采集。';

describe('an automatic pause while the main window is minimised', { skip, timeout: 600000 }, () => {
  let app;
  after(async () => {
    if (app) {
      await app.screenshot('person-auto-pause-last').catch(() => undefined);
      await app.quit();
    }
  });

  test('brings the main window back beside the region with the notice', async () => {
    app = await startApp();
    const { driver } = app;
    const presets = await app.invoke('list_presets');
    assert.ok(presets.ok, presets.error);
    for (const p of presets.value) {
      const saved = await app.invoke('save_preset', { preset: { ...p, confidenceThreshold: 1.0 } });
      assert.ok(saved.ok, saved.error);
    }
    // The demo's content and a strip of the screen to its right, where the window manager
    // puts the main window after the selection, so that the run minimises it; the region's
    // centre, where the wheel turns, stays on the demo, and the screen keeps room for the
    // main window beside the region.
    const { region, progress, firstFrame } = await selectDemoRegion(app, (demo) => ({
      x: demo.x + 4,
      y: demo.y + 4,
      width: demo.width + 110,
      height: demo.height - 8,
    }));
    const before = await mainWindowFrame(driver);
    assert.ok(overlap(region, before), `the main window ${JSON.stringify(before)} meets the region`);
    await waitFor(async () => (await progress()).some((p) => p.frameCount >= 1) || minimised('Lanternquill') === true, 'the run', 60000);
    await firstFrame().catch(() => undefined);

    await waitFor(async () => (await progress()).some((p) => p.message === lowConfidence), 'the automatic pause', 120000);
    await waitFor(() => minimised('Lanternquill') === false, 'the main window back', 15000);
    const frame = await mainWindowFrame(driver);
    assert.ok(!overlap(region, frame), `the main window ${JSON.stringify(frame)} is clear of the region ${JSON.stringify(region)}`);
    const [width, height] = xdo('getdisplaygeometry').split(/\s+/).map(Number);
    assert.ok(frame.x >= 0 && frame.y >= 0 && frame.x + frame.width <= width && frame.y + frame.height <= height, 'on the screen');
    await waitFor(
      () => driver.executeScript("return document.querySelector('.capture-meter__message')?.textContent === arguments[0]", lowConfidence),
      'the notice on the page',
    );
    assert.equal(await driver.executeScript("return document.querySelector('.capture-meter__status')?.textContent"), '已暂停');

    // The person ends the run there with the pointer.
    await clickButton(driver, '结束采集', async () => (await progress()).at(-1).status === 'cancelled');
  });
});
