// A program on the shell, started and driven by WebKitWebDriver over plain WebDriver
// HTTP (no client library). Run inside scripts/lib/with-display.
//   const s = await startSession({ binary, args: ['--automation'], env: { XDG_DATA_HOME } });
//   await s.call('GET', `${s.path}/title`);  await s.quit();
// The program must honour --automation; the session asks for no browserName (the shell
// reports its package name, "lanternquill", should a client need one).
import { spawn } from 'node:child_process';
import net from 'node:net';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// Polls `fn` until it gives a truthy value; fails with `what` after `timeoutMs`.
export async function waitFor(fn, what, timeoutMs = 15000, stepMs = 100) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(stepMs);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

export async function startSession({ binary, args = ['--automation'], env = {} }) {
  const port = await freePort();
  const log = [];
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  driver.stdout.on('data', (d) => log.push(String(d)));
  driver.stderr.on('data', (d) => log.push(String(d)));
  const base = `http://127.0.0.1:${port}`;

  // One WebDriver request; the answer's value, or an error with the driver's message.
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

  let id;
  try {
    await waitFor(() => call('GET', '/status'), 'WebKitWebDriver to listen', 10000, 50);
    const created = await call('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    id = created.sessionId;
    const path = `/session/${id}`;
    const session = {
      id,
      path,
      capabilities: created.capabilities,
      log,
      call,
      // Runs `script` in the page; it ends by calling its last argument with the result.
      executeAsync: (script, scriptArgs = []) => call('POST', `${path}/execute/async`, { script, args: scriptArgs }),
      execute: (script, scriptArgs = []) => call('POST', `${path}/execute/sync`, { script, args: scriptArgs }),
      // A command through the page's bridge: { ok, value } or { ok: false, error }.
      invoke: (command, commandArgs = {}) =>
        call('POST', `${path}/execute/async`, {
          script: `const done = arguments[arguments.length - 1];
            window.lanternquill.invoke(arguments[0], arguments[1]).then(
              (v) => done({ ok: true, value: v === undefined ? null : v }),
              (e) => done({ ok: false, error: String(e && e.message !== undefined ? e.message : e) }));`,
          args: [command, commandArgs],
        }),
      async quit() {
        if (id) await call('DELETE', path).catch(() => {});
        id = undefined;
        driver.kill();
      },
    };
    return session;
  } catch (e) {
    driver.kill();
    throw new Error(`${e.message}\n${log.join('')}`);
  }
}
