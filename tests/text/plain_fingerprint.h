// The frame fingerprint written out plainly: the whole image decoded to RGBA, turned
// grey, then reduced to 32 x 32 with a triangle filter, one output sample at a time.
// The real one must give the same bytes; the benchmarks also time it for comparison.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "text/png.h"
#include "text/unicode.h"

namespace lq::plain {

// For each output sample, the first input sample it draws on, how many follow from there, and
// their weights, which sum to about 1. One set built for the width and one for the height drive
// the two passes of `frame_fingerprint`.
struct Taps {
  std::vector<std::uint32_t> first, count;
  std::vector<std::vector<float>> weights;
};

inline Taps triangle_taps(std::uint32_t in, std::uint32_t out) {
  Taps t;
  const double ratio = static_cast<double>(in) / out;
  // Shrinking widens the triangle to cover the samples merged; enlarging keeps a half-width of 1,
  // so neighbours still blend.
  const double scale = std::max(ratio, 1.0);
  for (std::uint32_t o = 0; o < out; ++o) {
    const double centre = (o + 0.5) * ratio;
    auto left = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(centre - scale)), 0, in - 1);
    // At least one sample stays in range. With 64 in and 32 out, sample 0 has centre 1 and scale
    // 2, so it takes inputs 0 to 2.
    auto right = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(centre + scale)), left + 1, in);
    std::vector<double> w;
    double sum = 0.0;
    for (std::int64_t i = left; i < right; ++i) {
      w.push_back(std::max(0.0, 1.0 - std::abs((static_cast<double>(i) + 0.5 - centre) / scale)));
      sum += w.back();
    }
    std::vector<float> f;
    // Dividing by the sum makes up for taps cut off at the border: 0.75, 0.75, 0.25 become 3/7,
    // 3/7, 1/7.
    for (double v : w) f.push_back(static_cast<float>(sum > 0.0 ? v / sum : 1.0 / w.size()));
    t.first.push_back(static_cast<std::uint32_t>(left));
    t.count.push_back(static_cast<std::uint32_t>(w.size()));
    t.weights.push_back(std::move(f));
  }
  return t;
}

inline Result<std::string> frame_fingerprint(std::span<const std::uint8_t> png) {
  constexpr std::uint32_t side = 32;
  auto img = decode_png_rgba(png);
  if (!img) return std::move(img).take_error();
  const std::uint32_t w = img->width, h = img->height;
  std::vector<std::uint8_t> grey(std::size_t{w} * h);
  for (std::size_t i = 0; i < grey.size(); ++i) {
    const std::uint8_t* p = &img->pixels[i * 4];
    // Alpha is ignored. The weights add up to 10000, so white stays 255; the division truncates,
    // so pure red gives 54.
    grey[i] = static_cast<std::uint8_t>((2126u * p[0] + 7152u * p[1] + 722u * p[2]) / 10000u);
  }
  const Taps across = triangle_taps(w, side), down = triangle_taps(h, side);
  // Rows are narrowed first and kept as floats; rounding here too could change the final bytes.
  std::vector<float> mid(std::size_t{h} * side);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t o = 0; o < side; ++o) {
      float acc = 0.0f;
      for (std::uint32_t k = 0; k < across.count[o]; ++k) {
        acc += across.weights[o][k] * grey[std::size_t{y} * w + across.first[o] + k];
      }
      mid[std::size_t{y} * side + o] = acc;
    }
  }
  std::vector<std::uint8_t> out(std::size_t{side} * side);
  for (std::uint32_t o = 0; o < side; ++o) {
    for (std::uint32_t x = 0; x < side; ++x) {
      float acc = 0.0f;
      for (std::uint32_t k = 0; k < down.count[o]; ++k) {
        acc += down.weights[o][k] * mid[std::size_t{down.first[o] + k} * side + x];
      }
      // The only rounding after grey, halves going up.
      out[std::size_t{o} * side + x] = static_cast<std::uint8_t>(std::clamp(std::lround(acc), 0L, 255L));
    }
  }
  // Only the 1024 grey bytes are hashed, not the image's width or height.
  return md5_hex(out.data(), out.size());
}

}  // namespace lq::plain
