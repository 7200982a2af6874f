// The program's start-up routine.
#pragma once

namespace lq {

struct RunOptions {
  bool automation = false;  // lets WebKitWebDriver drive the web views
};

inline constexpr int kStartupFailureExitCode = 101;

// Builds the configuration on its own thread, builds the application with the setup
// hook, the command handler and the window-event listener, and runs the main loop.
// Answers the process's exit code: 0 after the tray's quit or the last window, 101
// when the configuration, the application or its setup fails (with a message on
// standard error).
int run(const RunOptions& options = {});

}  // namespace lq
