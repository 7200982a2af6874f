#include "text/png.h"

#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <memory>
#include <string>

#include "text/scratch_buffer.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define LQ_PNG_SSE2 1
#endif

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

// The most libpng may allocate for one chunk's data (libpng's own usual default).
constexpr png_alloc_size_t kChunkAllocationLimit = 8'000'000;

// Decoded images are bounded by the bytes of their RGBA pixels, whatever their shape.
constexpr std::uint64_t kMaxImageBytes = std::uint64_t{512} << 20;
constexpr std::uint32_t kPngMaxSide = 0x7FFFFFFFu;  // the most a PNG header can name

bool within_image_bound(std::uint32_t width, std::uint32_t height) {
  return std::uint64_t{width} * height * 4 <= kMaxImageBytes;
}

// Reads the header and sets up the conversions to RGBA8; `passes` is the number of
// passes over the rows (7 for an interlaced image, else 1).
bool read_header(ReadHandles& h, MemoryReader& reader, std::uint32_t& width, std::uint32_t& height, int& passes) {
  if (setjmp(png_jmpbuf(h.png))) return false;
  png_set_read_fn(h.png, &reader, read_from_memory);
  png_set_user_limits(h.png, kPngMaxSide, kPngMaxSide);
  // The window a zlib header declares is only a promise about memory: the stream's
  // distances decide the pixels, and the fast path (libdeflate) never reads the
  // header's window. Holding a stream to it would also depend on how much output each
  // inflate call is given, so every path decodes with the largest window instead.
  png_set_option(h.png, PNG_MAXIMUM_INFLATE_WINDOW, PNG_OPTION_ON);
  // No ancillary chunk but tRNS changes the decoded pixels (no transformation that
  // reads one is ever set), so libpng skips them all unread, as the fast path does,
  // instead of making room for what their length fields promise: a 54-byte file may
  // declare a chunk of a gigabyte. The chunk limit bounds what libpng still reads.
  png_set_keep_unknown_chunks(h.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_chunk_malloc_max(h.png, kChunkAllocationLimit);
  png_read_info(h.png, h.info);
  const png_byte color = png_get_color_type(h.png, h.info);
  const png_byte depth = png_get_bit_depth(h.png, h.info);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(h.png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(h.png);
  if (png_get_valid(h.png, h.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(h.png);
  if (depth == 16) png_set_strip_16(h.png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(h.png);
  png_set_add_alpha(h.png, 0xFF, PNG_FILLER_AFTER);
  passes = png_set_interlace_handling(h.png);
  width = png_get_image_width(h.png, h.info);
  height = png_get_image_height(h.png, h.info);
  if (!within_image_bound(width, height)) {
    char message[128];
    std::snprintf(message, sizeof message, "the image is too large: %u x %u pixels exceed 512 MiB of RGBA",
                  static_cast<unsigned>(width), static_cast<unsigned>(height));
    png_error(h.png, message);
  }
  png_read_update_info(h.png, h.info);
  if (png_get_rowbytes(h.png, h.info) != static_cast<png_size_t>(width) * 4) {
    png_error(h.png, "unsupported pixel layout");
  }
  return true;
}

// Reads every pass of every row into `pixels` (rows of `stride` bytes).
bool read_rows(ReadHandles& h, std::uint8_t* pixels, std::size_t stride, std::uint32_t height, int passes) {
  if (setjmp(png_jmpbuf(h.png))) return false;
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t y = 0; y < height; ++y) png_read_row(h.png, pixels + stride * y, nullptr);
  }
  png_read_end(h.png, nullptr);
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

// ---- Fast path for 8-bit RGB and RGBA ---------------------------------------------
//
// The screen capture writes plain non-interlaced RGBA8 images. Such an image is decoded
// here: the chunks are walked and their CRCs
// checked, the whole zlib stream is inflated in one call (its Adler-32 is checked) and
// the rows are unfiltered in place. Anything this path does not expect, valid or not,
// is left to libpng, so that every file gets one verdict and one error text whichever
// function decodes it. Where this path gives an image, libpng gives the same pixels
// (the tests hold it to that).

std::uint32_t load_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

// Ancillary chunks (text, resolution, colour space...) do not change the decoded pixels:
// no transformation that reads them is ever set. tRNS would add transparency.
bool is_harmless_ancillary(const std::uint8_t* type) {
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t c = type[i] | 0x20;
    if (c < 'a' || c > 'z') return false;
  }
  return (type[0] & 0x20) != 0 && std::memcmp(type, "tRNS", 4) != 0;
}

struct PlainPng {
  std::uint32_t width = 0, height = 0;
  std::uint32_t channels = 0;                             // 3 or 4
  std::vector<std::pair<std::size_t, std::size_t>> idat;  // offset and length of each IDAT payload
  std::size_t idat_bytes = 0;
};

// Walks the chunks of a PNG that the fast path can take. False for anything else.
bool parse_plain_png(std::span<const std::uint8_t> png, PlainPng& out) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) return false;
  std::size_t pos = 8;
  bool have_header = false, idat_done = false;
  auto& idat = out.idat;
  while (true) {
    if (png.size() - pos < 12) return false;
    const std::uint32_t length = load_be32(png.data() + pos);
    if (length > 0x7FFFFFFFu || png.size() - pos - 12 < length) return false;
    const std::uint8_t* type = png.data() + pos + 4;
    const std::uint8_t* data = type + 4;
    if (libdeflate_crc32(0, type, std::size_t{length} + 4) != load_be32(data + length)) return false;
    pos += std::size_t{length} + 12;
    if (!have_header) {
      if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) return false;
      out.width = load_be32(data);
      out.height = load_be32(data + 4);
      const std::uint8_t depth = data[8], colour = data[9];
      if (depth != 8 || (colour != 2 && colour != 6)) return false;
      if (data[10] != 0 || data[11] != 0 || data[12] != 0) return false;  // deflate, filter set 0, no interlace
      if (out.width == 0 || out.height == 0 || out.width > kPngMaxSide || out.height > kPngMaxSide) return false;
      if (!within_image_bound(out.width, out.height)) return false;
      out.channels = colour == 6 ? 4 : 3;
      have_header = true;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      if (idat_done) return false;
      idat.emplace_back(static_cast<std::size_t>(data - png.data()), length);
      out.idat_bytes += length;
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      if (idat.empty() || length != 0) return false;
      break;
    } else if (!is_harmless_ancillary(type)) {
      return false;
    }
    if (!idat.empty() && std::memcmp(type, "IDAT", 4) != 0) idat_done = true;
  }
  return true;
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Reverses the Sub filter: every byte adds the byte one pixel to its left.
void unfilter_sub(std::uint8_t* row, std::size_t size, std::uint32_t bpp) {
  std::size_t i = bpp;
#if defined(LQ_PNG_SSE2)
  if (bpp == 4) {
    // Four pixels at a time: a prefix sum over the register plus the pixel before.
    __m128i left = _mm_setzero_si128();
    for (i = 0; i + 16 <= size; i += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
      v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
      v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
      v = _mm_add_epi8(v, left);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), v);
      left = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3));
    }
    if (i < bpp) i = bpp;
  }
#endif
  for (; i < size; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
}

void unfilter_up(std::uint8_t* row, const std::uint8_t* prior, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
}

void unfilter_average(std::uint8_t* row, const std::uint8_t* prior, std::size_t size, std::uint32_t bpp) {
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned left = i >= bpp ? row[i - bpp] : 0u;
    row[i] = static_cast<std::uint8_t>(row[i] + ((left + prior[i]) >> 1));
  }
}

void unfilter_paeth(std::uint8_t* row, const std::uint8_t* prior, std::size_t size, std::uint32_t bpp) {
  for (std::size_t i = 0; i < size; ++i) {
    const int a = i >= bpp ? row[i - bpp] : 0;
    const int b = prior[i];
    const int c = i >= bpp ? prior[i - bpp] : 0;
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int predictor = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
    row[i] = static_cast<std::uint8_t>(row[i] + predictor);
  }
}

// Decodes a plain PNG and hands its rows to `sink`. False, before `sink` saw anything,
// when the data is not what this path takes.
bool read_plain_png_rows(std::span<const std::uint8_t> png, PngRowSink& sink) {
  PlainPng p;
  if (!parse_plain_png(png, p)) return false;
  const std::size_t row_bytes = std::size_t{p.width} * p.channels;
  const std::size_t stride = row_bytes + 1;  // each row starts with its filter byte
  const std::size_t raw_size = stride * p.height;
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> inflater(libdeflate_alloc_decompressor());
  thread_local ScratchBuffer joined_buffer, raw_buffer;
  if (!inflater) return false;
  // One IDAT chunk (what our encoder writes) is inflated where it lies; several are
  // joined first.
  const std::uint8_t* zdata = png.data() + p.idat.front().first;
  ScratchBuffer::Lease joined = joined_buffer.take(p.idat.size() > 1 ? p.idat_bytes : 0);
  if (p.idat.size() > 1) {
    if (!joined) return false;
    std::size_t at = 0;
    for (const auto& [offset, length] : p.idat) {
      std::memcpy(joined.data() + at, png.data() + offset, length);
      at += length;
    }
    zdata = joined.data();
  }
  // Every byte is written by the inflater before it is read.
  ScratchBuffer::Lease raw_lease = raw_buffer.take(raw_size);
  if (!raw_lease) return false;
  std::uint8_t* raw = raw_lease.data();
  std::size_t used_in = 0, produced = 0;
  if (libdeflate_zlib_decompress_ex(inflater.get(), zdata, p.idat_bytes, raw, raw_size, &used_in, &produced) !=
          LIBDEFLATE_SUCCESS ||
      used_in != p.idat_bytes || produced != raw_size) {
    return false;
  }
  for (std::size_t y = 0; y < p.height; ++y) {
    if (raw[y * stride] > 4) return false;
  }

  std::vector<std::uint8_t> zero_row(row_bytes, 0);
  std::vector<std::uint8_t> rgba;
  if (p.channels == 3) rgba.assign(std::size_t{p.width} * 4, 0xFF);
  sink.begin(p.width, p.height);
  const std::uint8_t* prior = zero_row.data();
  for (std::size_t y = 0; y < p.height; ++y) {
    std::uint8_t* row = raw + y * stride + 1;
    switch (row[-1]) {
      case 1:
        unfilter_sub(row, row_bytes, p.channels);
        break;
      case 2:
        unfilter_up(row, prior, row_bytes);
        break;
      case 3:
        unfilter_average(row, prior, row_bytes, p.channels);
        break;
      case 4:
        unfilter_paeth(row, prior, row_bytes, p.channels);
        break;
      default:
        break;
    }
    prior = row;
    if (p.channels == 4) {
      sink.row(row);
    } else {
      for (std::size_t x = 0; x < p.width; ++x) std::memcpy(&rgba[x * 4], row + x * 3, 3);
      sink.row(rgba.data());
    }
  }
  return true;
}

// Collects the rows of a decoded image into one RGBA image.
class ImageSink final : public PngRowSink {
 public:
  explicit ImageSink(RgbaImage& img) : img_(img) {}
  void begin(std::uint32_t width, std::uint32_t height) override {
    img_.width = width;
    img_.height = height;
    stride_ = std::size_t{width} * 4;
    try {
      img_.pixels.resize(stride_ * height);
    } catch (const std::bad_alloc&) {
      failed_ = true;
    }
  }
  void row(const std::uint8_t* rgba) override {
    if (failed_) return;
    std::memcpy(img_.pixels.data() + stride_ * next_++, rgba, stride_);
  }
  bool failed() const { return failed_; }

 private:
  RgbaImage& img_;
  std::size_t stride_ = 0;
  std::size_t next_ = 0;
  bool failed_ = false;
};

}  // namespace

Result<RgbaImage> decode_png_rgba_with_libpng(std::span<const std::uint8_t> png) {
  if (png.size() < 8 || png_sig_cmp(png.data(), 0, 8) != 0) return err("the data is not a PNG image");
  ErrorSink sink;
  ReadHandles h;
  h.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
  if (h.png == nullptr) return err("could not start the PNG decoder");
  h.info = png_create_info_struct(h.png);
  if (h.info == nullptr) return err("could not start the PNG decoder");
  MemoryReader reader{png.data(), png.size(), 0};
  RgbaImage img;
  int passes = 1;
  if (!read_header(h, reader, img.width, img.height, passes)) {
    return err(with_detail("could not decode the PNG image", sink));
  }
  const std::size_t stride = static_cast<std::size_t>(img.width) * 4;
  try {
    img.pixels.resize(stride * img.height);
  } catch (const std::bad_alloc&) {
    return err("could not decode the PNG image: out of memory");
  }
  if (!read_rows(h, img.pixels.data(), stride, img.height, passes)) {
    return err(with_detail("could not decode the PNG image", sink));
  }
  return img;
}

Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png) {
  RgbaImage img;
  ImageSink sink(img);
  if (!read_plain_png_rows(png, sink)) return decode_png_rgba_with_libpng(png);
  if (sink.failed()) return err("could not decode the PNG image: out of memory");
  return img;
}

Status read_png_rows(std::span<const std::uint8_t> png, PngRowSink& sink) {
  if (read_plain_png_rows(png, sink)) return {};
  LQ_ASSIGN_OR_RETURN(auto img, decode_png_rgba_with_libpng(png));
  sink.begin(img.width, img.height);
  const std::size_t stride = std::size_t{img.width} * 4;
  for (std::uint32_t y = 0; y < img.height; ++y) sink.row(img.pixels.data() + stride * y);
  return {};
}

}  // namespace lq
