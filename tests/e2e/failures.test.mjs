// Failures as a person meets them, and what must keep working through them.
// - A run that fails (here: the region kept from an earlier session lies on a display
//   that is gone) is in the history as soon as it has ended, without a restart.
// - When the workspace cannot load all it needs (here: a damaged task row, so the task
//   list cannot be read), the capture shortcut still starts a selection.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { afterEach, describe, test } from 'node:test';
import { appAvailable, appBinary, appIdentifier, makeDataHome, startApp, waitFor } from './lib/app.mjs';
import { buttonByText, waitForWorkspace } from './lib/appWindows.mjs';
import { pressUntilShown, sleep } from './lib/desktop.mjs';

const skip = appAvailable() ? false : `the application is not built (${appBinary})`;

const bannerText = (driver) => driver.executeScript("return document.querySelector('.banner__text')?.textContent ?? null");
const historyText = (driver) =>
  driver.executeScript("return document.querySelector('[aria-label=\"历史记录\"]')?.textContent ?? ''");

describe('failures', { skip, timeout: 300000 }, () => {
  let app;
  afterEach(async () => {
    if (app) await app.quit();
    app = undefined;
  });

  test('a failed run is in the history as soon as it has ended', async () => {
    const dataHome = makeDataHome();
    // An earlier session kept a region on a display that is not there any more.
    app = await startApp({ dataHome });
    await waitForWorkspace(app.driver);
    const settings = (await app.invoke('get_settings')).value;
    const saved = await app.invoke('save_settings', {
      settings: { ...settings, lastRegion: { x: 6000, y: 100, width: 400, height: 300, displayId: 'HDMI-9' } },
    });
    assert.ok(saved.ok, saved.error);
    await app.quit();

    app = await startApp({ dataHome });
    const { driver } = app;
    await waitForWorkspace(driver);
    await waitFor(async () => (await buttonByText(driver, '开始采集')).isEnabled(), 'the start button');
    assert.equal(await historyText(driver), '完成的采集会保存在这里');
    await (await buttonByText(driver, '开始采集')).click();
    const banner = await waitFor(async () => {
      const t = await bannerText(driver);
      return t?.startsWith('采集失败：') && t;
    }, 'the failed run', 60000);
    const tasks = (await app.invoke('list_tasks')).value;
    assert.equal(tasks.length, 1);
    assert.equal(tasks[0].status, 'failed', banner);
    await waitFor(async () => (await historyText(driver)).includes('失败'), 'the failed task in the history', 3000);
  });

  test('the capture shortcut starts a selection after the workspace failed to load', async () => {
    const dataHome = makeDataHome();
    app = await startApp({ dataHome });
    await waitForWorkspace(app.driver);
    await app.quit();
    // A task row the store cannot read back: its frame count is not a number.
    const db = path.join(dataHome, appIdentifier(), 'lanternquill.db');
    execFileSync('sqlite3', [
      db,
      "INSERT INTO tasks (created_at, status, region_x, region_y, region_w, region_h, direction, frame_count, output_path) " +
        "VALUES (1767225600000, 'completed', 0, 0, 100, 100, 'up', NULL, '/nonexistent/old.txt');",
    ]);

    app = await startApp({ dataHome });
    const { driver } = app;
    const banner = await waitFor(async () => {
      const t = await bannerText(driver);
      return t?.startsWith('初始化失败：') && t;
    }, 'the failed load', 30000);
    await sleep(1000);
    const what = `the selection toolbar from the shortcut (the load failed with "${banner}")`;
    await pressUntilShown('ctrl+shift+a', '准备采集区域', what, { timeoutMs: 10000, pauseMs: 700 });
  });
});
