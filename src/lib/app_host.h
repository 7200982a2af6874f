// The shell host over the real desktop shell, and the pieces of start-up that need it.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "lib/setup.h"
#include "lib/shell_host.h"
#include "lib/threads.h"
#include "shell/shell.h"

namespace lq {

class ApplicationHost final : public ShellHost {
 public:
  explicit ApplicationHost(shell::Application& app);
  ~ApplicationHost() override;

  Result<std::filesystem::path> app_data_dir() override;
  EventSinkPtr events() override;
  bool has_window(const std::string& label) override;
  Status window_request(const std::string& label, WindowRequest request) override;
  Status move_window(const std::string& label, int x, int y) override;
  Status resize_window(const std::string& label, int width, int height) override;
  std::vector<HostWindow> list_windows() override;
  void post(std::function<void()> fn) override;
  void exit(int code) override;
  Status spawn(std::function<void()> fn) override;
  void manage(std::shared_ptr<AppState> state) override;
  AppStatePtr app_state() override;
  std::optional<shell::Icon> default_window_icon() override;
  Status create_tray(TraySpec spec) override;
  void when_screen_settled(const Region& region, std::function<void()> fn) override;
  void note_other_instance() override;

  // The threads started through spawn.
  ThreadGroup& threads() { return threads_; }
  // From here on events are dropped: the shell is about to go away.
  void detach();

 private:
  struct Gate;
  class ShellEventSink;
  shell::Application& app_;
  std::shared_ptr<Gate> gate_;
  EventSinkPtr sink_;
  ThreadGroup threads_;
};

// Registers the plug-ins, the setup hook, the command handler and the window-event
// listener on the application builder.
void install_app(shell::Application& app, ApplicationHost& host, NativeFactory make_native);

// After the main loop has ended: a run still going is cancelled and the process waits
// up to 5 s for it and for the threads of the host (the close handling, capture
// workers) before it ends. Answers the exit code; when a thread still runs after the
// wait, the process ends here at once with that code.
int finish_app(ApplicationHost& host, int code);

}  // namespace lq
