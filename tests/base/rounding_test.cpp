/*
 * Runs one table of doubles through both the 32-bit and the 64-bit rounding, so ties, out-of-range
 * values, infinities and NaN are held to the same rule at either width.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base/rounding.h"

namespace lq {
namespace {

TEST(Rounding, HalvesAwayFromZeroAndSaturates) {
  struct Case {
    double in;
    std::int32_t out32;
    std::int64_t out64;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {10.5, 11, 11},
      {-10.5, -11, -11},
      {10.4999, 10, 10},
      {-0.5, -1, -1},
      {0.0, 0, 0},
      {1e300, INT32_MAX, INT64_MAX},
      {-1e300, INT32_MIN, INT64_MIN},
      {inf, INT32_MAX, INT64_MAX},
      {-inf, INT32_MIN, INT64_MIN},
      {std::nan(""), 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(round_saturate_i32(c.in), c.out32) << c.in;
    EXPECT_EQ(round_saturate_i64(c.in), c.out64) << c.in;
  }
  // NaN becomes 0 in the table's calls; a second argument replaces that result, here -7.
  EXPECT_EQ(round_saturate_i32(std::nan(""), -7), -7);
}

}  // namespace
}  // namespace lq
