// Root-window capture into RGBA pixels and PNG bytes.
#pragma once

#include <cstdint>
#include <string>

#include "native/linux/x_headers.h"

#include "base/records.h"
#include "base/result.h"
#include "text/png.h"

namespace lq::x11 {

// The rectangle a capture copies, in root-window pixels: the region's numbers rounded
// (halves away from zero) and saturated; width and height at least 1, a width or
// height that is not a number gives 1, an x or y that is not a number gives 0.
struct CaptureRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 1;
  std::int32_t height = 1;

  bool operator==(const CaptureRect&) const = default;
};
CaptureRect capture_rect(const Region& region);

// Copies `rect` of the root window. Parts outside the screen are opaque black; a
// rectangle wider or higher than the screen, or one that misses it entirely, is an
// error. Error texts carry no prefix.
Result<RgbaImage> capture_root(Display* display, const CaptureRect& rect);

// "MIT-SHM" when the shared-memory path is usable on this connection, else "XGetImage".
std::string capture_method(Display* display);

}  // namespace lq::x11
