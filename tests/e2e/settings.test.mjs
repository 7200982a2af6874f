// Settings, presets, the capture shortcut and diagnostics in the real application: values
// changed in the settings drawer survive a restart on the same data directory, presets are
// saved under new and built-in names, a changed shortcut answers real X key presses, a
// shortcut held by another program is reported while the workspace still loads, and the
// diagnostics drawer shows the Linux backend's checks.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterEach, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { appAvailable, appBinary, makeDataHome, startApp, waitFor } from './lib/app.mjs';
import { buttonByText, openLabels, waitForWorkspace } from './lib/appWindows.mjs';

const skip = appAvailable() ? false : `the application is not built (${appBinary})`;

let app;
let holder;
afterEach(async () => {
  if (app) {
    // A hidden window (the main one during a selection) may never answer a screenshot.
    if (process.env.LQ_E2E_SCREENSHOTS)
      await Promise.race([app.screenshot('settings-last'), new Promise((resolve) => setTimeout(resolve, 5000))]).catch(() => undefined);
    await app.quit();
    app = undefined;
  }
  if (holder) {
    holder.process.kill();
    fs.rmSync(holder.dir, { recursive: true, force: true });
    holder = undefined;
  }
});

async function start(dataHome) {
  app = await startApp({ dataHome });
  await waitForWorkspace(app.driver);
  return app;
}

async function restart(dataHome) {
  await app.quit();
  app = undefined;
  return start(dataHome);
}

async function command(name, args) {
  const reply = await app.invoke(name, args);
  assert.ok(reply.ok, `${name} failed: ${reply.error}`);
  return reply.value;
}

const drawer = (driver) => driver.findElement(By.css('[role="dialog"]'));

async function openDrawer(driver, link) {
  await buttonByText(driver, link).click();
  // Until it has slid in, the drawer's controls are not where WebDriver would click.
  await waitFor(
    () => driver.executeScript('const d = document.querySelector(\'[role="dialog"]\'); return !!d && d.getAnimations().length === 0'),
    `the drawer of ${link}`,
  );
}

async function closeDrawer(driver) {
  await drawer(driver).findElement(By.css('button[aria-label="关闭"]')).click();
  await waitFor(async () => (await driver.findElements(By.css('[role="dialog"]'))).length === 0, 'the drawer closed');
}

async function openSettings(driver) {
  await openDrawer(driver, '设置');
  await buttonByText(driver, '高级设置').click();
}

/** The input under the label `label` in the open drawer. */
async function field(driver, label) {
  const labelElement = await drawer(driver).findElement(By.xpath(`.//label[normalize-space()='${label}']`));
  return driver.findElement(By.id(await labelElement.getAttribute('for')));
}

/** Replaces the text of a field key by key and leaves it with Tab. */
async function typeInField(driver, label, text) {
  const input = await field(driver, label);
  await input.click();
  await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  await input.sendKeys(text, Key.TAB);
  return input;
}

async function choose(driver, selectLabel, optionText) {
  await drawer(driver).findElement(By.css(`button[aria-label="${selectLabel}"]`)).click();
  const option = await waitFor(async () => {
    const found = await driver.findElements(By.xpath(`//*[@role='option'][normalize-space()='${optionText}']`));
    return found[0];
  }, `the option ${optionText}`);
  await option.click();
  await waitFor(async () => (await driver.findElements(By.css('[role="listbox"]'))).length === 0, 'the list closed');
}

const selectText = async (driver, selectLabel) =>
  (await drawer(driver).findElement(By.css(`button[aria-label="${selectLabel}"]`)).getAttribute('textContent')).trim();

const bannerText = async (driver) => {
  const banners = await driver.findElements(By.css('.banner__text'));
  return banners.length ? banners[0].getText() : '';
};

/** The activity log's lines without their time of day, newest first. */
async function logLines(driver) {
  await openDrawer(driver, '诊断与权限');
  await buttonByText(driver, '显示活动记录').click();
  const text = await driver.findElement(By.css('.activity-log')).getAttribute('textContent');
  await closeDrawer(driver);
  return withoutTimes(text);
}

const withoutTimes = (text) => text.split('\n').map((line) => line.replace(/^\S+\s(?:[AP]M\s)?/, ''));

/**
 * Holds ctrl+shift+<key> on the display from a process of its own, as another program
 * would; resolves once the grab is in place.
 */
async function holdShortcut(key) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lq-grab-'));
  const binary = path.join(dir, 'grab');
  const source = `
    #include <X11/Xlib.h>
    #include <stdio.h>
    static int failure;
    static int on_error(Display* d, XErrorEvent* e) { (void)d; failure = e->error_code; return 0; }
    int main(int argc, char** argv) {
      Display* dpy = XOpenDisplay(NULL);
      if (!dpy || argc < 2) return 2;
      KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(argv[1]));
      XSetErrorHandler(on_error);
      XGrabKey(dpy, code, ControlMask | ShiftMask, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync);
      XSync(dpy, False);
      if (failure) return 3;
      puts("held");
      fflush(stdout);
      for (;;) { XEvent ev; XNextEvent(dpy, &ev); }
    }`;
  execFileSync('cc', ['-x', 'c', '-', '-o', binary, '-lX11'], { input: source });
  const child = spawn(binary, [key], { stdio: ['ignore', 'pipe', 'inherit'] });
  holder = { process: child, dir };
  await new Promise((resolve, reject) => {
    child.stdout.once('data', resolve);
    child.once('exit', (code) => {
      if (holder?.process === child) holder = undefined;
      fs.rmSync(dir, { recursive: true, force: true });
      reject(new Error(`the grab helper ended with ${code}`));
    });
  });
}

describe('settings drawer', { skip, timeout: 300000 }, () => {
  test('direction, frame limit and scroll units survive a restart', async () => {
    const dataHome = makeDataHome();
    const { driver } = await start(dataHome);
    await openSettings(driver);
    await choose(driver, '方向', '向下采集后续');
    // Typed key by key: 1, 15 and 150 are saved on the way, 1500 is held back and
    // becomes 1000 when the field is left.
    const frames = await typeInField(driver, '最大帧数', '1500');
    assert.equal(await frames.getAttribute('value'), '1000');
    await typeInField(driver, '滚动单位', '7');

    await waitFor(async () => {
      const s = await command('get_settings');
      return s.defaultDirection === 'down' && s.maxFrames === 1000 && s.scrollUnits === 7;
    }, 'the stored settings');
    assert.deepEqual((await command('get_settings')).lastRegion, { x: 100, y: 100, width: 800, height: 600, displayId: null });

    await restart(dataHome);
    const again = app.driver;
    await openSettings(again);
    assert.equal(await selectText(again, '方向'), '向下采集后续');
    assert.equal(await (await field(again, '最大帧数')).getAttribute('value'), '1000');
    assert.equal(await (await field(again, '滚动单位')).getAttribute('value'), '7');
    assert.equal(await bannerText(again), '');
  });

  test('a preset is saved under a new name and under a built-in name', async () => {
    const { driver } = await start(makeDataHome());
    await openSettings(driver);
    assert.equal(await selectText(driver, '模板'), '微信聊天记录面板');
    assert.equal(await (await field(driver, '模板名称')).getAttribute('value'), '微信聊天记录面板 copy');

    await typeInField(driver, '模板名称', '我的聊天');
    await typeInField(driver, '重叠像素', '120');
    await buttonByText(driver, '保存为模板').click();
    await waitFor(async () => (await selectText(driver, '模板')) === '我的聊天', 'the new preset selected');
    let presets = await command('list_presets');
    const mine = presets.find((p) => p.name === '我的聊天');
    assert.deepEqual([mine.overlapPx, mine.isBuiltin], [120, false]);

    const builtin = presets.find((p) => p.name === '网页长文');
    await typeInField(driver, '模板名称', '网页长文');
    await typeInField(driver, '渲染等待（毫秒）', '1500');
    await buttonByText(driver, '保存为模板').click();
    await waitFor(async () => (await selectText(driver, '模板')) === '网页长文', 'the built-in name selected');
    if (process.env.LQ_E2E_SCREENSHOTS) await app.screenshot('settings-drawer');
    presets = await command('list_presets');
    const replaced = presets.find((p) => p.name === '网页长文');
    assert.deepEqual([replaced.id, replaced.renderDelayMs, replaced.overlapPx, replaced.isBuiltin], [builtin.id, 1500, 120, false]);
    assert.deepEqual(
      presets.map((p) => p.name),
      ['微信聊天记录面板', '飞书对话', 'Telegram 桌面版', '网页长文', '我的聊天'],
    );
    // Now an ordinary preset, so the editor shows its own name.
    assert.equal(await (await field(driver, '模板名称')).getAttribute('value'), '网页长文');
    await closeDrawer(driver);
    const log = await logLines(driver);
    assert.ok(log.includes('已保存模板：我的聊天') && log.includes('已保存模板：网页长文'), log.join('\n'));
  });

  test('a changed capture shortcut starts a selection from a real key press', async () => {
    const { driver } = await start(makeDataHome());
    await openSettings(driver);
    await typeInField(driver, '框选快捷键', '  CommandOrControl+Shift+X ');
    await waitFor(async () => (await command('get_settings')).captureShortcut === 'CommandOrControl+Shift+X', 'the stored shortcut');
    await closeDrawer(driver);

    const toolbarOpen = async () => (await openLabels(driver)).some((label) => label.startsWith('region-toolbar-'));
    // The old shortcut is let go: another program can take the key once the program has
    // let it go, which it cannot while the program holds it (the refusal of the test
    // below)...
    await waitFor(
      () => holdShortcut('a').then(() => true, () => false),
      'another program to be able to take the old shortcut',
      15000,
      200,
    );
    // ...and the new one starts a selection.
    execFileSync('xdotool', ['key', 'ctrl+shift+x']);
    await waitFor(toolbarOpen, 'the region toolbar');
  });

  test('a shortcut another program holds is reported and the workspace still loads', async () => {
    await holdShortcut('x');
    const dataHome = makeDataHome();
    const { driver } = await start(dataHome);
    await openSettings(driver);
    await typeInField(driver, '框选快捷键', 'CommandOrControl+Shift+X');
    const refused = '设置保存失败：快捷键 Ctrl+Shift+X 已被其他程序占用，请在设置中换一个快捷键';
    await waitFor(async () => (await bannerText(driver)) === refused, 'the refusal in the banner');
    assert.equal((await command('get_settings')).captureShortcut, 'CommandOrControl+Shift+X');
    await closeDrawer(driver);
    assert.equal((await logLines(driver))[0], refused);

    await restart(dataHome);
    const again = app.driver;
    const failed = '快捷键注册失败：快捷键 Ctrl+Shift+X 已被其他程序占用，请在设置中换一个快捷键';
    await waitFor(async () => (await bannerText(again)) === failed, 'the registration failure in the banner');
    assert.ok((await logLines(again)).includes(failed));
    // Loaded all the same: the settings and presets are in the drawer.
    await openSettings(again);
    assert.equal(await (await field(again, '框选快捷键')).getAttribute('value'), 'CommandOrControl+Shift+X');
    assert.equal(await selectText(again, '模板'), '微信聊天记录面板');
  });
});

describe('diagnostics drawer', { skip, timeout: 120000 }, () => {
  test('shows the four checks of the Linux backend and logs the ping', async () => {
    const { driver } = await start(makeDataHome());
    assert.equal((await driver.findElements(By.css('[aria-label="权限准备"]'))).length, 0);
    await openDrawer(driver, '诊断与权限');
    const states = await driver.findElements(By.css('.permission-row__state'));
    assert.deepEqual(await Promise.all(states.map((s) => s.getText())), ['已就绪，可以采集。', '已就绪，可以采集。']);

    await buttonByText(driver, '刷新诊断').click();
    const checks = await waitFor(async () => {
      const found = await driver.findElements(By.css('.diagnostics-check'));
      return found.length > 0 && found;
    }, 'the report');
    const shown = await Promise.all(
      checks.map(async (check) => [
        await check.findElement(By.css('.diagnostics-check__name')).getText(),
        await check.getAttribute('data-status'),
      ]),
    );
    assert.deepEqual(
      shown.map(([name]) => name),
      ['Linux 显示器', 'Linux OCR', '应用数据目录', '截图方式'],
    );
    // The OCR check depends on the models and on whether the engine has finished loading;
    // the other three do not.
    const status = Object.fromEntries(shown);
    assert.deepEqual([status['Linux 显示器'], status['应用数据目录'], status['截图方式']], ['ok', 'ok', 'warning']);
    const head = await driver.findElement(By.css('.diagnostics-summary__head')).getText();
    assert.equal(head, `LINUX1 个显示器${app.dataDir}`);

    const ping = await buttonByText(driver, '本机能力');
    await waitFor(() => ping.isEnabled(), 'the ping button enabled');
    await ping.click();
    await waitFor(() => ping.isEnabled(), 'the ping answered');
    // A granted permission can be asked for again.
    await driver.findElement(By.css('.permission-row button')).click();
    await waitFor(() => ping.isEnabled(), 'the request answered');
    await buttonByText(driver, '权限').click();
    await buttonByText(driver, '显示活动记录').click();
    await waitFor(
      async () => (await driver.findElement(By.css('.activity-log')).getText()).includes('权限状态：'),
      'the permission line',
    );
    if (process.env.LQ_E2E_SCREENSHOTS) await app.screenshot('diagnostics-drawer');
    const log = withoutTimes(await driver.findElement(By.css('.activity-log')).getText());
    assert.deepEqual(log.slice(0, 3), ['权限状态：屏幕采集已授权，输入控制已授权', '屏幕采集请求结果：已授权', '本机能力正常：0.1.0-native · linux']);
    assert.match(log[3], /^诊断完成：Linux 显示器:ok，Linux OCR:\w+，应用数据目录:ok，截图方式:warning$/);
  });
});
