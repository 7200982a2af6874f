// The main window of the real application on a fresh data directory: the workspace
// frame in Simplified Chinese, the four built-in presets, an empty history, and a
// screenshot that is not blank.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import zlib from 'node:zlib';
import { after, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { appAvailable, appBinary, startApp, waitFor } from './lib/app.mjs';
import { waitForWorkspace } from './lib/appWindows.mjs';

const skip = appAvailable() ? false : `the application is not built (${appBinary})`;

// Counts the distinct colours of a PNG screenshot (8-bit RGB or RGBA, non-interlaced).
function distinctColours(file) {
  const buf = fs.readFileSync(file);
  let pos = 8;
  let width = 0, height = 0, colourType = 0;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.toString('ascii', pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      colourType = data[9];
    } else if (type === 'IDAT') idat.push(data);
    pos += 12 + len;
  }
  const bpp = colourType === 6 ? 4 : 3;
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * bpp;
  const prev = Buffer.alloc(stride);
  const cur = Buffer.alloc(stride);
  const colours = new Set();
  for (let y = 0; y < height; y++) {
    const f = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= bpp ? cur[i - bpp] : 0;
      const b = prev[i];
      const c = i >= bpp ? prev[i - bpp] : 0;
      let v = line[i];
      if (f === 1) v += a;
      else if (f === 2) v += b;
      else if (f === 3) v += (a + b) >> 1;
      else if (f === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      cur[i] = v & 0xff;
    }
    for (let x = 0; x < width; x += 7) colours.add(cur.readUIntBE(x * bpp, 3));
    cur.copy(prev);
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
