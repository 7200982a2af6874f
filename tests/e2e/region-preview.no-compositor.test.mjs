// The preview of a selected region on a desktop without a compositor. The selection's
// overlays are hidden just before the preview is taken; nothing composites, so until the
// windows under them have repainted the screen still shows the overlays (or black). The
// preview must show the region's content: the demo window's page as the page itself
// renders it. Selected as a person does it: the region button, the shortcut, a drag with
// the real pointer, Enter.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { appAvailable, appBinary, artifactsDir, startApp, waitFor } from './lib/app.mjs';
import { buttonByText, switchToWindow } from './lib/appWindows.mjs';
import { selectDemoRegion } from './lib/demoRun.mjs';
import { compare, decodePng, luminance, spread } from './lib/png.mjs';

const skip = appAvailable() ? false : `the application is not built (${appBinary})`;

describe('region preview without a compositor', { skip }, () => {
  let app;
  after(async () => {
    if (app) await app.quit();
  });

  test('the preview shows the region under the hidden overlay, not black', async () => {
    app = await startApp();
    const { driver } = app;
    const main = await driver.getWindowHandle();
    let page;
    const inset = 30;
    const { region } = await selectDemoRegion(app, (demo) => {
      page = demo;
      return { x: demo.x + inset, y: demo.y + inset, width: 320, height: 260 };
    });
    // No run: the demo's page stays where it was when the region was chosen.
    await (await buttonByText(driver, '取消倒计时')).click();
    const file = path.join(app.dataDir, 'screenshots', 'region-preview.png');
    await waitFor(() => fs.existsSync(file), 'the preview file');
    const preview = decodePng(fs.readFileSync(file));
    fs.mkdirSync(artifactsDir, { recursive: true });
    fs.copyFileSync(file, path.join(artifactsDir, 'region-preview-no-compositor.png'));
    assert.deepEqual([preview.width, preview.height], [region.width, region.height]);
    const seen = luminance(preview, { x: 0, y: 0, width: region.width, height: region.height });
    assert.ok(spread(seen) > 10, 'the preview is not one flat colour (black): see artifacts/region-preview-no-compositor.png');

    // The page of the demo window as it renders itself, where the region lies on it.
    await switchToWindow(driver, 'demo');
    const rendered = decodePng(await driver.takeScreenshot());
    await driver.switchTo().window(main);
    const expected = luminance(rendered, { x: region.x - page.x, y: region.y - page.y, width: region.width, height: region.height });
    const likeness = compare(expected, seen);
    assert.ok(
      likeness.correlation > 0.8 && likeness.ratio > 0.85 && likeness.ratio < 1.15,
      `the preview shows the demo's page (likeness ${likeness.correlation.toFixed(2)}, ` +
        `brightness ${likeness.ratio.toFixed(2)} of the page's); see artifacts/region-preview-no-compositor.png`,
    );
    // The capture page shows the same picture.
    const shown = await waitFor(
      () => driver.executeScript("const i = document.querySelector('img[src^=\"data:image/png\"]'); return i && i.src;"),
      'the preview on the capture page',
    );
    assert.equal(Buffer.from(shown.split(',')[1], 'base64').equals(fs.readFileSync(file)), true);
  });
});
