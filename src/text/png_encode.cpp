// PNG encoding: the four chunks an 8-bit RGBA image needs, written here, with the
// pixel data compressed by libdeflate in one call. Rows are not filtered: on screen
// content (flat areas, text) the compressor's matches do better unfiltered, and the
// encoder's time goes to compression alone.
#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "text/png.h"

namespace lq {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kChunkFrame = 12;              // length, type and CRC around the data
constexpr std::size_t kMaxChunkData = 0x7FFFFFFFu;  // the most a chunk's length can say

void store_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// Frames the `length` bytes of data that already sit at `chunk + 8`: their length and
// type before them, the CRC of type and data after them.
void close_chunk(std::uint8_t* chunk, const char* type, std::size_t length) {
  store_be32(chunk, static_cast<std::uint32_t>(length));
  std::memcpy(chunk + 4, type, 4);
  store_be32(chunk + 8 + length, libdeflate_crc32(0, chunk + 4, length + 4));
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// What one thread keeps between encodings. A capture encodes a frame of the same size
// again and again; fresh buffers of that size would cost their page faults on every
// call (several times the compression itself), so they are kept and reused.
struct Scratch {
  int level = -1;
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor;
  std::unique_ptr<std::uint8_t[]> raw;  // filter bytes and rows
  std::size_t raw_capacity = 0;
  std::unique_ptr<std::uint8_t[]> stream;  // the compressed pixel data
  std::size_t stream_capacity = 0;
};

// `buffer` holding at least `size` bytes; false when there is no memory for them.
bool reserve(std::unique_ptr<std::uint8_t[]>& buffer, std::size_t& capacity, std::size_t size) {
  if (capacity >= size) return true;
  buffer.reset();
  capacity = 0;
  buffer.reset(new (std::nothrow) std::uint8_t[size]);
  if (!buffer) return false;
  capacity = size;
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png_rgba(const RgbaImage& img, int compression_level) {
  if (img.width == 0 || img.height == 0) return err("could not encode the PNG image: the image is empty");
  const std::size_t stride = static_cast<std::size_t>(img.width) * 4;
  if (img.pixels.size() != stride * img.height) {
    return err("could not encode the PNG image: the pixel buffer does not match its size");
  }
  if (img.width > kMaxChunkData || img.height > kMaxChunkData) {
    return err("could not encode the PNG image: the image is too large");
  }
  thread_local Scratch scratch;
  const int level = std::clamp(compression_level, 0, 9);
  if (scratch.level != level || !scratch.compressor) {
    scratch.compressor.reset(libdeflate_alloc_compressor(level));
    scratch.level = scratch.compressor ? level : -1;
    if (!scratch.compressor) return err("could not start the PNG encoder");
  }

  // Each row is its filter byte (0, none) and its pixels.
  const std::size_t raw_size = (stride + 1) * img.height;
  const std::size_t bound = libdeflate_zlib_compress_bound(scratch.compressor.get(), raw_size);
  if (!reserve(scratch.raw, scratch.raw_capacity, raw_size) ||
      !reserve(scratch.stream, scratch.stream_capacity, bound)) {
    return err("could not encode the PNG image: out of memory");
  }
  std::uint8_t* raw = scratch.raw.get();
  for (std::size_t y = 0; y < img.height; ++y) {
    raw[y * (stride + 1)] = 0;
    std::memcpy(raw + y * (stride + 1) + 1, img.pixels.data() + y * stride, stride);
  }
  const std::size_t stream =
      libdeflate_zlib_compress(scratch.compressor.get(), raw, raw_size, scratch.stream.get(), bound);
  if (stream == 0) return err("could not encode the PNG image: the compressor failed");
  if (stream > kMaxChunkData) return err("could not encode the PNG image: the image is too large");

  // Signature, IHDR, one IDAT holding the whole stream, IEND.
  const std::size_t ihdr = sizeof kSignature, idat = ihdr + kChunkFrame + 13, iend = idat + kChunkFrame + stream;
  std::vector<std::uint8_t> out;
  try {
    out.resize(iend + kChunkFrame);
  } catch (const std::bad_alloc&) {
    return err("could not encode the PNG image: out of memory");
  }
  std::memcpy(out.data(), kSignature, sizeof kSignature);
  std::uint8_t* header = out.data() + ihdr + 8;
  store_be32(header, img.width);
  store_be32(header + 4, img.height);
  const std::uint8_t rest[5] = {8, 6, 0, 0, 0};  // 8 bits, RGBA, deflate, filter set 0, no interlace
  std::memcpy(header + 8, rest, sizeof rest);
  close_chunk(out.data() + ihdr, "IHDR", 13);
  std::memcpy(out.data() + idat + 8, scratch.stream.get(), stream);
  close_chunk(out.data() + idat, "IDAT", stream);
  close_chunk(out.data() + iend, "IEND", 0);
  return out;
}

}  // namespace lq
