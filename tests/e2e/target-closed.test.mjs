// The window under the region goes away during a run. A person starts a run over the
// demo window with default settings and closes the demo window after a few frames: the
// run must not read on what the desktop shows in its place and call that complete. The
// task ends "failed" with the text that the window under the region closed, and its TXT
// file holds the rows read before, in the conversation's order.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, describe, test } from 'node:test';
import { appAvailable, appBinary, startApp, waitFor } from './lib/app.mjs';
import { currentLabel } from './lib/appWindows.mjs';
import { cutOffUpRunFaults } from './lib/conversation.mjs';
import { demoContent, selectDemoRegion } from './lib/demoRun.mjs';

const skip = appAvailable() ? false : `the application is not built (${appBinary})`;
const closedText = '采集区域下的窗口已关闭，采集已停止。此前读取的内容已保存在 TXT 文件中。';

describe('the window under the region closed during a run', { skip, timeout: 600000 }, () => {
  let app;
  after(async () => {
    if (app) {
      await app.screenshot('target-closed-last').catch(() => undefined);
      await app.quit();
    }
  });

  test('the run ends failed with its text and the TXT file keeps the rows read', async () => {
    app = await startApp();
    const { driver } = app;
    const main = await driver.getWindowHandle();
    const { progress } = await selectDemoRegion(app, demoContent);
    await waitFor(async () => (await progress()).some((p) => p.frameCount >= 3), 'three frames', 120000);
    const { taskId } = (await progress()).at(-1);

    // The demo window closed, as its close button does.
    let demo = null;
    for (const handle of await driver.getAllWindowHandles()) {
      await driver.switchTo().window(handle);
      if ((await currentLabel(driver)) === 'demo') demo = handle;
    }
    assert.ok(demo, 'the demo window');
    await driver.switchTo().window(demo);
    await driver.close();
    await driver.switchTo().window(main);
    const readBefore = (await progress()).at(-1).lineCount;

    const ended = await waitFor(
      async () => {
        const t = (await app.invoke('get_task', { taskId })).value;
        return ['completed', 'cancelled', 'failed'].includes(t?.status) && t;
      },
      'the end of the run',
      120000,
      250,
    );
    assert.equal(ended.status, 'failed', `the run ended ${ended.status}`);
    assert.equal(ended.errorMessage, closedText);
    const events = await progress();
    assert.equal(events.at(-1).status, 'failed');
    assert.equal(events.at(-1).message, closedText);
    const banner = await waitFor(() => driver.executeScript("return document.querySelector('.banner__text')?.textContent"), 'the banner');
    assert.equal(banner, `采集失败：${closedText}`);

    const text = fs.readFileSync(ended.outputPath, 'utf8');
    const rows = text.split('\n').filter((l) => l.trim());
    assert.ok(rows.length >= readBefore && rows.length > 0, `${rows.length} rows kept of ${readBefore} read before the close`);
    assert.deepEqual(cutOffUpRunFaults(text), [], `in:\n${text}`);
  });
});
