// Starts the real application under WebKitWebDriver and gives the tests a driver and a
// few helpers. Run inside scripts/lib/with-display (the test step does that).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder } from 'selenium-webdriver';
import { setWindowsOwner, windowsOwner } from './desktop.mjs';
import { freePort, waitFor } from './webdriver.mjs';

export { waitFor };

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '../../..');
export const appBinary = process.env.LQ_APP ?? path.join(root, 'build/src/app/lanternquill');
export const artifactsDir = path.join(root, 'tests/e2e/artifacts');

export function appAvailable() {
  return fs.existsSync(appBinary);
}

async function waitForPort(port, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1', () => { s.end(); resolve(true); });
      s.on('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`WebKitWebDriver did not listen on ${port}`);
}

// The processes below `pid` (its children, theirs, and so on), read from /proc.
function descendants(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue; // gone meanwhile
    }
    // The name in brackets may hold spaces and brackets: the parent comes after the last ")".
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(entry));
  }
  const found = [];
  const queue = [pid];
  while (queue.length) {
    for (const child of children.get(queue.shift()) ?? []) {
      found.push(child);
      queue.push(child);
    }
  }
  return found;
}

// The pid of the application that the driver process `driverPid` started: the one of its
// descendants that runs `appBinary` (the web processes it starts run other programs).
export function appPidUnder(driverPid) {
  const binary = fs.realpathSync(appBinary);
  const pids = descendants(driverPid).filter((pid) => {
    try {
      return fs.readlinkSync(`/proc/${pid}/exe`) === binary;
    } catch {
      return false;
    }
  });
  if (pids.length !== 1) throw new Error(`${pids.length} processes of ${binary} under the driver ${driverPid}`);
  return pids[0];
}

export function makeDataHome() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'lq-e2e-'));
}

// Starts the app on `dataHome` (an XDG data home; a fresh one by default).
export async function startApp({ dataHome = makeDataHome(), args = [], env = {} } = {}) {
  const port = await freePort();
  const driverLog = [];
  const driverProc = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: { ...process.env, XDG_DATA_HOME: dataHome, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  driverProc.stdout.on('data', (d) => driverLog.push(String(d)));
  driverProc.stderr.on('data', (d) => driverLog.push(String(d)));
  await waitForPort(port, 10000);
  const caps = {
    // The engine reports the program's name as the browser's name; without it no session is made.
    browserName: 'lanternquill',
    'webkitgtk:browserOptions': { binary: appBinary, args: ['--automation', ...args] },
  };
  let driver;
  try {
    driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(caps).build();
  } catch (e) {
    driverProc.kill();
    throw new Error(`could not start a session: ${e.message}\n${driverLog.join('')}`);
  }
  await driver.manage().setTimeouts({ script: 600000, pageLoad: 30000, implicit: 0 });
  const dataDir = path.join(dataHome, appIdentifier());

  async function invoke(command, args) {
    const r = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.lanternquill.invoke(arguments[0], arguments[1]).then(
         (v) => done({ ok: true, value: v === undefined ? null : v }),
         (e) => done({ ok: false, error: String(e && e.message !== undefined ? e.message : e) }));`,
      command,
      args ?? {},
    );
    return r;
  }

  async function screenshot(name) {
    fs.mkdirSync(artifactsDir, { recursive: true });
    const png = await driver.takeScreenshot();
    const file = path.join(artifactsDir, `${name}.png`);
    fs.writeFileSync(file, Buffer.from(png, 'base64'));
    return file;
  }

  async function quit() {
    if (windowsOwner() === appPid) setWindowsOwner(null);
    try { await driver.quit(); } catch { /* the app may be gone already */ }
    driverProc.kill();
  }

  // The application this test started, never another one found by name; the desktop's
  // window searches look at its windows alone.
  let pid;
  const appPid = () => (pid ??= appPidUnder(driverProc.pid));
  setWindowsOwner(appPid);

  return { driver, dataHome, dataDir, invoke, screenshot, quit, driverLog, appPid };
}

// The application identifier, read from the built-in configuration source.
export function appIdentifier() {
  return process.env.LQ_APP_ID ?? 'com.lanternquill.app';
}
