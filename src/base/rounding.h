// The one rounding rule of the application, used wherever a floating-point
// coordinate or size becomes an integer.
#pragma once

#include <cstdint>

namespace lq {

// Rounds to the nearest integer, halves away from zero, and converts with saturation.
// NaN gives `nan_value`.
std::int32_t round_saturate_i32(double v, std::int32_t nan_value = 0);
std::int64_t round_saturate_i64(double v, std::int64_t nan_value = 0);

}  // namespace lq
