// A whole capture of the demo window in the real application, as a person makes it:
// default settings, no window moved by the test. The demo window is opened and its area
// selected through the toolbar and overlay windows (real X input); the run starts after
// its countdown with the main window over the demo, which the run takes off the region
// and brings back at the end; it is paused and resumed, ends on the result page, and
// its text is read, copied and exported again. Then a countdown is cancelled, and a
// second run reads the conversation from its top down.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { appAvailable, appBinary, artifactsDir, startApp, waitFor } from './lib/app.mjs';
import { mainWindowFrame } from './lib/appWindows.mjs';
import { conversationFaults, ownPageTextsIn } from './lib/conversation.mjs';
import { minimised, overlap, selectWithPointer, sleep, visibleWindows, xdo } from './lib/desktop.mjs';

const skip = appAvailable() ? false : `the application is not built (${appBinary})`;

describe('capture of the demo window', { skip, timeout: 600000 }, () => {
  let app;
  let driver;
  let taskId;
  let text;
  let mainInTheWay;
  let regionCorners;

  const page = (script, ...args) => driver.executeScript(script, ...args);
  const pageAsync = (body, ...args) =>
    driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       Promise.resolve().then(async () => { ${body} }).then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e) }));`,
      ...args,
    ).then((r) => {
      if (!r.ok) throw new Error(r.e);
      return r.v;
    });
  const textOf = (selector) => page('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', selector);
  const findButton = (label) =>
    page(
      `return [...document.querySelectorAll('button')].find((b) => b.textContent === arguments[0] || b.getAttribute('aria-label') === arguments[0]) || null;`,
      label,
    );
  const buttonState = async (label) => {
    const b = await findButton(label);
    if (!b) return 'absent';
    return (await b.isEnabled()) ? 'enabled' : 'disabled';
  };
  const click = async (label) => {
    const b = await waitFor(async () => ((await buttonState(label)) === 'enabled' ? findButton(label) : null), `button ${label}`);
    await b.click();
  };
  const choose = async (triggerLabel, itemText) => {
    const trigger = await page(`return document.querySelector('[aria-label="' + arguments[0] + '"]');`, triggerLabel);
    await trigger.click();
    // A click that a busy page did not take leaves the list closed: click again, as a
    // person would, while it is closed.
    const item = await waitFor(async () => {
      const option = await page(
        `return [...document.querySelectorAll('[role="option"]')].find((o) => o.textContent === arguments[0]) || null;`,
        itemText,
      );
      if (!option && (await trigger.getAttribute('aria-expanded')) !== 'true') await trigger.click();
      return option;
    }, `option ${itemText}`, 30000, 500);
    await item.click();
    await waitFor(async () => (await textOf(`[aria-label="${triggerLabel}"]`)) === itemText, `${triggerLabel} = ${itemText}`);
  };
  const events = () => page('return window.__lqProgress.slice();');
  const notice = () => textOf('.result-page__notice');

  before(async () => {
    app = await startApp();
    driver = app.driver;
    await waitFor(async () => (await driver.getTitle()) === 'Lanternquill 1.1.0', 'the main page');
    await waitFor(async () => (await buttonState('开始采集')) === 'enabled', 'permissions ready', 30000);
    await pageAsync(
      `window.__lqProgress = [];
       await window.lanternquill.listen('capture:progress', (p) => window.__lqProgress.push(p));`,
    );
  });

  after(async () => {
    if (app) {
      await app.screenshot('capture-last').catch(() => undefined);
      await app.quit();
    }
  });

  it('opens the demo window and takes its area as the region', async () => {
    assert.equal(await textOf('[aria-label="滚动方向"]'), '向上 · 采集历史内容', 'the default direction');
    await click('打开示例窗口 ');
    await waitFor(() => visibleWindows('Lanternquill 示例窗口').length > 0, 'the demo window');
    const size = await waitFor(async () => {
      const t = await textOf('.capture-region__size');
      return /^520 × 700 像素/.test(t ?? '') && t;
    }, 'the demo region on the card');
    assert.match(size, /^520 × 700 像素 位置 \d+, \d+$/);
    assert.equal(await textOf('.capture-preview'), null);
    assert.equal(await textOf('.page-title'), '开始一次新采集');
  });

  it('selects the region over the demo window, which starts a run after the countdown', async () => {
    const [, x, y] = (await textOf('.capture-region__size')).match(/位置 (\d+), (\d+)$/).map(Number);
    const before = (await invokeOk('list_tasks')).length;
    await click('选择区域');
    await waitFor(() => visibleWindows('准备采集区域').length > 0, 'the selection toolbar');
    // The capture shortcut, pressed while a selection prepares, begins drawing.
    await sleep(300);
    xdo('key', 'ctrl+shift+a');
    await waitFor(() => visibleWindows('框选采集区域').length > 0, 'the overlay');
    // Drag over the demo window's content and confirm with Enter.
    const [x0, y0, x1, y1] = [x + 4, y + 4, x + 516, y + 696];
    regionCorners = [x0, y0, x1, y1];
    const selected = async () => (await textOf('.capture-region__size'))?.startsWith('512 × 692 像素');
    await selectWithPointer([x0, y0], [x1, y1], selected);
    if (!(await selected())) {
      await screenSnapshot('capture-selection');
      assert.fail(`the selection did not arrive; region card: ${await textOf('.capture-region__size')}`);
    }
    await waitFor(async () => (await textOf('.capture-meter__status'))?.endsWith('秒后开始'), 'the countdown');
    assert.equal(await textOf('.page-title'), '正在采集你的内容');
    assert.equal(await buttonState('取消倒计时'), 'enabled');
    assert.equal(await buttonState('开始采集'), 'absent');
    assert.equal(
      await page(`return document.querySelector('.capture-preview img')?.getAttribute('alt') ?? null;`),
      '已选择的采集区域预览',
    );
    assert.equal((await invokeOk('list_tasks')).length, before, 'nothing starts before the countdown ends');
    assert.equal(minimised('Lanternquill'), false, 'the main window is back over the screen');
    // Where the window manager put the main window decides whether it is in the way.
    mainInTheWay = await mainOverRegion({ x: x0, y: y0, width: x1 - x0, height: y1 - y0 });
  });

  it('follows the run through its progress events, pause and resume', async () => {
    await waitFor(async () => (await events()).some((p) => p.status === 'running' && p.frameCount >= 1), 'the first frame', 60000);
    taskId = (await events())[0].taskId;
    assert.equal(minimised('Lanternquill'), mainInTheWay, mainInTheWay ? 'the main window lay over the region' : 'the main window is clear of it');
    assert.equal(minimised('Lanternquill 示例窗口'), false, 'the demo window stays');
    await waitFor(async () => /^[1-9]\d* 帧 · \d+ 行 · \d+ 条重复$/.test((await textOf('.capture-meter__counts')) ?? ''), 'counters on the meter');
    assert.equal(await textOf('.capture-meter__status'), '进行中');

    await click('暂停');
    await waitFor(async () => (await buttonState('继续采集')) === 'enabled', 'the paused run', 30000);
    assert.equal(await textOf('.capture-meter__status'), '已暂停');
    assert.equal(await buttonState('暂停'), 'absent');
    assert.equal(await buttonState('结束采集'), 'enabled');
    const held = (await events()).at(-1);
    assert.equal(held.status, 'paused');
    const pauseAt = (await events()).length - 1;
    // A frame in flight when the pause came may still finish: the pause has settled once
    // the task row says "paused" and counts what the last event counts.
    await waitFor(async () => {
      const row = await invokeOk('get_task', { taskId });
      return row.status === 'paused' && row.frameCount === (await events()).at(-1).frameCount;
    }, 'the pause to settle', 30000);

    await click('继续采集');
    await waitFor(async () => (await buttonState('暂停')) !== 'absent', 'the resumed run', 30000);
    const resumed = (all) => all.findIndex((p, k) => k > pauseAt && p.status === 'running');
    const all = await waitFor(async () => {
      const e = await events();
      const r = resumed(e);
      return r >= 0 && e.slice(r + 1).some((p) => p.frameCount > e[r].frameCount) ? e : null;
    }, 'a frame after resuming', 60000);
    // While paused nothing moved but the frame in flight, and the run goes on with the next frame.
    const resumeAt = resumed(all);
    const pausedAt = all[resumeAt].frameCount;
    assert.ok(all.slice(pauseAt, resumeAt).every((p) => p.status === 'paused'), 'every event of the pause says "paused"');
    assert.ok(pausedAt - held.frameCount <= 1, `frames ${held.frameCount} to ${pausedAt} while paused`);
    assert.equal(all.slice(resumeAt + 1).find((p) => p.frameCount > pausedAt).frameCount, pausedAt + 1, 'the next frame');
  });

  it('lands on the result page with the captured text when the run ends', async () => {
    await waitFor(async () => (await textOf('.topbar'))?.includes('工作台 / 采集结果'), 'the result page', 300000, 500);
    const final = (await events()).at(-1);
    assert.equal(final.status, 'completed');
    assert.equal(Number(await page(`return document.querySelector('.result-page').dataset.taskId;`)), taskId);
    text = await waitFor(() => textOf('.result-document__text'), 'the text');

    const read = await invokeOk('read_task_output', { taskId });
    assert.equal(read.text, text);
    const task = await invokeOk('get_task', { taskId });
    assert.equal(task.status, 'completed');
    assert.equal(final.lineCount, task.lineCount);
    const frames = (await events()).filter((p) => p.taskId === taskId && p.status === 'running').map((p) => p.frameCount);
    assert.deepEqual(frames, [...frames].sort((a, b) => a - b), 'frame counters only move forward');
    assert.ok(frames.at(-1) >= 3, `frames counted: ${frames}`);
    assert.equal(read.path, task.outputPath);
    assert.match(await textOf('.result-page__meta'), new RegExp(`^${task.lineCount} 行文本 · `));
    assert.equal(await textOf('.page-title'), task.appLabel || '未命名采集');

    assert.deepEqual(ownPageTextsIn(read.text), [], `the application's own page was captured:\n${read.text}`);
    await waitFor(async () => minimised('Lanternquill') === false, 'the main window back with the result');
  });

  // The whole conversation, read as it was captured with the default direction: all 48
  // messages, each with its time, sender and text, in the conversation's order.
  it('holds the whole conversation, every message once and in order', () => {
    assert.deepEqual(conversationFaults(text), [], `in:\n${text}`);
  });

  it('copies the whole text to the clipboard', async () => {
    await click('复制全文');
    await waitFor(async () => (await notice())?.startsWith('已复制'), 'the copy notice');
    assert.equal(await notice(), `已复制 ${text.length} 个字符`);
    const clip = execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8' });
    assert.equal(clip, text);
  });

  it('exports the text again as Markdown and as JSON', async () => {
    assert.equal(await textOf('[aria-label="导出格式"]'), 'Markdown');
    await click('导出文件');
    const md = await waitFor(async () => (await notice())?.match(/^已导出 (\d+) 行：(.+\.md)$/), 'the Markdown notice');
    assert.ok(fs.existsSync(md[2]), `${md[2]} exists`);
    const lines = text.split('\n').map((l) => l.trim()).filter(Boolean);
    assert.equal(Number(md[1]), lines.length);
    const blocks = fs.readFileSync(md[2], 'utf8').split('\n').filter(Boolean).map((b) => b.replace(/^## /, ''));
    assert.deepEqual(blocks, lines);

    await choose('导出格式', 'JSON');
    await click('导出文件');
    const json = await waitFor(async () => (await notice())?.match(/^已导出 (\d+) 行：(.+\.json)$/), 'the JSON notice');
    assert.ok(fs.existsSync(json[2]), `${json[2]} exists`);
    const frames = JSON.parse(fs.readFileSync(json[2], 'utf8')).frames;
    assert.deepEqual(frames.map((f) => f.frame_no), [1]);
    assert.deepEqual(frames[0].lines.map((l) => l.text), lines);
    assert.equal(json[1], md[1]);
  });

  it('cancelling a countdown sends nothing to the core', async () => {
    await (await page(`return document.querySelector('.new-capture');`)).click();
    await waitFor(async () => (await textOf('.page-title')) === '开始一次新采集', 'the idle capture page');
    const tasks = (await invokeOk('list_tasks')).length;
    const seen = (await events()).length;
    await click('开始采集');
    await waitFor(async () => (await buttonState('取消倒计时')) === 'enabled', 'the countdown');
    await click('取消倒计时');
    await waitFor(async () => (await textOf('.page-title')) === '开始一次新采集', 'the page back to idle');
    // Let the page's own clock pass the countdown's end: a timer of the countdown's
    // length set now fires after any the countdown had set, however slow the machine.
    await pageAsync('await new Promise((r) => setTimeout(r, 5000));');
    await pageAsync('await new Promise((r) => requestAnimationFrame(() => r()));');
    assert.equal((await invokeOk('list_tasks')).length, tasks);
    assert.equal((await events()).length, seen);
    assert.equal(await buttonState('开始采集'), 'enabled');
    assert.equal(await textOf('.banner__text'), null);
  });

  it('reads the whole conversation again from its top down', async () => {
    await choose('滚动方向', '向下 · 采集后续内容');
    // The demo opens at its newest message: a person scrolls it to the top first.
    const [x0, y0, x1, y1] = regionCorners;
    xdo('mousemove', String(Math.round((x0 + x1) / 2)), String(Math.round((y0 + y1) / 2)));
    xdo('click', '--repeat', '80', '--delay', '15', '4');
    const seen = (await events()).length;
    await click('开始采集');
    await waitFor(
      async () => (await events()).slice(seen).some((p) => p.status === 'completed' || p.status === 'failed'),
      'the end of the run from the top',
      300000,
      500,
    );
    const final = (await events()).at(-1);
    assert.equal(final.status, 'completed', final.message ?? '');
    const read = await invokeOk('read_task_output', { taskId: final.taskId });
    assert.equal((await invokeOk('get_task', { taskId: final.taskId })).direction, 'down');
    assert.deepEqual(ownPageTextsIn(read.text), [], `the application's own page was captured:\n${read.text}`);
    assert.deepEqual(conversationFaults(read.text), [], `in:\n${read.text}`);
    assert.equal(final.lineCount, read.text.split('\n').filter((l) => l.trim()).length);
  });

  /** Whether the main window's frame overlaps a region (physical pixels). */
  async function mainOverRegion(region) {
    return overlap(region, await mainWindowFrame(driver));
  }

  // The whole screen as the core captures it, for a look after a failure.
  async function screenSnapshot(name) {
    const r = await app.invoke('capture_region_snapshot', { region: { x: 0, y: 0, width: 1920, height: 1080 } });
    if (!r.ok) return;
    fs.mkdirSync(artifactsDir, { recursive: true });
    fs.writeFileSync(path.join(artifactsDir, `${name}.png`), Buffer.from(r.value.preview.split(',')[1], 'base64'));
  }

  async function invokeOk(command, args) {
    const r = await app.invoke(command, args);
    assert.ok(r.ok, `${command}: ${r.error}`);
    return r.value;
  }
});
