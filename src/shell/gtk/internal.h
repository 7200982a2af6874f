// What the files of the GTK shell share: the application's state (`Application::Impl`),
// the main-loop queue and a few small helpers. Nothing outside this folder includes it.
//
// The files, one concern each: app.cpp (building, running, state, monitors),
// window.cpp (GtkShellWindow), backdrop.cpp (a transparent window's still image of the
// screen when nothing composites), bridge.cpp (the page script and its messages),
// operations.cpp (the table of shell operations), scheme.cpp (serving the embedded
// files, automation), notifications.cpp (events and window notifications), tray.cpp,
// shortcuts.cpp (global shortcuts), clipboard_opener.cpp.
//
// Main thread only, unless a member says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <any>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "shell/accelerator.h"
#include "shell/shell.h"

typedef struct _AppIndicator AppIndicator;

namespace lq::shell {

using json = nlohmann::json;

// The prefix of the events the shell itself sends to pages; pages may not send them.
inline constexpr const char* kInternal = "lanternquill://";

// Compact JSON text; invalid UTF-8 in strings becomes U+FFFD.
std::string dump(const json& j);
// The error's message (or `fallback` when there is none); frees the error.
std::string gerror_text(GError* e, const std::string& fallback);
// An address of the program's own pages: "lanternquill://localhost", then "/", "?" or nothing.
bool is_local_uri(const char* uri);
// A window label or event name: letters, digits, '-', '/', ':' and '_', not empty.
bool valid_name(const std::string& s);
// The member `key` of a message's arguments as a string, else
// "the argument \"<key>\" must be a string".
Result<std::string> string_arg(const json& args, const char* key);
// The member `key` of `object` by reference, or `fallback` when there is none.
const json& member_or(const json& object, const char* key, const json& fallback);
// A new pixbuf of the icon, or null when its size and bytes disagree.
GdkPixbuf* icon_pixbuf(const Icon& icon);

// Work handed to the main loop from any thread. Survives the application object: once
// closed it drops new work.
struct MainQueue {
  std::mutex mu;
  std::deque<std::function<void()>> items;
  bool scheduled = false;
  bool closed = false;

  static void post(const std::shared_ptr<MainQueue>& q, std::function<void()> fn);  // any thread
};

class GtkShellWindow;
struct ScreenSettle;

struct Shortcut {
  Accelerator acc;
  std::string text;  // as registered
  unsigned keycode = 0;
  unsigned xmods = 0;
  ShortcutHandler handler;
  std::string owner;  // label of the page's window; empty when registered from C++
  bool down = false;
};

struct Application::Impl {
  Application* self = nullptr;
  std::set<Plugin> plugins;
  SetupHook setup;
  CommandHandler command;
  std::vector<WindowEventListener> listeners;
  GeneratedContext ctx;
  BuildOptions opts;
  bool built = false;
  WebKitWebContext* web = nullptr;
  std::shared_ptr<ScreenSettle> settle;  // settle.cpp; made at the first hide
  std::map<std::string, std::unique_ptr<GtkShellWindow>> windows;
  std::vector<std::unique_ptr<GtkShellWindow>> dying;
  std::uint64_t documents = 0;  // documents shown so far in any window; numbers them
  std::map<std::type_index, std::any> states;
  mutable std::mutex state_mu;
  std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>();
  GMainLoop* loop = nullptr;
  int exit_code = 0;
  bool exit_requested = false;
  // Global shortcuts (shortcuts.cpp).
  std::vector<Shortcut> shortcuts;
  bool filter_installed = false;
  unsigned numlock_mask = 0;
  bool other_instance = false;  // a refused key is most likely the other instance's
  // Tray (tray.cpp).
  AppIndicator* indicator = nullptr;
  GtkWidget* tray_menu = nullptr;
  TrayHandler tray_handler;
  std::vector<std::pair<GtkWidget*, std::string>> tray_items;

  bool has(Plugin p) const { return plugins.count(p) != 0; }

  // notifications.cpp: tells the listeners and every page about a window.
  void notify(const std::string& label, WindowEventKind kind);
  void broadcast(const std::string& event, const std::string& payload);

  // window.cpp
  Result<Window*> create(const std::string& label, const WindowConfig& cfg);
  void window_gone(const std::string& label);
  // A web view of an open window, whose web process a new view shares; null when none is open.
  WebKitWebView* process_view() const;

  // settle.cpp: `win` is about to be hidden, minimised or destroyed; the screen is not
  // settled until its top level is off the screen and what it covered has been drawn
  // again. Nothing for a window that is not on the screen.
  void uncovering(GtkWidget* win);
  // Calls `fn` on the main loop once the screen inside `area` (X pixels of the root) is
  // settled after every window uncovering it, or at once (before returning, answering
  // 0) when it is settled already. Otherwise answers an id for cancel_uncovered.
  std::uint64_t when_uncovered(GdkRectangle area, std::function<void()> fn);
  void cancel_uncovered(std::uint64_t id);

  // bridge.cpp: one message of a page's bridge, answered through `reply`. The call's id,
  // when the message names one, goes to `call_id` before anything is answered or run.
  void handle_message(GtkShellWindow* w, const std::string& text, Responder reply, std::int64_t* call_id);

  // shortcuts.cpp
  void drop_shortcuts_of(const std::string& label);
  static GdkFilterReturn key_filter(GdkXEvent* xev, GdkEvent*, gpointer data);
  Result<std::string> register_grab(const std::string& text, ShortcutHandler handler, const std::string& owner);
  Result<std::string> unregister_grab(const std::string& text, const std::string* owner);
  void remove_key_filter();
};

// operations.cpp: runs the shell operation `op` (a name of the operation table) for the
// page of `w`: the access check, then the operation. An unknown name gives
// "unknown shell operation \"<op>\"".
Result<json> run_shell_operation(Application::Impl& app, GtkShellWindow& w, bool local, const std::string& op,
                                 const json& args);

// scheme.cpp: registers the embedded-file scheme (and automation, when asked for) on
// the web context.
void register_local_scheme(Application::Impl& app);

// tray.cpp: disconnects the tray menu from the application that is going away.
void detach_tray(Application::Impl& app);

}  // namespace lq::shell
