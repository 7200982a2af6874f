// The shared record of the one capture run, the progress event, and the operations
// with which commands and the window-close handling steer a run: pause, resume,
// cancel and cancel-and-wait.
//
// Threads: the run's worker (start_capture_run), the main thread (commands) and the
// close thread all use the same `CaptureControl`. Lock order, wherever two locks are
// held: the control lock first, then the store lock. While the control lock is held
// nothing may block: no platform call, no sleep, no wait for the main thread. Store
// operations are allowed (they take only the store lock) and so is emitting an event,
// because `EventSink::emit` only queues.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/poisonable_mutex.h"
#include "base/records.h"
#include "base/result.h"

namespace lq {

class Storage;

// ---- Texts ---------------------------------------------------------------------

inline constexpr std::string_view kProgressEvent = "capture:progress";
inline constexpr std::string_view kCaptureAlreadyRunning = "已有采集任务正在进行";
inline constexpr std::string_view kCaptureStartedMessage = "采集已开始，请保持目标窗口在前台。";
inline constexpr std::string_view kLowConfidencePauseMessage =
    "连续多帧 OCR 置信度偏低。请确认目标窗口没有被遮挡，然后继续采集。";
inline constexpr std::string_view kScreenRecordingPermissionRequired =
    "开始采集前需要屏幕录制权限。请在系统设置中授权 Lanternquill，然后回到应用重新检查。";
inline constexpr std::string_view kAccessibilityPermissionRequired =
    "自动滚动需要辅助功能权限。请在系统设置中授权 Lanternquill，然后回到应用重新检查。";

// ---- Events --------------------------------------------------------------------

// Where the core's events go: the shell implements it by posting the event to the
// main loop, which delivers it to every window.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Queues event `event` with `payload_json` (compact JSON text) and returns without
  // waiting for delivery. It must never block: it is called with the capture control
  // lock held. Events sent from one thread are delivered in the order of the calls.
  // On failure: the shell's error text (the event is dropped).
  virtual Status emit(std::string_view event, std::string payload_json) = 0;
};
using EventSinkPtr = std::shared_ptr<EventSink>;

// Sends "capture:progress" with the JSON form of `progress` (the six keys taskId,
// frameCount, lineCount, dedupCount, status, message; message null when none).
Status emit_progress(EventSink& app, CaptureProgress progress);

// ---- The control record ----------------------------------------------------------

// Created once at start-up, shared by reference counting. Every field but the
// condition variables lies behind `mutex`; read or write them only while holding it.
struct CaptureControl {
  PoisonableMutex mutex;
  // Notified to all waiters, with the lock held, when a run ends (after `running`
  // was cleared).
  std::condition_variable run_stopped;
  // Notified on cancel and resume: wakes the run's sleeps and its pause wait.
  std::condition_variable wake;

  std::optional<std::int64_t> task_id;  // the run's task row; none while it has none
  std::int64_t frame_count = 0;         // last frame the run fully processed
  std::int64_t line_count = 0;          // rows written to the TXT output in this run
  std::int64_t dedup_count = 0;         // duplicate rows dropped in this run
  bool cancel_requested = false;        // cleared only when the next run starts
  bool paused = false;
  bool running = false;  // from the claim to the run's exit
  // Set by the run, under the lock, just before it finishes its task row; from then
  // on pause and resume leave the row and the events alone. Cleared with `running`.
  bool finishing = false;
  // The notice of a hold under way (cover_hold.h); the pause and resume events carry it,
  // so a hold says why it holds also after them. Set and cleared by the hold.
  std::optional<std::string> hold_notice;
};
using CaptureControlPtr = std::shared_ptr<CaptureControl>;

// Claims the one run for a start: refuses while a run is active (kCaptureAlreadyRunning)
// or with the lock poisoned (its text), touching nothing; otherwise resets the record
// for the new run: `running` set, nothing paused, cancelled or finishing, no task id or hold notice,
// counters 0. The start that claimed it ends it with `release_capture_run`, once, on
// every path. Claimed on the main thread before the start moves any window, so that
// two starts close together are ordered here and the refused one moves nothing.
[[nodiscard]] Status claim_capture_run(CaptureControl& control);

// The common exit of a claimed run: clears `running`, `paused`, `finishing`,
// `hold_notice` and `task_id` and wakes the waiters of `run_stopped`; `cancel_requested` and the
// counters keep their last values. Does nothing when the lock is poisoned.
void release_capture_run(CaptureControl& control);

// `running`; false when the lock is poisoned.
bool is_capture_running(CaptureControl& control);

// `cancel_requested`; true when the lock is poisoned.
bool is_cancel_requested(CaptureControl& control);

// Requests cancellation, whether or not a run is active: sets `cancel_requested`,
// clears `paused` and wakes the run's waits. Does nothing when the lock is poisoned.
void cancel_capture_run(CaptureControl& control);

// The pause command. With a run that has a task row and is not finishing: sets
// `paused`, writes "paused" into the task row and sends a "paused" progress event with
// the control's counters and the notice of a hold under way (null without one), all
// under the control lock. Otherwise does nothing and
// succeeds. Fails with the poisoned-lock text, the store's text (the flag stays set,
// no event) or the shell's text.
Status pause_capture_run(CaptureControl& control, Storage& storage, EventSink& app);

// The resume command: as `pause_capture_run` with `paused` cleared (which wakes the
// run's pause wait), the row set to "running" and a "running" event.
Status resume_capture_run(CaptureControl& control, Storage& storage, EventSink& app);

// Requests cancellation and waits until no run is active or `timeout` has passed.
// True when no run is active any more (at once when none was); false on time-out or
// a poisoned lock. Used by the window-close handling with 5 s; call it off the main
// thread.
bool cancel_and_wait(CaptureControl& control, std::chrono::milliseconds timeout);

}  // namespace lq
