// Frames drawn by the tests: grey or coloured images encoded as PNG.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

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

// Noise rows, each shown `repeats` times: an encoder refers back one row for every
// repeat, so the pixel data's stream holds distances of a whole row.
inline RgbaImage repeated_rows(std::uint32_t w, std::uint32_t h, std::uint32_t repeats, std::uint32_t seed) {
  const GreyImage n = noise(w, (h + repeats - 1) / repeats, seed);
  return draw(w, h, [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t v = n.pixels[std::size_t{y / repeats} * w + x];
    return Rgba{v, static_cast<std::uint8_t>(v ^ 0x5A), static_cast<std::uint8_t>(255 - v), 255};
  });
}

// `png` with the zlib header of its pixel data declaring a window of 2^(8 + cinfo)
// bytes (the first IDAT chunk and its CRC rewritten); the stream itself is unchanged.
inline std::vector<std::uint8_t> with_declared_window(std::vector<std::uint8_t> png, int cinfo) {
  auto be32 = [&](std::size_t at) {
    return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 | std::uint32_t{png[at + 2]} << 8 |
           std::uint32_t{png[at + 3]};
  };
  for (std::size_t pos = 8; pos + 12 <= png.size(); pos += std::size_t{be32(pos)} + 12) {
    if (std::memcmp(&png[pos + 4], "IDAT", 4) != 0) continue;
    const std::uint32_t length = be32(pos);
    std::uint8_t* z = &png[pos + 8];
    z[0] = static_cast<std::uint8_t>(cinfo << 4 | 8);
    z[1] = static_cast<std::uint8_t>(z[1] & 0xC0);  // keep the level, no dictionary
    z[1] = static_cast<std::uint8_t>(z[1] + (31 - (z[0] * 256 + z[1]) % 31) % 31);
    const auto crc = static_cast<std::uint32_t>(crc32(0, &png[pos + 4], length + 4));
    for (int i = 0; i < 4; ++i) png[pos + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return png;
  }
  ADD_FAILURE() << "no IDAT chunk";
  return png;
}

// What zlib itself, keeping to the declared window, says of the pixel data's stream:
// Z_STREAM_END when it inflates, else its error code. The output goes out in small
// pieces, as a row-by-row reader takes it, so that every distance is looked up in
// the window (zlib checks a distance against the window only when it reaches back
// before the output of the current call).
inline int zlib_verdict_on_pixel_data(const std::vector<std::uint8_t>& png) {
  std::vector<std::uint8_t> stream;
  auto be32 = [&](std::size_t at) {
    return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 | std::uint32_t{png[at + 2]} << 8 |
           std::uint32_t{png[at + 3]};
  };
  for (std::size_t pos = 8; pos + 12 <= png.size(); pos += std::size_t{be32(pos)} + 12) {
    if (std::memcmp(&png[pos + 4], "IDAT", 4) == 0)
      stream.insert(stream.end(), &png[pos + 8], &png[pos + 8] + be32(pos));
  }
  z_stream z{};
  if (inflateInit2(&z, 0) != Z_OK) return Z_MEM_ERROR;
  std::vector<std::uint8_t> out(16);
  z.next_in = stream.data();
  z.avail_in = static_cast<uInt>(stream.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&z, Z_NO_FLUSH);
  }
  inflateEnd(&z);
  return rc;
}

}  // namespace lq::testing_frames
