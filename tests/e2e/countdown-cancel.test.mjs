// A countdown cancelled as a person cancels it, with its button and the real pointer, for
// each way a run starts from outside the page's own start button: the tray's
// "选择采集区域" and the capture shortcut, also while the person has the main window
// minimised. No run starts, and the core hears of none.
// Then a run from the tray that is ended after a while: its answer, which comes long after
// the call that started it, reaches the page, and the program goes on.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { appAvailable, appBinary, startApp, waitFor } from './lib/app.mjs';
import { buttonByText, waitForWorkspace } from './lib/appWindows.mjs';
import { minimised, pressUntilShown, selectWithPointer, visibleWindows, xdo } from './lib/desktop.mjs';
import { buttonOnScreen, clickButton } from './lib/pageClicks.mjs';

const skip = appAvailable() ? false : `the application is not built (${appBinary})`;

describe('a countdown cancelled from the tray and from the shortcut', { skip, timeout: 600000 }, () => {
  let app;
  let demo;
  before(async () => {
    app = await startApp();
    await waitForWorkspace(app.driver);
    await app.driver.executeAsyncScript(
      `const done = arguments[0];
       window.__lqProgress = [];
       window.lanternquill.listen('capture:progress', (p) => window.__lqProgress.push(p)).then(() => done(true));`,
    );
    await (await buttonByText(app.driver, '打开示例窗口')).click();
    demo = await waitFor(async () => (await app.invoke('get_settings')).value?.lastRegion, 'the demo window');
  });
  after(async () => {
    if (app) {
      await app.screenshot('countdown-cancel-last').catch(() => undefined);
      await app.quit();
    }
  });

  const countdown = () => app.driver.executeScript("return document.querySelector('.capture-meter__status')?.textContent ?? ''");
  const progress = () => app.driver.executeScript('return window.__lqProgress.length;');
  const tasks = async () => (await app.invoke('list_tasks')).value.length;

  const starts = {
    tray: () => app.driver.executeScript("return window.lanternquill.emit('native:select-region')"),
    shortcut: () => pressUntilShown('ctrl+shift+a', '准备采集区域', 'the selection toolbar'),
  };

  /** A selection started by `how`, its region drawn over the demo: the countdown runs. */
  async function selectFrom(how) {
    await starts[how]();
    await waitFor(() => visibleWindows('准备采集区域').length > 0, 'the selection toolbar');
    await pressUntilShown('ctrl+shift+a', '框选采集区域', 'the overlay');
    const overlayGone = async () => visibleWindows('框选采集区域').length === 0;
    assert.ok(await selectWithPointer([demo.x + 10, demo.y + 10], [demo.x + 300, demo.y + 400], overlayGone), 'the region was selected');
    await waitFor(async () => (await countdown()).endsWith('秒后开始'), 'the countdown', 60000);
  }

  for (const how of ['tray', 'shortcut']) {
    test(`from the ${how}: its button cancels it and no run starts`, async () => {
      const before = { tasks: await tasks(), progress: await progress() };
      await selectFrom(how);
      await clickButton(app.driver, '取消倒计时', async () => !(await countdown()).endsWith('秒后开始'));
      await waitFor(async () => (await buttonOnScreen(app.driver, '开始采集')) !== null, 'the start button back', 30000);
      // The page's own clock past the countdown's end: a timer of the countdown's length set
      // now fires after any the countdown had set, however slow the machine.
      await app.driver.executeAsyncScript('const done = arguments[0]; setTimeout(() => done(true), 5000);');
      assert.equal(await tasks(), before.tasks, 'no run started');
      assert.equal(await progress(), before.progress, 'no run reported');
    });
  }

  test('from the shortcut while the main window is minimised: the countdown comes up in sight and its button cancels it', async () => {
    const before = { tasks: await tasks(), progress: await progress() };
    // The person minimises the program and works elsewhere, then starts from the shortcut.
    const [main] = visibleWindows('Lanternquill');
    assert.ok(main, 'the main window on the screen');
    xdo('windowminimize', main);
    await waitFor(async () => minimised('Lanternquill') === true, 'the main window minimised');
    await selectFrom('shortcut');
    await waitFor(async () => minimised('Lanternquill') === false, 'the main window back up for the countdown', 30000);
    await clickButton(app.driver, '取消倒计时', async () => !(await countdown()).endsWith('秒后开始'));
    await waitFor(async () => (await buttonOnScreen(app.driver, '开始采集')) !== null, 'the start button back', 30000);
    await app.driver.executeAsyncScript('const done = arguments[0]; setTimeout(() => done(true), 5000);');
    assert.equal(await tasks(), before.tasks, 'no run started');
    assert.equal(await progress(), before.progress, 'no run reported');
  });

  test('a run from the tray ended after a while answers its page, and the program goes on', async () => {
    const before = await tasks();
    await selectFrom('tray');
    await waitFor(async () => (await progress()) > 0 && !(await countdown()).endsWith('秒后开始'), 'the run under way', 60000);
    assert.equal((await app.invoke('cancel_capture')).ok, true);
    // The run's own answer, given when it has ended, opens its result on the page.
    const shown = await waitFor(
      () => app.driver.executeScript("return document.querySelector('.result-page')?.dataset.taskId ?? null"),
      'the ended run\'s result',
      60000,
    );
    const ended = (await app.invoke('list_tasks')).value;
    assert.equal(ended.length, before + 1);
    assert.equal(String(ended[0].id), shown);
    assert.equal(ended[0].status, 'cancelled');
    // The bridge still answers, many calls at once.
    const answered = await app.driver.executeAsyncScript(
      `const done = arguments[0];
       const calls = []; for (let i = 0; i < 500; i++) calls.push(window.lanternquill.invoke('list_tasks').then(() => 1, () => 0));
       Promise.all(calls).then((v) => done(v.reduce((a, b) => a + b, 0)));`,
    );
    assert.equal(answered, 500);
  });
});
