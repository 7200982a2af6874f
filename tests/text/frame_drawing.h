// Frames drawn by the tests: grey or coloured images encoded as PNG.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "text/frames.h"
#include "text/png.h"

namespace lq::testing_frames {

struct Rgba {
  std::uint8_t r, g, b, a;
};

inline RgbaImage draw(std::uint32_t w, std::uint32_t h, const std::function<Rgba(std::uint32_t, std::uint32_t)>& at) {
  RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgba c = at(x, y);
      std::uint8_t* p = &img.pixels[(std::size_t{y} * w + x) * 4];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = c.a;
    }
  }
  return img;
}

inline RgbaImage from_grey(const GreyImage& g) {
  return draw(g.width, g.height, [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t v = g.pixels[std::size_t{y} * g.width + x];
    return Rgba{v, v, v, 255};
  });
}

inline GreyImage noise(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  GreyImage g{w, h, std::vector<std::uint8_t>(std::size_t{w} * h)};
  for (auto& v : g.pixels) v = static_cast<std::uint8_t>(rng() & 0xFF);
  return g;
}

// `g` with its content moved up by `d` rows; the rows coming in at the bottom are
// taken from `fill`.
inline GreyImage moved_up(const GreyImage& g, std::uint32_t d, const GreyImage& fill) {
  GreyImage out = g;
  for (std::uint32_t y = 0; y < g.height; ++y) {
    for (std::uint32_t x = 0; x < g.width; ++x) {
      const std::size_t i = std::size_t{y} * g.width + x;
      out.pixels[i] = y + d < g.height ? g.pixels[i + std::size_t{d} * g.width] : fill.pixels[i];
    }
  }
  return out;
}

inline std::vector<std::uint8_t> png_of(const RgbaImage& img, int level = 1) {
  auto png = encode_png_rgba(img, level);
  EXPECT_TRUE(png.ok()) << png.error();
  return png.ok() ? *png : std::vector<std::uint8_t>{};
}

inline std::vector<std::uint8_t> png_of(const GreyImage& g, int level = 1) { return png_of(from_grey(g), level); }

}  // namespace lq::testing_frames
