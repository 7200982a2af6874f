/*
 * Tests the simulated backend itself, so that tests built on it can rely on its frames, scrolling,
 * recognition and scripted faults. Each test makes its own backend over a short document, drives
 * it through capture, wheel and recognition calls, and compares the answers with positions worked
 * out by hand from row height, padding and scroll step.
 */
#include "sim_backend.h"

#include <gtest/gtest.h>

#include "text/png.h"

namespace lq::sim {
namespace {

// With 24-pixel rows the 240-pixel viewport holds ten rows at most, so even the 20-row document
// has to be scrolled.
SimBackend::Config small_doc(int rows) {
  SimBackend::Config c;
  c.rows = numbered_rows(rows);
  c.width = 120;
  c.viewport_height = 240;
  return c;
}

TEST(SimBackend, FramesAreRealPngsThatDifferByPositionAndRepeatAtTheEnds) {
  SimBackend sim(small_doc(40));
  auto first = sim.capture_region(Region{});
  ASSERT_TRUE(first.ok());
  auto img = decode_png_rgba(*first);
  ASSERT_TRUE(img.ok()) << img.error();
  EXPECT_EQ(img->width, 120u);
  EXPECT_EQ(img->height, 240u);

  // Wheel away from the user at the top: clamped, the same frame again.
  ASSERT_TRUE(sim.scroll_wheel(3).ok());
  EXPECT_EQ(sim.offset(), 0);
  EXPECT_EQ(*sim.capture_region(Region{}), *first);

  // Negative notches move towards the end of the document, by the default 40 pixels each.
  ASSERT_TRUE(sim.scroll_wheel(-1).ok());
  EXPECT_EQ(sim.offset(), 40);
  auto second = sim.capture_region(Region{});
  EXPECT_NE(*second, *first);

  ASSERT_TRUE(sim.scroll_wheel(-1000).ok());
  EXPECT_EQ(sim.offset(), sim.max_offset());
  EXPECT_EQ(sim.max_offset(), 12 + 12 + 40 * 24 - 240);
  EXPECT_EQ(sim.wheel_calls(), (std::vector<std::int64_t>{3, -1, -1000}));
}

TEST(SimBackend, RecognitionAnswersTheWhollyVisibleRowsWithFrameBoxes) {
  SimBackend sim(small_doc(40));
  sim.set_offset(30);  // row 1 starts at 12 and is cut; row 2 (36..60) is the first whole row
  auto png = sim.capture_region(Region{});
  auto lines = sim.recognize_png(*png);
  ASSERT_TRUE(lines.ok()) << lines.error();
  ASSERT_FALSE(lines->empty());
  EXPECT_EQ(lines->front().text, "第0002行 示例消息");
  // Row 2 starts at document pixel 36, which is 6 in the frame, and its box begins 4 pixels lower,
  // at 10.
  EXPECT_DOUBLE_EQ(lines->front().bbox.y, 36 - 30 + 4);
  EXPECT_DOUBLE_EQ(lines->front().confidence, 0.95);
  for (const auto& l : *lines) EXPECT_LE(l.bbox.y + l.bbox.h, 240);
  EXPECT_EQ(lines->size(), sim.rows_visible_at(30).size());

  EXPECT_FALSE(sim.recognize_png(PngBytes{1, 2, 3}).ok());
}

TEST(SimBackend, ScriptedFailuresHooksAndRecognitionChanges) {
  SimBackend sim(small_doc(20));
  sim.fail_call(Op::CaptureRegion, 2, "capture broke");
  int hook_calls = 0;
  sim.on_call(Op::CaptureRegion, 1, [&] { ++hook_calls; });
  sim.loading_on_recognition(1);
  sim.confidence_on_recognition(2, 0.1);
  sim.set_permissions(PermissionStatus{"denied", "granted"});

  auto a = sim.capture_region(Region{});
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(hook_calls, 1);
  auto b = sim.capture_region(Region{});
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), "capture broke");

  auto l1 = sim.recognize_png(*a);
  ASSERT_TRUE(l1.ok());
  EXPECT_EQ(l1->back().text, "正在加载…");
  // The same PNG again, but scripts go by call number: this second call has no loading line and
  // gets the confidence 0.1.
  auto l2 = sim.recognize_png(*a);
  ASSERT_TRUE(l2.ok());
  EXPECT_NE(l2->back().text, "正在加载…");
  EXPECT_DOUBLE_EQ(l2->front().confidence, 0.1);
  EXPECT_EQ(sim.calls(Op::RecognizePng), 2);
  EXPECT_EQ(sim.permission_status()->screenRecording, "denied");
}

}  // namespace
}  // namespace lq::sim
