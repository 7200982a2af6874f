// The store refuses the end of a run, as a person meets it, and the run is never left
// "running":
// - a full disk: the data directory lies on a small file system of its own, which fills
//   up while the demo is captured. The run ends failed, its answer says in Chinese that
//   the disk is full (SQLite's text kept behind), and once space is back the next start
//   finishes the task with that cause. A file system of its own needs root (mount); the
//   test step runs as root.
// - another program holds the database locked past the end of the run: the answer says
//   so, the task shows failed at once, and the row is written once the lock goes.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import { appAvailable, appBinary, makeDataHome, startApp, waitFor } from './lib/app.mjs';
import { buttonByText, waitForWorkspace } from './lib/appWindows.mjs';

function whyNot() {
  if (!appAvailable()) return `the application is not built (${appBinary})`;
  if (process.getuid() !== 0) return 'mounting a small file system needs root';
  return false;
}

// Fills the file system of `dir` up to its last byte; the filler file's path.
function fill(dir) {
  const filler = path.join(dir, 'filler');
  const fd = fs.openSync(filler, 'w');
  try {
    for (let size = 1 << 20; size >= 1; size >>= 1) {
      const chunk = Buffer.alloc(size, 0x61);
      for (;;) {
        try {
          fs.writeSync(fd, chunk);
        } catch (e) {
          if (e.code !== 'ENOSPC') throw e;
          break;
        }
      }
    }
  } finally {
    fs.closeSync(fd);
  }
  return filler;
}

// Starts a run of the demo window whose answer the page keeps in window.__run; yields
// its task once it has processed `frames` frames.
async function startDemoRun(app, outputBasename, frames) {
  await waitForWorkspace(app.driver);
  await buttonByText(app.driver, '打开示例窗口').click();
  const region = await waitFor(async () => (await app.invoke('get_settings')).value.lastRegion, 'the demo region');
  await app.driver.executeScript(
    `window.__run = null;
     window.lanternquill.invoke('start_capture', { options: arguments[0] }).then(
       (v) => { window.__run = { ok: true, value: v }; },
       (e) => { window.__run = { ok: false, error: String(e && e.message !== undefined ? e.message : e) }; });`,
    { region, direction: 'up', scrollUnits: 3, maxFrames: 40, outputBasename },
  );
  return waitFor(async () => {
    const tasks = (await app.invoke('list_tasks')).value;
    return tasks.length && tasks[0].frameCount >= frames ? tasks[0] : null;
  }, `frame ${frames}`, 120000, 50);
}

const runAnswer = (app) => waitFor(() => app.driver.executeScript('return window.__run'), 'the answer of start_capture', 180000);
const rowStatus = (app, id) =>
  execFileSync('sqlite3', [path.join(app.dataDir, 'lanternquill.db'), `SELECT status, error_message FROM tasks WHERE id = ${id}`], {
    encoding: 'utf8',
  }).trim();

describe('a database another program holds locked', { skip: appAvailable() ? false : `the application is not built (${appBinary})`, timeout: 600000 }, () => {
  test('fails the run with the cause, shows it failed and writes the row once the lock goes', async () => {
    const app = await startApp({ dataHome: makeDataHome() });
    let holder;
    try {
      const task = await startDemoRun(app, 'locked', 2);
      // Another program takes the database's write lock and keeps it.
      holder = spawn('sqlite3', [path.join(app.dataDir, 'lanternquill.db')], { stdio: ['pipe', 'pipe', 'inherit'] });
      let out = '';
      holder.stdout.on('data', (d) => { out += String(d); });
      // It waits for a write of the program under way to end, as SQLite's clients do.
      holder.stdin.write(".bail on\n.timeout 10000\nBEGIN IMMEDIATE;\nSELECT 'held';\n");
      await waitFor(() => out.includes('held'), 'the other program to hold the lock', 30000, 20);

      const answer = await runAnswer(app);
      assert.equal(answer.ok, false, 'the run cannot have succeeded');
      const locked = '数据库正被另一个程序锁定，暂时无法写入。请关闭正在使用 lanternquill.db 的程序后重试。（SQLite：database is locked）';
      assert.equal(answer.error, locked);
      const shown = (await app.invoke('get_task', { taskId: task.id })).value;
      assert.equal(shown.status, 'failed');
      assert.equal(shown.errorMessage, locked);

      // The lock goes: the program writes the row without being asked.
      holder.stdin.end('COMMIT;\n');
      await waitFor(() => rowStatus(app, task.id) === `failed|${locked}`, 'the row written after the lock went', 30000, 200);
    } finally {
      holder?.kill();
      await app.quit();
    }
  });
});

describe('a full disk during a run', { skip: whyNot(), timeout: 600000 }, () => {
  test('fails the run with the cause and never leaves it running', async () => {
    const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'lq-e2e-full-'));
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64m', 'tmpfs', dataHome]);
    let app;
    try {
      app = await startApp({ dataHome });
      const task = await startDemoRun(app, 'full', 3);
      const filler = fill(dataHome);

      const answer = await runAnswer(app);
      assert.equal(answer.ok, false, 'the run cannot have succeeded');
      assert.match(answer.error, /磁盘空间/, answer.error);
      // Nothing shows the run as going on: neither the store's rows nor the page.
      const shown = (await app.invoke('get_task', { taskId: task.id })).value;
      assert.equal(shown.status, 'failed');
      assert.equal(shown.errorMessage, answer.error);
      const meter = await app.driver.executeScript("return document.querySelector('.capture-meter__status')?.textContent ?? null");
      assert.notEqual(meter, '进行中');

      // The program ends before the disk has room again; the next start, with room,
      // finishes the task with the run's own cause, not as an interruption.
      process.kill(app.appPid(), 'SIGKILL');
      await app.quit();
      app = undefined;
      fs.rmSync(filler);
      app = await startApp({ dataHome });
      await waitForWorkspace(app.driver);
      const repaired = (await app.invoke('get_task', { taskId: task.id })).value;
      assert.equal(repaired.status, 'failed');
      assert.equal(repaired.errorMessage, answer.error);
      assert.equal(rowStatus(app, task.id), `failed|${answer.error}`);
      assert.deepEqual(fs.readdirSync(path.join(app.dataDir, 'exports')).filter((n) => n.endsWith('.tmp')), []);
    } finally {
      if (app) await app.quit();
      // The program's web processes may hold files there a moment longer.
      execFileSync('umount', ['-l', dataHome]);
      fs.rmSync(dataHome, { recursive: true, force: true });
    }
  });
});
