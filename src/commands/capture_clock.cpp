/*
 * Supplies the real clocks and a sleep that a cancel can cut short, waiting on the control's
 * condition variable.
 */
#include "commands/capture_clock.h"

#include <algorithm>

#include "commands/capture_control.h"

namespace lq {
namespace {

class SystemRunClock final : public RunClock {
 public:
  std::chrono::steady_clock::time_point monotonic_now() override { return std::chrono::steady_clock::now(); }

  std::int64_t utc_now_ms() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }

  bool sleep(CaptureControl& control, std::chrono::milliseconds duration) override {
    const auto deadline = std::chrono::steady_clock::now() + std::max(duration, std::chrono::milliseconds(0));
    auto g = control.mutex.lock();
    while (true) {
      // Resume also notifies `wake`, so each wake-up rechecks both conditions. Cancel is tested
      // first and wins even when the deadline has passed; a zero duration returns without waiting.
      if (g.poisoned() || control.cancel_requested) return false;
      if (std::chrono::steady_clock::now() >= deadline) return true;
      control.wake.wait_until(g.unique_lock(), deadline);
    }
  }
};

}  // namespace

RunClock& system_run_clock() {
  static SystemRunClock clock;
  return clock;
}

}  // namespace lq
