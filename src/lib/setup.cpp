/*
 * Turns a ShellHost into a running application and takes it down again. setup_app assembles the
 * shared state and repairs the store before handing the state to the host; the close and exit
 * paths later fetch it through app_state() and do nothing to a run when it is null. The tray and
 * window handlers only forward requests, so the waiting for a capture run is left to
 * shutdown_on_close, on a thread of its own, and to wait_before_exit. Both cancel through the one
 * CaptureControl in the state.
 */
#include "lib/setup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/json_format.h"
#include "commands/capture_control.h"
#include "storage/storage.h"
#include "text/output.h"

namespace lq {

std::string repaired_tasks_text(std::uint64_t n) {
  return "已恢复 " + std::to_string(n) + " 个中断任务；部分 TXT 输出已保留";
}

Result<std::shared_ptr<AppState>> build_app_state(ShellHost& host, const NativeFactory& make_native) {
  LQ_ASSIGN_OR_RETURN(auto dir, host.app_data_dir());
  LQ_ASSIGN_OR_RETURN(auto store, open_store(dir));
  LQ_ASSIGN_OR_RETURN(auto instance, join_instances(dir));
  auto state = std::make_shared<AppState>();
  state->instance = std::move(instance);
  // Moved only here, because open_store and join_instances above still read `dir`.
  state->app_data_dir = std::move(dir);
  state->storage = std::move(store);
  state->native = make_native();
  state->control = std::make_shared<CaptureControl>();
  return state;
}

TraySpec tray_spec(ShellHost& host) {
  TraySpec spec;
  spec.id = std::string(kTrayId);
  spec.items = {
      {std::string(kTrayShowMain), "显示 Lanternquill", std::nullopt, true},
      {std::string(kTraySelectRegion), "选择采集区域", "CmdOrCtrl+Shift+A", true},
      {},
      {std::string(kTrayQuit), "退出", std::nullopt, true},
  };
  spec.tooltip = "Lanternquill";
  spec.icon = host.default_window_icon();
  spec.menu_on_left_click = true;
  // The handler keeps a reference, so `host` must outlive the tray.
  spec.handler = [&host](const std::string& id) { on_tray_menu_event(host, id); };
  return spec;
}

Status setup_app(ShellHost& host, const NativeFactory& make_native) {
  LQ_ASSIGN_OR_RETURN(auto state, build_app_state(host, make_native));
  // A task still "running" or "paused" belongs to another live instance while one is
  // there; only a start that finds none repairs.
  std::uint64_t repaired = 0;
  if (state->instance->alone()) {
    LQ_ASSIGN_OR_RETURN(auto n, fail_interrupted_tasks(*state->storage));
    repaired = n;
    // What a writer killed between its temporary file and the rename left behind; with
    // another instance alive it could be that instance's file in the making.
    (void)remove_stale_temporaries(state->app_data_dir / "exports");
  } else {
    host.note_other_instance();
  }
  if (repaired > 0 && host.has_window(std::string(kMainWindow))) {
    // A failed emit ends start-up before manage, so the state is dropped and app_state() stays
    // null.
    if (auto st = host.events()->emit(kAppLogEvent, json_string(repaired_tasks_text(repaired))); !st) return st;
  }
  // `state` is empty after this move, so every use of it comes earlier. A tray that fails below
  // leaves the state registered.
  host.manage(std::move(state));
  return host.create_tray(tray_spec(host));
}

// An id that matches no branch is ignored, and failed emits and window requests are dropped.
void on_tray_menu_event(ShellHost& host, const std::string& item_id) {
  if (item_id == kTrayQuit) {
    host.exit(0);
  } else if (item_id == kTraySelectRegion) {
    (void)host.events()->emit(kSelectRegionEvent, "null");
  } else if (item_id == kTrayShowMain) {
    const std::string main(kMainWindow);
    if (!host.has_window(main)) return;
    (void)host.window_request(main, WindowRequest::Show);
    (void)host.window_request(main, WindowRequest::Unminimize);
    (void)host.window_request(main, WindowRequest::SetFocus);
  }
}

void on_window_event(ShellHost& host, const std::string& label, WindowEventKind kind) {
  if (kind != WindowEventKind::CloseRequested || label != kMainWindow) return;
  // Cancelling can block for the whole of kCloseCancelWait, which would stall the main loop if
  // done here.
  if (auto st = host.spawn([&host] { shutdown_on_close(host); }); !st) {
    std::fprintf(stderr, "failed to spawn the thread that stops the capture on close: %s\n", st.error().c_str());
    std::abort();
  }
}

void shutdown_on_close(ShellHost& host) {
  // The platform is shut down after the wait even when the run has not stopped in time, as the
  // wait's result is ignored.
  AppStatePtr state = host.app_state();
  if (!state) return;
  (void)cancel_and_wait(*state->control, kCloseCancelWait);
  (void)state->native->shutdown();
}

bool wait_before_exit(ShellHost& host, ThreadGroup& threads, std::chrono::milliseconds budget) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  if (AppStatePtr state = host.app_state()) (void)cancel_and_wait(*state->control, budget);
  // Both waits share one budget: with 5000 ms and a run that stops after 3000, the threads get
  // 2000 + 500. An overrun makes this negative, hence the clamp to 0 below, which leaves 500.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // A little beyond the run's own deadline: a worker that saw the cancel in time still
  // has to write its files and answer.
  return threads.wait_all(std::max(left, std::chrono::milliseconds(0)) + std::chrono::milliseconds(500));
}

}  // namespace lq
