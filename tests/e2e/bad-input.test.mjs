// Malformed calls through the window bridge of a real page: each answers a clear error,
// nothing is written where it must not be, and the application keeps answering.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { appAvailable, appBinary, startApp } from './lib/app.mjs';
import { waitForWorkspace } from './lib/appWindows.mjs';

const skip = appAvailable() ? false : `the application is not built (${appBinary})`;

const region = { x: 0, y: 0, width: 100, height: 100 };
const options = (extra) => ({ region, direction: 'down', maxFrames: 1, scrollUnits: 1, ...extra });

// [what, command, args, pattern the error must match]
const commandCases = [
  ['unknown command', 'get_tasks', {}, /get_tasks/],
  ['command name in capitals', 'GET_TASK', { taskId: 1 }, /GET_TASK/],
  ['taskId missing', 'get_task', {}, /taskId/],
  ['taskId null', 'get_task', { taskId: null }, /taskId/],
  ['taskId as text', 'get_task', { taskId: '7' }, /taskId/],
  ['taskId as a fraction', 'get_task', { taskId: 7.5 }, /taskId/],
  ['taskId beyond 64 bits', 'get_task', { taskId: 1e30 }, /taskId/],
  ['taskId of no task', 'get_task', { taskId: 424242 }, /^未找到任务 424242$/],
  ['output of no task', 'read_task_output', { taskId: -1 }, /^未找到任务 -1$/],
  ['re-export of no task', 're_export_task', { taskId: 9, format: 'json' }, /^未找到任务 9$/],
  ['region of the wrong kind', 'capture_region_snapshot', { region: 'everything' }, /region/],
  ['region far outside every display', 'capture_region_snapshot',
    { region: { x: 1e9, y: 1e9, width: 100, height: 100 } }, /截图/],
  ['region too large', 'capture_region_snapshot', { region: { x: 0, y: 0, width: 1e12, height: 1e12 } }, /截图/],
  ['region with null members', 'capture_region_snapshot', { region: { x: null, y: 0, width: 1, height: 1 } }, /region/],
  ['preset without fields', 'save_preset', { preset: { name: 'x' } }, /preset/],
  ['preset with an empty name', 'save_preset',
    { preset: { name: '  ', overlapPx: 1, renderDelayMs: 1, rowMergeThreshold: 1, confidenceThreshold: 0.5, scrollChunk: 1, maxEmptyFrames: 1 } },
    /^模板名称不能为空$/],
  ['settings of the wrong kind', 'save_settings', { settings: [1, 2] }, /settings/],
  ['options without a region', 'start_capture', { options: { direction: 'down' } }, /options/],
  ['output name climbing out', 'start_capture', { options: options({ outputBasename: '..' }) }, /输出文件名无效/],
];

describe('bad input through the window bridge', { skip }, () => {
  let app;
  after(async () => app?.quit());

  test('every malformed call answers a clear error and the app keeps answering', async () => {
    app = await startApp();
    await waitForWorkspace(app.driver);
    for (const [what, command, args, pattern] of commandCases) {
      const r = await app.invoke(command, args);
      assert.equal(r.ok, false, `${what}: answered ${JSON.stringify(r.value)}`);
      assert.match(r.error, pattern, what);
      const ping = await app.invoke('native_backend_ping');
      assert.equal(ping.ok, true, `still answering after: ${what}`);
    }
    // Nothing was written: no preview, no task, no file outside the exports folder.
    assert.equal(fs.existsSync(path.join(app.dataDir, 'screenshots', 'region-preview.png')), false);
    assert.deepEqual((await app.invoke('list_tasks')).value, []);
    assert.equal(fs.existsSync(path.join(app.dataDir, '..txt')), false);
  });

  test('a preset with every field out of bounds is stored within its bounds', async () => {
    const r = await app.invoke('save_preset', {
      preset: { name: '越界', overlapPx: -5, renderDelayMs: 1e9, rowMergeThreshold: 0, confidenceThreshold: 7,
        scrollChunk: -1, maxEmptyFrames: 1e12 },
    });
    assert.equal(r.ok, true, r.error);
    const p = r.value;
    assert.equal(p.overlapPx, 0);
    assert.equal(p.renderDelayMs, 10000);
    assert.equal(p.rowMergeThreshold, 1);
    assert.equal(p.confidenceThreshold, 1.0);
    assert.ok(p.scrollChunk >= 1, `scrollChunk ${p.scrollChunk}`);
    assert.ok(p.maxEmptyFrames >= 1, `maxEmptyFrames ${p.maxEmptyFrames}`);
  });

  test('shell operations outside the rules are refused', async () => {
    const { driver } = app;
    const call = (script, ...args) =>
      driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         Promise.resolve().then(() => (${script})(...Array.from(arguments).slice(0, -1)))
           .then((v) => done({ ok: true, value: v ?? null }), (e) => done({ ok: false, error: String(e && e.message !== undefined ? e.message : e) }));`,
        ...args,
      );
    const outside = await call('(p) => window.lanternquill.opener.openPath(p)', '/etc/passwd');
    assert.equal(outside.ok, false, 'opening a path outside the exports folder');
    const relative = await call('(p) => window.lanternquill.opener.openPath(p)', '../lanternquill.db');
    assert.equal(relative.ok, false, 'opening a relative path');
    const foreign = await call("() => window.lanternquill.window.create('demo', { url: 'https://example.com/' })");
    assert.equal(foreign.ok, false, 'a window on a foreign page');
    assert.equal((await app.invoke('native_backend_ping')).ok, true);
  });
});
