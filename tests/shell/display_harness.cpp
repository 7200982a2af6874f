/*
 * Runs one shell application on a display and lets tests execute script in its pages. A page's
 * harness_next call is held until js() has queued a step for its label; feed() joins the two, the
 * page sends the outcome as harness_result, and js() picks it up by id. Pages are answered only
 * while the main loop turns, so waiting goes through pump_until and not a plain sleep. The shared
 * state is in g_h and g_app, and main builds the application before the tests run.
 */
#include "display_harness.h"

#include <gio/gio.h>
#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "config/config.h"

namespace fs = std::filesystem;

namespace lq::shell::testing {

Application* g_app = nullptr;
fs::path g_data_home;
Harness g_h;

// Hands the oldest step to the oldest waiting request until one side runs out. It is called after
// either queue grows, so it does not matter whether the page or the test comes first.
void Harness::feed(const std::string& label) {
  auto& w = waiting[label];
  auto& s = steps[label];
  while (!w.empty() && !s.empty()) {
    w.front().resolve(s.front().dump());
    w.pop_front();
    s.pop_front();
  }
}

bool pump_until(const std::function<bool()>& done, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The condition is looked at before the clock, so one that already holds succeeds even with no
  // time left. The iteration does not block, so a flag set by another thread is noticed without an
  // event to wake the loop.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void pump_for(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The spare second keeps the timeout from ending the wait before the condition does.
  pump_until([&] { return std::chrono::steady_clock::now() > end; }, ms + 1000);
}

json js(const std::string& label, const std::string& code, int timeout_ms) {
  int id = g_h.next_id++;
  g_h.steps[label].push_back(json{{"id", id}, {"code", code}});
  g_h.feed(label);
  if (!pump_until([&] { return g_h.results.count(id) != 0; }, timeout_ms))
    return json{{"error", "timeout in window " + label}};
  json r = g_h.results[id];
  if (!r.value("ok", false)) return json{{"error", r.value("error", std::string())}};
  // r is not const, so a result without a "value" member reads as null here.
  return r["value"];
}

std::string run_tool(const std::vector<std::string>& argv) {
  std::vector<const char*> a;
  for (auto& s : argv) a.push_back(s.c_str());
  a.push_back(nullptr);
  GError* e = nullptr;
  GSubprocess* p = g_subprocess_newv(a.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &e);
  if (!p) {
    std::string m = e->message;
    g_error_free(e);
    return "spawn failed: " + m;
  }
  struct Out {
    bool done = false;
    std::string text;
  } out;
  // Asynchronous because the tool may need this process to answer it: xclip asks the clipboard's
  // owner, which can be the shell itself, and a blocking wait would stall both.
  g_subprocess_communicate_utf8_async(
      p, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* o = static_cast<Out*>(data);
        char* so = nullptr;
        g_subprocess_communicate_utf8_finish(G_SUBPROCESS(src), res, &so, nullptr, nullptr);
        o->text = so ? so : "";
        g_free(so);
        o->done = true;
      },
      &out);
  pump_until([&] { return out.done; }, 10000);
  g_object_unref(p);
  return out.text;
}

Window* open_window(const std::string& label, const std::string& title) {
  WindowOptions o;
  o.url = "index.html?harness=1";
  o.title = title.empty() ? label : title;
  o.width = 400;
  o.height = 300;
  auto w = g_app->create_window(label, o);
  return w ? *w : nullptr;
}

unsigned long x_window_by_title(const std::string& title) {
  // xdotool gives up when a window goes away during its search, so it is asked again.
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::string out = run_tool({"xdotool", "search", "--name", "^" + title + "$"});
    // Reads the first id printed; empty output or an error text gives 0 and leads to another try.
    if (unsigned long id = std::strtoul(out.c_str(), nullptr, 10)) return id;
    pump_for(100);
  }
  return 0;
}

namespace {

bool handle_command(const std::string& label, const std::string& command, const std::string& args_json,
                    Responder reply) {
  json args = json::parse(args_json);
  if (command == "native_backend_ping") {
    reply.resolve(R"({"platform":"linux","version":"test"})");
  } else if (command == "harness_next") {
    // Kept without an answer: the page's call stays pending until feed() has a step for it.
    g_h.waiting[label].push_back(reply);
    g_h.feed(label);
  } else if (command == "harness_result") {
    g_h.results[args.value("id", 0)] = args;
    reply.resolve("null");
  } else if (command == "note") {
    g_h.notes.push_back(json{{"label", label}, {"args", args}});
    reply.resolve("null");
  } else if (command == "echo") {
    reply.resolve(args_json);
  } else if (command == "later") {
    // Answered from another thread, after a while.
    std::thread([reply, args] {
      std::this_thread::sleep_for(std::chrono::milliseconds(args.value("ms", 50)));
      reply.resolve(json{{"late", args.value("n", 0)}}.dump());
    }).detach();
  } else if (command == "fail") {
    reply.reject("未找到任务 7");
  } else if (command == "bad_json") {
    reply.resolve("{not json");
  } else if (command == "forget") {
    // Dropped without an answer: the page still gets one.
  } else {
    // False tells the shell that the command is unknown, and the page's call fails.
    return false;
  }
  return true;
}

}  // namespace

}  // namespace lq::shell::testing

using namespace lq::shell;
using namespace lq::shell::testing;

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  g_data_home = fs::temp_directory_path() / ("lq-shell-test-" + std::to_string(::getpid()));
  fs::create_directories(g_data_home);
  // Set before the application is built, so that its data folder falls in the temporary one and
  // not in the user's own.
  setenv("XDG_DATA_HOME", g_data_home.c_str(), 1);
  setenv("XDG_CACHE_HOME", (g_data_home / "cache").c_str(), 1);

  auto ctx = lq::config::generate_context(lq::config::placeholder_files());
  ctx.config.windows[0].url = "index.html?harness=1";
  // The harness page runs the test program's steps as code; the rest of the policy stands.
  if (auto& policy = ctx.config.content_security_policy) {
    const std::string scripts = "script-src 'self'";
    // Turns "script-src 'self'" into "script-src 'self' 'unsafe-eval'" and leaves what follows in
    // place.
    if (auto at = policy->find(scripts); at != std::string::npos) policy->insert(at + scripts.size(), " 'unsafe-eval'");
  }
  Application app;
  g_app = &app;
  bool setup_ran = false;
  app.plugin(Plugin::Opener)
      .plugin(Plugin::Clipboard)
      .plugin(Plugin::GlobalShortcut)
      .setup([&](Application& a) -> lq::Status {
        // Stays false when the main window does not exist yet, which ends the program below.
        setup_ran = a.window("main") != nullptr;
        a.emit("app:log", json("已恢复 3 个中断任务；部分 TXT 输出已保留").dump());
        a.emit("test:early", R"({"n":1})");
        a.emit("test:early2", R"({"n":2})");
        return {};
      })
      .on_command(&handle_command)
      .on_window_event([](Application&, const std::string& label, WindowEventKind k) {
        g_h.window_events.emplace_back(label, k);
        if (k == WindowEventKind::Destroyed) g_h.waiting.erase(label);  // its page asks no more
      });
  if (auto st = app.build(std::move(ctx)); !st) {
    fprintf(stderr, "build failed: %s\n", st.error().c_str());
    return 1;
  }
  if (!setup_ran) {
    fprintf(stderr, "the setup hook did not see the main window\n");
    return 1;
  }
  int rc = RUN_ALL_TESTS();
  fs::remove_all(g_data_home);
  return rc;
}
