// WebKitWebDriver opens a session on the shell test app started with --automation,
// reads its page, calls a command through the bridge and closes the session.
// usage: node webdriver_smoke.mjs <shell test app>   (inside scripts/lib/with-display)
import assert from 'node:assert/strict';
import path from 'node:path';
import { startSession, waitFor } from '../e2e/lib/webdriver.mjs';

const s = await startSession({ binary: path.resolve(process.argv[2]) });
try {
  if (process.env.LQ_SMOKE_VERBOSE) console.log(JSON.stringify(s.capabilities));
  assert.equal(s.capabilities.browserName, 'lanternquill');
  await waitFor(async () => (await s.call('GET', `${s.path}/title`)) === 'Lanternquill 1.1.0', 'the page title');
  assert.match(await s.call('GET', `${s.path}/url`), /^lanternquill:\/\/localhost\/index\.html/);
  const status = await waitFor(async () => {
    const el = await s.call('POST', `${s.path}/element`, { using: 'css selector', value: '#status' });
    const text = await s.call('GET', `${s.path}/element/${Object.values(el)[0]}/text`);
    return text.includes('shell-test') && text;
  }, 'the ping reply on the page');
  assert.match(status, /linux shell-test/);
  assert.equal(await s.execute('return window.lanternquill.window.current()'), 'main');
  assert.deepEqual(await s.invoke('echo', { a: 1 }), { ok: true, value: { a: 1 } });

  // A page that is not one of the program's own gets no answer from the core.
  await s.call('POST', `${s.path}/url`, { url: 'about:blank' });
  assert.deepEqual(await s.invoke('echo', { a: 1 }), {
    ok: false,
    error: "command echo refused: only the program's own pages may call commands",
  });
  await s.call('POST', `${s.path}/url`, { url: 'lanternquill://localhost/index.html' });
  assert.equal(await s.call('GET', `${s.path}/title`), 'Lanternquill 1.1.0');

  const png = await s.call('GET', `${s.path}/screenshot`);
  assert.ok(Buffer.from(png, 'base64').length > 1000);
  console.log('webdriver smoke: ok');
} catch (e) {
  console.error(String(e && e.stack ? e.stack : e));
  console.error(s.log.join(''));
  process.exitCode = 1;
} finally {
  await s.quit();
}
