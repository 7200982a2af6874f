// Crash safety: a capture of the demo window is cut off with SIGKILL at different
// frames; the next start repairs the task as failed with its message, the database is
// intact, and the TXT holds every row the store counted, none twice: each frame's rows
// join those of the frame before.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { appAvailable, appBinary, makeDataHome, startApp, waitFor } from './lib/app.mjs';
import { buttonByText, waitForWorkspace } from './lib/appWindows.mjs';
import { cutOffUpRunFaults } from './lib/conversation.mjs';

const skip = appAvailable() ? false : `the application is not built (${appBinary})`;
const killFrames = (process.env.LQ_CRASH_FRAMES ?? '1,2,3,4,5,6,7,9,11,13').split(',').map(Number);
const interrupted = '任务在完成前被中断。如果已经识别到文本，部分 TXT 输出已保留。';

function appPid() {
  const out = execFileSync('pgrep', ['-n', '-f', `^${appBinary}`], { encoding: 'utf8' }).trim();
  return Number(out);
}

describe('crash safety', { skip }, () => {
  for (const [i, frame] of killFrames.entries()) {
    test(`killed at frame ${frame}`, async () => {
      const dataHome = makeDataHome();
      let app = await startApp({ dataHome });
      let taskId;
      try {
        await waitForWorkspace(app.driver);
        await buttonByText(app.driver, '打开示例窗口').click();
        const region = await waitFor(async () => (await app.invoke('get_settings')).value.lastRegion, 'the demo region');
        // Fire and forget: the reply only comes when the run ends.
        await app.driver.executeScript(
          `window.lanternquill.invoke('start_capture', { options: arguments[0] }).catch(() => {});`,
          { region, direction: 'up', scrollUnits: 3, maxFrames: 40, outputBasename: `crash-${i}` },
        );
        const task = await waitFor(async () => {
          const tasks = (await app.invoke('list_tasks')).value;
          return tasks.length && tasks[0].frameCount >= frame ? tasks[0] : null;
        }, `frame ${frame}`, 120000, 50);
        taskId = task.id;
        process.kill(appPid(), 'SIGKILL');
      } finally {
        await app.quit();
      }

      app = await startApp({ dataHome });
      try {
        await waitForWorkspace(app.driver);
        const t = (await app.invoke('get_task', { taskId })).value;
        assert.equal(t.status, 'failed');
        assert.equal(t.errorMessage, interrupted);
        assert.equal(t.elapsedMs, 0);
        const integrity = execFileSync('sqlite3', [path.join(app.dataDir, 'lanternquill.db'), 'PRAGMA integrity_check'], {
          encoding: 'utf8',
        }).trim();
        assert.equal(integrity, 'ok');
        const rows = fs.readFileSync(t.outputPath, 'utf8').split('\n').filter((l) => l.length > 0);
        assert.ok(rows.length >= t.lineCount, `${rows.length} rows in the TXT, ${t.lineCount} counted`);
        // The conversation repeats its senders, texts and times: equal rows are no fault, a
        // frame's rows that do not join those of the frame before are.
        assert.deepEqual(cutOffUpRunFaults(rows.join('\n')), [], `in:\n${rows.join('\n')}`);
      } finally {
        await app.quit();
      }
    });
  }
});
