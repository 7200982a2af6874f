// The main window of the real application on a fresh data directory: the workspace
// frame in Simplified Chinese, the four built-in presets, an empty history, and a
// screenshot that is not blank.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { appAvailable, appBinary, startApp, waitFor } from './lib/app.mjs';
import { waitForWorkspace } from './lib/appWindows.mjs';
import { decodePng } from './lib/png.mjs';

const skip = appAvailable() ? false : `the application is not built (${appBinary})`;

// Counts the distinct colours of a PNG screenshot, every seventh pixel of each row.
function distinctColours(file) {
  const image = decodePng(fs.readFileSync(file));
  const colours = new Set();
  for (let y = 0; y < image.height; y++) {
    for (let x = 0; x < image.width; x += 7) colours.add(image.data.readUIntBE((y * image.width + x) * image.channels, 3));
  }
  return colours.size;
}

describe('main workspace', { skip }, () => {
  let app;
  after(async () => app?.quit());

  test('shows the frame, the four presets and an empty history', async () => {
    app = await startApp();
    const { driver } = app;
    await waitForWorkspace(driver);

    const nav = await driver.findElement(By.css('[aria-label="任务导航"]'));
    assert.match(await nav.getText(), /Lanternquill/);
    assert.match(await nav.getText(), /新建采集/);
    const history = await driver.findElement(By.css('[aria-label="历史记录"]'));
    assert.match(await history.getText(), /完成的采集会保存在这里/);
    assert.match(await driver.findElement(By.css('body')).getText(), /工作台 \/ 新建采集/);

    // The four built-in presets reach the page: the preset picker holds their names.
    const names = ['微信聊天记录面板', '飞书对话', 'Telegram 桌面版', '网页长文'];
    const presets = (await app.invoke('list_presets')).value.map((p) => p.name);
    assert.deepEqual(presets, names);
    await waitFor(
      async () => (await driver.executeScript('return document.body.textContent')).includes(names[0]),
      'the selected preset shown',
    );
    assert.deepEqual((await app.invoke('list_tasks')).value, []);

    // Two animation frames, so the screenshot shows the rendered page.
    await driver.executeAsyncScript(
      'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))',
    );
    const file = await app.screenshot('workspace');
    assert.ok(distinctColours(file) > 8, 'the screenshot is not blank');
  });
});
