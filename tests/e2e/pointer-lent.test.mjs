// The pointer stays the person's during a run. A person starts a run over the demo
// window with default settings, the main window where the program puts it, and clicks
// "暂停" and "继续采集" with the real pointer five times in a row at different moments
// of the run, each click once: every click pauses or resumes the run at its first try
// (none lands on the target instead, as it would if the run took the pointer back over
// its region), the buttons keep their place as the run's notices come and go, and the
// pointer stays where the person left it while the run scrolls on. The run then reads
// the whole conversation.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { appAvailable, appBinary, startApp, waitFor } from './lib/app.mjs';
import { mainWindowFrame } from './lib/appWindows.mjs';
import { demoContent, expectTheWholeDemoRead, selectDemoRegion } from './lib/demoRun.mjs';
import { minimised, overlap } from './lib/desktop.mjs';
import { buttonOnScreen, clickOnce, pointerAt } from './lib/pageClicks.mjs';

const skip = appAvailable() ? false : `the application is not built (${appBinary})`;

describe('the pointer during a run', { skip, timeout: 900000 }, () => {
  let app;
  after(async () => {
    if (app) {
      await app.screenshot('pointer-lent-last').catch(() => undefined);
      await app.quit();
    }
  });

  test('five clicks on the run buttons each pause or resume it, and the demo is read whole', async () => {
    app = await startApp();
    const { driver } = app;
    const { region, progress } = await selectDemoRegion(app, demoContent);
    const last = async () => (await progress()).at(-1);
    // The run's first event carries its hint; the pause button's place then is its place
    // for the whole run.
    await waitFor(async () => (await progress()).some((p) => p.message?.startsWith('采集已开始')), 'the start of the run', 60000);
    const pausePlace = await waitFor(() => buttonOnScreen(driver, '暂停'), 'the pause button', 30000);
    assert.equal(minimised('Lanternquill'), false, 'the main window stays on the screen');
    assert.ok(!overlap(region, await mainWindowFrame(driver)), 'the main window lies beside the region');

    // Different moments: at once, after a frame, after two, and so on.
    let frames = (await last()).frameCount;
    for (let k = 0; k < 5; k++) {
      const pausing = k % 2 === 0;
      if (pausing) {
        await waitFor(async () => (await last()).frameCount >= frames + k, `frame ${frames + k}`, 120000);
      }
      const label = pausing ? '暂停' : '继续采集';
      const at = await clickOnce(driver, label);
      if (pausing) assert.deepEqual(at, pausePlace, `click ${k + 1}: the pause button kept its place`);
      const want = pausing ? 'paused' : 'running';
      await waitFor(async () => (await last()).status === want, `click ${k + 1} on ${label} (${want})`, 20000);
      assert.deepEqual(pointerAt(), at, `click ${k + 1}: the pointer stays where the person put it`);
      frames = (await last()).frameCount;
    }
    // The fifth click paused the run: resume it and leave the pointer on the button
    // while the run scrolls on.
    const at = await clickOnce(driver, '继续采集');
    await waitFor(async () => (await last()).status === 'running', 'the resume', 20000);
    const resumedAt = (await last()).frameCount;
    await waitFor(async () => (await last()).frameCount >= resumedAt + 2 || (await last()).status === 'completed', 'two more frames', 120000);
    assert.deepEqual(pointerAt(), at, 'the run gave the pointer back after every wheel turn');

    await expectTheWholeDemoRead(app, progress);
  });
});
