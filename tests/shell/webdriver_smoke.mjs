// WebKitWebDriver opens a session on the shell test app started with --automation,
// reads its page, calls a command through the bridge and closes the session, which
// ends the app. Plain WebDriver HTTP, no client library.
// usage: node webdriver_smoke.mjs <shell test app>
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';

const binary = path.resolve(process.argv[2]);

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const port = await freePort();
const log = [];
const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { stdio: ['ignore', 'pipe', 'pipe'] });
driver.stdout.on('data', (d) => log.push(String(d)));
driver.stderr.on('data', (d) => log.push(String(d)));
const base = `http://127.0.0.1:${port}`;

async function call(method, url, body) {
  const res = await fetch(base + url, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${url}: ${res.status} ${JSON.stringify(json.value)}`);
  return json.value;
}

let session;
try {
  for (let i = 0; ; i++) {
    try {
      await call('GET', '/status');
      break;
    } catch (e) {
      if (i > 100) throw e;
      await sleep(50);
    }
  }
  const created = await call('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } },
  });
  session = created.sessionId;
  if (process.env.LQ_SMOKE_VERBOSE) console.log(JSON.stringify(created.capabilities));
  assert.ok(session);
  const s = `/session/${session}`;
  let title = '';
  for (let i = 0; i < 100 && title !== 'Lanternquill 1.1.0'; i++) {
    title = await call('GET', `${s}/title`);
    if (title !== 'Lanternquill 1.1.0') await sleep(100);
  }
  assert.equal(title, 'Lanternquill 1.1.0');
  assert.match(await call('GET', `${s}/url`), /^lanternquill:\/\/localhost\/index\.html/);
  let status = '';
  for (let i = 0; i < 100 && !status.includes('shell-test'); i++) {
    const el = await call('POST', `${s}/element`, { using: 'css selector', value: '#status' });
    status = await call('GET', `${s}/element/${Object.values(el)[0]}/text`);
    if (!status.includes('shell-test')) await sleep(100);
  }
  assert.match(status, /linux shell-test/);
  assert.equal(await call('POST', `${s}/execute/sync`, { script: 'return window.lanternquill.window.current()', args: [] }), 'main');
  const echo = await call('POST', `${s}/execute/async`, {
    script: 'const done = arguments[arguments.length - 1]; window.lanternquill.invoke("echo", {a: 1}).then(done, (e) => done("error: " + e));',
    args: [],
  });
  assert.deepEqual(echo, { a: 1 });
  // A page that is not one of the program's own gets no answer from the core.
  await call('POST', `${s}/url`, { url: 'about:blank' });
  const foreign = await call('POST', `${s}/execute/async`, {
    script: 'const done = arguments[arguments.length - 1]; window.lanternquill.invoke("echo", {a: 1}).then(() => done("answered"), (e) => done(String(e)));',
    args: [],
  });
  assert.equal(foreign, "command echo refused: only the program's own pages may call commands");
  await call('POST', `${s}/url`, { url: 'lanternquill://localhost/index.html' });
  assert.equal(await call('GET', `${s}/title`), 'Lanternquill 1.1.0');
  const png = await call('GET', `${s}/screenshot`);
  assert.ok(Buffer.from(png, 'base64').length > 1000);
  await call('DELETE', s);
  session = undefined;
  console.log('webdriver smoke: ok');
} catch (e) {
  console.error(String(e && e.stack ? e.stack : e));
  console.error(log.join(''));
  process.exitCode = 1;
} finally {
  if (session) await call('DELETE', `/session/${session}`).catch(() => {});
  driver.kill();
}
