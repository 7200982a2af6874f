// Stand-in page until the real front end is built: it reaches the core once and shows
// the activity log. With ?harness=1 it runs the steps a test program hands it: each
// step is an async function body; its value or error goes back to the program.
const bridge = window.lanternquill;
const status = document.getElementById('status');
const log = document.getElementById('log');
const params = new URLSearchParams(location.search);

function pushLog(text) {
  const li = document.createElement('li');
  li.textContent = String(text);
  log.prepend(li);
}

bridge.invoke('native_backend_ping').then(
  (r) => { status.textContent = `本机核心：${r && r.platform} ${r && r.version}`; },
  (e) => { status.textContent = `连接失败：${e}`; },
);

bridge.listen('app:log', pushLog);

const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;

async function harness() {
  for (;;) {
    let step;
    try {
      step = await bridge.invoke('harness_next');
    } catch (e) {
      return;
    }
    if (!step) return;
    let out;
    try {
      const value = await new AsyncFunction('bridge', step.code)(bridge);
      out = { id: step.id, ok: true, value: value === undefined ? null : value };
    } catch (e) {
      out = { id: step.id, ok: false, error: String(e && e.message ? e.message : e) };
    }
    try {
      await bridge.invoke('harness_result', out);
    } catch (e) {
      return;
    }
  }
}

if (params.get('harness') === '1') harness();
