#include "commands/cover_hold.h"

#include <optional>
#include <string>
#include <utility>

#include "storage/storage.h"

namespace lq {
namespace {

// An event with what the control record holds, and `notice` kept there for the pause
// and resume events meanwhile; no event before the run has a task row.
Status emit_hold_progress(CaptureControl& control, EventSink& app, std::optional<std::string> notice) {
  auto g = control.mutex.lock_checked();
  LQ_RETURN_IF_ERROR(g);
  control.hold_notice = notice;
  if (!control.task_id) return {};
  return emit_progress(app,
                       CaptureProgress{*control.task_id, control.frame_count, control.line_count, control.dedup_count,
                                       std::string(control.paused ? kTaskPaused : kTaskRunning), std::move(notice)});
}

bool pointer_held(const NativeBackend* native) {
  if (native == nullptr) return false;
  auto state = native->pointer_state();
  return state.ok() && state->held;
}

}  // namespace

std::string_view CoverHold::in_the_way() const {
  if (covered_ && covered_()) return kOwnWindowOverRegionMessage;
  if (pointer_held(native_)) return kPointerHeldMessage;
  return {};
}

Result<HoldEnd> CoverHold::wait_until_clear() const {
  if (control_ == nullptr) return HoldEnd::Clear;
  std::string_view notice = in_the_way();
  if (notice.empty()) return HoldEnd::Clear;
  if (is_cancel_requested(*control_)) return HoldEnd::Cancelled;
  if (notice == kPointerHeldMessage) {
    // A click holds the pointer for a moment: no notice for that.
    if (!clock_->sleep(*control_, kCoverPoll)) return HoldEnd::Cancelled;
    notice = in_the_way();
    if (notice.empty()) return HoldEnd::Clear;
  }
  LQ_RETURN_IF_ERROR(emit_hold_progress(*control_, *app_, std::string(notice)));
  if (call_person_) call_person_(PersonWait::Hold);
  for (;;) {
    if (!clock_->sleep(*control_, kCoverPoll)) return HoldEnd::Cancelled;
    std::string_view now = in_the_way();
    if (now.empty()) {
      if (!clock_->sleep(*control_, kCoverSettle)) return HoldEnd::Cancelled;
      now = in_the_way();
      if (now.empty()) break;
    }
    if (now != notice) {
      notice = now;
      LQ_RETURN_IF_ERROR(emit_hold_progress(*control_, *app_, std::string(notice)));
    }
  }
  LQ_RETURN_IF_ERROR(emit_hold_progress(*control_, *app_, std::nullopt));
  return HoldEnd::Held;
}

}  // namespace lq
