// An automatic pause that a person sees. The preset's confidence bound is set to 1.0, so
// every frame with text counts as unreadable and the run pauses itself after three
// frames. The person selects a region over the demo's content that takes in the screen
// where the main window lies, so the main window comes back beside the region for the
// countdown. At the pause the main window is called there, showing the pause and its
// notice, and the person ends the run there with the real pointer:
// - a region a little wider than the demo leaves room for the main window whole;
// - a region of half the screen leaves room only for a narrower main window, no
//   narrower than its minimum width.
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
// The main window's smallest content width, logical pixels (the display's scale is 1).
const minimumWidth = 920;
const screen = () => xdo('getdisplaygeometry').split(/\s+/).map(Number);

/**
 * Lets every frame count as unreadable, selects `regionOf(demo)` and waits for the
 * automatic pause; yields the region, `progress()` and the main window's frame before
 * the selection.
 */
async function runToTheAutomaticPause(app, regionOf) {
  const { driver } = app;
  const presets = await app.invoke('list_presets');
  assert.ok(presets.ok, presets.error);
  for (const p of presets.value) {
    const saved = await app.invoke('save_preset', { preset: { ...p, confidenceThreshold: 1.0 } });
    assert.ok(saved.ok, saved.error);
  }
  const before = await mainWindowFrame(driver);
  const { region, progress, firstFrame } = await selectDemoRegion(app, regionOf);
  assert.ok(overlap(region, before), `the main window ${JSON.stringify(before)} met the region before the selection`);
  const countdown = await mainWindowFrame(driver);
  assert.ok(!overlap(region, countdown), `the main window ${JSON.stringify(countdown)} came beside the region for the countdown`);
  await firstFrame();
  await waitFor(async () => (await progress()).some((p) => p.message === lowConfidence), 'the automatic pause', 120000);
  return { region, progress, before };
}

/** The main window is back, clear of the region and on the screen, showing the pause; yields its frame. */
async function seenBesideTheRegion(driver, region) {
  await waitFor(() => minimised('Lanternquill') === false, 'the main window back', 15000);
  // The window manager animates a window back from its icon, so the frame passes through
  // other places before it comes to rest where the program put it.
  const [screenWidth, screenHeight] = screen();
  const onScreen = (f) => f.x >= 0 && f.y >= 0 && f.x + f.width <= screenWidth && f.y + f.height <= screenHeight;
  let frame;
  await waitFor(async () => {
    frame = await mainWindowFrame(driver);
    return onScreen(frame) && !overlap(region, frame);
  }, 'the main window at rest', 15000).catch(() => undefined);
  assert.ok(!overlap(region, frame), `the main window ${JSON.stringify(frame)} is clear of the region ${JSON.stringify(region)}`);
  assert.ok(onScreen(frame), `the main window ${JSON.stringify(frame)} is on the screen`);
  await waitFor(
    () => driver.executeScript("return document.querySelector('.capture-meter__message')?.textContent === arguments[0]", lowConfidence),
    'the notice on the page',
  );
  assert.equal(await driver.executeScript("return document.querySelector('.capture-meter__status')?.textContent"), '已暂停');
  return frame;
}

describe('an automatic pause of a run beside the main window', { skip, timeout: 600000 }, () => {
  let app;
  after(async () => {
    if (app) {
      await app.screenshot('person-auto-pause-last').catch(() => undefined);
      await app.quit();
    }
  });

  test('brings the main window back beside the region with the notice', async () => {
    // The demo's content and a strip of the screen to its right, where the window manager
    // puts the main window after the selection, so that the run minimises it; the region's
    // centre, where the wheel turns, stays on the demo, and the screen keeps room for the
    // main window beside the region.
    app = await startApp();
    const { region, progress } = await runToTheAutomaticPause(app, (demo) => ({
      x: demo.x + 4,
      y: demo.y + 4,
      width: demo.width + 110,
      height: demo.height - 8,
    }));
    const { driver } = app;
    await seenBesideTheRegion(driver, region);

    // The person ends the run there with the pointer.
    await clickButton(driver, '结束采集', async () => (await progress()).at(-1).status === 'cancelled');
  });
});

describe('an automatic pause of a run over half the screen', { skip, timeout: 600000 }, () => {
  let app;
  after(async () => {
    if (app) {
      await app.screenshot('person-auto-pause-wide-last').catch(() => undefined);
      await app.quit();
    }
  });

  test('brings the main window back narrower beside the region, with the notice', async () => {
    // Half the screen from its left edge (a pixel in, where the pointer can come from
    // outside the region), as a chat window is often selected: it takes in
    // the demo, with its centre on the demo's content, and leaves beside it a band
    // narrower than the main window but wider than its minimum.
    app = await startApp();
    const { region, progress, before } = await runToTheAutomaticPause(app, (demo) => ({
      x: 1,
      y: demo.y + 4,
      width: Math.ceil(screen()[0] / 2),
      height: demo.height - 8,
    }));
    const { driver } = app;
    const frame = await seenBesideTheRegion(driver, region);
    assert.ok(frame.width < before.width, `narrower than ${before.width}: ${JSON.stringify(frame)}`);
    const inner = await driver.executeScript('return window.innerWidth');
    assert.ok(inner >= minimumWidth, `the page is ${inner} wide, at least ${minimumWidth}`);

    await clickButton(driver, '结束采集', async () => (await progress()).at(-1).status === 'cancelled');
  });
});
