#include "commands/cover_hold.h"

#include <optional>
#include <string>
#include <utility>

#include "storage/storage.h"

namespace lq {
namespace {

// An event with what the control record holds; none before the run has a task row.
Status emit_hold_progress(CaptureControl& control, EventSink& app, std::optional<std::string> message) {
  auto g = control.mutex.lock_checked();
  if (!g) return std::move(g).take_error();
  if (!control.task_id) return {};
  return emit_progress(app, CaptureProgress{*control.task_id, control.frame_count, control.line_count,
                                            control.dedup_count,
                                            std::string(control.paused ? kTaskPaused : kTaskRunning),
                                            std::move(message)});
}

}  // namespace

Result<HoldEnd> CoverHold::wait_until_clear() const {
  if (!covered_ || !covered_()) return HoldEnd::Clear;
  if (is_cancel_requested(*control_)) return HoldEnd::Cancelled;
  if (auto s = emit_hold_progress(*control_, *app_, std::string(kOwnWindowOverRegionMessage)); !s) {
    return std::move(s).take_error();
  }
  for (;;) {
    if (!clock_->sleep(*control_, kCoverPoll)) return HoldEnd::Cancelled;
    if (covered_()) continue;
    if (!clock_->sleep(*control_, kCoverSettle)) return HoldEnd::Cancelled;
    if (!covered_()) break;
  }
  if (auto s = emit_hold_progress(*control_, *app_, std::nullopt); !s) return std::move(s).take_error();
  return HoldEnd::Held;
}

}  // namespace lq
