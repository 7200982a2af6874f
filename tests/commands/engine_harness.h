// What the engine's tests share: a simulated document, the options of a run over its
// view, and a harness of one store, one simulated window, one control record and
// virtual time.
#pragma once

#include <future>
#include <optional>
#include <string>

#include "capture_fixture.h"
#include "commands/capture_engine.h"
#include "sim_backend.h"

namespace lq::engine_testing {

using sim::SimBackend;
using testing::FakeRunClock;
using testing::RecordingSink;
using testing::TempStore;

constexpr double kRegionX = 100, kRegionY = 50;

inline SimBackend::Config document(int rows, bool at_bottom = false) {
  SimBackend::Config c;
  c.rows = sim::numbered_rows(rows);
  c.start_at_bottom = at_bottom;
  return c;
}

inline CaptureOptions options_for(const SimBackend& sim, std::string direction,
                                  std::optional<std::int64_t> scroll_units = 13) {
  CaptureOptions o;
  o.region = Region{kRegionX, kRegionY, static_cast<double>(sim.config().width),
                    static_cast<double>(sim.config().viewport_height), std::nullopt};
  o.direction = std::move(direction);
  o.scrollUnits = scroll_units;
  o.appLabel = "测试";
  return o;
}

// A run on a thread of its own. A test that leaves before taking the result (a failed
// ASSERT while the run waits in a pause) cancels it, so that the wait for the thread
// ends instead of hanging on a pause nobody resumes.
struct AsyncRun {
  CaptureControl& control;
  std::future<Result<CaptureOutcome>> future;

  Result<CaptureOutcome> get() { return future.get(); }
  ~AsyncRun() {
    if (future.valid()) cancel_capture_run(control);
  }
};

// One store, one simulated window, one control record, virtual time.
// Set `covered` before a run; it is called on the run's thread.
struct Harness {
  explicit Harness(SimBackend::Config config) : sim(std::move(config)) {}

  Result<CaptureOutcome> run(CaptureOptions o) {
    return start_capture_run(control, sink, store.store(), sim, std::move(o), clock,
                             RunDesktop(covered, call_person, target_gone));
  }
  AsyncRun run_async(CaptureOptions o) {
    return AsyncRun{control, std::async(std::launch::async, [this, o] { return run(o); })};
  }
  CaptureOptions options(std::string direction, std::optional<std::int64_t> units = 13) const {
    return options_for(sim, std::move(direction), units);
  }
  std::string last_status() const { return sink.progress().back().status; }

  TempStore store;
  SimBackend sim;
  CaptureControl control;
  RecordingSink sink;
  FakeRunClock clock;
  // The run's check for a window of the application over its region; empty: never.
  RegionCovered covered;
  // Called when the run waits for the person; empty: nobody.
  CallPerson call_person;
  // Whether the window under the region went away; empty: never.
  TargetGone target_gone;
};

}  // namespace lq::engine_testing
