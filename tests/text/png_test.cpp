#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "text/png.h"

namespace lq {
namespace {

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
  EXPECT_EQ(g->pixels, (std::vector<std::uint8_t>{0, 0, 0, 255, 100, 100, 100, 255, 200, 200, 200, 255, 255, 255, 255, 255}));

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

}  // namespace
}  // namespace lq
