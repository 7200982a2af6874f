// A window of the application that comes over the region during a run holds it. A
// person starts a run over the demo window and the screen beside it, with default
// settings and no window moved by the test, then presses the capture shortcut: the
// selection toolbar comes up over the region. The run takes no frame while it is there
// and says why on the capture page; when the person cancels the selection the run goes
// on by itself, and its text holds nothing of the application's own windows.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { appAvailable, appBinary, startApp, waitFor } from './lib/app.mjs';
import { buttonByText, openLabels, switchToWindow, windowFrame } from './lib/appWindows.mjs';
import { ownPageTextsIn } from './lib/conversation.mjs';
import { selectDemoRegion } from './lib/demoRun.mjs';
import { minimised, overlap, pressUntilShown } from './lib/desktop.mjs';

const skip = appAvailable() ? false : `the application is not built (${appBinary})`;
const notice = 'Lanternquill 的窗口遮住了采集区域。请将它最小化或移开，采集会自动继续。';
const toolbarText = '先切换到微信，打开需要采集的聊天，再开始框选。';

describe('a window of the application over the region during a run', { skip, timeout: 600000 }, () => {
  let app;
  after(async () => {
    if (app) {
      await app.screenshot('own-window-hold-last').catch(() => undefined);
      await app.quit();
    }
  });

  test('the selection toolbar over the region holds the run until the person cancels it', async () => {
    app = await startApp();
    const { driver } = app;
    const main = await driver.getWindowHandle();
    // From the demo's content to about twice its width to the right, up to the top of
    // the screen, where the selection toolbar comes; the region's centre stays on the demo.
    const { region, progress, firstFrame } = await selectDemoRegion(app, (demo) => ({
      x: demo.x + 4,
      y: 4,
      width: 2 * (demo.width - 30),
      height: demo.y + demo.height - 8,
    }));
    await firstFrame();

    // The person presses the capture shortcut again during the run.
    await pressUntilShown('ctrl+shift+a', '准备采集区域', 'the selection toolbar during the run');
    const toolbar = (await openLabels(driver)).find((l) => l.startsWith('region-toolbar-'));
    assert.ok(toolbar, 'a toolbar window');
    const frame = await windowFrame(driver, toolbar);
    assert.ok(overlap(region, frame), `the toolbar ${JSON.stringify(frame)} meets the region`);
    await waitFor(async () => (await progress()).some((p) => p.message === notice), 'the notice of the hold', 30000);
    const heldAt = (await progress()).at(-1).frameCount;
    assert.equal(await driver.executeScript("return document.querySelector('.capture-meter__message')?.textContent"), notice);
    assert.equal(minimised('准备采集区域'), false, 'the run leaves the toolbar where the person has it');

    await switchToWindow(driver, 'region-toolbar-');
    await (await buttonByText(driver, '取消')).click();
    await driver.switchTo().window(main);
    await waitFor(
      async () => (await progress()).some((p) => p.status === 'running' && p.frameCount > heldAt),
      'a frame after the toolbar went',
      60000,
    );
    const after = await progress();
    const noticeAt = after.findIndex((p) => p.message === notice);
    assert.equal(after.filter((p) => p.message === notice).length, 1, 'one notice');
    assert.equal(after[noticeAt + 1].message, null, 'the next event clears it');
    // No frame while the toolbar lay over the region: the event that clears the notice
    // carries the count of the notice, and the run goes on with the next frame.
    assert.equal(after[noticeAt + 1].frameCount, after[noticeAt].frameCount, 'no frame while the toolbar is over the region');
    assert.equal(
      after.slice(noticeAt + 2).find((p) => p.frameCount > heldAt)?.frameCount,
      heldAt + 1,
      'the run goes on with the next frame',
    );

    await waitFor(
      () => driver.executeScript("return document.querySelector('.topbar')?.textContent.includes('工作台 / 采集结果')"),
      'the result page',
      300000,
      500,
    );
    const { taskId } = (await progress()).at(-1);
    const read = await app.invoke('read_task_output', { taskId });
    assert.ok(read.ok, read.error);
    const text = read.value.text;
    assert.deepEqual(ownPageTextsIn(text), [], `the application's own page was captured:\n${text}`);
    assert.ok(!text.replace(/\s+/g, '').includes(toolbarText.slice(0, 8)), `the toolbar was captured:\n${text}`);
  });
});
