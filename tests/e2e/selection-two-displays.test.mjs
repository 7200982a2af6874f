// Region selection with two displays side by side. Xvfb gives the toolkit one monitor
// only, so this test runs its own X server with the dummy video driver and places two
// outputs with xrandr: 1280×800 at the origin, 1024×768 right of it.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { appAvailable, appBinary, startApp, waitFor } from './lib/app.mjs';
import {
  buttonByText,
  dragInViewport,
  openLabels,
  pressKey,
  recordEvents,
  selectedRegionEvent,
  switchToWindow,
  waitForWorkspace,
  waitShown,
} from './lib/appWindows.mjs';

const xorgConf = `
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 2304 1024
  EndSubSection
EndSection
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
EndSection
`;

const first = { output: 'DUMMY0', width: 1280, height: 800, x: 0 };
const second = { output: 'DUMMY1', width: 1024, height: 768, x: 1280 };

function have(command) {
  return spawnSync('sh', ['-c', `command -v ${command}`]).status === 0;
}

const driverDir = '/usr/lib/xorg/modules/drivers/dummy_drv.so';
const skip = !appAvailable()
  ? `the application is not built (${appBinary})`
  : !have('Xorg') || !have('xrandr') || !fs.existsSync(driverDir)
    ? 'no Xorg with the dummy video driver (xserver-xorg-video-dummy) and xrandr'
    : false;

/** An X server of our own with two outputs side by side, a window manager and a compositor. */
async function startTwoDisplayServer() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lq-xorg-'));
  fs.writeFileSync(path.join(dir, 'xorg.conf'), xorgConf);
  let num = 600 + Math.floor(Math.random() * 300);
  while (fs.existsSync(`/tmp/.X11-unix/X${num}`) || fs.existsSync(`/tmp/.X${num}-lock`)) num += 1;
  const display = `:${num}`;
  const procs = [];
  const xorg = spawn(
    'Xorg',
    [display, '-config', path.join(dir, 'xorg.conf'), '-noreset', '-nolisten', 'tcp', '-logfile', path.join(dir, 'xorg.log')],
    { stdio: 'ignore' },
  );
  procs.push(xorg);
  const stop = () => {
    for (const p of procs.reverse()) if (p.exitCode === null) p.kill();
  };
  try {
    await waitFor(() => fs.existsSync(`/tmp/.X11-unix/X${num}`), 'the X server', 10000, 50);
    const env = { ...process.env, DISPLAY: display };
    const xrandr = (...args) => {
      const r = spawnSync('xrandr', args, { env, encoding: 'utf8' });
      if (r.status !== 0) throw new Error(`xrandr ${args.join(' ')}: ${r.stderr}`);
      return r.stdout;
    };
    for (const o of [first, second]) {
      const name = `lq${o.width}x${o.height}`;
      // a plain 60 Hz timing; the dummy driver takes any
      const h = [o.width, o.width + 24, o.width + 160, o.width + 320];
      const v = [o.height, o.height + 3, o.height + 9, o.height + 38];
      xrandr('--newmode', name, '65.00', ...h.map(String), ...v.map(String), '-hsync', '-vsync');
      xrandr('--addmode', o.output, name);
    }
    xrandr(
      '--output', first.output, '--mode', `lq${first.width}x${first.height}`, '--pos', `${first.x}x0`, '--primary',
      '--output', second.output, '--mode', `lq${second.width}x${second.height}`, '--pos', `${second.x}x0`,
    );
    const monitors = xrandr('--listmonitors');
    if (!monitors.includes('Monitors: 2')) throw new Error(`two monitors expected:\n${monitors}`);
    if (have('openbox')) procs.push(spawn('openbox', [], { env, stdio: 'ignore' }));
    if (have('xcompmgr')) procs.push(spawn('xcompmgr', [], { env, stdio: 'ignore' }));
    await new Promise((r) => setTimeout(r, 500));
    return { display, stop };
  } catch (e) {
    stop();
    throw e;
  }
}

describe('region selection over two displays', { skip }, () => {
  let server;
  let app;
  before(async () => {
    server = await startTwoDisplayServer();
  });
  after(async () => {
    await app?.quit();
    server?.stop();
  });

  test('an overlay covers each display and a rectangle on the second comes back offset by the first', async () => {
    app = await startApp({ env: { DISPLAY: server.display } });
    const { driver } = app;
    await waitForWorkspace(driver);
    const main = await driver.getWindowHandle();
    const monitors = await driver.executeAsyncScript(
      'const done = arguments[0]; window.lanternquill.monitors.available().then(done)',
    );
    assert.deepEqual(
      monitors.map((m) => [m.position.x, m.position.y, m.size.width, m.size.height]),
      [[first.x, 0, first.width, first.height], [second.x, 0, second.width, second.height]],
    );

    await recordEvents(driver, ['region:selected']);
    await driver.executeScript("return window.lanternquill.emit('native:select-region')");
    await switchToWindow(driver, 'region-toolbar-');
    await waitShown(driver, 'the toolbar');
    await buttonByText(driver, '开始框选').click();

    await driver.switchTo().window(main);
    const overlays = (await openLabels(driver)).filter((l) => l.startsWith('overlay-')).sort();
    assert.equal(overlays.length, 2);
    const geometry = await waitFor(async () => {
      const areas = await driver.executeAsyncScript(
        `const done = arguments[1];
         const w = window.lanternquill.window;
         Promise.all(arguments[0].map((l) => Promise.all([w.innerPosition(l), w.innerSize(l)]))).then(done);`,
        overlays,
      );
      const want = [first, second].map((d) => [d.x, 0, d.width, d.height]);
      const got = areas.map(([p, s]) => [p.x, p.y, s.width, s.height]);
      return JSON.stringify(got) === JSON.stringify(want) && got;
    }, 'each overlay covering its display');
    assert.equal(geometry.length, 2);

    await switchToWindow(driver, overlays[1]);
    await waitShown(driver, 'the second overlay');
    await dragInViewport(driver, [40, 50], [240, 150]);
    await waitFor(() => driver.executeScript("return document.body.innerText.includes('200 × 100 像素')"), 'the size label');
    await pressKey(driver, Key.ENTER);

    await driver.switchTo().window(main);
    const selected = await selectedRegionEvent(driver);
    assert.deepEqual(selected.payload.region, {
      x: first.width + 40,
      y: 50,
      width: 200,
      height: 100,
      displayId: monitors[1].name || 'display-2',
    });
    assert.match(selected.payload.preview, /^data:image\/png;base64,/);
    await waitFor(async () => (await openLabels(driver)).join() === 'main', 'every selection window closed');
  });
});
