// PNG decoding and encoding of 8-bit RGBA images (libpng underneath).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "native/result.h"

namespace lq {

// 8-bit RGBA pixels, rows top to bottom, each row `width * 4` bytes.
struct RgbaImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

// Decodes a PNG of any colour type and bit depth into RGBA8 (palette and grey are
// expanded, 16-bit channels are cut to 8 bits, a missing alpha becomes 255). Sample
// values are kept as stored: no gamma correction is applied. Bad or truncated data
// gives an error text; nothing leaks.
Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png);

// Encodes `img` as an 8-bit RGBA PNG. `compression_level` is zlib's 0..9 (values
// outside are clamped); the default favours speed. Fails when the pixel buffer does
// not hold exactly width * height * 4 bytes or a dimension is zero.
Result<std::vector<std::uint8_t>> encode_png_rgba(const RgbaImage& img, int compression_level = 1);

}  // namespace lq
