// A run holds while something of the person's is in its way: a window of the
// application (of any of its instances) over its region, or the pointer held by a grab (an open menu, a button
// held down), which would take the wheel's turns. It neither captures nor scrolls until
// the way is clear, and never moves the window itself (the person brought it back to
// look at or steer the run).
//
// The engine does not know the shell: the caller of a run injects the window check and
// the call for the person. While the run holds it still answers pause, resume and
// cancel at once; what it has counted, the wheel's position and the rows it has seen
// stay as they were, and no frame is taken, so a hold counts toward no limit of the run.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "base/result.h"
#include "commands/capture_clock.h"
#include "commands/capture_control.h"
#include "native/native_backend.h"

namespace lq {

inline constexpr std::string_view kOwnWindowOverRegionMessage =
    "Lanternquill 的窗口遮住了采集区域。请将它最小化或移开，采集会自动继续。";
inline constexpr std::string_view kTargetWindowClosedMessage =
    "采集区域下的窗口已关闭，采集已停止。此前读取的内容已保存在 TXT 文件中。";
inline constexpr std::string_view kPointerHeldMessage =
    "鼠标正被菜单或按住的按键占用，滚动会落到别处。请关闭菜单或松开鼠标，采集会自动继续。";

// True while a window of the application (of this process or, where the platform can
// tell, of another instance) other than the sample target is on the screen (mapped, not
// minimised) and overlaps the run's region. Called on the run's worker
// before every capture and every wheel call, so it must answer promptly. An empty
// function never holds the run.
using RegionCovered = std::function<bool()>;

// What the run waits for when it calls the person.
enum class PersonWait {
  Pause,  // an automatic pause: the run goes on when the person resumes it
  Hold,   // a hold: the run goes on by itself once its way is clear
};

// Called on the run's worker when the run starts to wait for the person (an automatic
// pause, a hold): it brings the main window where the person sees the notice without
// it coming over the region. It must not block. An empty function does nothing.
using CallPerson = std::function<void(PersonWait)>;

// True once the window that lay under the region when the run started has been closed
// or replaced. Called on the run's worker before every capture and before the run
// finishes; it must answer promptly. An empty function never ends a run.
using TargetGone = std::function<bool()>;

// What the caller of a run gives it of the desktop. Built from a check alone, it calls
// nobody.
struct RunDesktop {
  RunDesktop(RegionCovered covered = {}, CallPerson call = {},  // NOLINT(google-explicit-constructor)
             TargetGone gone = {})
      : region_covered(std::move(covered)), call_person(std::move(call)), target_gone(std::move(gone)) {}
  RegionCovered region_covered;
  CallPerson call_person;
  TargetGone target_gone;
};

inline constexpr std::chrono::milliseconds kCoverPoll{150};
// After the region is clear, for the window's leaving (a desktop's animation) and the
// target's repaint, before the run looks again and goes on.
inline constexpr std::chrono::milliseconds kCoverSettle{150};

enum class HoldEnd {
  Clear,      // nothing was in the way
  Held,       // the run held, and the way is clear now
  Cancelled,  // a cancel came before the way was clear (or the control lock is poisoned)
};

class CoverHold {
 public:
  CoverHold() = default;  // never holds
  // `native`, when given, is asked whether a grab holds the pointer.
  CoverHold(RegionCovered covered, CaptureControl& control, EventSink& app, RunClock& clock,
            const NativeBackend* native = nullptr, CallPerson call_person = {})
      : covered_(std::move(covered)),
        control_(&control),
        app_(&app),
        clock_(&clock),
        native_(native),
        call_person_(std::move(call_person)) {}

  // Call before a capture or a wheel call. Answers Clear at once when nothing is in the
  // way. A grab of the pointer that is gone at the next look (a click) holds only that
  // long, with no event, and answers Clear. Otherwise it sends one "capture:progress"
  // event with the control's task id and counters, its status ("running", or "paused"
  // while a pause holds the run) and the notice of what is in the way, which the control
  // record keeps meanwhile (pause and resume events carry it); calls the person; then
  // looks every kCoverPoll (sleeps of the run's clock, which end on cancel), with a new
  // notice event when what is in the way changes, until the way is clear twice,
  // kCoverSettle apart; then sends one event as the first with a null message, which
  // clears the notice, and answers Held. A cancel ends the hold with Cancelled and no
  // closing event. Fails with the control lock's or the event sink's text.
  [[nodiscard]] Result<HoldEnd> wait_until_clear() const;

 private:
  // The notice of what is in the way now; empty when nothing is.
  std::string_view in_the_way() const;

  RegionCovered covered_;
  CaptureControl* control_ = nullptr;
  EventSink* app_ = nullptr;
  RunClock* clock_ = nullptr;
  const NativeBackend* native_ = nullptr;
  CallPerson call_person_;
};

}  // namespace lq
