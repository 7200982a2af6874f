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
#include "text/scratch_buffer.h"

namespace lq {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kChunkFrame = 12;             // length, type and CRC around the data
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
  // The compressor of the last level used, and the working buffers, stay with the
  // thread for its next frame.
  thread_local int compressor_level = -1;
  thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor;
  thread_local ScratchBuffer raw_buffer, stream_buffer;
  const int level = std::clamp(compression_level, 0, 9);
  if (compressor_level != level || !compressor) {
    compressor.reset(libdeflate_alloc_compressor(level));
    compressor_level = compressor ? level : -1;
    if (!compressor) return err("could not start the PNG encoder");
  }

  // Each row is its filter byte (0, none) and its pixels.
  const std::size_t raw_size = (stride + 1) * img.height;
  const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), raw_size);
  const ScratchBuffer::Lease raw = raw_buffer.take(raw_size);
  const ScratchBuffer::Lease compressed = stream_buffer.take(bound);
  if (!raw || !compressed) return err("could not encode the PNG image: out of memory");
  for (std::size_t y = 0; y < img.height; ++y) {
    raw.data()[y * (stride + 1)] = 0;
    std::memcpy(raw.data() + y * (stride + 1) + 1, img.pixels.data() + y * stride, stride);
  }
  const std::size_t stream = libdeflate_zlib_compress(compressor.get(), raw.data(), raw_size, compressed.data(), bound);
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
  std::memcpy(out.data() + idat + 8, compressed.data(), stream);
  close_chunk(out.data() + idat, "IDAT", stream);
  close_chunk(out.data() + iend, "IEND", 0);
  return out;
}

}  // namespace lq
