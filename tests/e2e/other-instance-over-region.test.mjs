// A second instance of the program started during a run opens its main window where the
// window manager puts it, over the run's region. The run holds with its notice, as for a
// window of its own, and reads none of the other window's interface; a capture started
// from the second instance is refused, since two runs turning the wheel over one screen
// would corrupt each other; once the second instance is closed the run goes on by itself
// and reads the demo whole. No window is moved by the test.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { appAvailable, appBinary, startApp, waitFor } from './lib/app.mjs';
import { buttonByText, mainWindowFrame, waitForWorkspace } from './lib/appWindows.mjs';
import { demoContent, expectTheWholeDemoRead, selectDemoRegion } from './lib/demoRun.mjs';
import { overlap } from './lib/desktop.mjs';

const skip = appAvailable() ? false : `the application is not built (${appBinary})`;
const notice = 'Lanternquill 的窗口遮住了采集区域。请将它最小化或移开，采集会自动继续。';

describe("another instance's window over the region", { skip, timeout: 900000 }, () => {
  const apps = [];
  after(async () => {
    for (const app of apps.reverse()) {
      await app.screenshot('other-instance-last').catch(() => undefined);
      await app.quit();
    }
  });

  test('the run holds until the other window is closed, refuses its capture and then reads the demo whole', async () => {
    const first = await startApp();
    apps.push(first);
    const { region, progress } = await selectDemoRegion(first, demoContent);
    await waitFor(async () => (await progress()).some((p) => p.frameCount >= 1), 'the first frame', 60000);

    const second = await startApp({ dataHome: first.dataHome });
    apps.push(second);
    await waitForWorkspace(second.driver);
    const frame = await mainWindowFrame(second.driver);
    assert.ok(overlap(region, frame), `the second main window ${JSON.stringify(frame)} meets the region ${JSON.stringify(region)}`);

    await waitFor(async () => (await progress()).at(-1).message === notice, 'the notice of the hold', 60000);
    const heldAt = (await progress()).at(-1).frameCount;

    // A capture from the second instance: its countdown, then the refusal.
    await (await buttonByText(second.driver, '开始采集')).click();
    const banner = await waitFor(
      () => second.driver.executeScript("return document.querySelector('.banner__text')?.textContent"),
      "the second instance's refusal",
      60000,
    );
    assert.equal(banner, '采集失败：已有采集任务正在进行');
    assert.equal((await progress()).at(-1).frameCount, heldAt, 'no frame while the other window is over the region');
    assert.equal((await progress()).at(-1).message, notice);

    await second.quit();
    apps.pop();
    await waitFor(
      async () => (await progress()).some((p) => p.status === 'running' && p.message === null && p.frameCount > heldAt),
      'a frame after the other window closed',
      60000,
    );
    await expectTheWholeDemoRead(first, progress);
  });
});
