// Two instances on one data directory: a second one started while the first runs a
// capture must leave that run's task alone (it is live, not left over by a crash), and
// its refused capture shortcut names the other instance, not "其他程序". Its window may
// come over the run's region, which holds the run: it is closed before the run ends,
// and an instance started after the end sees the task as the run left it.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { appAvailable, appBinary, startApp, waitFor } from './lib/app.mjs';
import { waitForWorkspace } from './lib/appWindows.mjs';
import { selectDemoRegion } from './lib/demoRun.mjs';

const skip = appAvailable() ? false : `the application is not built (${appBinary})`;
const finalWords = ['completed', 'cancelled', 'failed'];

describe('a second instance during a run', { skip, timeout: 600000 }, () => {
  const apps = [];
  after(async () => {
    for (const app of apps.reverse()) await app.quit();
  });

  test('the live task stays running and then ends as its run ends', async () => {
    const first = await startApp();
    apps.push(first);
    const { progress, firstFrame } = await selectDemoRegion(first, (demo) => ({
      x: demo.x + 4,
      y: demo.y + 4,
      width: demo.width - 30,
      height: demo.height - 8,
    }));
    await firstFrame();
    const { taskId } = (await progress()).at(-1);

    const second = await startApp({ dataHome: first.dataHome });
    apps.push(second);
    await waitForWorkspace(second.driver);
    const seen = await second.invoke('get_task', { taskId });
    assert.ok(seen.ok, seen.error);
    // The demo takes far longer to read than a start: the run is still going, and the
    // second instance sees it as it is, not repaired as failed.
    assert.ok(['running', 'paused'].includes(seen.value.status), `the second instance sees ${seen.value.status}`);
    assert.equal(seen.value.errorMessage, null);
    const notice = await waitFor(
      () => second.driver.executeScript("return document.querySelector('.banner__text')?.textContent"),
      "the second instance's shortcut notice",
    );
    assert.ok(!notice.includes('其他程序') && notice.includes('另一个正在运行的 Lanternquill'), notice);
    await second.quit();
    apps.splice(apps.indexOf(second), 1);

    const ended = await waitFor(
      async () => {
        const t = (await first.invoke('get_task', { taskId })).value;
        return finalWords.includes(t?.status) && t;
      },
      'the end of the run',
      300000,
      500,
    );
    assert.equal(ended.status, 'completed', `the run ended ${ended.status}: ${ended.errorMessage}`);
    const third = await startApp({ dataHome: first.dataHome });
    apps.push(third);
    await waitForWorkspace(third.driver);
    const later = await third.invoke('get_task', { taskId });
    assert.equal(later.value.status, 'completed');
    assert.equal(later.value.errorMessage, null);
  });
});
