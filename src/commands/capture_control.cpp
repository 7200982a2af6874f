/*
 * Keeps the state of the single capture run behind one mutex. A start claims the record and the
 * run's exit releases it; in between, pause, resume and cancel change flags and notify the run's
 * waits. Closing cancels first, then waits for the release to clear `running`.
 */
#include "commands/capture_control.h"

#include <utility>

#include "json/writers.h"
#include "storage/storage.h"

namespace lq {

Status emit_progress(EventSink& app, CaptureProgress progress) {
  std::string payload;
  capture_progress_to_json(progress, payload);
  return app.emit(kProgressEvent, std::move(payload));
}

Status claim_capture_run(CaptureControl& control) {
  auto g = control.mutex.lock_checked();
  LQ_RETURN_IF_ERROR(g);
  if (control.running) return err(std::string(kCaptureAlreadyRunning));
  // A cancel from before the claim is forgotten here, while one that arrives after it, even before
  // the worker begins, stays set for the run to find.
  control.cancel_requested = false;
  control.paused = false;
  control.running = true;
  control.finishing = false;
  control.hold_notice.reset();
  control.task_id.reset();
  control.frame_count = 0;
  control.line_count = 0;
  control.dedup_count = 0;
  return {};
}

void release_capture_run(CaptureControl& control) {
  auto g = control.mutex.lock();
  if (g.poisoned()) return;
  control.paused = false;
  control.running = false;
  control.finishing = false;
  control.hold_notice.reset();
  control.task_id.reset();
  control.run_stopped.notify_all();
}

bool is_capture_running(CaptureControl& control) {
  auto g = control.mutex.lock();
  return !g.poisoned() && control.running;
}

bool is_cancel_requested(CaptureControl& control) {
  auto g = control.mutex.lock();
  return g.poisoned() || control.cancel_requested;
}

void cancel_capture_run(CaptureControl& control) {
  auto g = control.mutex.lock();
  if (g.poisoned()) return;
  control.cancel_requested = true;
  control.paused = false;
  control.wake.notify_all();
}

namespace {

// Pause and resume: flag, task row and event change together under the control lock,
// so they cannot interleave with the run's own pause or with its finishing.
Status set_paused(CaptureControl& control, Storage& storage, EventSink& app, bool paused) {
  auto g = control.mutex.lock_checked();
  LQ_RETURN_IF_ERROR(g);
  // Between the claim and the publishing of the task id there is no row to update, so a pause
  // given then is dropped, not remembered.
  if (!control.running || !control.task_id || control.finishing) return {};
  control.paused = paused;
  if (!paused) control.wake.notify_all();
  const std::string_view status = paused ? kTaskPaused : kTaskRunning;
  if (auto s = set_task_status(storage, *control.task_id, status); !s) return s;
  return emit_progress(app, CaptureProgress{*control.task_id, control.frame_count, control.line_count,
                                            control.dedup_count, std::string(status), control.hold_notice});
}

}  // namespace

Status pause_capture_run(CaptureControl& control, Storage& storage, EventSink& app) {
  return set_paused(control, storage, app, true);
}

Status resume_capture_run(CaptureControl& control, Storage& storage, EventSink& app) {
  return set_paused(control, storage, app, false);
}

bool cancel_and_wait(CaptureControl& control, std::chrono::milliseconds timeout) {
  // Takes and frees the control lock itself, so it must come before the lock below.
  cancel_capture_run(control);
  const auto start = std::chrono::steady_clock::now();
  auto g = control.mutex.lock();
  if (g.poisoned()) return false;
  // Checking `running` under the lock means a release that came before the wait is not missed.
  while (control.running) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed >= timeout) return false;
    // Waits only for what is left: with a 5 s timeout, a wake-up after 2 s while `running` is
    // still set leaves 3 s.
    const auto status = control.run_stopped.wait_for(g.unique_lock(), timeout - elapsed);
    if (g.poisoned()) return false;
    // The lock is held again here, so a run that ended just as the time ran out still counts as
    // stopped.
    if (status == std::cv_status::timeout) return !control.running;
  }
  return true;
}

}  // namespace lq
