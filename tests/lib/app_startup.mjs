// The real application on a fresh data directory, driven through WebKitWebDriver: its
// page reaches the core, and the commands answer from the real store and platform.
// Plain WebDriver HTTP, no client library.
// usage: LQ_APP=<lanternquill> node app_startup.mjs   (inside scripts/lib/with-display)
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { waitFor } from '../e2e/lib/webdriver.mjs';

const binary = path.resolve(process.env.LQ_APP ?? 'build/src/app/lanternquill');
const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'lq-startup-'));
const dataDir = path.join(dataHome, 'com.lanternquill.app');

const port = await new Promise((resolve, reject) => {
  const srv = net.createServer();
  srv.on('error', reject);
  srv.listen(0, '127.0.0.1', () => {
    const { port: p } = srv.address();
    srv.close(() => resolve(p));
  });
});
const driverLog = [];
const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
  env: { ...process.env, XDG_DATA_HOME: dataHome },
  stdio: ['ignore', 'pipe', 'pipe'],
});
driver.stdout.on('data', (d) => driverLog.push(String(d)));
driver.stderr.on('data', (d) => driverLog.push(String(d)));

// One WebDriver request; the answer's value.
async function wd(method, url, body) {
  const res = await fetch(`http://127.0.0.1:${port}${url}`, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${url}: ${res.status} ${JSON.stringify(json.value)}`);
  return json.value;
}

let session;
const app = {
  dataDir,
  async invoke(command, args) {
    return wd('POST', `/session/${session}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];
        window.lanternquill.invoke(arguments[0], arguments[1]).then(
          (v) => done({ ok: true, value: v === undefined ? null : v }),
          (e) => done({ ok: false, error: String(e && e.message !== undefined ? e.message : e) }));`,
      args: [command, args ?? {}],
    });
  },
};

try {
  await waitFor(() => wd('GET', '/status'), 'WebKitWebDriver');
  const created = await wd('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } },
  });
  session = created.sessionId;
  await waitFor(() => wd('POST', `/session/${session}/execute/sync`, { script: 'return !!window.lanternquill', args: [] }), 'the window bridge');
  const ok = async (command, args) => {
    const r = await app.invoke(command, args);
    assert.ok(r.ok, `${command}: ${r.error}`);
    return r.value;
  };

  // The page reached the core on its own as it loaded; the store exists by then.
  await waitFor(() => fs.existsSync(path.join(app.dataDir, 'lanternquill.db')), 'the database file');
  assert.ok(fs.statSync(path.join(app.dataDir, 'exports')).isDirectory());

  const ping = await ok('native_backend_ping');
  assert.equal(ping.platform, 'linux');
  assert.equal(typeof ping.version, 'string');

  const presets = await ok('list_presets');
  assert.deepEqual(presets.map((p) => p.name), ['微信聊天记录面板', '飞书对话', 'Telegram 桌面版', '网页长文']);
  assert.ok(presets.every((p) => p.isBuiltin === true));

  assert.deepEqual(await ok('get_settings'), {
    defaultDirection: 'up',
    maxFrames: 0,
    scrollUnits: 0,
    captureShortcut: 'CommandOrControl+Shift+A',
    onboardingCompleted: false,
    lastRegion: null,
  });
  assert.deepEqual(await ok('list_tasks'), []);

  // A rectangle no display holds is refused by the platform; the app lives on.
  const far = await app.invoke('capture_region_snapshot', { region: { x: 1e12, y: 1e12, width: 1e12, height: 1e12 } });
  assert.equal(far.ok, false);
  assert.ok(far.error.length > 0);
  assert.equal(fs.existsSync(path.join(app.dataDir, 'screenshots', 'region-preview.png')), false);

  const snap = await ok('capture_region_snapshot', { region: { x: 0, y: 0, width: 64, height: 32 } });
  assert.equal(snap.path, path.join(app.dataDir, 'screenshots', 'region-preview.png'));
  assert.ok(snap.preview.startsWith('data:image/png;base64,'));
  assert.deepEqual(Buffer.from(snap.preview.slice('data:image/png;base64,'.length), 'base64'), fs.readFileSync(snap.path));

  const missing = await app.invoke('get_task', { taskId: 7 });
  assert.deepEqual(missing, { ok: false, error: '未找到任务 7' });
  const unknown = await app.invoke('GET_TASK', {});
  assert.equal(unknown.ok, false);
  console.log('app startup: ok');
} catch (e) {
  console.error(String(e && e.stack ? e.stack : e));
  console.error(driverLog.join(''));
  process.exitCode = 1;
} finally {
  if (session) await wd('DELETE', `/session/${session}`).catch(() => {});
  driver.kill();
  fs.rmSync(dataHome, { recursive: true, force: true });
}
