// The first run after a start, on a desktop without a compositor, where the area a
// window leaves keeps its pixels until what lies under it has repainted. The person
// selects the demo's content, over which the main window lies when the program starts;
// the main window comes back beside the region for the countdown (it would otherwise
// stay over it and be minimised only as the run starts), and the run reads the demo
// exactly, from its first frame on.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { appAvailable, appBinary, startApp, waitFor } from './lib/app.mjs';
import { mainWindowFrame } from './lib/appWindows.mjs';
import { demoContent, expectTheWholeDemoRead, selectDemoRegion } from './lib/demoRun.mjs';
import { minimised, overlap } from './lib/desktop.mjs';

const skip = appAvailable() ? false : `the application is not built (${appBinary})`;

describe('the first run after a start without a compositor', { skip, timeout: 900000 }, () => {
  let app;
  after(async () => {
    if (app) {
      await app.screenshot('first-run-no-compositor-last').catch(() => undefined);
      await app.quit();
    }
  });

  test('the main window is beside the region during the countdown and the demo is read exactly', async () => {
    app = await startApp();
    const { driver } = app;
    const { region, progress } = await selectDemoRegion(app, demoContent);
    const countdown = () => driver.executeScript("return document.querySelector('.capture-meter__status')?.textContent ?? ''");
    await waitFor(async () => (await countdown()).endsWith('秒后开始'), 'the countdown', 60000);
    const frame = await mainWindowFrame(driver);
    assert.equal(minimised('Lanternquill'), false, 'the main window shows the countdown');
    assert.ok(!overlap(region, frame), `the main window ${JSON.stringify(frame)} lies beside the region ${JSON.stringify(region)}`);

    await waitFor(async () => (await progress()).some((p) => p.frameCount >= 1), 'the first frame', 60000);
    assert.equal(minimised('Lanternquill'), false, 'the main window stays beside the region during the run');
    await expectTheWholeDemoRead(app, progress);
  });
});
