// A run a person can follow and steer on a plain desktop, with default settings and no
// window moved, raised or hidden by the test; every click, key and pointer move is real
// X input. The person selects the demo's content, over which the main window lies, so
// the main window comes beside the region. During the run they open the desktop's menu
// (the pointer is held by it, as by a tray menu): the run holds, says why, and calls the
// main window, beside the region. They close the menu, press 暂停 and 继续采集 there, and leave the
// pointer on the desktop. The run still reads on, scrolls nothing else (the window
// manager switches desktops on a wheel turn over the desktop) and ends on the result
// page. From there the capture shortcut starts another selection, whose
// countdown shows and is cancelled with its button.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { appAvailable, appBinary, startApp, waitFor } from './lib/app.mjs';
import { mainWindowFrame } from './lib/appWindows.mjs';
import { conversationFaults, ownPageTextsIn } from './lib/conversation.mjs';
import { selectDemoRegion } from './lib/demoRun.mjs';
import { minimised, overlap, pressUntilShown, selectWithPointer, visibleWindows, xdo } from './lib/desktop.mjs';
import { buttonOnScreen, clickButton } from './lib/pageClicks.mjs';

const skip = appAvailable() ? false : `the application is not built (${appBinary})`;
const pointerHeld = '鼠标正被菜单或按住的按键占用，滚动会落到别处。请关闭菜单或松开鼠标，采集会自动继续。';

/** A point of the bare desktop: no window of any program under it. */
function bareDesktop() {
  const [width, height] = xdo('getdisplaygeometry').split(/\s+/).map(Number);
  const root = xdo('search', '--maxdepth', '0', '--name', '.*').split('\n')[0];
  for (const [x, y] of [[width - 8, height - 8], [width - 8, 8], [8, height - 8]]) {
    xdo('mousemove', String(x), String(y));
    const under = xdo('getmouselocation', '--shell').match(/WINDOW=(\d+)/)?.[1];
    if (under === root || under === '0' || !under) return [x, y];
  }
  return [width - 8, height - 8];
}

const meterMessage = (driver) => driver.executeScript("return document.querySelector('.capture-meter__message')?.textContent ?? null");

describe('a run a person follows and steers', { skip, timeout: 900000 }, () => {
  let app;
  let captured;
  after(async () => {
    if (app) {
      await app.screenshot('person-run-last').catch(() => undefined);
      await app.quit();
    }
  });

  test('a menu, pause, resume and the pointer on the desktop: the run reads the demo to its end', async () => {
    app = await startApp();
    const { driver } = app;
    const desktopBefore = xdo('get_desktop');
    const { region, progress, firstFrame } = await selectDemoRegion(app, (demo) => ({
      x: demo.x + 4,
      y: demo.y + 4,
      width: demo.width - 8,
      height: demo.height - 8,
    }));
    await firstFrame();
    const mainWasInTheWay = minimised('Lanternquill') === true;

    // The desktop's menu: the run holds while it has the pointer and calls the main window.
    const [dx, dy] = bareDesktop();
    xdo('mousemove', String(dx), String(dy));
    xdo('click', '3');
    await waitFor(async () => (await progress()).some((p) => p.message === pointerHeld), 'the notice of the held pointer', 30000);
    await waitFor(() => minimised('Lanternquill') === false, 'the main window back for the notice', 15000);
    // The window manager animates it back from its icon: wait for it to come to rest.
    let called;
    await waitFor(async () => !overlap(region, (called = await mainWindowFrame(driver))), 'the main window clear of the region', 15000).catch(
      () => undefined,
    );
    assert.ok(!overlap(region, called), `the main window ${JSON.stringify(called)} came back clear of the region ${JSON.stringify(region)}`);
    assert.equal(await meterMessage(driver), pointerHeld);
    const heldAt = (await progress()).at(-1).frameCount;
    xdo('key', 'Escape');
    await waitFor(
      async () => (await progress()).some((p) => p.status === 'running' && p.message === null && p.frameCount > heldAt),
      'a frame after the menu closed',
      60000,
    );
    // No frame while the menu was open: from the notice to the event that clears it the
    // count stays, and the run goes on with the next frame.
    const seen = await progress();
    const noticeAt = seen.findIndex((p) => p.message === pointerHeld);
    const clearedAt = seen.findIndex((p, k) => k > noticeAt && p.message !== pointerHeld);
    assert.ok(
      seen.slice(noticeAt, clearedAt + 1).every((p) => p.frameCount === heldAt),
      `no frame while the menu is open: ${JSON.stringify(seen.slice(noticeAt, clearedAt + 1))}`,
    );
    assert.equal(seen.slice(clearedAt).find((p) => p.frameCount > heldAt)?.frameCount, heldAt + 1, 'the next frame');

    // Pause and resume with the pointer on the main window, then the pointer left on the desktop.
    const last = async () => (await progress()).at(-1);
    await clickButton(driver, '暂停', async () => (await last()).status === 'paused');
    // The pause has reached the task row before the person goes on.
    const { taskId } = await last();
    await waitFor(async () => (await app.invoke('get_task', { taskId })).value?.status === 'paused', 'the paused task row');
    await clickButton(driver, '继续采集', async () => (await last()).status === 'running');
    xdo('mousemove', String(dx), String(dy));
    const leftAt = (await last()).frameCount;

    await waitFor(
      () => driver.executeScript("return document.querySelector('.topbar')?.textContent.includes('工作台 / 采集结果')"),
      'the result page',
      400000,
      500,
    );
    const events = await progress();
    assert.equal(events.at(-1).status, 'completed');
    assert.equal(xdo('get_desktop'), desktopBefore, 'no wheel turn reached the desktop');
    assert.equal(events.filter((p) => p.message === pointerHeld).length, 1, 'one notice for the menu');
    const read = await app.invoke('read_task_output', { taskId: events.at(-1).taskId });
    assert.ok(read.ok, read.error);
    const text = read.value.text;
    assert.deepEqual(ownPageTextsIn(text), [], `the application's own page was captured:\n${text}`);
    const firstScreen = events.find((p) => p.status === 'running' && p.frameCount === 1).lineCount;
    assert.ok(events.at(-1).lineCount > firstScreen, `rows after the first screen: ${events.at(-1).lineCount} > ${firstScreen}`);
    assert.ok(events.at(-1).frameCount > leftAt + 1, `frames with the pointer on the desktop: from ${leftAt} to ${events.at(-1).frameCount}`);
    captured = text;
  });

  test('the run holds the whole conversation, every message once and in order', () => {
    assert.ok(captured !== undefined, 'the run above ended');
    assert.deepEqual(conversationFaults(captured), [], `in:\n${captured}`);
  });

  test('a run started from the result page shows its countdown, which its button cancels', async () => {
    const { driver } = app;
    const tasks = (await app.invoke('list_tasks')).value.length;
    const demo = (await app.invoke('get_settings')).value.lastRegion;
    // The capture shortcut, as a person presses it while the result is shown: once for
    // the toolbar, again (until they show) for the overlays.
    await pressUntilShown('ctrl+shift+a', '准备采集区域', 'the selection toolbar');
    await pressUntilShown('ctrl+shift+a', '框选采集区域', 'the overlay');
    // The selection is taken when the overlays go; the preview, the stored region and the
    // permission check come before the countdown, which can take a while on a busy desktop.
    // A drag made after the overlays went would land on other windows and its Enter in
    // the main window, so the next attempt waits for them to go, not for the countdown.
    const overlayGone = async () => visibleWindows('框选采集区域').length === 0;
    assert.ok(await selectWithPointer([demo.x + 10, demo.y + 10], [demo.x + 300, demo.y + 400], overlayGone), 'the region was selected');
    const countdown = () => driver.executeScript("return document.querySelector('.capture-meter__status')?.textContent ?? ''");
    await waitFor(async () => (await countdown()).endsWith('秒后开始'), 'the countdown', 60000);
    assert.match(await countdown(), /^[1-5] 秒后开始$/);
    await clickButton(driver, '取消倒计时', async () => !(await countdown()).endsWith('秒后开始'));
    // The cancel takes effect at the end of the running second; then the start button is back.
    await waitFor(async () => (await buttonOnScreen(driver, '开始采集')) !== null, 'the start button back', 30000);
    assert.equal((await app.invoke('list_tasks')).value.length, tasks, 'no run started');
  });
});
