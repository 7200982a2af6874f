// The wheel turns wherever the pointer is. The simulated view lies at the run's region
// on the screen and scrolls only while the pointer is over it and no grab holds it;
// the person moves the pointer away (to press a button, to minimise a window) or opens
// a menu at different moments of a run. A hook of a wheel call runs before its turn,
// so the person's moves are scripted after one: on the next look at the pointer. The run
// borrows the pointer for each wheel call or holds, so that no turn goes elsewhere and
// the run still reads the whole document.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "capture_fixture.h"
#include "commands/capture_engine.h"
#include "engine_harness.h"
#include "sim_backend.h"
#include "storage/storage.h"

namespace lq {
namespace {

using namespace engine_testing;
using sim::Op;

constexpr double kAway = 5;  // a point of the screen outside the region

SimBackend::Config on_screen(int rows) {
  SimBackend::Config c = document(rows);
  c.screen_area =
      Region{kRegionX, kRegionY, static_cast<double>(c.width), static_cast<double>(c.viewport_height), std::nullopt};
  return c;
}

std::vector<CaptureProgress> with_message(const std::vector<CaptureProgress>& events, std::string_view text) {
  std::vector<CaptureProgress> out;
  for (const auto& e : events)
    if (e.message == std::string(text)) out.push_back(e);
  return out;
}

// After the wheel call `k`: `move` at the next look at the pointer, and `then`, when
// given, `looks_later` looks after that.
void after_wheel_call(Harness& h, int k, std::function<void()> move, std::function<void()> then = {},
                      int looks_later = 0) {
  h.sim.on_call(Op::ScrollWheel, k, [&h, move = std::move(move), then = std::move(then), looks_later] {
    const int looks = h.sim.calls(Op::PointerState);
    h.sim.on_call(Op::PointerState, looks + 1, move);
    if (then) h.sim.on_call(Op::PointerState, looks + 1 + looks_later, then);
  });
}

// Resumes the run from another thread once it is paused, as the person's click would.
// Called from the hook of a wheel call, which runs before that call's turn: the person
// moves the pointer only once the turn is done and the run sleeps its render delay
// (the run's clock moves on), never between the run's look at the pointer and its turn.
struct LaterResume {
  std::future<void> done;
  void after_pause(Harness& h) {
    const std::int64_t paused_at = h.clock.now_ms();
    done = std::async(std::launch::async, [&h, paused_at] {
      ASSERT_TRUE(h.sink.wait_for([](const auto& e) { return !e.empty() && e.back().status == "paused"; }));
      ASSERT_TRUE(h.clock.wait_until_ms(paused_at + 1));
      h.sim.set_pointer(kAway, kAway);  // the pointer is on the button now
      ASSERT_TRUE(resume_capture_run(h.control, h.store.store(), h.sink).ok());
    });
  }
};

struct MoveCase {
  const char* name;
  std::optional<std::int64_t> scroll_units;  // none: calibrated
  // Scripts the person's moves on the run's harness.
  std::function<void(Harness&, LaterResume&)> script;
};

class PointerMovedOff : public ::testing::TestWithParam<MoveCase> {};

TEST_P(PointerMovedOff, NoTurnGoesElsewhereAndTheRunReadsTheWholeDocument) {
  const auto& c = GetParam();
  Harness plain(on_screen(200));
  auto reference = plain.run(plain.options("down", c.scroll_units));
  ASSERT_TRUE(reference.ok()) << reference.error();

  Harness h(on_screen(200));
  LaterResume resume;
  c.script(h, resume);
  auto out = h.run(h.options("down", c.scroll_units));
  ASSERT_TRUE(out.ok()) << out.error();

  EXPECT_EQ(h.sim.stray_wheel_calls(), std::vector<std::int64_t>{});
  EXPECT_EQ(testing::read_lines(out->txt_path), sim::numbered_rows(200));
  EXPECT_EQ(h.sim.wheel_calls(), plain.sim.wheel_calls());
  EXPECT_EQ(h.last_status(), "completed");
  EXPECT_EQ(h.sim.offset(), h.sim.max_offset());
}

INSTANTIATE_TEST_SUITE_P(
    Moments, PointerMovedOff,
    ::testing::Values(MoveCase{"BetweenTheWheelCallsOfAStep", 13,
                               [](Harness& h, LaterResume&) {
                                 after_wheel_call(h, 1, [&h] { h.sim.set_pointer(kAway, kAway); });
                               }},
                      MoveCase{"BeforeTheFirstStep", 13,
                               [](Harness& h, LaterResume&) {
                                 h.sim.on_call(Op::CaptureRegion, 1, [&h] { h.sim.set_pointer(kAway, 300); });
                               }},
                      MoveCase{"DuringCalibration", std::nullopt,
                               [](Harness& h, LaterResume&) {
                                 h.sim.on_call(Op::CaptureRegion, 1, [&h] { h.sim.set_pointer(kAway, kAway); });
                               }},
                      MoveCase{"ToPauseAndResume", 13,
                               [](Harness& h, LaterResume& r) {
                                 h.sim.on_call(Op::ScrollWheel, 3, [&h, &r] {
                                   ASSERT_TRUE(pause_capture_run(h.control, h.store.store(), h.sink).ok());
                                   r.after_pause(h);
                                 });
                               }},
                      MoveCase{"WhileTheRunHeldForAWindow", 13,
                               [](Harness& h, LaterResume&) {
                                 auto looks = std::make_shared<int>(0);
                                 h.sim.on_call(Op::ScrollWheel, 4, [looks] { *looks = 3; });
                                 h.covered = [&h, looks] {
                                   if (*looks == 0) return false;
                                   h.sim.set_pointer(kAway, kAway);  // minimising the window with the mouse
                                   --*looks;
                                   return true;
                                 };
                               }},
                      MoveCase{"WhenThePointerCannotBeRead", 13,
                               [](Harness& h, LaterResume&) {
                                 h.sim.on_call(Op::PointerState, 3, [&h] { h.sim.set_pointer(kAway, kAway); });
                                 for (int k = 1; k <= 40; ++k) h.sim.fail_call(Op::PointerState, k, "no pointer");
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

// The person keeps the pointer on the run's buttons: each wheel call takes it over the
// region and gives it back at once, so nothing of the run (a capture, a wait) ever finds
// it away from where the person left it, and a button pressed at the moment of a call
// holds that call until it is let go.
TEST(PointerLent, OnlyForTheNotchesOfEachWheelCallAndNeverWhileAButtonIsHeld) {
  Harness plain(on_screen(200));
  ASSERT_TRUE(plain.run(plain.options("down")).ok());

  Harness h(on_screen(200));
  h.sim.set_pointer(kAway, kAway);
  std::vector<std::pair<double, double>> at_captures;
  for (int k = 1; k <= 40; ++k) {
    h.sim.on_call(Op::CaptureRegion, k, [&h, &at_captures] {
      const auto p = h.sim.pointer_state();
      if (p.ok()) at_captures.emplace_back(p->x, p->y);
    });
  }
  // A press on "暂停" just as the sixth wheel call looks at the pointer, let go two
  // looks later.
  int looks_at_sixth = 0;
  h.sim.on_call(Op::ScrollWheel, 5, [&h, &looks_at_sixth] {
    looks_at_sixth = h.sim.calls(Op::PointerState);
    h.sim.on_call(Op::PointerState, looks_at_sixth + 2, [&h] { h.sim.set_pointer_held(true); });
    h.sim.on_call(Op::PointerState, looks_at_sixth + 4, [&h] { h.sim.set_pointer_held(false); });
  });
  auto out = h.run(h.options("down"));
  ASSERT_TRUE(out.ok()) << out.error();

  EXPECT_EQ(h.sim.stray_wheel_calls(), std::vector<std::int64_t>{});
  EXPECT_EQ(testing::read_lines(out->txt_path), sim::numbered_rows(200));
  EXPECT_EQ(h.sim.wheel_calls(), plain.sim.wheel_calls());
  ASSERT_FALSE(at_captures.empty());
  for (const auto& p : at_captures) EXPECT_EQ(p, std::make_pair(kAway, kAway));
  const auto moves = h.sim.cursor_moves();
  ASSERT_EQ(moves.size(), 2 * h.sim.wheel_calls().size());
  for (std::size_t k = 1; k < moves.size(); k += 2) EXPECT_EQ(moves[k], std::make_pair(kAway, kAway));
  EXPECT_EQ(h.sim.pointer_state()->x, kAway);
  EXPECT_TRUE(with_message(h.sink.progress(), kPointerHeldMessage).empty()) << "a click says nothing";
}

// A menu opened during the run grabs the pointer: a wheel turn would go to the menu.
TEST(PointerHeld, TheRunHoldsWithANoticeCallsThePersonAndGoesOnWhenTheMenuCloses) {
  Harness plain(on_screen(200));
  auto reference = plain.run(plain.options("down"));
  ASSERT_TRUE(reference.ok()) << reference.error();

  Harness h(on_screen(200));
  int calls = 0;
  h.call_person = [&](PersonWait wait) { calls += wait == PersonWait::Hold ? 1 : 100; };
  // The menu opens after the fourth wheel call (in the second step) and closes by the
  // sixth look at the pointer after that.
  after_wheel_call(
      h, 4,
      [&h] {
        h.sim.set_pointer(kAway, kAway);
        h.sim.set_pointer_held(true);
      },
      [&h] { h.sim.set_pointer_held(false); }, 6);
  auto out = h.run(h.options("down"));
  ASSERT_TRUE(out.ok()) << out.error();

  EXPECT_EQ(h.sim.stray_wheel_calls(), std::vector<std::int64_t>{});
  EXPECT_EQ(testing::read_lines(out->txt_path), sim::numbered_rows(200));
  EXPECT_EQ(h.last_status(), "completed");
  EXPECT_EQ(calls, 1);
  const auto events = h.sink.progress();
  ASSERT_EQ(with_message(events, kPointerHeldMessage).size(), 1u);
  std::size_t at = 0;
  while (events[at].message != std::string(kPointerHeldMessage)) ++at;
  ASSERT_LT(at + 1, events.size());
  EXPECT_EQ(events[at].status, "running");
  EXPECT_FALSE(events[at + 1].message.has_value()) << "the next event clears the notice";
  EXPECT_EQ(events.size(), plain.sink.progress().size() + 2);
}

TEST(PointerHeld, AClickHoldsNoLongerThanOneLookAndSaysNothing) {
  Harness h(on_screen(200));
  int calls = 0;
  h.call_person = [&](PersonWait) { ++calls; };
  after_wheel_call(
      h, 4, [&h] { h.sim.set_pointer_held(true); }, [&h] { h.sim.set_pointer_held(false); }, 1);
  auto out = h.run(h.options("down"));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(testing::read_lines(out->txt_path), sim::numbered_rows(200));
  EXPECT_TRUE(with_message(h.sink.progress(), kPointerHeldMessage).empty());
  EXPECT_EQ(calls, 0);
}

// Pause and resume during a hold: each of their events still says why the run holds.
TEST(HoldNotice, PauseAndResumeDuringAHoldCarryItsNotice) {
  Harness h(on_screen(200));
  int looks = 0;
  h.sim.on_call(Op::ScrollWheel, 3, [&] { looks = 1; });
  h.covered = [&] {
    if (looks == 0) return false;
    ++looks;
    if (looks == 3) {
      EXPECT_TRUE(pause_capture_run(h.control, h.store.store(), h.sink).ok());
    }
    if (looks == 4) {
      EXPECT_TRUE(resume_capture_run(h.control, h.store.store(), h.sink).ok());
    }
    if (looks < 6) return true;
    looks = 0;
    return false;
  };
  auto o = h.options("down");
  o.maxFrames = 4;
  auto out = h.run(o);
  ASSERT_TRUE(out.ok()) << out.error();

  const auto events = h.sink.progress();
  std::size_t at = 0;
  while (at < events.size() && events[at].message != std::string(kOwnWindowOverRegionMessage)) ++at;
  ASSERT_LT(at + 3, events.size());
  EXPECT_EQ(events[at + 1].status, "paused");
  EXPECT_EQ(events[at + 1].message, std::string(kOwnWindowOverRegionMessage));
  EXPECT_EQ(events[at + 2].status, "running");
  EXPECT_EQ(events[at + 2].message, std::string(kOwnWindowOverRegionMessage));
  EXPECT_FALSE(events[at + 3].message.has_value());

  // Once the hold is over the next pause says nothing more.
  CaptureControl idle;
  EXPECT_FALSE(idle.hold_notice.has_value());
  EXPECT_FALSE(h.control.hold_notice.has_value());
}

TEST(AutomaticPause, CallsThePersonAndPutsThePointerBackAfterTheResume) {
  Harness h(on_screen(200));
  for (int k = 1; k <= 3; ++k) h.sim.confidence_on_recognition(k, 0.1);
  std::atomic<int> calls{0};
  h.call_person = [&](PersonWait wait) { calls += wait == PersonWait::Pause ? 1 : 100; };
  LaterResume resume;
  resume.after_pause(h);
  auto out = h.run(h.options("down"));
  ASSERT_TRUE(out.ok()) << out.error();
  resume.done.get();

  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(h.sim.stray_wheel_calls(), std::vector<std::int64_t>{});
  EXPECT_EQ(h.last_status(), "completed");
  // Frames 1 and 2 were unreadable and scrolled past; from the view of frame 3 on every row is read.
  const auto lines = testing::read_lines(out->txt_path);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), h.sim.rows_visible_at(2 * 520).front());
  EXPECT_EQ(lines.back(), sim::numbered_rows(200).back());
}

}  // namespace
}  // namespace lq
