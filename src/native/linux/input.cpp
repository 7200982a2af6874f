
#include <algorithm>

#include "native/linux/x_connection.h"
#include "native/linux/x_desktop.h"

namespace lq::x11 {

namespace {

bool have_xtest(Display* display) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return XTestQueryExtension(display, &event_base, &error_base, &major, &minor) != 0;
}

constexpr const char* kNoXTest = "X 服务器不支持 XTest 扩展，无法移动指针或滚动；请启用该扩展后重试";

}  // namespace

Status move_pointer(Display* display, std::int32_t x, std::int32_t y) {
  if (!have_xtest(display)) return err(kNoXTest);
  const RootSize screen = root_size(display);
  // The protocol carries 16-bit coordinates: hold the point to the screen as the
  // server would, instead of letting a far value wrap around.
  const int px = std::clamp<std::int32_t>(x, 0, std::max(screen.width - 1, 0));
  const int py = std::clamp<std::int32_t>(y, 0, std::max(screen.height - 1, 0));
  ErrorTrap trap(display);
  if (XTestFakeMotionEvent(display, DefaultScreen(display), px, py, CurrentTime) == 0) return err("XTest 拒绝了指针移动");
  if (const int code = trap.sync(); code != 0) return err(trap.describe(code));
  return {};
}

Status send_wheel(Display* display, std::int64_t notches) {
  if (notches == 0) return {};
  if (!have_xtest(display)) return err(kNoXTest);
  const unsigned button = notches > 0 ? 4 : 5;
  const std::uint64_t magnitude =
      notches > 0 ? static_cast<std::uint64_t>(notches) : static_cast<std::uint64_t>(-(notches + 1)) + 1;
  const std::uint64_t count = std::min(magnitude, kMaxWheelNotches);
  ErrorTrap trap(display);
  for (std::uint64_t i = 0; i < count; ++i) {
    if (XTestFakeButtonEvent(display, button, True, CurrentTime) == 0 ||
        XTestFakeButtonEvent(display, button, False, CurrentTime) == 0) {
      return err("XTest 拒绝了滚轮事件");
    }
  }
  if (const int code = trap.sync(); code != 0) return err(trap.describe(code));
  return {};
}

Result<PointerState> query_pointer(Display* display) {
  ErrorTrap trap(display);
  const Window root = DefaultRootWindow(display);
  Window root_back = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned mask = 0;
  if (XQueryPointer(display, root, &root_back, &child, &root_x, &root_y, &win_x, &win_y, &mask) == 0) {
    return err("指针不在本屏幕上");
  }
  // No event mask and no confine: while this grab lasts (one round trip) the pointer's
  // events are dropped rather than delivered to us.
  const int grab = XGrabPointer(display, root, False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  if (grab == GrabSuccess) XUngrabPointer(display, CurrentTime);
  if (const int code = trap.sync(); code != 0) return err(trap.describe(code));
  return PointerState{static_cast<double>(root_x), static_cast<double>(root_y),
                      grab == AlreadyGrabbed || grab == GrabFrozen};
}

}  // namespace lq::x11
