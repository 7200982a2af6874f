// The desktop shell: GTK windows, each with one WebKit web view showing the embedded
// front end, the window bridge installed in every page, events, commands, tray, global
// shortcuts, clipboard and opener.
//
// Threads: everything here runs on the GTK main thread unless it says otherwise.
// `Application::emit`, `Application::post_to_main` and `Responder` may be used from any
// thread; they queue their work to the main loop and never block.
//
// Start-up, in this order:
//   Application app;
//   app.plugin(Plugin::Opener).plugin(Plugin::Clipboard).plugin(Plugin::GlobalShortcut)
//      .setup(hook).on_command(handler).on_window_event(listener);
//   if (auto st = app.build(std::move(context), options); !st) { ...fatal... }
//   return app.run();
#pragma once

#include <any>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "base/result.h"
#include "shell/context.h"

namespace lq::shell {

class Application;
class Window;

enum class Plugin { Opener, Clipboard, GlobalShortcut };

struct PhysicalPosition {
  int x = 0, y = 0;
};
struct PhysicalSize {
  int width = 0, height = 0;
};

struct MonitorInfo {
  std::optional<std::string> name;  // the output's name, e.g. "DP-1"
  double scale_factor = 1;
  PhysicalPosition position;  // physical pixels of the virtual screen
  PhysicalSize size;          // physical pixels
};

enum class WindowEventKind {
  Created,         // the window exists (its page may still be loading)
  CloseRequested,  // the user or `close()` asked to close; the close goes ahead
  Destroyed,
  Focused,
  Blurred,
};

// Answers one command invocation exactly once, from any thread, now or later. Copies
// share one answer: the first resolve/reject wins, later ones do nothing. When the last
// copy goes away unanswered the call is rejected, so no page promise hangs forever.
class Responder {
 public:
  using Sink = std::function<void(bool ok, std::string text)>;
  explicit Responder(Sink sink);
  void resolve(std::string json_text) const;  // the promise resolves with the parsed JSON
  void reject(std::string error_text) const;  // the promise rejects with this text
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Returns false when the command is unknown, without answering: the shell then rejects
// the call with its command-not-found text. Otherwise it answers through `reply`.
using CommandHandler = std::function<bool(const std::string& window_label, const std::string& command,
                                          const std::string& args_json, Responder reply)>;
using WindowEventListener = std::function<void(Application& app, const std::string& label, WindowEventKind)>;
using SetupHook = std::function<Status(Application& app)>;
using TrayHandler = std::function<void(Application& app, const std::string& item_id)>;
using ShortcutHandler = std::function<void(const std::string& accelerator)>;

struct BuildOptions {
  // Lets WebKitWebDriver drive the web views (the program's --automation flag).
  bool automation = false;
};

struct TrayItem {
  std::string id;  // empty for a separator
  std::string text;
  std::optional<std::string> accelerator;  // shown beside the text, e.g. "CmdOrCtrl+Shift+A"
  bool enabled = true;
  static TrayItem separator() { return {}; }
};

struct TrayOptions {
  std::string id = "main";
  std::vector<TrayItem> items;
  std::string tooltip;
  std::optional<Icon> icon;  // none: the tray shows no image of its own
  TrayHandler handler;
};

// Window options for a window made at run time; sizes and positions in logical pixels.
using WindowOptions = WindowConfig;

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  // Asks the window manager to minimise the window; it does so a moment later.
  virtual Status minimize() = 0;
  virtual bool is_minimized() const = 0;
  virtual Status close() = 0;  // reports CloseRequested, then destroys the window
  virtual Status set_focus() = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_visible() const = 0;
  virtual PhysicalPosition inner_position() const = 0;
  virtual PhysicalPosition outer_position() const = 0;
  virtual PhysicalSize inner_size() const = 0;
  virtual PhysicalSize outer_size() const = 0;
  virtual double scale_factor() const = 0;
  virtual Status set_position(PhysicalPosition outer) = 0;
  virtual Status set_size(PhysicalSize inner) = 0;
  virtual Status set_always_on_top(bool on) = 0;
  // Clicks and pointer motion pass through the window (an empty input region).
  virtual Status set_ignore_cursor_events(bool ignore) = 0;
  // Sends an event to this window's page only (queued until the page is ready).
  virtual void emit(const std::string& event, const std::string& json_payload) = 0;
};

class Application {
 public:
  Application();
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Builder steps, before build().
  Application& plugin(Plugin p);
  Application& setup(SetupHook hook);
  Application& on_command(CommandHandler handler);
  Application& on_window_event(WindowEventListener listener);

  // Initialises GTK, creates the windows of the configuration, then calls the setup
  // hook. A setup failure comes back as "setup hook failed: <text>".
  Status build(GeneratedContext context, BuildOptions options = {});

  // Runs the main loop until exit() or until the last window has closed; returns the
  // exit code (0 after the last window).
  int run();
  void exit(int code);  // any thread

  // Queues `fn` to run on the main loop. Any thread; never blocks.
  void post_to_main(std::function<void()> fn);

  // Sends an event with a JSON payload to every window. Any thread; never blocks.
  // A page that has not installed a listener for the event yet gets it when it does.
  void emit(const std::string& event, const std::string& json_payload);

  // Managed state, one value per type.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    manage_any(std::type_index(typeid(T)), std::move(value));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    auto a = state_any(std::type_index(typeid(T)));
    return a ? std::any_cast<std::shared_ptr<T>>(*a) : nullptr;
  }

  // The application data directory: the XDG data home joined with the identifier.
  Result<std::filesystem::path> app_data_dir() const;
  const GeneratedContext& context() const;

  // Windows by label. The pointer stays valid until the window is destroyed.
  Window* window(const std::string& label);
  std::vector<std::string> window_labels() const;
  Result<Window*> create_window(const std::string& label, const WindowOptions& options);

  std::vector<MonitorInfo> monitors() const;
  std::optional<MonitorInfo> primary_monitor() const;
  // Calls `fn` on the main loop once every window of the program that was hidden,
  // minimised or closed lately is off the screen and what it covered inside the area
  // (physical pixels of the virtual screen) has been drawn again, so that a picture of
  // the screen shows what lies under the program, not the program; at once when nothing
  // is pending there. Waits at most about 2 s. Main thread.
  void when_screen_settled(int x, int y, int width, int height, std::function<void()> fn);

  // Another instance of the program runs with the same settings (main thread).
  void set_other_instance(bool other);

  Status create_tray(TrayOptions options);
  // Does what choosing the item in the tray menu does (calls the tray handler).
  Status activate_tray_item(const std::string& item_id);

  // Global shortcuts (needs Plugin::GlobalShortcut). A key held by another program is
  // refused with "快捷键 <key> 已被其他程序占用，请在设置中换一个快捷键", <key> as
  // Accelerator::display_text gives it, or, after set_other_instance, with
  // "快捷键 <key> 已被另一个正在运行的 Lanternquill 占用：请在那个窗口中使用它，或在设置中为这里换一个快捷键"
  // (the other instance reads the same settings); one this program holds already with
  // "快捷键 <key> 已被本程序的其他功能使用，请换一个快捷键".
  Status register_shortcut(const std::string& accelerator, ShortcutHandler handler);
  Status unregister_shortcut(const std::string& accelerator);
  bool is_shortcut_registered(const std::string& accelerator) const;

  Status write_clipboard(const std::string& text);      // needs Plugin::Clipboard
  Status open_path(const std::filesystem::path& path);  // default application; needs Plugin::Opener
  Status open_url(const std::string& url);              // needs Plugin::Opener

  struct Impl;

 private:
  void manage_any(std::type_index type, std::any value);
  const std::any* state_any(std::type_index type) const;
  std::unique_ptr<Impl> impl_;
};

// Hides the program's windows and shows a modal error dialog with `title` and `text`,
// returning once the person has closed it (its button, Enter or Escape); false at once
// where no display can be opened. Main thread.
bool show_error_dialog(const std::string& title, const std::string& text);

// The page address of an embedded file, e.g. "lanternquill://localhost/index.html".
std::string local_url(const std::string& path_and_query);
inline constexpr const char* kLocalScheme = "lanternquill";

}  // namespace lq::shell
