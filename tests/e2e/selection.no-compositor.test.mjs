// Region selection on a desktop without a compositing manager (a window manager alone,
// as openbox or i3 often run): the overlay cannot be see-through there, so it must show
// a still image of the screen under its page, dimmed, with the selected rectangle clear.
// Driven as a person does it: the capture shortcut, a drag with the real pointer, Enter.
// scripts/test.d/50-e2e.sh runs every *.no-compositor.test.mjs file on a display of its
// own without a compositor.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { appAvailable, appBinary, artifactsDir, startApp, waitFor } from './lib/app.mjs';
import { buttonByText, switchToWindow, waitForWorkspace } from './lib/appWindows.mjs';
import { dragPointer, pressUntilShown, sleep, visibleWindows, xdo } from './lib/desktop.mjs';
import { compare, decodePng, luminance, spread } from './lib/png.mjs';

const skip = appAvailable() ? false : `the application is not built (${appBinary})`;
const shown = (title) => visibleWindows(title).length > 0;

describe('region selection without a compositor', { skip }, () => {
  let app;
  after(async () => {
    if (app) await app.quit();
  });

  test('the overlay shows the screen under it dimmed, and the dragged rectangle clear', async () => {
    app = await startApp();
    const { driver } = app;
    await waitForWorkspace(driver);
    const main = await driver.getWindowHandle();
    await buttonByText(driver, '打开示例窗口').click();
    const demo = await waitFor(async () => (await app.invoke('get_settings')).value?.lastRegion, 'the demo window');
    const [display] = await driver.executeAsyncScript(
      'const done = arguments[0]; window.lanternquill.monitors.available().then(done)',
    );
    const screen = { x: display.position.x, y: display.position.y, width: display.size.width, height: display.size.height };
    const snapshot = async (name) => {
      const r = await app.invoke('capture_region_snapshot', { region: screen });
      assert.ok(r.ok, r.error);
      fs.mkdirSync(artifactsDir, { recursive: true });
      fs.writeFileSync(path.join(artifactsDir, `${name}.png`), Buffer.from(r.value.preview.split(',')[1], 'base64'));
      return decodePng(r.value.preview);
    };
    // Snapshots until `check` accepts one (the screen has repainted), or the last after 10 s.
    const snapshotUntil = async (name, check) => {
      const deadline = Date.now() + 10000;
      let image = await snapshot(name);
      while (!check(image) && Date.now() < deadline) {
        await sleep(100);
        image = await snapshot(name);
      }
      return image;
    };
    // The demo's page, inside its window, as pixels of the snapshot.
    const inset = 20;
    const area = {
      x: demo.x - screen.x + inset,
      y: demo.y - screen.y + inset,
      width: demo.width - 2 * inset,
      height: demo.height - 2 * inset,
    };

    // The capture shortcut opens the toolbar (pressed again until the page has registered
    // it); the main window steps aside.
    await pressUntilShown('ctrl+shift+a', '准备采集区域', 'the selection toolbar');
    await waitFor(() => !shown('Lanternquill'), 'the main window out of the way');
    await switchToWindow(driver, 'region-toolbar-');
    // What the main window covered has been drawn again once the demo's page shows.
    const before = await snapshotUntil('no-compositor-before', (image) => spread(luminance(image, area)) > 10);
    const plain = luminance(before, area);
    assert.ok(spread(plain) > 10, 'the demo window is on the screen before the overlay');

    // Pressed again while the toolbar waits, the shortcut begins drawing.
    xdo('key', 'ctrl+shift+a');
    await waitFor(() => shown('框选采集区域'), 'the overlay');
    const dimmedOver = (image) => {
      const c = compare(plain, luminance(image, area));
      return spread(luminance(image, area)) > 5 && c.correlation > 0.8 && c.ratio > 0.15 && c.ratio < 0.9;
    };
    const covered = await snapshotUntil('no-compositor-overlay', dimmedOver);
    const under = compare(plain, luminance(covered, area));
    assert.ok(
      dimmedOver(covered),
      `the overlay shows the screen under it, dimmed (brightness ${under.ratio.toFixed(2)} of the screen's, ` +
        `likeness ${under.correlation.toFixed(2)}); see artifacts/no-compositor-overlay.png`,
    );

    // A rectangle dragged over the demo is clear; the rest stays dimmed.
    const rect = { x: demo.x + 60, y: demo.y + 120, width: 300, height: 240 };
    const inside = { x: rect.x - screen.x + 10, y: rect.y - screen.y + 40, width: rect.width - 20, height: rect.height - 50 };
    const clearIn = (image) => {
      const c = compare(luminance(before, inside), luminance(image, inside));
      return c.correlation > 0.9 && c.ratio > 0.9 && c.ratio < 1.1;
    };
    // The drag is repeated when the overlay was not yet taking the pointer, as a person
    // would, until the rectangle is drawn.
    let drawn;
    for (let attempt = 0; attempt < 4 && !(drawn && clearIn(drawn)); attempt++) {
      dragPointer([rect.x, rect.y], [rect.x + rect.width, rect.y + rect.height]);
      drawn = await snapshotUntil('no-compositor-selection', clearIn);
    }
    const clear = compare(luminance(before, inside), luminance(drawn, inside));
    assert.ok(
      clearIn(drawn),
      `the rectangle shows the screen as it is (brightness ${clear.ratio.toFixed(2)}, likeness ${clear.correlation.toFixed(2)})`,
    );
    // The selection toolbar sits just below the rectangle: compare a band under it.
    const below = { x: area.x, y: rect.y - screen.y + rect.height + 70, width: area.width, height: 150 };
    const dimmed = compare(luminance(before, below), luminance(drawn, below));
    assert.ok(dimmed.ratio < 0.9 && dimmed.correlation > 0.8, `outside the rectangle stays dimmed (${dimmed.ratio.toFixed(2)})`);

    xdo('key', 'Return');
    await waitFor(() => shown('Lanternquill'), 'the main window back');
    await driver.switchTo().window(main);
    const stored = await waitFor(async () => {
      const r = (await app.invoke('get_settings')).value?.lastRegion;
      return r && r.width === rect.width && r;
    }, 'the selected region stored');
    assert.deepEqual([stored.x, stored.y, stored.height], [rect.x, rect.y, rect.height]);
  });
});
