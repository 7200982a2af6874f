#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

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
