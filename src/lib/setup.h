// Start-up of the shared state and the tray, the tray menu handler and the handling of
// the main window's close request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "lib/shell_host.h"
#include "lib/threads.h"
#include "native/native_backend.h"

namespace lq {

inline constexpr std::string_view kAppLogEvent = "app:log";
inline constexpr std::string_view kSelectRegionEvent = "native:select-region";
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kTrayShowMain = "show-main";
inline constexpr std::string_view kTraySelectRegion = "select-region";
inline constexpr std::string_view kTrayQuit = "quit";
// How long the close handling (and the end of the process) waits for a run to stop.
inline constexpr std::chrono::seconds kCloseCancelWait{5};

// Makes the platform implementation of this build.
using NativeFactory = std::function<NativeBackendPtr()>;

// "已恢复 {n} 个中断任务；部分 TXT 输出已保留".
std::string repaired_tasks_text(std::uint64_t n);

// The data directory of the shell, the store opened in it, this process's share of the
// directory (instance_lock.h), a new platform and an idle capture control.
Result<std::shared_ptr<AppState>> build_app_state(ShellHost& host, const NativeFactory& make_native);

// The setup hook: builds the state; when no other instance uses the data directory,
// marks the tasks an earlier exit left unfinished as failed (and, when there were any
// and the main window exists, says so with one "app:log" event), else tells the shell
// that another instance is there; registers the state and creates the tray. The first
// failing step ends it with its text.
Status setup_app(ShellHost& host, const NativeFactory& make_native);

// The tray icon and its menu: show-main, select-region, a separator, quit.
TraySpec tray_spec(ShellHost& host);

// quit: ends the main loop with code 0 (the process then waits for a run to stop, see
// finish_app); select-region: "native:select-region" with null to all windows;
// show-main: show, unminimize and focus the main window when it exists.
void on_tray_menu_event(ShellHost& host, const std::string& item_id);

// A close request of the main window starts shutdown_on_close on a thread of its own;
// the close itself goes ahead at once. Every other event is ignored.
void on_window_event(ShellHost& host, const std::string& label, WindowEventKind kind);

// Cancels a run and waits up to 5 s for it to stop, then the platform's clean-up.
// Does nothing before the state is registered.
void shutdown_on_close(ShellHost& host);

// Before the process ends (after the tray's quit or the last window): a run still
// going is cancelled, then the run and the threads in `threads` (close handling,
// capture workers) get up to `budget` to end, so a run finishes as "cancelled" with
// all its files. True when every thread has ended.
bool wait_before_exit(ShellHost& host, ThreadGroup& threads, std::chrono::milliseconds budget = kCloseCancelWait);

}  // namespace lq
