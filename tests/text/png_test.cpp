#include <sys/resource.h>

#include <csetjmp>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include "frame_drawing.h"
#include "text/png.h"

namespace lq {
namespace {

using testing_frames::repeated_rows;
using testing_frames::with_declared_window;
using testing_frames::zlib_verdict_on_pixel_data;

RgbaImage gradient(std::uint32_t w, std::uint32_t h) {
  RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 13);
  return img;
}

TEST(Png, RoundTripKeepsEveryByte) {
  for (int level : {0, 1, 6, 9}) {
    const RgbaImage img = gradient(37, 19);
    auto png = encode_png_rgba(img, level);
    ASSERT_TRUE(png.ok()) << png.error();
    auto back = decode_png_rgba(*png);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->width, 37u);
    EXPECT_EQ(back->height, 19u);
    EXPECT_EQ(back->pixels, img.pixels);
    // libpng alone reads it too, and the same pixels give the same bytes.
    auto general = decode_png_rgba_with_libpng(*png);
    ASSERT_TRUE(general.ok()) << general.error();
    EXPECT_EQ(general->pixels, img.pixels);
    EXPECT_EQ(*encode_png_rgba(img, level), *png);
  }
}

// Encodes with libpng's own writer in colour types our encoder never produces.
std::vector<std::uint8_t> write_with_libpng(std::uint32_t format, const void* pixels, std::uint32_t w, std::uint32_t h,
                                            const void* colormap = nullptr, std::uint32_t colors = 0) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = format;
  image.colormap_entries = colors;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, pixels, 0, colormap));
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, colormap));
  out.resize(size);
  return out;
}

TEST(Png, OtherColourTypesBecomeRgba) {
  const std::uint8_t grey[] = {0, 100, 200, 255};
  auto g = decode_png_rgba(write_with_libpng(PNG_FORMAT_GRAY, grey, 2, 2));
  ASSERT_TRUE(g.ok()) << g.error();
  EXPECT_EQ(g->pixels,
            (std::vector<std::uint8_t>{0, 0, 0, 255, 100, 100, 100, 255, 200, 200, 200, 255, 255, 255, 255, 255}));

  const std::uint8_t grey_alpha[] = {10, 20, 30, 40};
  auto ga = decode_png_rgba(write_with_libpng(PNG_FORMAT_GA, grey_alpha, 2, 1));
  ASSERT_TRUE(ga.ok()) << ga.error();
  EXPECT_EQ(ga->pixels, (std::vector<std::uint8_t>{10, 10, 10, 20, 30, 30, 30, 40}));

  const std::uint8_t rgb[] = {1, 2, 3, 4, 5, 6};
  auto c = decode_png_rgba(write_with_libpng(PNG_FORMAT_RGB, rgb, 1, 2));
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->pixels, (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));

  const std::uint8_t palette[] = {255, 0, 0, 0, 0, 255};
  const std::uint8_t indices[] = {1, 0, 0};
  auto p = decode_png_rgba(write_with_libpng(PNG_FORMAT_RGB_COLORMAP, indices, 3, 1, palette, 2));
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->pixels, (std::vector<std::uint8_t>{0, 0, 255, 255, 255, 0, 0, 255, 255, 0, 0, 255}));

  const std::uint16_t deep[] = {0xAB12, 0x01FF};
  auto d = decode_png_rgba(write_with_libpng(PNG_FORMAT_LINEAR_Y, deep, 2, 1));
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d->pixels, (std::vector<std::uint8_t>{0xAB, 0xAB, 0xAB, 255, 0x01, 0x01, 0x01, 255}));
}

TEST(Png, BadInputGivesErrors) {
  EXPECT_FALSE(decode_png_rgba({}).ok());
  const std::vector<std::uint8_t> junk = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_FALSE(decode_png_rgba(junk).ok());

  auto png = encode_png_rgba(gradient(16, 16));
  ASSERT_TRUE(png.ok());
  for (std::size_t cut : {std::size_t{12}, std::size_t{40}, png->size() / 2, png->size() - 13}) {
    std::vector<std::uint8_t> truncated(png->begin(), png->begin() + static_cast<std::ptrdiff_t>(cut));
    auto r = decode_png_rgba(truncated);
    EXPECT_FALSE(r.ok()) << "cut at " << cut;
  }
  std::vector<std::uint8_t> corrupt = *png;
  corrupt[corrupt.size() / 2] ^= 0xFF;
  EXPECT_FALSE(decode_png_rgba(corrupt).ok());

  EXPECT_FALSE(encode_png_rgba(RgbaImage{}).ok());
  RgbaImage wrong{4, 4, std::vector<std::uint8_t>(10)};
  EXPECT_FALSE(encode_png_rgba(wrong).ok());
}

// Collects what `read_png_rows` hands over.
struct CollectingSink final : PngRowSink {
  void begin(std::uint32_t w, std::uint32_t h) override {
    ++begins;
    img = RgbaImage{w, h, {}};
  }
  void row(const std::uint8_t* rgba) override { img.pixels.insert(img.pixels.end(), rgba, rgba + img.width * 4); }
  int begins = 0;
  RgbaImage img;
};

// What `read_png_rows` gives must be what `decode_png_rgba` gives, pixels or error, and
// both what libpng alone gives.
void expect_rows_as_decoded(const std::vector<std::uint8_t>& png, const std::string& what) {
  CollectingSink sink;
  const auto rows = read_png_rows(png, sink);
  const auto whole = decode_png_rgba(png);
  const auto general = decode_png_rgba_with_libpng(png);
  ASSERT_EQ(rows.ok(), whole.ok()) << what;
  ASSERT_EQ(general.ok(), whole.ok()) << what;
  if (!whole.ok()) {
    EXPECT_EQ(rows.error(), whole.error()) << what;
    EXPECT_EQ(general.error(), whole.error()) << what;
    EXPECT_EQ(sink.begins, 0) << what;
    return;
  }
  EXPECT_EQ(sink.begins, 1) << what;
  for (const RgbaImage* img : {static_cast<const RgbaImage*>(&sink.img), &*general}) {
    EXPECT_EQ(img->width, whole->width) << what;
    EXPECT_EQ(img->height, whole->height) << what;
    EXPECT_EQ(img->pixels, whole->pixels) << what;
  }
}

// libpng's writer with one filter for every row, RGB or RGBA, interlaced or not.
// Returns false on a libpng error; only trivially destructible locals here.
bool write_filtered(std::vector<std::uint8_t>& out, const RgbaImage& img, int colour, int filter, int interlace,
                    std::vector<png_bytep>& rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, filter);
  png_set_IHDR(png, info, img.width, img.height, 8, colour, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  if (colour == PNG_COLOR_TYPE_RGB) png_set_filler(png, 0, PNG_FILLER_AFTER);  // drop our alpha bytes
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

std::vector<std::uint8_t> filtered_png(const RgbaImage& img, int colour, int filter,
                                       int interlace = PNG_INTERLACE_NONE) {
  std::vector<png_bytep> rows(img.height);
  for (std::uint32_t y = 0; y < img.height; ++y) {
    rows[y] = const_cast<png_bytep>(img.pixels.data() + std::size_t{y} * img.width * 4);
  }
  std::vector<std::uint8_t> out;
  EXPECT_TRUE(write_filtered(out, img, colour, filter, interlace, rows));
  return out;
}

TEST(PngRows, SameAsTheWholeImage) {
  // Widths around the four-pixel steps of the unfiltering; a gradient and opaque noise.
  std::vector<RgbaImage> images;
  for (std::uint32_t w : {1u, 3u, 4u, 5u, 17u, 64u}) images.push_back(gradient(w, 9));
  RgbaImage noisy = gradient(123, 40);
  for (std::size_t i = 0; i < noisy.pixels.size(); ++i)
    noisy.pixels[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  images.push_back(noisy);

  const struct {
    const char* name;
    int filter;
  } filters[] = {{"none", PNG_FILTER_NONE},   {"sub", PNG_FILTER_SUB},     {"up", PNG_FILTER_UP},
                 {"average", PNG_FILTER_AVG}, {"paeth", PNG_FILTER_PAETH}, {"mixed", PNG_ALL_FILTERS}};
  for (const RgbaImage& img : images) {
    const std::string size = std::to_string(img.width) + "x" + std::to_string(img.height);
    for (int level : {0, 1, 9})
      expect_rows_as_decoded(*encode_png_rgba(img, level), size + " ours, level " + std::to_string(level));
    for (const auto& f : filters) {
      expect_rows_as_decoded(filtered_png(img, PNG_COLOR_TYPE_RGBA, f.filter), size + " rgba " + f.name);
      expect_rows_as_decoded(filtered_png(img, PNG_COLOR_TYPE_RGB, f.filter), size + " rgb " + f.name);
    }
    expect_rows_as_decoded(filtered_png(img, PNG_COLOR_TYPE_RGBA, PNG_ALL_FILTERS, PNG_INTERLACE_ADAM7),
                           size + " interlaced");
  }
  // A frame large enough for several IDAT chunks.
  RgbaImage big = gradient(700, 300);
  expect_rows_as_decoded(*encode_png_rgba(big, 0), "700x300, stored");

  // Other colour types go through libpng.
  const std::uint8_t grey[] = {0, 100, 200, 255};
  expect_rows_as_decoded(write_with_libpng(PNG_FORMAT_GRAY, grey, 2, 2), "grey");
  const std::uint8_t palette[] = {255, 0, 0, 0, 0, 255};
  const std::uint8_t indices[] = {1, 0, 0};
  expect_rows_as_decoded(write_with_libpng(PNG_FORMAT_RGB_COLORMAP, indices, 3, 1, palette, 2), "palette");
}

// `png` with a chunk inserted right after its header.
std::vector<std::uint8_t> with_chunk(std::vector<std::uint8_t> png, const char* type, std::vector<std::uint8_t> data) {
  std::vector<std::uint8_t> chunk;
  const auto n = static_cast<std::uint32_t>(data.size());
  for (int shift : {24, 16, 8, 0}) chunk.push_back(static_cast<std::uint8_t>(n >> shift));
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  const auto crc = static_cast<std::uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4)));
  for (int shift : {24, 16, 8, 0}) chunk.push_back(static_cast<std::uint8_t>(crc >> shift));
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // signature 8, IHDR 25
  return png;
}

TEST(PngRows, ExtraChunksAsLibpngTakesThem) {
  const auto png = *encode_png_rgba(gradient(21, 6), 1);
  const struct {
    const char* name;
    const char* type;
    std::vector<std::uint8_t> data;
  } cases[] = {
      {"text", "tEXt", {'k', 0, 'v'}},
      {"resolution", "pHYs", {0, 0, 14, 195, 0, 0, 14, 195, 1}},
      {"sRGB", "sRGB", {0}},
      {"gamma of a wrong length", "gAMA", {1, 2, 3}},
      {"private", "prVt", {9, 9}},
      {"transparency", "tRNS", {0, 1, 0, 2, 0, 3}},
      {"unknown critical", "CRIT", {}},
      {"not a chunk name", "ab1d", {}},
      {"a palette", "PLTE", {1, 2, 3}},
  };
  for (const auto& c : cases) expect_rows_as_decoded(with_chunk(png, c.type, c.data), c.name);
}

// The window a zlib header declares only says how much memory a decoder needs; the
// distances of the stream decide the pixels. A stream that reaches further back than
// its header says decodes the same in every path, plain or interlaced.
TEST(PngRows, AWindowSmallerThanTheStreamsDistancesDecodesInEveryPath) {
  const RgbaImage img = repeated_rows(64, 40, 8, 3);  // rows of 257 bytes repeat
  const struct {
    const char* name;
    std::vector<std::uint8_t> png;
  } cases[] = {
      {"plain rgba", with_declared_window(filtered_png(img, PNG_COLOR_TYPE_RGBA, PNG_FILTER_SUB), 0)},
      {"plain rgb", with_declared_window(filtered_png(img, PNG_COLOR_TYPE_RGB, PNG_FILTER_NONE), 0)},
      {"interlaced",
       with_declared_window(filtered_png(img, PNG_COLOR_TYPE_RGBA, PNG_FILTER_SUB, PNG_INTERLACE_ADAM7), 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(zlib_verdict_on_pixel_data(c.png), Z_DATA_ERROR);  // the fixture holds what it should
    auto whole = decode_png_rgba(c.png);
    ASSERT_TRUE(whole.ok()) << whole.error();
    EXPECT_EQ(whole->pixels, img.pixels);
    expect_rows_as_decoded(c.png, c.name);
  }
}

// A PNG of `w` x `h` RGBA pixels that holds only the header and an empty stream, to
// see what a decoder says of the size alone.
std::vector<std::uint8_t> header_only(std::uint32_t w, std::uint32_t h) {
  auto png = *encode_png_rgba(gradient(1, 1), 1);
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
    png[20 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
  }
  const auto crc = static_cast<std::uint32_t>(crc32(0, &png[12], 17));
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  return png;
}

// The size of a frame is bounded by the bytes of its pixels, not by either side.
TEST(Png, AnyShapeWithinTheByteBoundDecodesAndBeyondItComesAClearError) {
  for (auto [w, h] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{70000, 2}, {2, 70000}}) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const RgbaImage img = gradient(w, h);
    std::vector<std::uint8_t> grey(std::size_t{w} * h);
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint8_t>(i * 5);
    for (const auto& png : {*encode_png_rgba(img, 1), write_with_libpng(PNG_FORMAT_GRAY, grey.data(), w, h)}) {
      auto back = decode_png_rgba(png);
      ASSERT_TRUE(back.ok()) << size << ": " << back.error();
      EXPECT_EQ(back->width, w);
      EXPECT_EQ(back->height, h);
      expect_rows_as_decoded(png, size);
    }
  }
  // 20000 x 7000 and 1 x 2^27 + 1 need more than 512 MiB of RGBA; so does the widest
  // image a PNG header can name.
  for (auto [w, h] :
       std::vector<std::pair<std::uint32_t, std::uint32_t>>{{20000, 7000}, {1, (1u << 27) + 1}, {0x7FFFFFFFu, 1}}) {
    const auto png = header_only(w, h);
    const std::string expected = "could not decode the PNG image: the image is too large: " + std::to_string(w) +
                                 " x " + std::to_string(h) + " pixels exceed 512 MiB of RGBA";
    auto r = decode_png_rgba(png);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), expected);
    expect_rows_as_decoded(png, "too large");
  }
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A 1 x 1 image whose next chunk declares about 1 GiB and the file ends 13 bytes into
// it: 54 bytes in all. Whatever the chunk, reading it must fail at the file's end
// without making room for what the length promises.
TEST(PngRows, ATinyFileDeclaringAHugeChunkFailsWithoutMakingRoomForIt) {
  const auto tiny = *encode_png_rgba(gradient(1, 1), 1);
  for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT", "iCCP", "eXIf", "pHYs", "prVt"}) {
    SCOPED_TRACE(type);
    std::vector<std::uint8_t> png(tiny.begin(), tiny.begin() + 33);  // signature and IHDR
    for (std::uint8_t b : {0x40, 0x00, 0x00, 0x00}) png.push_back(b);
    png.insert(png.end(), type, type + 4);
    for (int i = 0; i < 13; ++i) png.push_back(static_cast<std::uint8_t>('a' + i));
    ASSERT_EQ(png.size(), 54u);
    const long before = peak_rss_kib();
    expect_rows_as_decoded(png, type);
    EXPECT_FALSE(decode_png_rgba(png).ok());
    EXPECT_LT(peak_rss_kib() - before, 64 * 1024) << "KiB more at the peak";
  }
}

TEST(PngRows, BadInputGivesTheDecoderErrorAndNoRows) {
  const auto png = *encode_png_rgba(gradient(40, 30), 1);
  expect_rows_as_decoded({}, "empty");
  expect_rows_as_decoded({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "junk");
  for (std::size_t cut : {std::size_t{12}, std::size_t{40}, png.size() / 2, png.size() - 13, png.size() - 1}) {
    expect_rows_as_decoded(std::vector<std::uint8_t>(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(cut)),
                           "cut at " + std::to_string(cut));
  }
  // A flipped bit in every part of the file: header, pixel data, checksums, IEND.
  for (std::size_t at = 8; at < png.size(); at += png.size() / 23 + 1) {
    std::vector<std::uint8_t> corrupt = png;
    corrupt[at] ^= 0x10;
    expect_rows_as_decoded(corrupt, "bit flipped at " + std::to_string(at));
  }
  for (std::size_t at : {std::size_t{33 + 8 + 2}, png.size() - 12 - 5}) {  // zlib header, Adler-32
    std::vector<std::uint8_t> corrupt = png;
    corrupt[at] ^= 0x01;
    expect_rows_as_decoded(corrupt, "stream byte " + std::to_string(at));
  }
}

}  // namespace
}  // namespace lq
