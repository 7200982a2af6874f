// WindowsBackend on a (virtual) Windows desktop: capture, cursor, wheel, displays and
// the simple operations.
#include <windows.h>

#include <atomic>
#include <cmath>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "native/windows/ocr_portable.h"
#include "native/windows/windows_backend.h"
#include "test_window.h"

namespace lq {
namespace {

// One run at a time in the session: while this process holds the claim another one
// (here the semaphore opened and waited on as another process does) cannot take it,
// and once it is given back it can.
TEST(WindowsRunClaim, HeldUntilReleasedAndThenFreeForAnother) {
  const WindowsBackend backend;
  auto first = backend.claim_run();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(*first);
  // A repeated claim by the holder succeeds without needing a second release: the single release
  // further down is enough to let the other handle in.
  EXPECT_TRUE(*backend.claim_run()) << "held already";
  // For a name that exists already, CreateSemaphoreW opens that object and ignores the counts
  // given here, so this handle sees the count that the backend has taken.
  HANDLE other = CreateSemaphoreW(nullptr, 1, 1, kRunClaimName);
  ASSERT_NE(other, nullptr);
  // A timeout of 0 asks for the state without blocking the test.
  EXPECT_EQ(WaitForSingleObject(other, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  backend.release_run_claim();
  // This wait also takes the count, which is why the backend's next claim answers false. That
  // answer is a value and not an error.
  ASSERT_EQ(WaitForSingleObject(other, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_FALSE(*backend.claim_run()) << "the other one holds it now";
  // Closing a handle does not give a semaphore's count back, so it has to be released first or the
  // claim below would fail.
  ReleaseSemaphore(other, 1, nullptr);
  CloseHandle(other);
  EXPECT_TRUE(*backend.claim_run());
  backend.release_run_claim();
}

TEST(WindowsSimple, PingPermissionsAndShutdown) {
  const WindowsBackend backend;
  EXPECT_EQ(backend.ping(), (nlohmann::json{{"platform", "windows"}, {"version", "0.1.0-native"}}));
  for (const auto& status : {backend.permission_status(), backend.refresh_permission_status()}) {
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, (PermissionStatus{"granted", "granted"}));
  }
  // The answer does not depend on the kind: an empty or unfamiliar name is granted too.
  for (const char* kind : {"screenRecording", "accessibility", "", "microphone"}) {
    EXPECT_EQ(backend.request_permission(kind), (nlohmann::json{{"granted", true}})) << kind;
    EXPECT_EQ(backend.refresh_and_request_permission(kind), (nlohmann::json{{"granted", true}})) << kind;
  }
  const NativeBackend& base = backend;
  EXPECT_TRUE(base.shutdown().ok());
  EXPECT_EQ(backend.ping()["platform"], "windows");
  EXPECT_TRUE(backend.list_displays().ok());
}

class WindowsCapture : public testing::Test {
 protected:
  static constexpr int kX = 200, kY = 120, kW = 64, kH = 48;
  // A fatal failure in SetUp keeps the test body from running, so no capture is compared with a
  // window that was not created.
  void SetUp() override { ASSERT_TRUE(window_.ok()); }

  // Checks every pixel of a capture of (kX + ox, kY + oy, w, h) against the window.
  void expect_window_pixels(const PngBytes& png, int ox, int oy, int w, int h) {
    // The header is read with the backend's own parser and the pixels with the test decoder, so
    // the size is checked by both before the loop indexes into the data.
    const auto header = win::read_png_header(png.data(), png.size());
    ASSERT_TRUE(header.ok()) << header.error();
    EXPECT_EQ(header->width, static_cast<std::uint32_t>(w));
    EXPECT_EQ(header->height, static_cast<std::uint32_t>(h));
    EXPECT_EQ(header->bit_depth, 8);
    EXPECT_EQ(header->colour_type, 6);  // RGBA
    const auto decoded = test::decode_png(png);
    ASSERT_TRUE(decoded.error.empty()) << decoded.error;
    ASSERT_EQ(decoded.width, static_cast<std::uint32_t>(w));
    ASSERT_EQ(decoded.height, static_cast<std::uint32_t>(h));
    int wrong = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // A COLORREF keeps red in its lowest byte, so the channels are taken out by macro and not
        // compared as one number.
        const COLORREF c = window_.colour_at(ox + x, oy + y);
        const std::uint8_t* p = &decoded.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
        if (p[0] != GetRValue(c) || p[1] != GetGValue(c) || p[2] != GetBValue(c) || p[3] != 255) {
          // Five mismatches are described at most; the total is still counted and checked after
          // the loops.
          if (++wrong <= 5)
            ADD_FAILURE() << "pixel " << x << "," << y << " is " << int(p[0]) << "," << int(p[1]) << "," << int(p[2])
                          << "," << int(p[3]);
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }

  test::ColourWindow window_{kX, kY, kW, kH};
  WindowsBackend backend_;
};

TEST_F(WindowsCapture, CopiesTheRectangleExactlyAsRgba) {
  auto png = backend_.capture_region(Region{kX, kY, kW, kH, std::nullopt});
  ASSERT_TRUE(png.ok()) << png.error();
  expect_window_pixels(*png, 0, 0, kW, kH);

  // A display id that names no display changes nothing.
  auto named = backend_.capture_region(Region{kX, kY, kW, kH, "monitor-9"});
  ASSERT_TRUE(named.ok()) << named.error();
  expect_window_pixels(*named, 0, 0, kW, kH);
}

// The offsets follow from the rounding: x is 200 - 0.5 + 26 = 225.5, which gives 226 or kX + 26,
// and y is 120 + 0.4 + 3 = 123.4, which gives 123 or kY + 3.
TEST_F(WindowsCapture, RoundsTheRectangleBeforeCopying) {
  // 199.5 -> 200, 120.4 -> 120, 10.5 -> 11, 7.5 -> 8: a part of the top-left quadrant
  // and the top-right one.
  auto png = backend_.capture_region(Region{kX - 0.5 + 26, kY + 0.4 + 3, 10.5, 7.5, std::nullopt});
  ASSERT_TRUE(png.ok()) << png.error();
  expect_window_pixels(*png, 26, 3, 11, 8);

  // Width 0.4 and height 0 give one pixel.
  auto one = backend_.capture_region(Region{kX + kW - 1, kY + kH - 1, 0.4, 0, std::nullopt});
  ASSERT_TRUE(one.ok()) << one.error();
  expect_window_pixels(*one, kW - 1, kH - 1, 1, 1);

  // Sizes that are negative or not numbers give 1 as well.
  auto nan = backend_.capture_region(Region{kX + 5, kY + 5, std::nan(""), -20, std::nullopt});
  ASSERT_TRUE(nan.ok()) << nan.error();
  expect_window_pixels(*nan, 5, 5, 1, 1);
}

TEST_F(WindowsCapture, OversizedRectangleFailsAndLeavesNothingBehind) {
  // The process's count of GDI objects is taken before and after, so a device context or bitmap
  // left over from the failed capture would show. The size 2e9 still fits 32 bits, so the request
  // is not clamped on its way to the bitmap.
  const DWORD gdi_before = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  auto png = backend_.capture_region(Region{0, 0, 2e9, 2e9, std::nullopt});
  ASSERT_FALSE(png.ok());
  EXPECT_EQ(png.error(), "Windows 截图失败：无法创建位图");
  EXPECT_EQ(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), gdi_before);
  // The backend keeps working afterwards.
  auto small = backend_.capture_region(Region{kX, kY, 4, 4, std::nullopt});
  ASSERT_TRUE(small.ok()) << small.error();
  expect_window_pixels(*small, 0, 0, 4, 4);
}

TEST(WindowsCursor, MovesToTheRoundedPosition) {
  const WindowsBackend backend;
  struct Case {
    double x, y;
    LONG want_x, want_y;
  };
  // The coordinates are rounded independently: a NaN becomes 0 while the other one keeps its own
  // result, as 37.5 gives 38.
  const Case cases[] = {
      {100.5, 200.4, 101, 200},
      {640.49, 480.5, 640, 481},
      {std::nan(""), 37.5, 0, 38},
      {12, std::nan(""), 12, 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(backend.move_cursor(c.x, c.y).ok());
    POINT p{};
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_EQ(p.x, c.want_x) << c.x;
    EXPECT_EQ(p.y, c.want_y) << c.y;
    // The backend's own reading must agree with GetCursorPos, and no button is down during this
    // test.
    auto state = backend.pointer_state();
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_EQ(state->x, c.want_x);
    EXPECT_EQ(state->y, c.want_y);
    EXPECT_FALSE(state->held);
  }
}

// Filled in by wheel_hook and read by the test, which sets the count back to 0 before each call it
// measures.
std::atomic<int> g_wheel_events{0};
std::atomic<int> g_last_wheel{0};

LRESULT CALLBACK wheel_hook(int code, WPARAM wp, LPARAM lp) {
  if (code == HC_ACTION && wp == WM_MOUSEWHEEL) {
    const auto* info = reinterpret_cast<const MSLLHOOKSTRUCT*>(lp);
    // The amount is the signed high word of mouseData. Without the cast to short, -600 would read
    // as 64936.
    g_last_wheel = static_cast<short>(HIWORD(info->mouseData));
    ++g_wheel_events;
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

TEST(WindowsWheel, SendsOneEventPerCall) {
  const WindowsBackend backend;
  // Windows calls a low-level mouse hook through the message loop of the thread that installed it,
  // so the counters change while pump_messages runs and not during scroll_wheel itself.
  HHOOK hook = SetWindowsHookExW(WH_MOUSE_LL, wheel_hook, GetModuleHandleW(nullptr), 0);
  ASSERT_NE(hook, nullptr);
  g_wheel_events = 0;
  ASSERT_TRUE(backend.scroll_wheel(0).ok());
  test::pump_messages(100);
  // Zero notches succeed without sending an event.
  EXPECT_EQ(g_wheel_events.load(), 0);

  // The amount travels in 16 bits of the event record, so only small counts read back whole.
  for (auto [notches, amount] : {std::pair<std::int64_t, int>{3, 360}, {-5, -600}, {1, 120}}) {
    g_wheel_events = 0;
    ASSERT_TRUE(backend.scroll_wheel(notches).ok());
    test::pump_messages(150);
    EXPECT_EQ(g_wheel_events.load(), 1) << notches;
    EXPECT_EQ(g_last_wheel.load(), amount) << notches;
  }
  g_wheel_events = 0;
  // An extreme count must still become one event and not a long series. Its amount is not
  // compared, because it does not fit in 16 bits.
  ASSERT_TRUE(backend.scroll_wheel(std::numeric_limits<std::int64_t>::max()).ok());
  test::pump_messages(150);
  EXPECT_EQ(g_wheel_events.load(), 1);
  UnhookWindowsHookEx(hook);
}

TEST(WindowsDisplays, ListsTheScreenWithItsIds) {
  const WindowsBackend backend;
  auto displays = backend.list_displays();
  ASSERT_TRUE(displays.ok()) << displays.error();
  ASSERT_FALSE(displays->empty());
  for (std::size_t i = 0; i < displays->size(); ++i) {
    const DisplayInfo& d = (*displays)[i];
    // Ids count from 1 in list order, and the bounds repeat the id of their display.
    EXPECT_EQ(d.id, "monitor-" + std::to_string(i + 1));
    EXPECT_EQ(d.bounds.displayId, d.id);
    EXPECT_GE(d.scale, 1.0);
  }
  const DisplayInfo& first = displays->front();
  EXPECT_TRUE(first.primary);
  // Expects a desktop whose first display is the primary one at scale 1, with its origin at 0,0.
  // SM_CXSCREEN and SM_CYSCREEN give the size of the primary screen.
  EXPECT_EQ(first.scale, 1.0);
  EXPECT_EQ(first.bounds, (Region{0, 0, static_cast<double>(GetSystemMetrics(SM_CXSCREEN)),
                                  static_cast<double>(GetSystemMetrics(SM_CYSCREEN)), "monitor-1"}));
}

}  // namespace
}  // namespace lq
