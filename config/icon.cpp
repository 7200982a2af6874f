// The product's icon picture drawn in code: a blue square with rounded, transparent
// corners and a white mark (a lantern flame over three text lines).
#include <algorithm>
#include <cmath>

#include "config/config.h"

namespace lq::config {

shell::Icon default_window_icon() {
  constexpr int kSize = 32;
  constexpr double kRadius = 7.0;
  shell::Icon icon{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 4, 0)};
  auto coverage_square = [&](double x, double y) {
    // Distance outside the rounded square, softened over one pixel.
    double dx = std::max({kRadius - x, x - (kSize - kRadius), 0.0});
    double dy = std::max({kRadius - y, y - (kSize - kRadius), 0.0});
    double d = std::sqrt(dx * dx + dy * dy) - kRadius;
    return std::clamp(0.5 - d, 0.0, 1.0);
  };
  auto mark = [&](double x, double y) {
    // Flame: an ellipse in the upper half.
    double fx = (x - 16.0) / 4.2, fy = (y - 10.5) / 5.5;
    double flame = std::clamp((1.0 - std::sqrt(fx * fx + fy * fy)) * 4.0, 0.0, 1.0);
    // Three text lines below it.
    double lines = 0;
    const double rows[] = {19.0, 23.0, 27.0};
    const double widths[] = {16.0, 12.0, 14.0};
    for (int i = 0; i < 3; ++i) {
      double half = widths[i] / 2;
      if (std::fabs(y - rows[i]) <= 1.0 && std::fabs(x - 16.0) <= half) lines = 1.0;
    }
    return std::max(flame, lines);
  };
  for (int py = 0; py < kSize; ++py) {
    for (int px = 0; px < kSize; ++px) {
      double x = px + 0.5, y = py + 0.5;
      double a = coverage_square(x, y);
      double m = mark(x, y);
      auto* p = &icon.rgba[static_cast<std::size_t>((py * kSize + px) * 4)];
      // Blue #2563EB blended towards white by the mark.
      p[0] = static_cast<std::uint8_t>(std::lround(0x25 + (255 - 0x25) * m));
      p[1] = static_cast<std::uint8_t>(std::lround(0x63 + (255 - 0x63) * m));
      p[2] = static_cast<std::uint8_t>(std::lround(0xEB + (255 - 0xEB) * m));
      p[3] = static_cast<std::uint8_t>(std::lround(255 * a));
    }
  }
  return icon;
}

}  // namespace lq::config
