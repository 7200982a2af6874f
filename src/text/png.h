// PNG decoding (libpng, and a fast path for what the capture writes) and encoding of
// 8-bit RGBA images.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"

namespace lq {

// 8-bit RGBA pixels, rows top to bottom, each row `width * 4` bytes.
struct RgbaImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

// Decodes a PNG of any colour type and bit depth into RGBA8 (palette and grey are
// expanded, 16-bit channels are cut to 8 bits, a missing alpha becomes 255). Sample
// values are kept as stored: no gamma correction is applied. Bad or truncated data
// gives an error text; nothing leaks. The window size that the zlib header of the
// pixel data declares is not enforced: the stream's own distances decide.
// Non-interlaced 8-bit RGB and RGBA images, which is what the screen capture writes,
// take a fast path (the whole stream inflated at once into a buffer the thread keeps
// for its next call, unfiltered row by row); everything else, and anything that path
// does not expect, goes through libpng.
// This function and `read_png_rows` share that choice, so every file gets the same
// verdict and the same error text from both.
Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png);

// The same decoding through libpng alone, without the fast path: the reference the
// fast path is checked against (where it gives an image, libpng gives the same pixels).
Result<RgbaImage> decode_png_rgba_with_libpng(std::span<const std::uint8_t> png);

// Receives a decoded image one row at a time (see `read_png_rows`).
class PngRowSink {
 public:
  virtual ~PngRowSink() = default;
  // Called once, before the first row.
  virtual void begin(std::uint32_t width, std::uint32_t height) = 0;
  // Called for each row, top to bottom: `width * 4` bytes of RGBA8, valid during the call.
  virtual void row(const std::uint8_t* rgba) = 0;
};

// Decodes `png` exactly as `decode_png_rgba` does (same pixels, same error texts) and
// hands its rows to `sink`, without holding the whole RGBA image where the fast path
// takes the file. `sink` sees nothing when the image is undecodable.
Status read_png_rows(std::span<const std::uint8_t> png, PngRowSink& sink);

// Encodes `img` as an 8-bit RGBA PNG, rows unfiltered, the pixel data in one IDAT
// chunk. `compression_level` is on zlib's scale, 0 (stored) to 9 (values outside are
// clamped); the default, 1, is the fastest that compresses. The same pixels always
// give the same bytes. Each thread keeps its working buffers for its next call (see
// text/scratch_buffer.h), as a capture encodes frames of one size again and again.
// Fails when the pixel buffer does not hold exactly width * height * 4
// bytes or a dimension is zero.
Result<std::vector<std::uint8_t>> encode_png_rgba(const RgbaImage& img, int compression_level = 1);

}  // namespace lq
