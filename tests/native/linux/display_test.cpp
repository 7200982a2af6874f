// The backend against a real X server (Xvfb, started around this program).
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/program_windows.h"
#include "native/linux/linux_backend.h"
#include "native/linux/x_connection.h"
#include "native/linux/x_windows.h"
#include "scroll_window_process.h"
#include "text/png.h"
#include "x_test_window.h"

extern char** environ;

namespace lq {
namespace {

using testing::ColourBlock;
using testing::ColourWindow;
using testing::ScrollWindow;

constexpr int kScreenW = 1920, kScreenH = 1080;

// Runs a shell command on this test's display.
void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

RgbaImage capture(const LinuxBackend& backend, const Region& r) {
  auto png = backend.capture_region(r);
  EXPECT_TRUE(png.ok()) << png.error();
  if (!png.ok()) return {};
  auto img = decode_png_rgba(*png);
  EXPECT_TRUE(img.ok()) << img.error();
  return img.ok() ? std::move(img).value() : RgbaImage{};
}

RgbaImage crop(const RgbaImage& img, int x, int y, int w, int h) {
  RgbaImage out{std::uint32_t(w), std::uint32_t(h), {}};
  for (int row = y; row < y + h; ++row) {
    const auto* begin = img.pixels.data() + (std::size_t(row) * img.width + x) * 4;
    out.pixels.insert(out.pixels.end(), begin, begin + std::size_t(w) * 4);
  }
  return out;
}

bool same(const RgbaImage& a, const RgbaImage& b) {
  return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

const std::vector<ColourBlock> kBlocks = {
    {0, 0, 40, 40, 0xFF0000},  {40, 0, 40, 40, 0x00FF00},  {80, 0, 40, 40, 0x0000FF},
    {0, 40, 60, 40, 0xFFFFFF}, {60, 40, 60, 40, 0x123456}, {119, 79, 1, 1, 0xFEDCBA},
};

TEST(LinuxCapture, KnownColoursComeBackExactly) {
  ColourWindow window(200, 150, 120, 80, 0x204080, kBlocks);
  const RgbaImage want = window.expected();
  LinuxBackend backend;
  // The region is rounded half away from zero before anything is copied.
  for (const Region& r :
       {Region{200, 150, 120, 80}, Region{199.5, 149.5, 119.6, 80.4}, Region{200.4, 150.2, 120.3, 79.5}}) {
    const RgbaImage got = capture(backend, r);
    EXPECT_TRUE(same(got, want)) << r.x << "," << r.y << " " << r.width << "x" << r.height;
  }
  EXPECT_TRUE(same(capture(backend, Region{230, 170, 30, 40}), crop(want, 30, 20, 30, 40)));
  // A zero-sized region is one pixel.
  const RgbaImage one = capture(backend, Region{259.6, 190, 0.4, 0});
  EXPECT_TRUE(same(one, crop(want, 60, 40, 1, 1)));
}

TEST(LinuxCapture, ConcurrentCallsAgree) {
  ColourWindow window(200, 150, 120, 80, 0x204080, kBlocks);
  const RgbaImage want = window.expected();
  LinuxBackend backend;
  std::vector<int> good(6, 0);
  std::vector<std::thread> threads;
  for (int& g : good) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        auto displays = backend.list_displays();
        g += same(capture(backend, Region{200, 150, 120, 80}), want) && displays.ok() && displays->size() == 1;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, std::vector<int>(6, 20));
}

// Sizes of the System V shared-memory segments this process made that still exist.
std::vector<std::size_t> own_shm_segments() {
  std::ifstream in("/proc/sysvipc/shm");
  std::string line;
  std::getline(in, line);  // the column names
  std::vector<std::size_t> sizes;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    long long key = 0, id = 0, perms = 0, size = 0, cpid = 0;
    if (fields >> key >> id >> perms >> size >> cpid && cpid == getpid()) sizes.push_back(std::size_t(size));
  }
  return sizes;
}

// Captures reuse one segment per connection instead of making and attaching one per
// call; a larger capture replaces it, so none is left behind.
TEST(LinuxCapture, KeepsOneSharedMemorySegmentPerConnection) {
  ColourWindow window(200, 150, 120, 80, 0x204080, kBlocks);
  LinuxBackend backend;
  const RgbaImage want = window.expected();
  ASSERT_TRUE(same(capture(backend, Region{200, 150, 120, 80}), want));
  const auto kept = own_shm_segments();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_GE(kept[0], std::size_t{120} * 80 * 4);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(same(capture(backend, Region{200, 150, 120, 80}), want));
  EXPECT_EQ(own_shm_segments(), kept);

  const RgbaImage full = capture(backend, Region{0, 0, kScreenW, kScreenH});
  EXPECT_TRUE(same(crop(full, 200, 150, 120, 80), want));
  const auto grown = own_shm_segments();
  ASSERT_EQ(grown.size(), 1u);
  EXPECT_GE(grown[0], std::size_t{kScreenW} * kScreenH * 4);
  EXPECT_TRUE(same(capture(backend, Region{230, 170, 30, 40}), crop(want, 30, 20, 30, 40)));
  EXPECT_EQ(own_shm_segments(), grown);
}

TEST(LinuxCapture, PartsOffTheScreenAreOpaqueBlack) {
  ColourWindow window(0, 0, 50, 50, 0x30A060, {});
  LinuxBackend backend;
  const RgbaImage got = capture(backend, Region{-10, -5, 30, 20});
  ASSERT_EQ(got.width, 30u);
  ASSERT_EQ(got.height, 20u);
  for (std::uint32_t y = 0; y < got.height; ++y) {
    for (std::uint32_t x = 0; x < got.width; ++x) {
      const std::uint8_t* p = got.pixels.data() + (y * got.width + x) * 4;
      const bool off = x < 10 || y < 5;
      const std::uint8_t want[4] = {std::uint8_t(off ? 0 : 0x30), std::uint8_t(off ? 0 : 0xA0),
                                    std::uint8_t(off ? 0 : 0x60), 255};
      ASSERT_TRUE(std::equal(p, p + 4, want)) << x << "," << y;
    }
  }
}

TEST(LinuxCapture, WholeScreenAndClearErrors) {
  LinuxBackend backend;
  const RgbaImage full = capture(backend, Region{0, 0, kScreenW, kScreenH});
  EXPECT_EQ(full.width, std::uint32_t(kScreenW));
  EXPECT_EQ(full.height, std::uint32_t(kScreenH));

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const RgbaImage tiny = capture(backend, Region{nan, nan, nan, nan});
  EXPECT_EQ(tiny.width, 1u);
  EXPECT_EQ(tiny.height, 1u);

  struct Case {
    Region region;
    const char* prefix;
  };
  const Case cases[] = {
      {{0, 0, kScreenW + 1, 10}, "Linux 截图失败：截图尺寸过大（0,0 1921x10，屏幕为 1920x1080）"},
      {{0, 0, 1e12, 1e12}, "Linux 截图失败：截图尺寸过大"},
      {{kScreenW, 0, 10, 10}, "Linux 截图失败：截图区域不在屏幕范围内（1920,0 10x10，屏幕为 1920x1080）"},
      {{-100, -100, 50, 50}, "Linux 截图失败：截图区域不在屏幕范围内"},
      {{-1e300, 5, 10, 10}, "Linux 截图失败：截图区域不在屏幕范围内"},
  };
  for (const Case& c : cases) {
    auto png = backend.capture_region(c.region);
    ASSERT_FALSE(png.ok()) << c.prefix;
    EXPECT_EQ(png.error().rfind(c.prefix, 0), 0u) << png.error();
  }
}

TEST(LinuxInput, CursorGoesToTheRoundedPointHeldToTheScreen) {
  LinuxBackend backend;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double x, y;
    int want_x, want_y;
  };
  const Case cases[] = {
      {100.5, 200.4, 101, 200},    {nan, 50, 0, 50}, {640, -0.5, 640, 0}, {-20, 1e12, 0, kScreenH - 1},
      {1e300, 7, kScreenW - 1, 7},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(backend.move_cursor(c.x, c.y).ok());
    const testing::Point p = testing::pointer_position();
    EXPECT_EQ(p.x, c.want_x) << c.x;
    EXPECT_EQ(p.y, c.want_y) << c.y;
  }
}

TEST(LinuxInput, ThePointerStateTellsWhereItIsAndWhetherAnotherClientHoldsIt) {
  LinuxBackend backend;
  ASSERT_TRUE(backend.move_cursor(321, 234).ok());
  auto free = backend.pointer_state();
  ASSERT_TRUE(free.ok()) << free.error();
  EXPECT_EQ(free->x, 321);
  EXPECT_EQ(free->y, 234);
  EXPECT_FALSE(free->held);
  EXPECT_FALSE(backend.pointer_state()->held) << "its own look left no grab behind";

  // Another client grabs the pointer, as an open menu does.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(XGrabPointer(other, DefaultRootWindow(other), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
                         None, CurrentTime),
            GrabSuccess);
  XSync(other, False);
  auto held = backend.pointer_state();
  ASSERT_TRUE(held.ok()) << held.error();
  EXPECT_TRUE(held->held);
  XUngrabPointer(other, CurrentTime);
  XSync(other, False);
  XCloseDisplay(other);
  EXPECT_FALSE(backend.pointer_state()->held);
}

TEST(LinuxInput, EachNotchIsOnePressOfButtonFourOrFive) {
  ColourWindow window(600, 300, 200, 200, 0x808080, {});
  LinuxBackend backend;
  ASSERT_TRUE(backend.move_cursor(700, 400).ok());
  window.take_presses(0, 0);
  ASSERT_TRUE(backend.scroll_wheel(3).ok());
  EXPECT_EQ(window.take_presses(3), (std::vector<unsigned>{4, 4, 4}));
  ASSERT_TRUE(backend.scroll_wheel(-2).ok());
  EXPECT_EQ(window.take_presses(2), (std::vector<unsigned>{5, 5}));
  ASSERT_TRUE(backend.scroll_wheel(0).ok());
  EXPECT_TRUE(window.take_presses(1, 200).empty());
  // A count beyond any real use saturates instead of sending for ever.
  ASSERT_TRUE(backend.scroll_wheel(std::numeric_limits<std::int64_t>::min()).ok());
  const std::vector<unsigned> many = window.take_presses(10000, 10000);
  EXPECT_EQ(many, std::vector<unsigned>(10000, 5));
}

// The helper window, started with the given arguments; stopped when this ends.
// Captures until two captures in a row agree (the window has finished redrawing).
RgbaImage settled(const LinuxBackend& backend, const Region& r) {
  RgbaImage last = capture(backend, r);
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    RgbaImage now = capture(backend, r);
    if (same(now, last)) return now;
    last = std::move(now);
  }
  return last;
}

// How far the content of `before` moved up to give `after`: the smallest d with
// after's rows [0, h - d) equal to before's rows [d, h); -1 when none fits.
int moved_up_by(const RgbaImage& before, const RgbaImage& after) {
  const std::size_t stride = std::size_t(before.width) * 4;
  const int h = int(before.height);
  for (int d = 1; d < h / 2; ++d) {
    if (std::equal(after.pixels.begin(), after.pixels.begin() + std::ptrdiff_t((h - d) * stride),
                   before.pixels.begin() + std::ptrdiff_t(d * stride))) {
      return d;
    }
  }
  return -1;
}

TEST(LinuxInput, WheelNotchesScrollARealWindow) {
  ScrollWindow window({"--geometry", "480x360+300+200"});
  Region area;
  ASSERT_TRUE(window.wait_ready(area));
  LinuxBackend backend;
  ASSERT_TRUE(backend.move_cursor(area.x + area.width * 0.5, area.y + area.height * 0.5).ok());
  const RgbaImage top = settled(backend, area);

  // Negative notches move the content toward its end: what was lower comes up.
  ASSERT_TRUE(backend.scroll_wheel(-3).ok());
  const RgbaImage down = settled(backend, area);
  ASSERT_FALSE(same(down, top));
  EXPECT_GT(moved_up_by(top, down), 0);

  // Positive notches bring it back toward its beginning.
  ASSERT_TRUE(backend.scroll_wheel(3).ok());
  EXPECT_TRUE(same(settled(backend, area), top));
}

// The person's pointer lent for the wheel's notches: it comes back where it was, stays
// where it is over the region, and is not taken while a button is held.
TEST(LinuxInput, TheWheelBorrowsThePointerOnlyForItsNotches) {
  ColourWindow window(600, 300, 200, 200, 0x808080, {});
  LinuxBackend backend;
  const Region region{600, 300, 200, 200, std::nullopt};
  ASSERT_TRUE(backend.move_cursor(100, 120).ok());
  window.take_presses(0, 0);
  auto sent = backend.scroll_wheel_over(region, -3);
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_TRUE(*sent);
  EXPECT_EQ(window.take_presses(3), (std::vector<unsigned>{5, 5, 5}));
  EXPECT_EQ(testing::pointer_position().x, 100);
  EXPECT_EQ(testing::pointer_position().y, 120);

  ASSERT_TRUE(backend.move_cursor(610, 310).ok());
  ASSERT_TRUE(*backend.scroll_wheel_over(region, 2));
  EXPECT_EQ(window.take_presses(2), (std::vector<unsigned>{4, 4}));
  EXPECT_EQ(testing::pointer_position().x, 610) << "over the region it stays where the person has it";

  ASSERT_TRUE(backend.move_cursor(100, 120).ok());
  sh("xdotool mousedown 1");
  sent = backend.scroll_wheel_over(region, 2);
  sh("xdotool mouseup 1");
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_FALSE(*sent);
  EXPECT_TRUE(window.take_presses(1, 200).empty());
  EXPECT_EQ(testing::pointer_position().x, 100);
}

int g_foreign_errors = 0;
int count_foreign_error(Display*, XErrorEvent*) {
  ++g_foreign_errors;
  return 0;
}

// A trap takes the errors of its own connection and passes those of others on to the
// handler that was there before; afterwards that handler is back.
TEST(LinuxXErrors, TrapKeepsToItsConnection) {
  Display* own = XOpenDisplay(nullptr);
  Display* other = XOpenDisplay(nullptr);
  ASSERT_TRUE(own != nullptr && other != nullptr);
  XErrorHandler before = XSetErrorHandler(count_foreign_error);
  {
    x11::ErrorTrap trap(own);
    XMapWindow(own, 0x7FFFFF01);  // no such window
    const int code = trap.sync();
    EXPECT_EQ(code, BadWindow);
    EXPECT_FALSE(trap.describe(code).empty());
    EXPECT_EQ(trap.sync(), 0);
    XMapWindow(other, 0x7FFFFF01);
    XSync(other, False);
    EXPECT_EQ(g_foreign_errors, 1);
  }
  EXPECT_EQ(XSetErrorHandler(before), count_foreign_error);
  XCloseDisplay(other);
  XCloseDisplay(own);
}

TEST(LinuxDisplays, WholeScreenMonitorsAndScale) {
  LinuxBackend backend;
  auto one = backend.list_displays();
  ASSERT_TRUE(one.ok()) << one.error();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0], (DisplayInfo{"monitor-1", 1.0, Region{0, 0, kScreenW, kScreenH, "monitor-1"}, true}));

  sh("xrandr --setmonitor LQ-L 960/254x1080/286+0+0 screen && xrandr --setmonitor LQ-R 960/254x600/160+960+100 none");
  auto two = backend.list_displays();
  sh("xrandr --delmonitor LQ-L && xrandr --delmonitor LQ-R");
  ASSERT_TRUE(two.ok()) << two.error();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0], (DisplayInfo{"monitor-1", 1.0, Region{0, 0, 960, 1080, "monitor-1"}, true}));
  EXPECT_EQ((*two)[1], (DisplayInfo{"monitor-2", 1.0, Region{960, 100, 960, 600, "monitor-2"}, false}));

  struct Case {
    const char* dpi;
    double scale;
  };
  for (const Case& c : {Case{"144", 1.5}, Case{"72", 1.0}, Case{"192", 2.0}}) {
    sh(std::string("echo 'Xft.dpi: ") + c.dpi + "' | xrdb -nocpp -merge");
    auto d = backend.list_displays();
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->front().scale, c.scale) << c.dpi;
  }
  sh("xrdb -remove");
}

TEST(LinuxBackendOnDisplay, PermissionsAndDiagnostics) {
  LinuxBackend backend;
  EXPECT_EQ(*backend.permission_status(), (PermissionStatus{"granted", "granted"}));
  EXPECT_EQ(backend.request_permission("accessibility"), (nlohmann::json{{"granted", true}}));

  const NativeDiagnostics report = backend.diagnostics("/tmp");
  ASSERT_EQ(report.checks.size(), 4u);
  EXPECT_EQ(report.displayCount, 1u);
  EXPECT_EQ(report.checks[0], (DiagnosticCheck{"Linux 显示器", "ok", "monitor-1: 0,0 1920x1080"}));
  // The OCR engine of this build: ready, or still loading in the background (the
  // report does not wait for it).
  EXPECT_EQ(report.checks[1].name, "Linux OCR");
  EXPECT_TRUE(report.checks[1].status == "ok" || report.checks[1].status == "warning") << report.checks[1].detail;
  EXPECT_EQ(report.checks[2], (DiagnosticCheck{"应用数据目录", "ok", "/tmp"}));
  EXPECT_EQ(report.checks[3].status, "warning");
  EXPECT_NE(report.checks[3].detail.find("MIT-SHM"), std::string::npos) << report.checks[3].detail;
}

// A top-level window of another client, placed where it asks, managed by the window
// manager; `mark` makes it one of the program's, of the process `pid`. Closed with its
// connection.
class TopWindow {
 public:
  TopWindow(int x, int y, int width, int height, const char* mark = nullptr, long pid = 0)
      : display_(XOpenDisplay(nullptr)) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, 0, 0xffffff);
    XSizeHints hints{};
    hints.flags = USPosition | PPosition;
    hints.x = x;
    hints.y = y;
    XSetWMNormalHints(display_, window_, &hints);
    if (mark) {
      XChangeProperty(display_, window_, XInternAtom(display_, kProgramWindowProperty, False),
                      XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(mark), static_cast<int>(std::strlen(mark)));
      XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&pid), 1);
    }
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ~TopWindow() { close(); }
  TopWindow(const TopWindow&) = delete;
  TopWindow& operator=(const TopWindow&) = delete;

  std::uint64_t id() const { return window_; }
  void withdraw() {
    XWithdrawWindow(display_, window_, DefaultScreen(display_));
    XSync(display_, False);
  }
  void close() {
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
  }

 private:
  Display* display_;
  Window window_ = 0;
};

// Asks `look` until it answers `want`, for up to ten seconds (the window manager maps
// and unmaps in its own time).
template <class Look, class T>
bool becomes(Look look, T want) {
  for (int i = 0; i < 500; ++i) {
    auto now = look();
    if (now.ok() && *now == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The window under a run's region, and the program's windows of other processes over
// it: only those above the target count, never the sample window, never this
// process's own (the shell knows those); the target closed or withdrawn is gone.
TEST(LinuxWindows, TheTargetUnderTheRegionAndOtherInstancesOverIt) {
  LinuxBackend backend;
  const Region region{240, 240, 200, 200, std::nullopt};
  const long own = static_cast<long>(::getpid());
  TopWindow target(200, 200, 400, 400);
  ASSERT_TRUE(becomes([&] { return backend.window_under(region); }, target.id()));
  EXPECT_TRUE(*backend.window_still_there(target.id()));
  EXPECT_FALSE(*backend.other_instance_over(region, target.id()));

  struct Case {
    const char* mark;
    long pid;
    bool holds;
  };
  for (const Case& c : {Case{"main", own + 1, true}, Case{"region-toolbar-1", own + 1, true},
                        Case{"demo", own + 1, false}, Case{"main", own, false}}) {
    SCOPED_TRACE(std::string(c.mark) + " of " + std::to_string(c.pid));
    TopWindow over(300, 300, 300, 200, c.mark, c.pid);
    if (c.holds) {
      EXPECT_TRUE(becomes([&] { return backend.other_instance_over(region, target.id()); }, true));
      EXPECT_TRUE(becomes([&] { return backend.other_instance_over(region, 0); }, true));
    } else {
      // Mapped once the window manager shows it under the region's centre.
      if (std::string(c.mark) == "demo") {
        ASSERT_TRUE(becomes([&] { return backend.window_under(region); }, over.id()));
      }
      EXPECT_FALSE(*backend.other_instance_over(region, target.id()));
    }
    // The program's own windows are never a run's target; the sample window is.
    EXPECT_EQ(*backend.window_under(region), std::string(c.mark) == "demo" ? over.id() : target.id());
    over.close();
    EXPECT_TRUE(becomes([&] { return backend.other_instance_over(region, target.id()); }, false));
  }

  // A window of another instance beside the region holds nothing.
  {
    TopWindow beside(700, 200, 200, 200, "main", own + 1);
    ASSERT_TRUE(becomes([&] { return backend.other_instance_over(Region{750, 250, 50, 50, std::nullopt}, 0); }, true));
    EXPECT_FALSE(*backend.other_instance_over(region, target.id()));
  }

  target.withdraw();
  EXPECT_TRUE(becomes([&] { return backend.window_still_there(target.id()); }, false));
  TopWindow closed(200, 200, 400, 400);
  ASSERT_TRUE(becomes([&] { return backend.window_under(region); }, closed.id()));
  const std::uint64_t id = closed.id();
  closed.close();
  EXPECT_TRUE(becomes([&] { return backend.window_still_there(id); }, false));
}

// One run at a time on a desktop: a second process (here a connection of its own, as
// another process has) is refused while the first holds the claim, and gets it once the
// first lets it go or ends.
TEST(LinuxWindows, OneRunClaimPerDesktop) {
  LinuxBackend backend;
  ASSERT_TRUE(*backend.claim_run());
  EXPECT_TRUE(*backend.claim_run()) << "held already";
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(*x11::claim_run(other));
  backend.release_run_claim();
  EXPECT_TRUE(*x11::claim_run(other));
  EXPECT_FALSE(*backend.claim_run());
  XCloseDisplay(other);  // the process ends: the server lets its claim go
  EXPECT_TRUE(becomes([&] { return backend.claim_run(); }, true));
  backend.release_run_claim();
}

}  // namespace
}  // namespace lq
