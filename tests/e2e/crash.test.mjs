// Crash safety: a capture of the demo window is cut off with SIGKILL at different
// frames; the next start repairs the task as failed with its message, the database is
// intact, and the TXT holds every row the store counted, none twice: each frame's rows
// join those of the frame before. An export cut off by SIGKILL leaves the old file or
// the new one whole, and no temporary file after the next start.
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

describe('crash safety', { skip }, () => {
  for (const [i, frame] of killFrames.entries()) {
    test(`killed at frame ${frame}`, async () => {
      const dataHome = makeDataHome();
      let app = await startApp({ dataHome });
      let taskId;
      let bystander;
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
        // Another instance of the program runs beside it, started after it: the kill is
        // for the process this test started, not the newest of that name.
        if (i === 0) bystander = await startApp();
        process.kill(app.appPid(), 'SIGKILL');
      } finally {
        await app.quit();
      }
      if (bystander) {
        try {
          assert.equal((await bystander.invoke('native_backend_ping')).ok, true, 'the other instance lives on');
        } finally {
          await bystander.quit();
        }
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

// A completed task with a long TXT file (so that writing its exports takes a while) and
// the Markdown and JSON files an earlier export wrote, put into a store of the program.
function completedTask(app, lines) {
  const exportsDir = path.join(app.dataDir, 'exports');
  const txt = path.join(exportsDir, 'long.txt');
  fs.writeFileSync(txt, lines.join('\n') + '\n');
  fs.writeFileSync(path.join(exportsDir, 'long.md'), 'the earlier Markdown\n');
  fs.writeFileSync(path.join(exportsDir, 'long.json'), '{"frames": []}');
  const now = Date.now();
  const sql = `INSERT INTO tasks (created_at, completed_at, status, region_x, region_y, region_w, region_h, direction,
    frame_count, line_count, elapsed_ms, output_path, preset_id)
    VALUES (${now}, ${now}, 'completed', 0, 0, 400, 300, 'down', 9, ${lines.length}, 1000, '${txt}', 1);
    SELECT last_insert_rowid();`;
  const id = execFileSync('sqlite3', [path.join(app.dataDir, 'lanternquill.db'), sql], { encoding: 'utf8' }).trim();
  return { taskId: Number(id), txt, exportsDir };
}

describe('an export cut off by a kill', { skip }, () => {
  const lines = Array.from({ length: 400000 }, (_, k) => `第 ${k + 1} 行：这一行来自一次很长的采集`);
  const cases = [
    {
      format: 'markdown',
      file: 'long.md',
      // No line is a timestamp (its colon is the full-width one): one block a line.
      whole: (text) => text === lines.join('\n\n') + '\n',
    },
    {
      format: 'json',
      file: 'long.json',
      whole: (text) => {
        try {
          return JSON.parse(text).frames[0].lines.length === lines.length;
        } catch {
          return false;
        }
      },
    },
  ];
  for (const c of cases) {
    test(`during the ${c.format} export`, async () => {
      const dataHome = makeDataHome();
      let app = await startApp({ dataHome });
      let task;
      let watcher;
      try {
        await waitForWorkspace(app.driver);
        task = completedTask(app, lines);
        const pid = app.appPid();
        // The kill comes with the first sign of the export in the folder: the target
        // file opened for writing, or a temporary file beside it.
        let killed = false;
        watcher = fs.watch(task.exportsDir, (_, name) => {
          if (killed || !name || name === 'long.txt' || !name.includes(c.file)) return;
          killed = true;
          process.kill(pid, 'SIGKILL');
        });
        // The program may be gone before the script's answer comes.
        await app.driver
          .executeScript(`window.lanternquill.invoke('re_export_task', arguments[0]).catch(() => {});`, {
            taskId: task.taskId,
            format: c.format,
          })
          .catch(() => {});
        await waitFor(() => killed, `the ${c.format} export to begin`, 60000, 20);
      } finally {
        watcher?.close();
        await app.quit();
      }

      app = await startApp({ dataHome });
      try {
        await waitForWorkspace(app.driver);
        const text = fs.readFileSync(path.join(task.exportsDir, c.file), 'utf8');
        const old = c.format === 'json' ? '{"frames": []}' : 'the earlier Markdown\n';
        assert.ok(text === old || c.whole(text), `${c.file} is neither the old file nor the new one whole (${text.length} bytes)`);
        const left = fs.readdirSync(task.exportsDir).filter((n) => n.endsWith('.tmp'));
        assert.deepEqual(left, [], 'no temporary file is left');
        const t = (await app.invoke('get_task', { taskId: task.taskId })).value;
        assert.equal(t.status, 'completed');
        assert.equal(fs.readFileSync(task.txt, 'utf8'), lines.join('\n') + '\n');
      } finally {
        await app.quit();
      }
    });
  }
});
