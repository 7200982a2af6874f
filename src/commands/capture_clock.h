// Time as a capture run sees it: a monotonic clock for elapsed times, the UTC clock
// for timestamps and file names, and sleeps that end early on cancel. Injected so
// that tests run whole captures in virtual time.
#pragma once

#include <chrono>
#include <cstdint>

namespace lq {

struct CaptureControl;

class RunClock {
 public:
  virtual ~RunClock() = default;

  virtual std::chrono::steady_clock::time_point monotonic_now() = 0;

  // UTC wall-clock time in whole milliseconds since the Unix epoch.
  virtual std::int64_t utc_now_ms() = 0;

  // Sleeps for `duration` (nothing for zero or less) unless a cancel is requested on
  // `control`: returns false at once when one is already requested or the control
  // lock is poisoned, and as soon as one arrives during the sleep; true when the whole
  // duration passed. The wait must go through `control.wake` (or wake as promptly on
  // `cancel_capture_run`). Never call it with the control lock held.
  virtual bool sleep(CaptureControl& control, std::chrono::milliseconds duration) = 0;
};

// The real clocks; sleeps wait on `control.wake`. One shared instance, thread safe.
RunClock& system_run_clock();

}  // namespace lq
