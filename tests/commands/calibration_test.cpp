// Scroll calibration: the two-notch turn, the fallbacks and
// the way back to the view the user chose.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "commands/capture_engine.h"
#include "engine_harness.h"
#include "text/frames.h"

namespace lq {
namespace {

using namespace engine_testing;
using sim::Op;

// The wait after the way back, as a preset's render delay gives it.
constexpr std::chrono::milliseconds kWayBack{250};

// Two notches, whatever the rate: even where ten would carry the content past the
// view (70 a notch here), the two frames keep most of it in common.
TEST(Calibration, MeasuresTwoNotchesAndTurnsThemBack) {
  for (std::int64_t rate : {30, 70}) {
    SCOPED_TRACE(rate);
    auto config = document(400);
    config.pixels_per_notch = rate;
    SimBackend sim(config);
    CaptureControl control;
    FakeRunClock clock;
    const auto o = options_for(sim, "down", std::nullopt);
    const auto cal = calibrate_scroll(sim, o.region, Direction::Down, kWayBack, control, clock);
    EXPECT_DOUBLE_EQ(cal.pixels_per_notch, static_cast<double>(rate));
    EXPECT_FALSE(cal.warning.has_value());
    EXPECT_EQ(sim.wheel_calls(), (std::vector<std::int64_t>{-2, 2}));
    EXPECT_EQ(clock.sleeps(), (std::vector<std::int64_t>{1300, 250}));
    EXPECT_EQ(sim.offset(), 0);
    // The pointer lent for each of the two wheel calls and given back.
    EXPECT_EQ(sim.cursor_moves(), (std::vector<std::pair<double, double>>{{180, 350}, {0, 0}, {180, 350}, {0, 0}}));
  }
}

// Ten notches that carry a conversation which repeats itself past the whole view leave
// two frames without any rows in common that still match well at a small offset (the
// repeated drawing lines up); a rate taken from them makes every step far too long.
// The demo window's conversation, 78 rows a notch on a view of 692, was read so.
TEST(Calibration, ContentThatRepeatsItselfPastTheViewIsNotTakenForASmallMovement) {
  auto config = document(400, true);
  config.pixels_per_notch = 70;
  config.drawing_period = 13;  // 312 rows: the drawing repeats within the view
  SimBackend sim(config);
  const std::int64_t bottom = sim.max_offset();
  const auto ten_notches = estimate_scroll_offset(sim.render_png(bottom), sim.render_png(bottom - 700));
  ASSERT_TRUE(ten_notches.ok());
  ASSERT_LT(*ten_notches, 100) << "the fixture's ten-notch frames no longer mislead the search";
  CaptureControl control;
  FakeRunClock clock;
  const auto cal = calibrate_scroll(sim, options_for(sim, "up").region, Direction::Up, kWayBack, control, clock);
  EXPECT_DOUBLE_EQ(cal.pixels_per_notch, 70.0);
  EXPECT_FALSE(cal.warning.has_value());
  EXPECT_EQ(sim.offset(), bottom);
}

// The same conversation read in a whole run from its end, in the default direction:
// every row arrives, none skipped.
TEST(Calibration, ARunUpARepeatingConversationReadsEveryRow) {
  auto config = document(400, true);
  config.pixels_per_notch = 70;
  config.drawing_period = 13;
  Harness h(config);
  auto out = h.run(h.options("up", std::nullopt));
  ASSERT_TRUE(out.ok()) << out.error();
  auto lines = read_txt_lines(out->txt_path);
  ASSERT_TRUE(lines.ok()) << lines.error();
  EXPECT_EQ(*lines, h.sim.config().rows);
}

// Frames of 20 rows or less always measure 0, even when the content moved: the view
// still goes back to where the user left it.
TEST(Calibration, ARegionOfTwentyRowsOrLessIsTurnedBackAsWell) {
  for (std::uint32_t rows : {20u, 13u}) {
    SCOPED_TRACE(rows);
    auto config = document(200);
    config.viewport_height = rows;
    SimBackend sim(config);
    CaptureControl control;
    FakeRunClock clock;
    const auto cal = calibrate_scroll(sim, options_for(sim, "down").region, Direction::Down, kWayBack, control, clock);
    EXPECT_DOUBLE_EQ(cal.pixels_per_notch, 40.0);
    EXPECT_FALSE(cal.warning.has_value());
    EXPECT_EQ(sim.wheel_calls(), (std::vector<std::int64_t>{-2, 2}));
    EXPECT_EQ(sim.offset(), 0);
  }
}

TEST(Calibration, FallsBackToFortyPixelsPerNotch) {
  struct Case {
    const char* name;
    std::function<void(SimBackend&)> arm;
    std::optional<std::string> warning;
  };
  const std::vector<Case> cases = {
      {"second capture fails", [](SimBackend& s) { s.fail_call(Op::CaptureRegion, 2, "截图失败"); }, "截图失败"},
      {"cursor fails", [](SimBackend& s) { s.fail_call(Op::MoveCursor, 1, "光标失败"); }, "光标失败"},
      {"wheel fails", [](SimBackend& s) { s.fail_call(Op::ScrollWheel, 1, "滚轮失败"); }, "滚轮失败"},
      {"content does not move", [](SimBackend& s) { s.set_offset(0); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // "up" at the top of the document: the wheel cannot move the content.
    const bool still = std::string(c.name) == "content does not move";
    SimBackend sim(document(200, !still));
    c.arm(sim);
    CaptureControl control;
    FakeRunClock clock;
    const auto cal = calibrate_scroll(sim, options_for(sim, "up").region, Direction::Up, kWayBack, control, clock);
    EXPECT_DOUBLE_EQ(cal.pixels_per_notch, 40.0);
    EXPECT_EQ(cal.warning, c.warning);
    if (still) {
      EXPECT_EQ(sim.wheel_calls(), (std::vector<std::int64_t>{2}));  // nothing to turn back
    } else {
      EXPECT_EQ(sim.offset(), sim.max_offset());  // what went through was turned back
    }
  }
}

TEST(Calibration, AFallbackIsAnnouncedAndTheRunGoesOn) {
  Harness h(document(200));
  h.sim.fail_call(Op::CaptureRegion, 2, "截图失败");
  auto o = h.options("down", std::nullopt);
  o.maxFrames = 1;
  auto out = h.run(o);
  ASSERT_TRUE(out.ok()) << out.error();
  const auto events = h.sink.progress();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[1].status, "running");
  EXPECT_EQ(events[1].message, std::string("滚动校准失败，已使用默认值 40 像素/单位。截图失败"));
  EXPECT_EQ(events[1].frameCount, 0);
  // 40 pixels per notch: floor((600 - 80) / 40) = 13 notches per step.
  const auto wheel = h.sim.wheel_calls();
  EXPECT_EQ(std::vector<std::int64_t>(wheel.end() - 3, wheel.end()), (std::vector<std::int64_t>{-5, -5, -3}));
}

// Calibration's own wait stays 1.3 s; the way back waits only the render
// delay of the run's preset.
TEST(Calibration, TheWayBackWaitsThePresetsRenderDelay) {
  Harness h(document(200));
  auto preset = save_preset_row(h.store.store(), PresetInput{"quick", 80, 450, 15, 0.5, 5, 5});
  ASSERT_TRUE(preset.ok()) << preset.error();
  auto o = h.options("down", std::nullopt);
  o.presetId = preset->id;
  o.maxFrames = 1;
  ASSERT_TRUE(h.run(o).ok());
  // Two notches turned, measured, and turned back.
  const auto sleeps = h.clock.sleeps();
  ASSERT_GE(sleeps.size(), 2u);
  EXPECT_EQ(std::vector<std::int64_t>(sleeps.begin(), sleeps.begin() + 2), (std::vector<std::int64_t>{1300, 450}));
  EXPECT_EQ(h.sim.offset(), 13 * 40);  // back at the top, then one step of 13 notches
}

TEST(Calibration, GivenScrollUnitsSkipIt) {
  Harness h(document(200));
  auto o = h.options("up", 3);
  o.maxFrames = 1;
  ASSERT_TRUE(h.run(o).ok());
  EXPECT_EQ(h.sim.calls(Op::CaptureRegion), 1);
  EXPECT_EQ(h.sim.wheel_calls(), (std::vector<std::int64_t>{3}));
}

TEST(Calibration, ScrollUnitsFromRegionHeightAndOverlap) {
  EXPECT_EQ(scroll_units_for(600, 80, 40.0), 13);
  EXPECT_EQ(scroll_units_for(600, 80, 1000.0), 1);
  EXPECT_EQ(scroll_units_for(50, 80, 40.0), 1);
  EXPECT_EQ(scroll_units_for(std::nan(""), 80, 40.0), 1);
  EXPECT_EQ(scroll_units_for(1e300, 0, 1.0), std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace lq
