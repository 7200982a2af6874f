// The shell on a real (virtual) display with the placeholder page, driven through the
// harness of display_harness.h.
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/shape.h>
#undef Status

#include <filesystem>
#include <fstream>
#include <thread>

#include "config/config.h"
#include "display_harness.h"

namespace fs = std::filesystem;
using namespace lq::shell;
using namespace lq::shell::testing;

TEST(Shell, StartupMessageAndEarlyEventsReachThePage) {
  // Sent by the setup hook before the page existed: the page's log shows it.
  json text = js("main", std::string(kSleep) +
                             "for (let i = 0; i < 200; i++) {"
                             "  const t = document.getElementById('log').textContent;"
                             "  if (t.includes('已恢复')) return t; await sleep(10); }"
                             "return 'missing';");
  EXPECT_EQ(text, "已恢复 3 个中断任务；部分 TXT 输出已保留");
  // An event with no listener yet is handed to the first listener of its name.
  json early = js("main", "return await new Promise((r) => bridge.listen('test:early', r));");
  EXPECT_EQ(early, json({{"n", 1}}));
  // A handler that goes away at once (a view mounted twice) leaves the event for the next.
  json again = js("main",
                  "const off = await bridge.listen('test:early2', () => {}); off();"
                  "return await new Promise((r) => bridge.listen('test:early2', r));");
  EXPECT_EQ(again, json({{"n", 2}}));
  // Once a handler has had an event, later events with no handler are not kept. Events
  // arrive in the order they were sent: one with a listener, sent after the stale one,
  // has come back once the stale one was dealt with, and a fresh one after the new
  // listener shows that nothing came before it.
  json stale = js("main", std::string(kSleep) +
                              "const off = await bridge.listen('test:early2', () => {}); off();"
                              "await bridge.emit('test:early2', 'stale');"
                              "await new Promise(async (r) => { await bridge.listen('test:mark', r);"
                              "                                 await bridge.emit('test:mark', 1); });"
                              "const got = []; await bridge.listen('test:early2', (p) => got.push(p));"
                              "await bridge.emit('test:early2', 'fresh');"
                              "for (let i = 0; i < 1000 && !got.length; i++) await sleep(10); return got;");
  EXPECT_EQ(stale, json::array({"fresh"}));
}

TEST(Shell, CommandsRepliesAndErrors) {
  EXPECT_EQ(js("main", "return await bridge.invoke('echo', {a: 1, s: '中文', n: null});"),
            json({{"a", 1}, {"s", "中文"}, {"n", nullptr}}));
  EXPECT_EQ(js("main", "return await bridge.invoke('echo');"), json::object());
  // Many calls pending at once, answered later from other threads, each to its caller.
  EXPECT_EQ(js("main", "return await Promise.all([3, 1, 2].map((n) => bridge.invoke('later', {n, ms: n * 40})));"),
            json::parse(R"([{"late":3},{"late":1},{"late":2}])"));
  auto err_of = [](const std::string& call) {
    return js("main", "try { await " + call + "; return 'resolved'; } catch (e) { return typeof e + ':' + e; }");
  };
  EXPECT_EQ(err_of("bridge.invoke('fail')"), "string:未找到任务 7");
  EXPECT_EQ(err_of("bridge.invoke('GET_TASK')"), "string:command GET_TASK not found");
  EXPECT_EQ(err_of("bridge.invoke('bad_json')"), "string:the command answered with invalid JSON");
  EXPECT_EQ(err_of("bridge.invoke('forget')"), "string:the command ended without an answer");
  EXPECT_EQ(js("main", "return await bridge.invoke('native_backend_ping');")["platform"], "linux");
}

TEST(Shell, EventsFromAnyThreadAndBetweenWindows) {
  ASSERT_TRUE(
      js("main", "window.got = []; await bridge.listen('test:ev', (p) => window.got.push(p)); return 1;").is_number());
  std::thread([] { g_app->emit("test:ev", R"({"from":"worker"})"); }).join();
  EXPECT_EQ(js("main", std::string(kSleep) +
                           "for (let i = 0; i < 200 && !window.got.length; i++) await sleep(10); return window.got;"),
            json::parse(R"([{"from":"worker"}])"));

  ASSERT_EQ(js("main",
               "await bridge.window.create('demo', {url: 'index.html?harness=1', title: 'demo-win', "
               "width: 320, height: 240}); return bridge.window.current();"),
            "main");
  EXPECT_EQ(js("demo",
               "window.got = []; await bridge.listen('from-main', (p) => window.got.push(p));"
               "return bridge.window.current();"),
            "demo");
  EXPECT_EQ(js("main",
               "try { await bridge.window.create('demo', {}); return 'created twice'; }"
               "catch (e) { return e; }"),
            "a window with the label \"demo\" already exists");
  EXPECT_EQ(js("main", "await bridge.emit('from-main', {hello: 'demo'}); return (await bridge.window.all());"),
            json::parse(R"(["demo","main"])"));
  EXPECT_EQ(js("demo", std::string(kSleep) +
                           "for (let i = 0; i < 200 && !window.got.length; i++) await sleep(10); return window.got;"),
            json::parse(R"([{"hello":"demo"}])"));
  // An unlistened handler gets nothing more: not the event sent after it went, which
  // has arrived once a later one reached the next handler.
  EXPECT_EQ(js("demo", std::string(kSleep) +
                           "const n = []; const off = await bridge.listen('x:y', (p) => n.push(p)); off();"
                           "await bridge.emit('x:y', 1);"
                           "const m = []; await bridge.listen('x:y', (p) => m.push(p)); await bridge.emit('x:y', 2);"
                           "for (let i = 0; i < 1000 && !m.includes(2); i++) await sleep(10);"
                           "return [n.length, m.includes(2)];"),
            json::parse("[0, true]"));

  // Window notifications reach pages; closing goes through the listener as well.
  js("main", "window.destroyed = []; await bridge.window.on('destroyed', (l) => window.destroyed.push(l)); return 1;");
  g_h.window_events.clear();
  EXPECT_EQ(js("main", "await bridge.window.close('demo'); return await bridge.window.exists('demo');"), false);
  EXPECT_EQ(
      js("main", std::string(kSleep) + "for (let i = 0; i < 200 && !window.destroyed.length; i++) await sleep(10);"
                                       "return window.destroyed;"),
      json::parse(R"(["demo"])"));
  std::vector<std::pair<std::string, WindowEventKind>> expected = {{"demo", WindowEventKind::CloseRequested},
                                                                   {"demo", WindowEventKind::Destroyed}};
  std::vector<std::pair<std::string, WindowEventKind>> seen;
  for (auto& e : g_h.window_events)
    if (e.second == WindowEventKind::CloseRequested || e.second == WindowEventKind::Destroyed) seen.push_back(e);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(g_app->window("demo"), nullptr);
}

TEST(Shell, AccessRulesGuardShellOperations) {
  ASSERT_NE(open_window("settings"), nullptr);
  auto attempt = [](const std::string& label, const std::string& call) {
    return js(label, "try { await " + call + "; return 'allowed'; } catch (e) { return e; }");
  };
  struct Refusal {
    const char* label;
    const char* call;
    const char* text;
  } refusals[] = {
      {"settings", "bridge.window.show('settings')", "plugin:window|show not allowed on window \"settings\""},
      {"settings", "bridge.listen('app:log', () => {})", "plugin:event|listen not allowed on window \"settings\""},
      {"settings", "bridge.clipboard.writeText('x')",
       "plugin:clipboard-manager|write_text not allowed on window \"settings\""},
      {"main", "bridge.window.setAlwaysOnTop('main', true)",
       "plugin:window|set_always_on_top not allowed on window \"main\""},
      {"main", "bridge.shortcut.isRegistered('Alt+Q')",
       "plugin:global-shortcut|is_registered not allowed on window \"main\""},
      {"main", "bridge.window.create('x', {url: 'https://example.com/'})",
       "a window can only show the program's own pages, not \"https://example.com/\""},
      {"main", "bridge.window.create('bad label', {})",
       "invalid window label \"bad label\": use letters, digits, '-', '/', ':' and '_'"},
  };
  for (const auto& r : refusals) EXPECT_EQ(attempt(r.label, r.call), r.text) << r.call;
  // Commands are not subject to the rules.
  EXPECT_EQ(js("settings", "return await bridge.invoke('echo', {ok: true});"), json({{"ok", true}}));

  // The opener: only files in the exports folder and only the one kind of address.
  auto data = g_app->app_data_dir();
  ASSERT_TRUE(data);
  fs::create_directories(*data / "exports");
  fs::create_directories(*data / "screenshots");
  std::ofstream(*data / "screenshots" / "region-preview.png") << "x";
  const std::string outside[] = {
      "bridge.opener.openPath(" + json((*data / "screenshots" / "region-preview.png").string()).dump() + ")",
      "bridge.opener.openPath(" +
          json((*data / "exports" / ".." / "screenshots" / "region-preview.png").string()).dump() + ")",
      "bridge.opener.openUrl('https://example.com/')",
  };
  for (const auto& call : outside) {
    json refused = attempt("main", call);
    EXPECT_NE(refused.get<std::string>().find("outside the allowed scope"), std::string::npos) << call << refused;
  }
  // Inside the scope the call reaches the system, which says what is wrong in Chinese.
  const std::string none = (*data / "exports" / "none.txt").string();
  EXPECT_EQ(attempt("main", "bridge.opener.openPath(" + json(none).dump() + ")"),
            "找不到文件 " + none + "，它可能已被移动或删除");

  // Navigation away from the program's pages is refused; the page stays.
  EXPECT_EQ(
      js("settings", std::string(kSleep) +
                         "location.href = 'https://example.invalid/'; await sleep(400); return location.protocol;"),
      "lanternquill:");
  // Events still reach a page after a refused navigation.
  EXPECT_EQ(js("main", std::string(kSleep) + "location.href = 'https://example.invalid/'; await sleep(300);"
                                             "const got = new Promise((r) => bridge.listen('after:nav', r));"
                                             "await bridge.emit('after:nav', 5); return await got;"),
            5);
  ASSERT_TRUE(g_app->window("settings")->close());
}

// A link followed in a page goes to the system only where the opener's rules allow its
// address, as the page's own opener call would; the page stays where it is. The system's
// handler for both schemes is a stand-in that writes down each address it is given.
TEST(Shell, LinksGoToTheSystemOnlyWhereTheOpenersRulesAllow) {
  const fs::path apps = g_data_home / "applications";
  const fs::path caught = g_data_home / "links.txt";
  fs::create_directories(apps);
  const fs::path catcher = g_data_home / "catch-link";
  std::ofstream(catcher) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << caught.string() << "'\n";
  fs::permissions(catcher, fs::perms::owner_all);
  std::ofstream(apps / "lq-link-catcher.desktop")
      << "[Desktop Entry]\nType=Application\nName=link catcher\nNoDisplay=true\nExec=" << catcher.string()
      << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/x-apple.systempreferences;\n";
  std::ofstream(apps / "mimeapps.list") << "[Default Applications]\n"
                                           "x-scheme-handler/https=lq-link-catcher.desktop\n"
                                           "x-scheme-handler/x-apple.systempreferences=lq-link-catcher.desktop\n";
  // The system notices the new files in its own time.
  auto handler_of = [](const char* scheme) {
    GAppInfo* app = g_app_info_get_default_for_uri_scheme(scheme);
    std::string id = app && g_app_info_get_id(app) ? g_app_info_get_id(app) : "";
    if (app) g_object_unref(app);
    return id;
  };
  ASSERT_TRUE(pump_until([&] {
    return handler_of("https") == "lq-link-catcher.desktop" &&
           handler_of("x-apple.systempreferences") == "lq-link-catcher.desktop";
  }));

  // Refused: a link, one to a new window, and a window the page opens; then the one
  // address the rules allow, whose arrival says the others had their turn before it.
  EXPECT_EQ(js("main",
               std::string(kSleep) +
                   "const follow = (href, target) => { const a = document.createElement('a');"
                   "  a.href = href; if (target) a.target = target; document.body.append(a); a.click(); a.remove(); };"
                   "follow('https://example.invalid/link');"
                   "follow('https://example.invalid/new-window', '_blank');"
                   "window.open('https://example.invalid/opened');"
                   "await sleep(0);"
                   "follow('x-apple.systempreferences:lq-allowed');"
                   "return location.protocol;"),
            "lanternquill:");
  std::string text;
  ASSERT_TRUE(pump_until([&] {
    std::ifstream in(caught);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !text.empty();
  })) << "the allowed address never reached the system";
  EXPECT_EQ(text, "x-apple.systempreferences:lq-allowed\n");
  EXPECT_EQ(js("main", "return location.href.startsWith('lanternquill://localhost/');"), true);
}

// The pages' policy: they load and reach only the program's own files. What the policy
// refuses is reported to the page, and nothing of it leaves the page.
TEST(Shell, PagesLoadAndReachOnlyTheirOwnFiles) {
  json seen = js(
      "main", std::string(kSleep) +
                  "const refused = [];"
                  "document.addEventListener('securitypolicyviolation',"
                  "  (e) => refused.push(e.effectiveDirective + ' ' + e.blockedURI));"
                  "const own = await fetch('./assets/placeholder.css').then((r) => r.ok, () => false);"
                  "const away = await fetch('http://127.0.0.1:9/x').then(() => 'reached', () => 'refused');"
                  "const img = (src) => new Promise((r) => { const i = new Image();"
                  "  i.onload = () => r('loaded'); i.onerror = () => r('refused'); i.src = src; });"
                  "const dot = "
                  "'data:image/"
                  "png;base64,"
                  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';"
                  "const images = [await img(dot), await img('http://127.0.0.1:9/y.png')];"
                  "const box = document.createElement('div'); box.style.width = '7px'; document.body.append(box);"
                  "const styled = getComputedStyle(box).width; box.remove();"
                  "for (let i = 0; i < 500 && refused.length < 2; i++) await sleep(10);"
                  "return {own, away, images, styled, refused: refused.sort()};");
  EXPECT_EQ(seen, json::parse(R"({"own": true, "away": "refused", "images": ["loaded", "refused"], "styled": "7px",
                                   "refused": ["connect-src http://127.0.0.1:9/x", "img-src http://127.0.0.1:9/y.png"]})"));
}

TEST(Shell, DeeplyNestedRawMessagesAreRefusedAsMalformed) {
  // Posted straight to the message handler, around the bridge: each gets the malformed
  // answer, and the program goes on.
  json answers = js("main",
                    "const post = (t) => window.webkit.messageHandlers.lanternquill.postMessage(t).then(JSON.parse);"
                    "const deep = '['.repeat(70000) + ']'.repeat(70000);"
                    "return [await post('{\"op\":\"invoke\",\"args\":{\"command\":\"echo\",\"args\":' + deep + '}}'),"
                    "        await post('{\"op\":\"event.emit\",\"args\":{\"event\":\"x\",\"payload\":' + deep + '}}'),"
                    "        await post(deep)];");
  const json malformed = {{"ok", false}, {"error", "malformed bridge message"}};
  EXPECT_EQ(answers, json::array({malformed, malformed, malformed}));
  // Brackets inside strings are text, and the nesting real messages have passes.
  EXPECT_EQ(js("main", "const r = await bridge.invoke('echo', {s: '['.repeat(70000)}); return r.s.length;"), 70000);
  EXPECT_EQ(js("main",
               "let v = 1; for (let i = 0; i < 100; i++) v = [v];"
               "return JSON.stringify(await bridge.invoke('echo', {v})) === JSON.stringify({v});"),
            true);
}

TEST(Shell, WindowOperations) {
  lq::shell::Window* w = open_window("overlay-1-0", "ops-window");
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(js("overlay-1-0", "return bridge.window.current();"), "overlay-1-0");
  EXPECT_EQ(js("overlay-1-0",
               "await bridge.window.setSize('overlay-1-0', {width: 500, height: 350});"
               "await bridge.window.setPosition('overlay-1-0', {x: 140, y: 90}); return 1;"),
            1);
  ASSERT_TRUE(pump_until([&] {
    auto s = w->inner_size();
    auto p = w->outer_position();
    return s.width == 500 && s.height == 350 && p.x == 140 && p.y == 90;
  }));
  EXPECT_EQ(js("overlay-1-0",
               "return [await bridge.window.innerSize('overlay-1-0'),"
               "await bridge.window.outerPosition('overlay-1-0'),"
               "await bridge.window.scaleFactor('overlay-1-0')];"),
            json::parse(R"([{"width":500,"height":350},{"x":140,"y":90},1.0])"));
  auto inner = w->inner_position();
  EXPECT_GE(inner.x, 140);
  EXPECT_GE(inner.y, 90);
  auto outer = w->outer_size();
  EXPECT_GE(outer.width, 500);
  EXPECT_GE(outer.height, 350);

  EXPECT_EQ(js("overlay-1-0", "await bridge.window.hide('overlay-1-0'); return 1;"), 1);
  EXPECT_FALSE(w->is_visible());
  EXPECT_EQ(js("main",
               "await bridge.window.show('overlay-1-0'); await bridge.window.setFocus('overlay-1-0');"
               "return 1;"),
            1);
  EXPECT_TRUE(w->is_visible());
  ASSERT_TRUE(pump_until([&] { return w->is_focused(); }, 5000));
  EXPECT_EQ(js("main", "return await bridge.window.isFocused('overlay-1-0');"), true);
  ASSERT_TRUE(g_app->window("main")->set_focus());
  ASSERT_TRUE(pump_until([&] { return !w->is_focused(); }, 5000));

  // Click-through: the window's input region becomes empty, and comes back.
  unsigned long xid = x_window_by_title("ops-window");
  ASSERT_NE(xid, 0u);
  Display* dpy = XOpenDisplay(nullptr);
  auto input_rects = [&] {
    int count = -1, ordering = 0;
    XRectangle* r = XShapeGetRectangles(dpy, xid, ShapeInput, &count, &ordering);
    if (r) XFree(r);
    return count;
  };
  // The shape request reaches the server when the shell's connection is next flushed, so a loaded
  // machine can show the old region for a moment; the test waits for the change rather than a fixed time.
  EXPECT_EQ(js("main", "await bridge.window.setIgnoreCursorEvents('overlay-1-0', true); return 1;"), 1);
  EXPECT_TRUE(pump_until([&] { return input_rects() == 0; }, 5000)) << input_rects();
  EXPECT_EQ(js("main", "await bridge.window.setIgnoreCursorEvents('overlay-1-0', false); return 1;"), 1);
  EXPECT_TRUE(pump_until([&] { return input_rects() >= 1; }, 5000)) << input_rects();
  XCloseDisplay(dpy);

  json monitors = js("main", "return [await bridge.monitors.available(), await bridge.monitors.primary()];");
  ASSERT_TRUE(monitors[0].is_array());
  ASSERT_GE(monitors[0].size(), 1u);
  EXPECT_EQ(monitors[0][0]["size"], json::parse(R"({"width":1920,"height":1080})"));
  EXPECT_EQ(monitors[0][0]["position"], json::parse(R"({"x":0,"y":0})"));
  EXPECT_EQ(monitors[0][0]["scaleFactor"], 1.0);
  EXPECT_TRUE(monitors[1].is_null() || monitors[1] == monitors[0][0]) << monitors;
  ASSERT_TRUE(w->close());
}

TEST(Shell, WindowOptionsAndNotifications) {
  g_h.window_events.clear();
  js("main", "window.focused = []; await bridge.window.on('focus', (l) => window.focused.push(l)); return 1;");
  WindowOptions o;
  o.url = "index.html?harness=1";
  o.title = "opts-window";
  o.width = 300;
  o.height = 200;
  o.x = 50;
  o.y = 60;
  o.decorations = false;
  o.always_on_top = true;
  o.skip_taskbar = true;
  o.transparent = true;
  o.resizable = false;
  o.visible = false;
  o.focus = false;
  auto created = g_app->create_window("region-toolbar-x", o);
  ASSERT_TRUE(created) << created.error();
  lq::shell::Window* w = *created;
  EXPECT_FALSE(w->is_visible());
  ASSERT_EQ(js("region-toolbar-x", "return bridge.window.current();"), "region-toolbar-x");  // loads while hidden
  ASSERT_TRUE(w->show());
  pump_for(300);
  EXPECT_TRUE(w->is_visible());
  EXPECT_FALSE(w->is_focused());  // shown without taking the focus
  unsigned long xid = x_window_by_title("opts-window");
  ASSERT_NE(xid, 0u);
  std::string id = std::to_string(xid);
  std::string props = run_tool({"xprop", "-id", id, "_NET_WM_STATE", "_MOTIF_WM_HINTS"});
  EXPECT_NE(props.find("_NET_WM_STATE_ABOVE"), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << props;
  EXPECT_NE(props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos) << props;
  EXPECT_NE(run_tool({"xwininfo", "-id", id}).find("Depth: 32"), std::string::npos);  // an alpha visual
  EXPECT_EQ(w->outer_position().x, 50);
  EXPECT_EQ(w->outer_position().y, 60);
  // A window that is not resizable still takes the size it is given, and keeps it
  // whatever the height of its page.
  ASSERT_TRUE(w->set_size({640, 480}));
  ASSERT_TRUE(pump_until([&] { return w->inner_size().width == 640 && w->inner_size().height == 480; }, 5000));
  ASSERT_EQ(js("region-toolbar-x", "document.body.style.height = '900px'; return 1;"), 1);
  ASSERT_TRUE(w->set_size({420, 148}));
  pump_for(300);
  EXPECT_EQ(w->inner_size().width, 420);
  EXPECT_EQ(w->inner_size().height, 148);

  ASSERT_TRUE(w->set_focus());
  ASSERT_TRUE(pump_until([&] { return w->is_focused(); }, 5000));
  EXPECT_EQ(
      js("main", std::string(kSleep) +
                     "for (let i = 0; i < 200 && !window.focused.includes('region-toolbar-x'); i++) await sleep(10);"
                     "return window.focused.includes('region-toolbar-x');"),
      true);
  bool saw_created = false, saw_focus = false;
  for (auto& [label, kind] : g_h.window_events) {
    if (label != "region-toolbar-x") continue;
    saw_created = saw_created || kind == WindowEventKind::Created;
    saw_focus = saw_focus || kind == WindowEventKind::Focused;
  }
  EXPECT_TRUE(saw_created);
  EXPECT_TRUE(saw_focus);
  ASSERT_TRUE(w->close());

  // The main window: its title, decorated, with the default icon.
  std::string main_id = std::to_string(x_window_by_title("Lanternquill"));
  std::string main_props = run_tool({"xprop", "-id", main_id, "_NET_WM_ICON", "_MOTIF_WM_HINTS", "WM_NAME"});
  EXPECT_NE(main_props.find("Icon (32 x 32)"), std::string::npos) << main_props.substr(0, 200);
  EXPECT_EQ(main_props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos);
  EXPECT_NE(main_props.find("WM_NAME(STRING) = \"Lanternquill\""), std::string::npos);

  // The main window cannot be made smaller than its minimum size.
  lq::shell::Window* m = g_app->window("main");
  ASSERT_TRUE(m->set_size({600, 400}));
  pump_for(300);
  EXPECT_GE(m->inner_size().width, 920);
  EXPECT_GE(m->inner_size().height, 620);
  ASSERT_TRUE(m->set_size({1160, 760}));
}

TEST(Shell, GlobalShortcuts) {
  int pressed = 0;
  ASSERT_TRUE(g_app->register_shortcut("CommandOrControl+Shift+K", [&](const std::string& a) {
    EXPECT_EQ(a, "CommandOrControl+Shift+K");
    ++pressed;
  }));
  EXPECT_TRUE(g_app->is_shortcut_registered("Ctrl+Shift+k"));
  auto again = g_app->register_shortcut("Control+Shift+K", [](const std::string&) {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "快捷键 Ctrl+Shift+K 已被本程序的其他功能使用，请换一个快捷键");
  run_tool({"xdotool", "key", "ctrl+shift+k"});
  ASSERT_TRUE(pump_until([&] { return pressed == 1; }, 5000));
  // With Caps Lock on the key still arrives.
  run_tool({"xdotool", "key", "Caps_Lock", "ctrl+shift+k", "Caps_Lock"});
  ASSERT_TRUE(pump_until([&] { return pressed == 2; }, 5000));
  ASSERT_TRUE(g_app->unregister_shortcut("CommandOrControl+Shift+K"));
  run_tool({"xdotool", "key", "ctrl+shift+k"});
  pump_for(300);
  EXPECT_EQ(pressed, 2);

  // A key another program holds is refused with a clear text.
  Display* other = XOpenDisplay(nullptr);
  KeyCode f9 = XKeysymToKeycode(other, XK_F9);
  XGrabKey(other, f9, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  auto held = g_app->register_shortcut("Ctrl+Alt+F9", [](const std::string&) {});
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), "快捷键 Ctrl+Alt+F9 已被其他程序占用，请在设置中换一个快捷键");
  EXPECT_FALSE(g_app->is_shortcut_registered("Ctrl+Alt+F9"));
  XCloseDisplay(other);

  // From a page: the press reaches the page's handler; a reload drops the shortcut.
  g_h.notes.clear();
  EXPECT_EQ(js("main", "await bridge.shortcut.register('Alt+Shift+J', (a) => bridge.invoke('note', {a})); return 1;"),
            1);
  EXPECT_TRUE(g_app->is_shortcut_registered("Alt+Shift+J"));
  run_tool({"xdotool", "key", "alt+shift+j"});
  ASSERT_TRUE(pump_until([&] { return !g_h.notes.empty(); }, 5000));
  EXPECT_EQ(g_h.notes[0]["args"]["a"], "Alt+Shift+J");
  EXPECT_EQ(js("main", "try { await bridge.shortcut.register('Escape', 'not a function'); } catch (e) { return e; }"),
            "the handler is not a function");
  js("main", "setTimeout(() => location.reload(), 0); return 1;");
  ASSERT_TRUE(pump_until([&] { return !g_app->is_shortcut_registered("Alt+Shift+J"); }));
  g_h.waiting["main"].clear();                                            // the old page's last request
  ASSERT_TRUE(pump_until([&] { return !g_h.waiting["main"].empty(); }));  // the new page asks for steps
  run_tool({"xdotool", "key", "alt+shift+j"});
  pump_for(200);
  EXPECT_EQ(g_h.notes.size(), 1u);
  EXPECT_EQ(js("main", "return bridge.window.current();"), "main");

  // Closing a window drops the shortcuts its page registered.
  ASSERT_NE(open_window("demo"), nullptr);
  EXPECT_EQ(js("demo", "await bridge.shortcut.register('Alt+Shift+L', () => {}); return 1;"), 1);
  EXPECT_TRUE(g_app->is_shortcut_registered("Alt+Shift+L"));
  ASSERT_TRUE(g_app->window("demo")->close());
  EXPECT_FALSE(g_app->is_shortcut_registered("Alt+Shift+L"));
}

TEST(Shell, ClipboardTray) {
  EXPECT_EQ(js("main", "await bridge.clipboard.writeText('剪贴板 text 1'); return 1;"), 1);
  EXPECT_EQ(run_tool({"xclip", "-o", "-selection", "clipboard"}), "剪贴板 text 1");

  g_h.tray_choices.clear();
  TrayOptions tray;
  tray.items = {{"show-main", "显示 Lanternquill"},
                {"select-region", "选择采集区域", "CmdOrCtrl+Shift+A"},
                TrayItem::separator(),
                {"quit", "退出"},
                {"off", "关", std::nullopt, false}};
  tray.tooltip = "Lanternquill";
  tray.icon = lq::config::default_window_icon();
  tray.handler = [](Application&, const std::string& id) { g_h.tray_choices.push_back(id); };
  ASSERT_TRUE(g_app->create_tray(tray));
  EXPECT_FALSE(g_app->create_tray(tray));
  ASSERT_TRUE(g_app->activate_tray_item("select-region"));
  ASSERT_TRUE(g_app->activate_tray_item("quit"));
  EXPECT_FALSE(g_app->activate_tray_item("off"));
  EXPECT_FALSE(g_app->activate_tray_item("nope"));
  EXPECT_EQ(g_h.tray_choices, (std::vector<std::string>{"select-region", "quit"}));
}

TEST(Shell, ManagedStateAndMainLoopWork) {
  g_app->manage(std::make_shared<int>(42));
  ASSERT_NE(g_app->state<int>(), nullptr);
  EXPECT_EQ(*g_app->state<int>(), 42);
  EXPECT_EQ(g_app->state<double>(), nullptr);
  std::thread::id ran_on;
  bool ran = false;
  std::thread([&] {
    g_app->post_to_main([&] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
  }).join();
  ASSERT_TRUE(pump_until([&] { return ran; }));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

// Thousands of calls from the pages' own scripts: at once, answered on the main loop and
// later from other threads, from windows that close or reload while their calls are
// pending, and answers that come after a long quiet time (the web engine drops its
// script context for messages once none has come for ten seconds). Each call that its
// page still waits for gets its own answer, and the process stays up; the sanitizer
// build runs this too.
TEST(Shell, BridgeUnderThousandsOfCallsAndClosingWindows) {
  const std::string many =
      "const calls = [];"
      "for (let i = 0; i < n; i++)"
      "  calls.push(i % 3 ? bridge.invoke('echo', {i, s: '第' + i + '行'}) : bridge.invoke('later', {n: i, ms: i % "
      "40}));"
      "const got = await Promise.all(calls);"
      "const wrong = got.findIndex((r, i) => i % 3 ? r.i !== i || r.s !== '第' + i + '行' : r.late !== i);"
      "return wrong < 0 ? n : {wrong, got: got[wrong]};";
  EXPECT_EQ(js("main", "const n = 3000;" + many, 60000), 3000);

  for (int round = 0; round < 6; ++round) {
    const std::string label = "overlay-stress-" + std::to_string(round);
    ASSERT_NE(open_window(label), nullptr);
    ASSERT_EQ(js(label, "return bridge.window.current();"), label);
    // The step answers at once; its page's calls are still pending when the window goes,
    // by its own page's request or from outside, while the main page keeps calling.
    const std::string leave = round % 2 ? "setTimeout(() => bridge.window.close(bridge.window.current()), round);" : "";
    ASSERT_EQ(js(label, "const round = " + std::to_string(round) +
                            "; for (let i = 0; i < 1000; i++)"
                            "  bridge.invoke(i % 2 ? 'echo' : 'later', {n: i, ms: i % 30}).catch(() => {});" +
                            leave + "return 1;"),
              1);
    if (round % 2 == 0) {
      ASSERT_TRUE(g_app->window(label)->close());
    }
    EXPECT_EQ(js("main", "const n = 300;" + many, 60000), 300);
    ASSERT_TRUE(pump_until([&] { return g_app->window(label) == nullptr; })) << label;
  }

  // A page that reloads with calls pending: the answers meant for the old document never
  // reach the new one's calls.
  ASSERT_NE(open_window("overlay-reload"), nullptr);
  ASSERT_EQ(js("overlay-reload", "return 1;"), 1);
  // A step that never answers: the page reloads under it, and the new page asks for the next.
  g_h.steps["overlay-reload"].push_back(
      json{{"id", g_h.next_id++},
           {"code",
            "for (let i = 0; i < 500; i++) bridge.invoke('later', {n: -1, ms: 100 + i % 200});"
            "location.reload(); await new Promise(() => {});"}});
  g_h.feed("overlay-reload");
  EXPECT_EQ(js("overlay-reload",
               std::string(kSleep) + "const n = 600;" +
                   "const calls = []; for (let i = 0; i < n; i++) {"
                   "  calls.push(bridge.invoke('later', {n: i, ms: 50 + i % 300})); await sleep(1); }"
                   "const got = await Promise.all(calls);"
                   "return got.every((r, i) => r.late === i) ? n : got;",
               60000),
            600);
  ASSERT_TRUE(g_app->window("overlay-reload")->close());
  ASSERT_TRUE(pump_until([&] { return g_app->window("overlay-reload") == nullptr; }));

  // Answers after a quiet time longer than the engine keeps its script context for.
  EXPECT_EQ(
      js("main", "return await Promise.all([1, 2, 3].map((n) => bridge.invoke('later', {n, ms: 21000 + n})));", 60000),
      json::parse(R"([{"late":1},{"late":2},{"late":3}])"));
  EXPECT_EQ(js("main", "const n = 1500;" + many, 60000), 1500);
}

TEST(Shell, ZExitEndsTheLoopWithItsCode) {
  auto dir = g_app->app_data_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, g_data_home / lq::config::kIdentifier);
  g_app->exit(7);
  EXPECT_EQ(g_app->run(), 7);
}
