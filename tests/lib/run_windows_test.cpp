// Which windows are in a region's way, and waiting for the desktop to take them off the
// screen, on a fake shell.
#include "lib/run_windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "fake_host.h"

namespace lq {
namespace {

using testing::FakeHost;
using namespace std::chrono_literals;

TEST(Overlaps, SharesAPixelOrNot) {
  const HostWindow w{"main", 100, 50, 200, 100, true};  // x 100..300, y 50..150
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Region region;
    bool expected;
  } cases[] = {
      {{0, 0, 100, 50, {}}, false},       // touches the top-left corner only
      {{0, 0, 101, 51, {}}, true},        // one pixel in
      {{300, 50, 10, 10, {}}, false},     // right beside it
      {{299.5, 149.5, 10, 10, {}}, true}, // half a pixel in
      {{150, 80, 10, 10, {}}, true},      // inside
      {{0, 0, 4000, 4000, {}}, true},     // around it
      {{150, 80, 0, 10, {}}, false},      // no width
      {{150, 80, 10, -5, {}}, false},     // negative height
      {{nan, 80, 10, 10, {}}, false},
      {{150, 80, nan, 10, {}}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(overlaps(w, c.region), c.expected) << c.region.x << "," << c.region.y << " " << c.region.width << "x"
                                                 << c.region.height;
  EXPECT_FALSE(overlaps(HostWindow{"main", 100, 50, 0, 0, true}, Region{0, 0, 4000, 4000, {}}));
}

TEST(MinimiseWindowsOver, SkipsTheDemoHiddenAndMinimisedWindows) {
  FakeHost host("/nonexistent");
  host.windows = {{"main", {0, 0, 800, 600}},
                  {"demo", {0, 0, 520, 700}},
                  {"hidden", {0, 0, 800, 600, false, false}},
                  {"minimised", {0, 0, 800, 600, true, true}},
                  {"elsewhere", {1000, 0, 800, 600}}};
  EXPECT_EQ(minimise_windows_over(host, Region{10, 10, 500, 500, {}}), std::vector<std::string>{"main"});
  ASSERT_EQ(host.requests.size(), 1u);
  EXPECT_EQ(host.requests[0], std::make_pair(std::string("main"), WindowRequest::Minimize));
}

TEST(RegionCoveredCheck, CountsShownWindowsOverTheRegionButNotTheDemoOrAMinimisedOne) {
  const Region region{10, 10, 500, 500, {}};
  struct Case {
    const char* label;
    FakeHost::FakeWindow window;
    bool covers;
  } cases[] = {
      {"main", {0, 0, 800, 600}, true},
      {"region-toolbar-1", {400, 400, 420, 148}, true},
      {"demo", {0, 0, 520, 700}, false},
      {"main", {0, 0, 800, 600, true, true}, false},   // minimised
      {"main", {0, 0, 800, 600, false, false}, false}, // hidden
      {"main", {1000, 0, 800, 600}, false},            // beside the region
  };
  for (const auto& c : cases) {
    FakeHost host("/nonexistent");
    host.windows = {{c.label, c.window}};
    auto covered = region_covered_check(host, region);
    EXPECT_EQ(covered(), c.covers) << c.label << " at " << c.window.x << ", minimised " << c.window.minimized;
    // The run's worker and the minimising agree on which windows are in the way.
    EXPECT_EQ(minimise_windows_over(host, region).empty(), !c.covers) << c.label;
  }
  FakeHost host("/nonexistent");
  host.windows = {{"main", {0, 0, 800, 600}}};
  host.dropping_posts = true;  // the shell is going away: the run is not held
  EXPECT_FALSE(region_covered_check(host, region, 20ms)());
}

TEST(WaitUntilOffScreen, WithoutAWindowManagerTheWindowIsHiddenAfterTheLimit) {
  const RunWindowTimes times{1ms, 50ms, 0ms};
  for (bool wm : {true, false}) {
    FakeHost host("/nonexistent");
    host.window_manager = wm;
    host.windows = {{"main", {0, 0, 800, 600}}};
    const auto labels = minimise_windows_over(host, Region{0, 0, 100, 100, {}});
    const auto t0 = std::chrono::steady_clock::now();
    wait_until_off_screen(host, labels, times);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_FALSE(host.list_windows()[0].shown) << "window manager " << wm;
    const bool hidden = host.requests.back().second == WindowRequest::Hide;
    EXPECT_EQ(hidden, !wm);
    if (wm) {
      EXPECT_LT(took, 50ms);
    }
    restore_windows(host, labels);
    EXPECT_TRUE(host.list_windows()[0].shown) << "window manager " << wm;
  }
}

TEST(WaitUntilOffScreen, GivesUpWhenTheMainLoopDoesNotAnswer) {
  FakeHost host("/nonexistent");
  host.dropping_posts = true;
  const auto t0 = std::chrono::steady_clock::now();
  wait_until_off_screen(host, {"main"}, RunWindowTimes{1ms, 30ms, 0ms});
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  wait_until_off_screen(host, {}, RunWindowTimes{1ms, 10s, 10s});  // nothing to wait for
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

}  // namespace
}  // namespace lq
