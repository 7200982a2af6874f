/*
 * Checks how a region given in doubles becomes the whole-number rectangle to capture, with one
 * table of inputs and exact results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "native/linux/capture.h"

namespace lq {
namespace {

TEST(CaptureRect, RoundsAndSaturates) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Region region;
    x11::CaptureRect want;
  };
  // Halves round away from zero, so -2.5 gives -3; a size below one, negative or NaN becomes 1,
  // while a NaN position becomes 0.
  const Case cases[] = {
      {{10, 20, 30, 40}, {10, 20, 30, 40}},
      {{0, 0, 0.4, 0}, {0, 0, 1, 1}},
      {{2.5, -2.5, 1.5, 2.49}, {3, -3, 2, 2}},
      {{nan, nan, nan, nan}, {0, 0, 1, 1}},
      {{1, 1, -50, -0.7}, {1, 1, 1, 1}},
      {{-inf, inf, inf, 3},
       {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
        std::numeric_limits<std::int32_t>::max(), 3}},
  };
  for (const Case& c : cases) {
    // The region's values tell which row failed.
    EXPECT_EQ(x11::capture_rect(c.region), c.want)
        << c.region.x << " " << c.region.y << " " << c.region.width << " " << c.region.height;
  }
}

}  // namespace
}  // namespace lq
