// Installed by the shell at document start in every page, before the page's own
// scripts, as window.lanternquill (see bridge.d.ts). The shell wraps it in a function that is given the
// window's label as LQ_LABEL. Every call goes to the shell, which checks
// it against the access rules of this window and this page's origin.
(function (label) {
  'use strict';
  if (window.lanternquill) return;
  const channel = window.webkit && window.webkit.messageHandlers
    && window.webkit.messageHandlers.lanternquill;

  // Calls waiting for their answer, by id. An answer comes as the message's reply, or,
  // when the reply is null, later in a batch of answers from the shell (answer below).
  const calls = new Map();
  let nextCall = 1;

  function settle(id, reply) {
    const call = calls.get(id);
    if (!call) return;
    calls.delete(id);
    if (reply && reply.ok) call.resolve(reply.value);
    else call.reject(reply ? reply.error : 'malformed bridge answer');
  }

  function send(op, args) {
    if (!channel) return Promise.reject('the shell bridge is not available');
    const id = nextCall++;
    let text;
    try {
      text = JSON.stringify({ id, op, args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return new Promise((resolve, reject) => {
      calls.set(id, { resolve, reject });
      const fail = (e) => settle(id, { ok: false, error: String(e && e.message ? e.message : e) });
      try {
        channel.postMessage(text).then((reply) => {
          if (reply !== null) settle(id, JSON.parse(reply));
        }).catch(fail);
      } catch (e) {
        fail(e);
      }
    });
  }

  function answer(batchText) {
    let batch;
    try {
      batch = JSON.parse(batchText);
    } catch (e) {
      return;
    }
    if (!Array.isArray(batch)) return;
    for (const item of batch) if (Array.isArray(item)) settle(item[0], item[1]);
  }

  // Events. Handlers live in this page only: a reload or close drops them. An event
  // that arrives while no handler of its name has received one yet is kept (a bounded
  // number) and handed to the handlers once there are some.
  const INTERNAL = 'lanternquill://';
  const PENDING_MAX = 256;
  const listeners = new Map();
  const delivered = new Set();
  const pending = new Map();
  let pendingCount = 0;
  let nextId = 1;

  function callHandler(handler, payload) {
    try {
      handler(payload);
    } catch (e) {
      console.error(e);
    }
  }

  function dispatch(event, payload) {
    const set = listeners.get(event);
    if (!set || !set.size) return false;
    delivered.add(event);
    for (const h of Array.from(set.values())) callHandler(h, payload);
    return true;
  }

  function deliver(event, payloadText) {
    let payload;
    try {
      payload = JSON.parse(payloadText);
    } catch (e) {
      return;
    }
    if (dispatch(event, payload)) return;
    if (delivered.has(event) || event.startsWith(INTERNAL) || pendingCount >= PENDING_MAX) return;
    if (!pending.has(event)) pending.set(event, []);
    pending.get(event).push(payload);
    pendingCount += 1;
  }

  function flushPending(event) {
    const kept = pending.get(event);
    const set = listeners.get(event);
    if (!kept || !set || !set.size) return;  // kept for a later handler
    pending.delete(event);
    pendingCount -= kept.length;
    for (const p of kept) dispatch(event, p);
  }

  function addListener(event, handler) {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    if (pending.has(event)) setTimeout(() => flushPending(event), 0);
    return id;
  }

  function removeListener(event, id) {
    const set = listeners.get(event);
    if (set) set.delete(id);
  }

  function subscribe(event, handler, toPayload) {
    if (typeof handler !== 'function') return Promise.reject('the handler is not a function');
    return send('event.listen', { event }).then(() => {
      const id = addListener(event, toPayload ? (p) => handler(toPayload(p)) : handler);
      let done = false;
      return () => {
        if (done) return;
        done = true;
        removeListener(event, id);
        send('event.unlisten', { event }).catch(() => {});
      };
    });
  }

  const shortcutHandlers = new Map();
  addListener(INTERNAL + 'shortcut', (p) => {
    const entry = shortcutHandlers.get(p.id);
    if (entry) callHandler(entry.handler, entry.accelerator);
  });

  const windowApi = Object.freeze({
    create: (l, options) => send('window.create', { label: l, options: options || {} }),
    show: (l) => send('window.show', { label: l }),
    hide: (l) => send('window.hide', { label: l }),
    close: (l) => send('window.close', { label: l }),
    setFocus: (l) => send('window.set_focus', { label: l }),
    isFocused: (l) => send('window.is_focused', { label: l }),
    exists: (l) => send('window.get_all_windows').then((all) => all.includes(l)),
    all: () => send('window.get_all_windows'),
    current: () => label,
    innerPosition: (l) => send('window.inner_position', { label: l }),
    outerPosition: (l) => send('window.outer_position', { label: l }),
    innerSize: (l) => send('window.inner_size', { label: l }),
    outerSize: (l) => send('window.outer_size', { label: l }),
    scaleFactor: (l) => send('window.scale_factor', { label: l }),
    setPosition: (l, p) => send('window.set_position', { label: l, x: p.x, y: p.y }),
    setSize: (l, s) => send('window.set_size', { label: l, width: s.width, height: s.height }),
    setAlwaysOnTop: (l, on) => send('window.set_always_on_top', { label: l, on: !!on }),
    setIgnoreCursorEvents: (l, ignore) =>
      send('window.set_ignore_cursor_events', { label: l, ignore: !!ignore }),
    on: (event, handler) => subscribe(INTERNAL + 'window/' + event, handler),
  });

  const bridge = Object.freeze({
    invoke: (command, args) => send('invoke', { command, args: args === undefined ? {} : args }),
    listen: (event, handler) => subscribe(event, handler),
    emit: (event, payload) =>
      send('event.emit', { event, payload: payload === undefined ? null : payload }).then(() => {}),
    window: windowApi,
    monitors: Object.freeze({
      available: () => send('window.available_monitors'),
      primary: () => send('window.primary_monitor'),
    }),
    shortcut: Object.freeze({
      register: (accelerator, handler) => {
        if (typeof handler !== 'function') return Promise.reject('the handler is not a function');
        return send('shortcut.register', { accelerator }).then((id) => {
          shortcutHandlers.set(id, { accelerator, handler });
        });
      },
      unregister: (accelerator) =>
        send('shortcut.unregister', { accelerator }).then((id) => {
          shortcutHandlers.delete(id);
        }),
      isRegistered: (accelerator) => send('shortcut.is_registered', { accelerator }),
    }),
    clipboard: Object.freeze({
      writeText: (text) => send('clipboard.write_text', { text: String(text) }),
    }),
    opener: Object.freeze({
      openPath: (path) => send('opener.open_path', { path: String(path) }),
      openUrl: (url) => send('opener.open_url', { url: String(url) }),
    }),
  });

  Object.defineProperty(window, 'lanternquill', { value: bridge, enumerable: true });
  Object.defineProperty(window, '__lanternquillDeliver', { value: deliver });
  Object.defineProperty(window, '__lanternquillAnswer', { value: answer });
  send('ready').catch(() => {});
})(LQ_LABEL);
