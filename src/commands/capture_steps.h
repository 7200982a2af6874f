// What the start of a run, its calibration and its frame loop share: the wheel turned
// in chunks, the progress events of a working run, the run's elapsed time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/records.h"
#include "base/result.h"
#include "commands/capture_clock.h"
#include "commands/capture_control.h"
#include "commands/cover_hold.h"
#include "native/native_backend.h"

namespace lq {

// Milliseconds of `clock` since `since`, never below 0.
std::int64_t elapsed_ms(RunClock& clock, std::chrono::steady_clock::time_point since);

// Turns the wheel over `region` by `notches` in calls of at most `chunk` notches, all
// with the sign of `notches`, sleeping 20 ms between two calls; each call waits first
// while `hold` holds, and borrows the pointer for its notches only (a call that finds
// the pointer held, a button pressed just then, sends nothing and is made again after
// the hold). Answers false when a cancel cut the step short (the remaining calls are
// not made). `done`, when given, gets the notches of the calls that went through,
// whatever the answer.
Result<bool> turn_wheel(const NativeBackend& native, const Region& region, CaptureControl& control, RunClock& clock,
                        std::int64_t notches, std::int64_t chunk, const CoverHold& hold, std::int64_t* done = nullptr);

CaptureProgress progress(std::int64_t task_id, std::int64_t frames, std::int64_t lines, std::int64_t dups,
                         std::string_view status, std::optional<std::string> message = std::nullopt);

// Sends a progress event of a working run. Its status follows the pause flag, read
// under the same holding of the control lock in which the event is queued, so the
// front end never sees "running" after the "paused" of a pause that already holds
// the loop (and a later pause or resume event always comes after it).
Status emit_working_progress(CaptureControl& control, EventSink& app, std::int64_t task_id, std::int64_t frames,
                             std::int64_t lines, std::int64_t dups, std::optional<std::string> message = std::nullopt);

}  // namespace lq
