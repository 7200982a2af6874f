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

// Edges are exclusive on both rectangles. A region ending at x 100 and y 50 misses the window that
// starts there, and one starting at x 300 misses the window that ends there, while a start at
// 299.5 still shares the half pixel up to 300.
TEST(Overlaps, SharesAPixelOrNot) {
  const HostWindow w{"main", 100, 50, 200, 100, true};  // x 100..300, y 50..150
  // Ordered comparisons with NaN are false, so a test phrased as "neither left of nor right of"
  // would report an overlap. The table puts NaN once in the position and once in the size.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Region region;
    bool expected;
  } cases[] = {
      {{0, 0, 100, 50, {}}, false},        // touches the top-left corner only
      {{0, 0, 101, 51, {}}, true},         // one pixel in
      {{300, 50, 10, 10, {}}, false},      // right beside it
      {{299.5, 149.5, 10, 10, {}}, true},  // half a pixel in
      {{150, 80, 10, 10, {}}, true},       // inside
      {{0, 0, 4000, 4000, {}}, true},      // around it
      {{150, 80, 0, 10, {}}, false},       // no width
      {{150, 80, 10, -5, {}}, false},      // negative height
      {{nan, 80, 10, 10, {}}, false},     {{150, 80, nan, 10, {}}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(overlaps(w, c.region), c.expected)
        << c.region.x << "," << c.region.y << " " << c.region.width << "x" << c.region.height;
  // A window without area covers nothing, even when the region surrounds its position.
  EXPECT_FALSE(overlaps(HostWindow{"main", 100, 50, 0, 0, true}, Region{0, 0, 4000, 4000, {}}));
}

TEST(MinimiseWindowsOver, SkipsTheDemoHiddenAndMinimisedWindows) {
  FakeHost host("/nonexistent");
  // The flags after the size are `visible` and `minimized`, and the fake lists a window as shown
  // only if it is visible and not minimised. "demo" is shown and lies over the region, so it is
  // its label that keeps it out of the result.
  host.windows = {{"main", {0, 0, 800, 600}},
                  {"demo", {0, 0, 520, 700}},
                  {"hidden", {0, 0, 800, 600, false, false}},
                  {"minimised", {0, 0, 800, 600, true, true}},
                  {"elsewhere", {1000, 0, 800, 600}}};
  // The fake answers "refused" even to a request it carried out, so "main" has to be returned in
  // spite of the error.
  EXPECT_EQ(minimise_windows_over(host, Region{10, 10, 500, 500, {}}), std::vector<std::string>{"main"});
  ASSERT_EQ(host.requests.size(), 1u);
  EXPECT_EQ(host.requests[0], std::make_pair(std::string("main"), WindowRequest::Minimize));
}

TEST(RegionCoveredCheck, CountsShownWindowsOverTheRegionButNotTheDemoOrAMinimisedOne) {
  // The region spans 10 to 510 both ways. The toolbar starting at 400, 400 therefore covers only
  // its last 110 pixels in each direction, which is enough to count.
  const Region region{10, 10, 500, 500, {}};
  struct Case {
    const char* label;
    FakeHost::FakeWindow window;
    bool covers;
  } cases[] = {
      {"main", {0, 0, 800, 600}, true},
      {"region-toolbar-1", {400, 400, 420, 148}, true},
      {"demo", {0, 0, 520, 700}, false},
      {"main", {0, 0, 800, 600, true, true}, false},    // minimised
      {"main", {0, 0, 800, 600, false, false}, false},  // hidden
      {"main", {1000, 0, 800, 600}, false},             // beside the region
  };
  for (const auto& c : cases) {
    // Each case needs its own host, because minimising changes the window.
    FakeHost host("/nonexistent");
    host.windows = {{c.label, c.window}};
    auto covered = region_covered_check(host, region);
    // Ask before minimising: that sets the fake window's `minimized` flag, after which it no
    // longer counts as shown.
    EXPECT_EQ(covered(), c.covers) << c.label << " at " << c.window.x << ", minimised " << c.window.minimized;
    // The run's worker and the minimising agree on which windows are in the way.
    EXPECT_EQ(minimise_windows_over(host, region).empty(), !c.covers) << c.label;
  }
  FakeHost host("/nonexistent");
  host.windows = {{"main", {0, 0, 800, 600}}};
  host.dropping_posts = true;  // the shell is going away: the run is not held
  // "main" does cover the region, but the dropped post leaves the question unanswered, and no
  // answer counts as not covered.
  EXPECT_FALSE(region_covered_check(host, region, 20ms)());
}

TEST(WaitUntilOffScreen, WithoutAWindowManagerTheWindowIsHiddenAfterTheLimit) {
  // The second value is the limit on the wait. The elapsed-time check below uses the same 50 ms,
  // so change the two together.
  const RunWindowTimes times{1ms, 50ms, 0ms};
  for (bool wm : {true, false}) {
    FakeHost host("/nonexistent");
    // Without a window manager the fake records Minimize but leaves the window shown, so only a
    // Hide takes it off the screen.
    host.window_manager = wm;
    host.windows = {{"main", {0, 0, 800, 600}}};
    const auto labels = minimise_windows_over(host, Region{0, 0, 100, 100, {}});
    const auto t0 = std::chrono::steady_clock::now();
    wait_until_off_screen(host, labels, Region{0, 0, 100, 100, {}}, times);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_FALSE(host.list_windows()[0].shown) << "window manager " << wm;
    // With a window manager the last request is still the Minimize sent above; without one it is
    // the Hide sent at the limit. Read this before `restore_windows`, which adds requests of its
    // own.
    const bool hidden = host.requests.back().second == WindowRequest::Hide;
    EXPECT_EQ(hidden, !wm);
    if (wm) {
      EXPECT_LT(took, 50ms);
    }
    // Restoring has to undo both ways of leaving the screen: Unminimize clears only `minimized`,
    // and a hidden window needs Show or SetFocus to become visible again.
    restore_windows(host, labels);
    EXPECT_TRUE(host.list_windows()[0].shown) << "window manager " << wm;
  }
}

TEST(WaitUntilOffScreen, GivesUpWhenTheMainLoopDoesNotAnswer) {
  FakeHost host("/nonexistent");
  // Posted functions are discarded, so the wait can't learn the window's state and has to end by
  // its own 30 ms limit. The one-second bound leaves slack for a slow machine.
  host.dropping_posts = true;
  const auto t0 = std::chrono::steady_clock::now();
  wait_until_off_screen(host, {"main"}, Region{0, 0, 100, 100, {}}, RunWindowTimes{1ms, 30ms, 0ms});
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  // The ten-second times make a needless wait fail the next check, which still measures from the
  // same `t0`.
  wait_until_off_screen(host, {}, Region{0, 0, 100, 100, {}}, RunWindowTimes{1ms, 10s, 10s});  // nothing to wait for
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

// The table's window is 800 × 600; "at least" is the smallest it may be made.
TEST(PlaceBeside, TheFirstSideWithRoomOrTheLargestBandForASmallerWindow) {
  const Region display{0, 0, 1920, 1080, std::nullopt};
  // Passing this as the least size as well rules out shrinking, so the window fits whole or gets
  // no placement.
  const FrameSize whole{800, 600};
  struct Case {
    const char* name;
    Region region;
    FrameSize least;
    std::optional<Placement> at;
  };
  // The window stays 12 pixels from the region: one ending at x 500 puts it at 512, and on the
  // left 1200 - 12 - 800 gives 388. Along the other axis it starts level with the region but is
  // pushed back onto the display, so y 700 becomes 1080 - 600 = 480. When shrinking, the usable
  // areas compete: beside the region at x 750, the left band offers 738 × 600 and the right one
  // 658 × 600, so the left wins.
  const Case cases[] = {
      {"right", {100, 200, 400, 500, {}}, whole, Placement{512, 200, 800, 600}},
      {"right, held to the bottom", {100, 700, 400, 300, {}}, whole, Placement{512, 480, 800, 600}},
      {"left", {1200, 100, 600, 500, {}}, whole, Placement{388, 100, 800, 600}},
      {"below", {0, 0, 1800, 300, {}}, whole, Placement{0, 312, 800, 600}},
      {"above", {0, 700, 1800, 380, {}}, whole, Placement{0, 88, 800, 600}},
      {"a fractional region keeps its gap", {100.5, 200.5, 400, 500, {}}, whole, Placement{512, 200, 800, 600}},
      {"no room", {0, 0, 1920, 1080, {}}, whole, std::nullopt},
      {"no room whole, none to shrink", {0, 0, 1200, 1080, {}}, whole, std::nullopt},
      {"narrower, to the right", {0, 0, 1200, 1080, {}}, {600, 400}, Placement{1212, 0, 708, 600}},
      {"narrower, to the left", {800, 100, 1120, 900, {}}, {600, 400}, Placement{0, 100, 788, 600}},
      {"lower, below", {0, 0, 1920, 600, {}}, {600, 400}, Placement{0, 612, 800, 468}},
      // The first side in order has room for the minimum; the larger band wins.
      {"the largest band", {750, 0, 500, 1080, {}}, {400, 400}, Placement{0, 0, 738, 600}},
      {"below, larger than the strip to the right", {0, 0, 1500, 500, {}}, {400, 300}, Placement{0, 512, 800, 568}},
      {"not even the minimum", {30, 30, 1860, 1020, {}}, {400, 300}, std::nullopt},
      {"a minimum larger than the window is the window", {0, 0, 1200, 1080, {}}, {900, 700}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto at = place_beside(whole, c.least, c.region, display);
    EXPECT_EQ(at.has_value(), c.at.has_value()) << c.name;
    // EXPECT_EQ carries on after a failure, so both values must be present before they are
    // dereferenced.
    if (at && c.at) {
      EXPECT_EQ(*at, *c.at) << c.name << ": " << at->x << "," << at->y << " " << at->width << "x" << at->height;
    }
  }
  // To the right, 1000 - 412 leaves 588 of the 800 pixels of width, and the display's height cuts
  // 600 to 500.
  EXPECT_EQ(place_beside(whole, {400, 300}, Region{0, 0, 400, 500, {}}, Region{0, 0, 1000, 500, {}}),
            (Placement{412, 0, 588, 500}))
      << "smaller both ways on a small display";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The least size of 1 × 1 would fit almost anywhere, so the refusal comes from the NaN and not
  // from lack of room.
  EXPECT_FALSE(place_beside(whole, {1, 1}, Region{nan, 0, 100, 100, {}}, display));
  EXPECT_FALSE(place_beside({2000, 600}, {2000, 600}, Region{0, 0, 10, 10, {}}, display)) << "larger than the display";
  // On a second display to the right, the coordinates are the virtual screen's; a region
  // on the first leaves all of the second to its right.
  const Region second{1920, 0, 1920, 1080, std::nullopt};
  EXPECT_EQ(place_beside(whole, whole, Region{2000, 100, 400, 400, {}}, second), (Placement{2412, 100, 800, 600}));
  // The region's end plus the gap is 1912, still on the first display, so x is raised to the
  // second one's left edge at 1920.
  EXPECT_EQ(place_beside(whole, whole, Region{0, 100, 1900, 400, {}}, second), (Placement{1920, 100, 800, 600}));
}

}  // namespace
}  // namespace lq
