/*
 * Both public functions share one template that rounds first and then clamps, so the final cast
 * only sees values the integer type can hold.
 */
#include <cmath>
#include <limits>

#include "base/rounding.h"

namespace lq {

namespace {
template <class I>
I round_saturate(double v, I nan_value) {
  if (std::isnan(v)) return nan_value;
  const double r = std::round(v);  // halves away from zero
  if (r <= static_cast<double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  // The 64-bit maximum becomes 2^63 as a double, one too large for the type, so equality must
  // saturate as well.
  if (r >= static_cast<double>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  return static_cast<I>(r);
}
}  // namespace

std::int32_t round_saturate_i32(double v, std::int32_t nan_value) { return round_saturate(v, nan_value); }
std::int64_t round_saturate_i64(double v, std::int64_t nan_value) { return round_saturate(v, nan_value); }

}  // namespace lq
