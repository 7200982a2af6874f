// What start-up, the tray, the close handling and the dispatcher need of the desktop
// shell. The application's adapter (app_host.h) implements it over the real shell;
// tests implement it with a fake, so all of this runs without a display.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/records.h"
#include "base/result.h"
#include "commands/app_state.h"
#include "commands/capture_control.h"
#include "shell/context.h"

namespace lq {

// One entry of the tray menu; an empty id makes a separator.
struct TrayMenuItem {
  std::string id;
  std::string text;
  std::optional<std::string> accelerator;  // shown beside the text
  bool enabled = true;
};

struct TraySpec {
  std::string id;
  std::vector<TrayMenuItem> items;
  std::string tooltip;
  std::optional<shell::Icon> icon;  // none: no image
  bool menu_on_left_click = true;
  std::function<void(const std::string& item_id)> handler;  // called on the main thread
};

enum class WindowRequest { Show, Unminimize, SetFocus, Minimize, Hide };

// One window of the application as the desktop shows it: its frame in physical pixels
// of the virtual screen, and whether it is on the screen (shown, and not minimised);
// the smallest frame it can be given (0: no smaller than it is).
struct HostWindow {
  std::string label;
  int x = 0, y = 0, width = 0, height = 0;
  bool shown = false;
  int min_width = 0, min_height = 0;
};

enum class WindowEventKind { Created, CloseRequested, Destroyed, Focused, Blurred };

class ShellHost {
 public:
  virtual ~ShellHost() = default;

  // The application data directory, or the shell's text for a path it cannot resolve.
  virtual Result<std::filesystem::path> app_data_dir() = 0;
  // Events to all windows, from any thread; never blocks. The sink may outlive the
  // shell: it then drops what it is given with an error.
  virtual EventSinkPtr events() = 0;
  // A window with this label exists (main thread).
  virtual bool has_window(const std::string& label) = 0;
  // One request to the window with this label (main thread). Minimize and Unminimize
  // are carried out by the desktop a moment later; list_windows tells when.
  virtual Status window_request(const std::string& label, WindowRequest request) = 0;
  // Moves the window's frame to (x, y), physical pixels of the virtual screen (main thread).
  virtual Status move_window(const std::string& label, int x, int y) = 0;
  // Gives the window's frame this size, physical pixels (main thread).
  virtual Status resize_window(const std::string& label, int width, int height) = 0;
  // Every window of the application (main thread).
  virtual std::vector<HostWindow> list_windows() = 0;
  // Queues `fn` to run on the main thread; any thread, never blocks. Once the shell has
  // gone, `fn` is dropped without running.
  virtual void post(std::function<void()> fn) = 0;
  // Ends the main loop with this exit code (any thread).
  virtual void exit(int code) = 0;
  // Runs `fn` on a new thread. The shell keeps track of it, so the process does not
  // end under it (see finish_app); the caller keeps no handle.
  virtual Status spawn(std::function<void()> fn) = 0;
  // The managed state: registered once, read from any thread; null before.
  virtual void manage(std::shared_ptr<AppState> state) = 0;
  virtual AppStatePtr app_state() = 0;
  virtual std::optional<shell::Icon> default_window_icon() = 0;
  virtual Status create_tray(TraySpec spec) = 0;
  // Calls `fn` on the main thread once every window of the application that was hidden,
  // minimised or closed lately is off the screen and what it covered inside `region`
  // has been drawn again, so that a picture of the region shows what lies under the
  // application; at once when nothing is pending there (main thread). A host without a
  // screen calls it at once.
  virtual void when_screen_settled(const Region& region, std::function<void()> fn) {
    (void)region;
    fn();
  }
  // Another instance of the program runs on the same data directory, so with the same
  // settings: a global shortcut that is refused is most likely held by it.
  virtual void note_other_instance() {}
};

}  // namespace lq
