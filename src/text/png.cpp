#include "text/png.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace lq {
namespace {

// libpng reports errors by longjmp. Every function below that calls setjmp keeps only
// trivially destructible locals, and every C++ object it touches lives in its caller,
// so jumping back never skips a destructor.

struct ErrorSink {
  char message[256] = {};
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp msg) {
  auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
  if (sink != nullptr && sink->message[0] == '\0') {
    std::snprintf(sink->message, sizeof sink->message, "%s", msg != nullptr ? msg : "unknown error");
  }
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

struct MemoryReader {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (length > r->size - r->pos) png_error(png, "the PNG data is truncated");
  std::memcpy(out, r->data + r->pos, length);
  r->pos += length;
}

struct ReadHandles {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadHandles() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

// Reads the header and sets up the conversions to RGBA8.
bool read_header(ReadHandles& h, MemoryReader& reader, std::uint32_t& width, std::uint32_t& height) {
  if (setjmp(png_jmpbuf(h.png))) return false;
  png_set_read_fn(h.png, &reader, read_from_memory);
  png_set_user_limits(h.png, 1u << 16, 1u << 16);
  png_read_info(h.png, h.info);
  const png_byte color = png_get_color_type(h.png, h.info);
  const png_byte depth = png_get_bit_depth(h.png, h.info);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(h.png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(h.png);
  if (png_get_valid(h.png, h.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(h.png);
  if (depth == 16) png_set_strip_16(h.png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(h.png);
  png_set_add_alpha(h.png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(h.png);
  png_read_update_info(h.png, h.info);
  width = png_get_image_width(h.png, h.info);
  height = png_get_image_height(h.png, h.info);
  if (static_cast<std::uint64_t>(width) * height > (std::uint64_t{1} << 27)) {
    png_error(h.png, "the image is too large");
  }
  if (png_get_rowbytes(h.png, h.info) != static_cast<png_size_t>(width) * 4) {
    png_error(h.png, "unsupported pixel layout");
  }
  return true;
}

bool read_rows(ReadHandles& h, png_bytepp rows) {
  if (setjmp(png_jmpbuf(h.png))) return false;
  png_read_image(h.png, rows);
  png_read_end(h.png, nullptr);
  return true;
}

struct MemoryWriter {
  std::vector<std::uint8_t>* out = nullptr;
};

void write_to_memory(png_structp png, png_bytep data, png_size_t length) {
  auto* w = static_cast<MemoryWriter*>(png_get_io_ptr(png));
  bool failed = false;
  try {
    w->out->insert(w->out->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  if (failed) png_error(png, "out of memory");
}

void flush_memory(png_structp) {}

struct WriteHandles {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~WriteHandles() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

bool write_image(WriteHandles& h, MemoryWriter& writer, const RgbaImage& img, png_bytepp rows, int level) {
  if (setjmp(png_jmpbuf(h.png))) return false;
  png_set_write_fn(h.png, &writer, write_to_memory, flush_memory);
  png_set_compression_level(h.png, level);
  if (level <= 1) png_set_filter(h.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(h.png, h.info, img.width, img.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(h.png, h.info);
  png_write_image(h.png, rows);
  png_write_end(h.png, nullptr);
  return true;
}

std::string with_detail(const char* what, const ErrorSink& sink) {
  std::string text = what;
  if (sink.message[0] != '\0') {
    text += ": ";
    text += sink.message;
  }
  return text;
}

}  // namespace

Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png) {
  if (png.size() < 8 || png_sig_cmp(png.data(), 0, 8) != 0) return err("the data is not a PNG image");
  ErrorSink sink;
  ReadHandles h;
  h.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
  if (h.png == nullptr) return err("could not start the PNG decoder");
  h.info = png_create_info_struct(h.png);
  if (h.info == nullptr) return err("could not start the PNG decoder");
  MemoryReader reader{png.data(), png.size(), 0};
  RgbaImage img;
  if (!read_header(h, reader, img.width, img.height)) return err(with_detail("could not decode the PNG image", sink));
  const std::size_t stride = static_cast<std::size_t>(img.width) * 4;
  std::vector<png_bytep> rows;
  try {
    img.pixels.resize(stride * img.height);
    rows.resize(img.height);
  } catch (const std::bad_alloc&) {
    return err("could not decode the PNG image: out of memory");
  }
  for (std::uint32_t y = 0; y < img.height; ++y) rows[y] = img.pixels.data() + stride * y;
  if (!read_rows(h, rows.data())) return err(with_detail("could not decode the PNG image", sink));
  return img;
}

Result<std::vector<std::uint8_t>> encode_png_rgba(const RgbaImage& img, int compression_level) {
  if (img.width == 0 || img.height == 0) return err("could not encode the PNG image: the image is empty");
  const std::size_t stride = static_cast<std::size_t>(img.width) * 4;
  if (img.pixels.size() != stride * img.height) {
    return err("could not encode the PNG image: the pixel buffer does not match its size");
  }
  ErrorSink sink;
  WriteHandles h;
  h.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
  if (h.png == nullptr) return err("could not start the PNG encoder");
  h.info = png_create_info_struct(h.png);
  if (h.info == nullptr) return err("could not start the PNG encoder");
  std::vector<std::uint8_t> out;
  std::vector<png_bytep> rows(img.height);
  for (std::uint32_t y = 0; y < img.height; ++y) {
    rows[y] = const_cast<png_bytep>(img.pixels.data() + stride * y);
  }
  out.reserve(stride * img.height / 4 + 1024);
  MemoryWriter writer{&out};
  if (!write_image(h, writer, img, rows.data(), std::clamp(compression_level, 0, 9))) {
    return err(with_detail("could not encode the PNG image", sink));
  }
  return out;
}

}  // namespace lq
