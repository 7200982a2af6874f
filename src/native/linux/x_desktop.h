// Pointer and wheel input through XTest, and the monitor list through XRandR.
#pragma once

#include <cstdint>
#include <vector>

#include "native/linux/x_headers.h"

#include "base/records.h"
#include "base/result.h"
#include "native/native_backend.h"

namespace lq::x11 {

// The most notches one wheel call sends; larger counts saturate here.
inline constexpr std::uint64_t kMaxWheelNotches = 10000;

// Moves the pointer to (x, y), held to the screen. Error texts carry no prefix.
Status move_pointer(Display* display, std::int32_t x, std::int32_t y);

// One press and release of button 4 (positive: the content moves toward its
// beginning) or button 5 per notch; returns when the server has taken them all.
Status send_wheel(Display* display, std::int64_t notches);

// Where the wheel's notches go: the area the pointer may already be in (left and top
// inclusive, right and bottom exclusive) and the point it goes to otherwise.
struct WheelTarget {
  double left = 0, top = 0, right = 0, bottom = 0;
  std::int32_t centre_x = 0, centre_y = 0;
};

// The wheel with the pointer lent for it, while the server is grabbed (other clients'
// requests wait): the pointer is read; when it is held (query_pointer) nothing is sent
// and the answer is false; otherwise it goes to the target's centre unless it lies in
// the target, the notches go (as send_wheel), and it goes back where it was. Where the
// pointer is on no screen of this server it stays at the centre. Error texts carry no
// prefix.
Result<bool> lend_pointer_for_wheel(Display* display, const WheelTarget& target, std::int64_t notches);

// The pointer's position on the root window, and whether it is held: a button is down,
// or another client holds a grab of it (a grab of our own is tried and at once
// released, and AlreadyGrabbed or a frozen pointer says that one is held). Error texts
// carry no prefix.
Result<PointerState> query_pointer(Display* display);

// The XRandR monitors in the server's order ("monitor-1", …); the whole screen when
// the server lists none. One entry is always primary.
std::vector<DisplayInfo> monitors(Display* display);

}  // namespace lq::x11
