// A capture run of the demo window started as a person starts one: the demo window
// opened from the workspace, a region drawn with the real pointer on the selection
// overlay and confirmed with Enter; the run then begins after its countdown, with
// default settings.
import assert from 'node:assert/strict';
import { waitFor } from './app.mjs';
import { conversationFaults, ownPageTextsIn } from './conversation.mjs';
import { buttonByText, waitForWorkspace } from './appWindows.mjs';
import { selectWithPointer, sleep, visibleWindows, xdo } from './desktop.mjs';

/**
 * Selects the region that `regionOf(demo)` gives for the demo window's content frame
 * ({ x, y, width, height }, physical pixels), which starts the run's countdown. Yields
 * the region, `progress()`, every "capture:progress" payload the main page has
 * received so far, and `firstFrame()`, which waits for the run's first frame.
 */
export async function selectDemoRegion(app, regionOf) {
  const { driver } = app;
  await waitForWorkspace(driver);
  await driver.executeAsyncScript(
    `const done = arguments[0];
     window.__lqProgress = [];
     window.lanternquill.listen('capture:progress', (p) => window.__lqProgress.push(p)).then(() => done(true));`,
  );
  await (await buttonByText(driver, '打开示例窗口')).click();
  const demo = await waitFor(async () => (await app.invoke('get_settings')).value?.lastRegion, 'the demo window');
  const region = regionOf(demo);
  await (await buttonByText(driver, '选择区域')).click();
  await waitFor(() => visibleWindows('准备采集区域').length > 0, 'the selection toolbar');
  await sleep(300);
  xdo('key', 'ctrl+shift+a');
  await waitFor(() => visibleWindows('框选采集区域').length > 0, 'the overlay');
  const stored = async () => {
    const r = (await app.invoke('get_settings')).value?.lastRegion;
    return r && r.x === region.x && r.width === region.width && r;
  };
  await selectWithPointer([region.x, region.y], [region.x + region.width, region.y + region.height], stored);
  if (!(await stored())) throw new Error('the region was not selected');
  const progress = () => driver.executeScript('return window.__lqProgress.slice();');
  const firstFrame = () => waitFor(async () => (await progress()).some((p) => p.frameCount >= 1), 'the first frame', 60000);
  return { region, progress, firstFrame };
}

/** The demo window's content: its frame 4 pixels in from each edge. */
export const demoContent = (demo) => ({ x: demo.x + 4, y: demo.y + 4, width: demo.width - 8, height: demo.height - 8 });

/**
 * Waits until the run ends on the result page of `app`, then checks that it completed
 * and that its text holds the whole conversation, every message once and in order, and
 * nothing of the application's own pages.
 */
export async function expectTheWholeDemoRead(app, progress) {
  await waitFor(
    () => app.driver.executeScript("return document.querySelector('.topbar')?.textContent.includes('工作台 / 采集结果')"),
    'the result page',
    400000,
    500,
  );
  const events = await progress();
  assert.equal(events.at(-1).status, 'completed');
  const read = await app.invoke('read_task_output', { taskId: events.at(-1).taskId });
  assert.ok(read.ok, read.error);
  assert.deepEqual(ownPageTextsIn(read.value.text), [], `an application page was captured:\n${read.value.text}`);
  assert.deepEqual(conversationFaults(read.value.text), [], `in:\n${read.value.text}`);
}
