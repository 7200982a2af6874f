// A run holds while a window of the application lies over its region: it neither
// captures nor scrolls until the region is clear, and never moves the window itself
// (the person brought it back to look at or steer the run).
//
// The engine does not know the shell: the caller of a run injects the check. While the
// run holds it still answers pause, resume and cancel at once; what it has counted,
// the wheel's position and the rows it has seen stay as they were, and no frame is
// taken, so a hold counts toward no limit of the run.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "base/result.h"
#include "commands/capture_clock.h"
#include "commands/capture_control.h"

namespace lq {

inline constexpr std::string_view kOwnWindowOverRegionMessage =
    "Lanternquill 的窗口遮住了采集区域。请将它最小化或移开，采集会自动继续。";

// True while a window of the application other than the sample target is on the screen
// (mapped, not minimised) and overlaps the run's region. Called on the run's worker
// before every capture and every wheel call, so it must answer promptly. An empty
// function never holds the run.
using RegionCovered = std::function<bool()>;

inline constexpr std::chrono::milliseconds kCoverPoll{150};
// After the region is clear, for the window's leaving (a desktop's animation) and the
// target's repaint, before the run looks again and goes on.
inline constexpr std::chrono::milliseconds kCoverSettle{150};

enum class HoldEnd {
  Clear,      // nothing was over the region
  Held,       // the run held, and the region is clear now
  Cancelled,  // a cancel came before the region was clear (or the control lock is poisoned)
};

class CoverHold {
 public:
  CoverHold() = default;  // never holds
  CoverHold(RegionCovered covered, CaptureControl& control, EventSink& app, RunClock& clock)
      : covered_(std::move(covered)), control_(&control), app_(&app), clock_(&clock) {}

  // Call before a capture or a wheel call. Answers Clear at once when the check does.
  // Otherwise sends one "capture:progress" event with the control's task id and
  // counters, its status ("running", or "paused" while a pause holds the run) and
  // kOwnWindowOverRegionMessage; then looks every kCoverPoll (sleeps of the run's
  // clock, which end on cancel) until the check answers false twice, kCoverSettle
  // apart; then sends one event as the first with a null message, which clears the
  // notice, and answers Held. A cancel ends the hold with Cancelled and no second
  // event. Fails with the control lock's or the event sink's text.
  [[nodiscard]] Result<HoldEnd> wait_until_clear() const;

 private:
  RegionCovered covered_;
  CaptureControl* control_ = nullptr;
  EventSink* app_ = nullptr;
  RunClock* clock_ = nullptr;
};

}  // namespace lq
