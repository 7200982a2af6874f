// A window of the application over the region during a run: the run holds, neither
// capturing nor scrolling, answers pause, resume and cancel meanwhile, and goes on
// where it was once the region is clear.
#include "commands/cover_hold.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

#include "capture_fixture.h"
#include "commands/capture_engine.h"
#include "engine_harness.h"
#include "sim_backend.h"
#include "storage/storage.h"

namespace lq {
namespace {

using namespace engine_testing;
using sim::Op;

// The person's window: put over the region from a hook of the simulated platform, taken
// away again by the check's `polls`-th look. Notes any capture or wheel call made while
// it was there.
struct OwnWindow {
  explicit OwnWindow(const SimBackend& sim, int polls) : sim(sim), polls(polls) {}

  void arrive() {
    std::lock_guard lk(mu);
    over = true;
    captures = sim.calls(Op::CaptureRegion);
    wheels = sim.calls(Op::ScrollWheel);
  }
  RegionCovered check() {
    return [this] {
      std::lock_guard lk(mu);
      if (!over) return false;
      if (sim.calls(Op::CaptureRegion) != captures || sim.calls(Op::ScrollWheel) != wheels) moved_under_it = true;
      if (++looks >= polls) over = false;
      return over;
    };
  }

  const SimBackend& sim;
  const int polls;
  std::mutex mu;
  bool over = false;
  int captures = 0, wheels = 0, looks = 0;
  bool moved_under_it = false;
};

std::vector<CaptureProgress> hold_notices(const std::vector<CaptureProgress>& events) {
  std::vector<CaptureProgress> out;
  for (const auto& e : events)
    if (e.message == std::string(kOwnWindowOverRegionMessage)) out.push_back(e);
  return out;
}

struct HoldCase {
  const char* name;
  Op during;  // the window comes during this call
  int call;
  std::optional<std::int64_t> scroll_units;  // none: calibrated
};

class HoldMidRun : public ::testing::TestWithParam<HoldCase> {};

TEST_P(HoldMidRun, NoCaptureOrWheelWhileCoveredAndTheRunEndsAsWithoutTheWindow) {
  const auto& c = GetParam();
  // The same run without the window, for what the hold must leave unchanged.
  Harness plain(document(200));
  auto reference = plain.run(plain.options("down", c.scroll_units));
  ASSERT_TRUE(reference.ok()) << reference.error();

  Harness h(document(200));
  OwnWindow window(h.sim, 4);
  h.sim.on_call(c.during, c.call, [&] { window.arrive(); });
  h.covered = window.check();
  auto out = h.run(h.options("down", c.scroll_units));
  ASSERT_TRUE(out.ok()) << out.error();

  EXPECT_EQ(window.looks, 4) << "held for three looks, clear at the fourth";
  EXPECT_FALSE(window.moved_under_it);
  EXPECT_EQ(testing::read_lines(out->txt_path), sim::numbered_rows(200));
  EXPECT_EQ(h.sim.wheel_calls(), plain.sim.wheel_calls());
  EXPECT_EQ(h.sim.calls(Op::CaptureRegion), plain.sim.calls(Op::CaptureRegion));

  // One notice with the counters of the frame before, one event that clears it.
  const auto events = h.sink.progress();
  std::size_t at = 0;
  while (at < events.size() && events[at].message != std::string(kOwnWindowOverRegionMessage)) ++at;
  ASSERT_LT(at + 1, events.size());
  EXPECT_EQ(hold_notices(events).size(), 1u);
  const auto& notice = events[at];
  const auto& before = events[at - 1];
  EXPECT_EQ(notice.status, "running");
  EXPECT_EQ(notice.taskId, out->task_id);
  EXPECT_EQ(std::tie(notice.frameCount, notice.lineCount, notice.dedupCount),
            std::tie(before.frameCount, before.lineCount, before.dedupCount));
  const auto& cleared = events[at + 1];
  EXPECT_EQ(cleared.status, "running");
  EXPECT_FALSE(cleared.message.has_value());
  EXPECT_EQ(std::tie(cleared.frameCount, cleared.lineCount), std::tie(notice.frameCount, notice.lineCount));
  EXPECT_EQ(events.size(), plain.sink.progress().size() + 2);
  EXPECT_EQ(events.back(), (CaptureProgress{out->task_id, plain.sink.progress().back().frameCount, 200,
                                            plain.sink.progress().back().dedupCount, "completed", std::nullopt}));
  EXPECT_EQ(h.store.task(out->task_id).frameCount, plain.store.task(reference->task_id).frameCount);
}

INSTANTIATE_TEST_SUITE_P(Moments, HoldMidRun,
                         ::testing::Values(HoldCase{"BeforeTheNextWheelCallOfAStep", Op::ScrollWheel, 4, 13},
                                           HoldCase{"BeforeTheNextCapture", Op::ScrollWheel, 6, 13},
                                           HoldCase{"DuringCalibration", Op::CaptureRegion, 1, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Hold, CancelDuringAHoldEndsTheRunAtOnceWithItsFiles) {
  // Real time: the window never leaves, so only the cancel can end the run.
  Harness h(document(200));
  std::atomic<int> looks{0};
  h.covered = [&] {
    ++looks;
    return true;
  };
  auto o = h.options("down");
  auto run = std::async(std::launch::async, [&] {
    return start_capture_run(h.control, h.sink, h.store.store(), h.sim, o, system_run_clock(), h.covered);
  });
  ASSERT_TRUE(h.sink.wait_for([](const auto& events) { return !hold_notices(events).empty(); }));
  ASSERT_EQ(run.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout) << "still held";
  EXPECT_GE(looks.load(), 2) << "it looks again in short steps";
  cancel_capture_run(h.control);
  ASSERT_EQ(run.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto out = run.get();
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(h.sim.calls(Op::CaptureRegion), 0);
  EXPECT_EQ(h.sim.calls(Op::ScrollWheel), 0);
  const auto events = h.sink.progress();
  ASSERT_EQ(events.size(), 3u);  // started, the notice, cancelled
  EXPECT_EQ(events[1].message, std::string(kOwnWindowOverRegionMessage));
  EXPECT_EQ(events[2].status, "cancelled");
  EXPECT_EQ(h.store.task(out->task_id).status, "cancelled");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(out->txt_path).replace_extension("json")));
}

TEST(Hold, APauseDuringAHoldKeepsTheNextCaptureUntilResumed) {
  Harness h(document(200));
  // The window comes with the last wheel call of the first step, so the run holds
  // before its second capture.
  OwnWindow window(h.sim, 3);
  h.sim.on_call(Op::ScrollWheel, 3, [&] { window.arrive(); });
  auto check = window.check();
  bool paused = false;
  h.covered = [&] {
    const bool over = check();
    if (over && !paused) {
      paused = true;
      EXPECT_TRUE(pause_capture_run(h.control, h.store.store(), h.sink).ok());
    }
    return over;
  };
  // The second capture comes only after the resume.
  std::atomic<bool> resumed{false};
  std::atomic<bool> captured_while_paused{false};
  h.sim.on_call(Op::CaptureRegion, 2, [&] { captured_while_paused = !resumed.load(); });
  auto o = h.options("down");
  o.maxFrames = 4;
  auto run = h.run_async(o);

  // The window leaves while the run is paused: the end of the hold says "paused", and
  // the second capture waits for the resume.
  ASSERT_TRUE(h.sink.wait_for([](const auto& events) {
    return events.size() >= 2 && events[events.size() - 2].message == std::string(kOwnWindowOverRegionMessage) &&
           !events.back().message && events.back().status == "paused";
  })) << "events: "
      << h.sink.progress().size();
  EXPECT_EQ(h.sim.calls(Op::CaptureRegion), 1);
  resumed = true;
  ASSERT_TRUE(resume_capture_run(h.control, h.store.store(), h.sink).ok());
  auto out = run.get();
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_FALSE(captured_while_paused) << "the second capture came before the resume";
  EXPECT_EQ(h.sim.calls(Op::CaptureRegion), 4);
  EXPECT_EQ(h.last_status(), "completed");
  EXPECT_FALSE(window.moved_under_it);
}

}  // namespace
}  // namespace lq
