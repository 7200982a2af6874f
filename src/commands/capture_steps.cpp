/*
 * Holds the pieces that a run's stages share: a wheel turn that can be interrupted, and the
 * building and sending of progress events. The turn splits a signed distance into chunks and
 * passes the cover hold before each one, so a cancel takes effect between calls.
 */
#include "commands/capture_steps.h"

#include <algorithm>
#include <utility>

#include "storage/storage.h"

namespace lq {

namespace {
constexpr std::chrono::milliseconds kWheelGap{20};
}  // namespace

std::int64_t elapsed_ms(RunClock& clock, std::chrono::steady_clock::time_point since) {
  const auto d = clock.monotonic_now() - since;
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

Result<bool> turn_wheel(const NativeBackend& native, const Region& region, CaptureControl& control, RunClock& clock,
                        std::int64_t notches, std::int64_t chunk, const CoverHold& hold, std::int64_t* done) {
  const std::int64_t sign = notches < 0 ? -1 : 1;
  // |INT64_MIN| does not fit; no caller passes it, but stay defined.
  std::uint64_t remaining = notches < 0 ? 0 - static_cast<std::uint64_t>(notches) : static_cast<std::uint64_t>(notches);
  // At least 1, since a step of 0 would never use up `remaining`. With notches -7 and chunk 3 the
  // calls are -3, -3 and -1.
  const auto step = static_cast<std::uint64_t>(std::max<std::int64_t>(chunk, 1));
  bool first = true;
  while (remaining > 0) {
    if (!first && !clock.sleep(control, kWheelGap)) return false;
    first = false;
    LQ_ASSIGN_OR_RETURN(auto clear, hold.wait_until_clear());
    if (clear == HoldEnd::Cancelled) return false;
    const std::uint64_t n = std::min(step, remaining);
    LQ_ASSIGN_OR_RETURN(auto sent, native.scroll_wheel_over(region, sign * static_cast<std::int64_t>(n)));
    // `remaining` is untouched, so the same chunk is tried again, after the gap and the hold.
    if (!sent) continue;
    remaining -= n;
    // Added to, not set: the caller must initialise it.
    if (done != nullptr) *done += sign * static_cast<std::int64_t>(n);
  }
  return true;
}

CaptureProgress progress(std::int64_t task_id, std::int64_t frames, std::int64_t lines, std::int64_t dups,
                         std::string_view status, std::optional<std::string> message) {
  return CaptureProgress{task_id, frames, lines, dups, std::string(status), std::move(message)};
}

Status emit_working_progress(CaptureControl& control, EventSink& app, std::int64_t task_id, std::int64_t frames,
                             std::int64_t lines, std::int64_t dups, std::optional<std::string> message) {
  // pause_automatically already holds this lock, so it calls emit_progress directly.
  auto g = control.mutex.lock_checked();
  LQ_RETURN_IF_ERROR(g);
  return emit_progress(
      app, progress(task_id, frames, lines, dups, control.paused ? kTaskPaused : kTaskRunning, std::move(message)));
}

}  // namespace lq
