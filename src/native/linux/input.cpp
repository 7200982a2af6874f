
#include <algorithm>
#include <optional>

#include "native/linux/x_connection.h"
#include "native/linux/x_desktop.h"

namespace lq::x11 {

namespace {

bool have_xtest(Display* display) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return XTestQueryExtension(display, &event_base, &error_base, &major, &minor) != 0;
}

constexpr const char* kNoXTest = "X 服务器不支持 XTest 扩展，无法移动指针或滚动；请启用该扩展后重试";
constexpr const char* kMotionRefused = "XTest 拒绝了指针移动";
constexpr const char* kWheelRefused = "XTest 拒绝了滚轮事件";

// Queues a motion to (x, y). The protocol carries 16-bit coordinates: the point is held
// to the screen as the server would, instead of letting a far value wrap around.
bool queue_motion(Display* display, std::int32_t x, std::int32_t y) {
  const RootSize screen = root_size(display);
  const int px = std::clamp<std::int32_t>(x, 0, std::max(screen.width - 1, 0));
  const int py = std::clamp<std::int32_t>(y, 0, std::max(screen.height - 1, 0));
  return XTestFakeMotionEvent(display, DefaultScreen(display), px, py, CurrentTime) != 0;
}

// Queues one press and release of button 4 or 5 per notch, at most kMaxWheelNotches.
bool queue_wheel(Display* display, std::int64_t notches) {
  const unsigned button = notches > 0 ? 4 : 5;
  const std::uint64_t magnitude =
      notches > 0 ? static_cast<std::uint64_t>(notches) : static_cast<std::uint64_t>(-(notches + 1)) + 1;
  const std::uint64_t count = std::min(magnitude, kMaxWheelNotches);
  for (std::uint64_t i = 0; i < count; ++i) {
    if (XTestFakeButtonEvent(display, button, True, CurrentTime) == 0 ||
        XTestFakeButtonEvent(display, button, False, CurrentTime) == 0) {
      return false;
    }
  }
  return true;
}

struct PointerLook {
  int x = 0, y = 0;
  bool held = false;
};

// Where the pointer is, and whether it is held: a button down, or a grab of another
// client. No event mask and no confine on the trial grab: while it lasts (one round
// trip) the pointer's events are dropped rather than delivered to us.
std::optional<PointerLook> look_at_pointer(Display* display) {
  const Window root = DefaultRootWindow(display);
  Window root_back = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned mask = 0;
  if (XQueryPointer(display, root, &root_back, &child, &root_x, &root_y, &win_x, &win_y, &mask) == 0) {
    return std::nullopt;
  }
  const int grab = XGrabPointer(display, root, False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  if (grab == GrabSuccess) XUngrabPointer(display, CurrentTime);
  constexpr unsigned kButtons = Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;
  return PointerLook{root_x, root_y, grab == AlreadyGrabbed || grab == GrabFrozen || (mask & kButtons) != 0};
}

}  // namespace

Status move_pointer(Display* display, std::int32_t x, std::int32_t y) {
  if (!have_xtest(display)) return err(kNoXTest);
  ErrorTrap trap(display);
  if (!queue_motion(display, x, y)) return err(kMotionRefused);
  if (const int code = trap.sync(); code != 0) return err(trap.describe(code));
  return {};
}

Status send_wheel(Display* display, std::int64_t notches) {
  if (notches == 0) return {};
  if (!have_xtest(display)) return err(kNoXTest);
  ErrorTrap trap(display);
  if (!queue_wheel(display, notches)) return err(kWheelRefused);
  if (const int code = trap.sync(); code != 0) return err(trap.describe(code));
  return {};
}

Result<bool> lend_pointer_for_wheel(Display* display, const WheelTarget& target, std::int64_t notches) {
  if (!have_xtest(display)) return err(kNoXTest);
  ErrorTrap trap(display);
  // Other clients wait while the server is grabbed: a click or a move another program
  // sends meanwhile comes after the pointer is back.
  XGrabServer(display);
  struct Ungrab {
    Display* display;
    ~Ungrab() {
      XUngrabServer(display);
      XFlush(display);
    }
  } ungrab{display};
  const auto at = look_at_pointer(display);
  if (at && at->held) return false;
  const bool inside =
      at && at->x >= target.left && at->x < target.right && at->y >= target.top && at->y < target.bottom;
  bool queued = inside || queue_motion(display, target.centre_x, target.centre_y);
  if (queued && notches != 0) queued = queue_wheel(display, notches);
  if (queued && !inside && at) queued = queue_motion(display, at->x, at->y);
  if (!queued) return err(notches != 0 ? kWheelRefused : kMotionRefused);
  if (const int code = trap.sync(); code != 0) return err(trap.describe(code));
  return true;
}

Result<PointerState> query_pointer(Display* display) {
  ErrorTrap trap(display);
  const auto at = look_at_pointer(display);
  if (!at) return err("指针不在本屏幕上");
  if (const int code = trap.sync(); code != 0) return err(trap.describe(code));
  return PointerState{static_cast<double>(at->x), static_cast<double>(at->y), at->held};
}

}  // namespace lq::x11
