#include <cstdint>
#include <limits>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "frame_drawing.h"
#include "plain_fingerprint.h"
#include "text/frames.h"

namespace lq {
namespace {

using namespace testing_frames;

constexpr const char* kSizeError = "两张截图尺寸不同，无法计算滚动位移";

std::int64_t offset_of(const GreyImage& a, const GreyImage& b) {
  auto r = estimate_scroll_offset(png_of(a), png_of(b));
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : -1;
}

// The search written out plainly, to check the early exits of the real one against.
std::int64_t plain_offset(const GreyImage& a, const GreyImage& b) {
  const std::int64_t w = a.width, h = a.height;
  if (a.pixels == b.pixels || h < 21 || w == 0) return 0;
  double best = std::numeric_limits<double>::infinity();
  std::int64_t best_d = 0;
  for (std::int64_t d = 1; d <= h - 20; ++d) {
    std::int64_t s1 = 0, s2 = 0;
    for (std::int64_t j = 0; j < h - d; ++j) {
      for (std::int64_t x = 0; x < w; ++x) {
        s1 += std::abs(a.pixels[(d + j) * w + x] - b.pixels[j * w + x]);
        s2 += std::abs(b.pixels[(d + j) * w + x] - a.pixels[j * w + x]);
      }
    }
    const double score = static_cast<double>(std::min(s1, s2)) / static_cast<double>(w * (h - d));
    if (score < best) {
      best_d = d;
      if (score < 3.0) return d;
      best = score;
    }
  }
  return best_d;
}

TEST(ScrollOffset, NoiseMovedBy37RowsEitherOrder) {
  const GreyImage a = noise(64, 200, 1);
  const GreyImage b = moved_up(a, 37, noise(64, 200, 2));
  EXPECT_EQ(offset_of(a, b), 37);
  EXPECT_EQ(offset_of(b, a), 37);
}

TEST(ScrollOffset, EqualGreyGivesZeroAndEqualFingerprints) {
  // Pure red and pure blue have the grey values 54 and 18; alpha does not count.
  const RgbaImage coloured = draw(40, 30, [](std::uint32_t x, std::uint32_t y) {
    return (x + y) % 3 == 0 ? Rgba{255, 0, 0, 10} : Rgba{0, 0, 255, 255};
  });
  const RgbaImage grey = draw(40, 30, [](std::uint32_t x, std::uint32_t y) {
    return (x + y) % 3 == 0 ? Rgba{54, 54, 54, 255} : Rgba{18, 18, 18, 255};
  });
  const auto a = png_of(coloured, 9);
  const auto b = png_of(grey, 0);
  ASSERT_NE(a, b);
  auto offset = estimate_scroll_offset(a, b);
  ASSERT_TRUE(offset.ok()) << offset.error();
  EXPECT_EQ(*offset, 0);
  auto fa = frame_fingerprint(a);
  auto fb = frame_fingerprint(b);
  ASSERT_TRUE(fa.ok() && fb.ok());
  EXPECT_EQ(*fa, *fb);

  // Same pixels, different PNG bytes.
  const GreyImage n = noise(50, 40, 3);
  EXPECT_EQ(offset_of(n, n), 0);
  EXPECT_EQ(*frame_fingerprint(png_of(n, 0)), *frame_fingerprint(png_of(n, 9)));
}

TEST(ScrollOffset, SizesAndShortFrames) {
  const struct { std::uint32_t w1, h1, w2, h2; } mismatched[] = {{30, 40, 31, 40}, {30, 40, 30, 41}, {1, 1, 2, 2}};
  for (const auto& c : mismatched) {
    auto r = estimate_scroll_offset(png_of(noise(c.w1, c.h1, 4)), png_of(noise(c.w2, c.h2, 4)));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kSizeError);
  }
  // 20 rows or fewer: 0 whatever the content; from 21 rows on different frames move.
  for (std::uint32_t h : {1u, 2u, 19u, 20u}) EXPECT_EQ(offset_of(noise(30, h, 5), noise(30, h, 6)), 0) << h;
  EXPECT_EQ(offset_of(noise(30, 21, 5), noise(30, 21, 6)), 1);
  for (std::uint32_t h : {22u, 40u}) EXPECT_GE(offset_of(noise(30, h, 5), noise(30, h, 6)), 1) << h;
  EXPECT_EQ(*estimate_scroll_offset_grey(GreyImage{0, 40, {}}, GreyImage{0, 40, {}}), 0);
}

TEST(ScrollOffset, MovementBeyondTheSearchIsReportedWithinIt) {
  const GreyImage a = noise(32, 60, 7);
  const GreyImage b = moved_up(a, 50, noise(32, 60, 8));  // only 10 rows overlap
  const std::int64_t d = offset_of(a, b);
  EXPECT_GE(d, 1);
  EXPECT_LE(d, 40);
}

TEST(ScrollOffset, SparseTextStopsAtTheFirstLowScore) {
  // A light page with one thin dark line: a one-row shift already differs by little.
  GreyImage page{100, 120, std::vector<std::uint8_t>(100 * 120, 240)};
  for (std::uint32_t x = 10; x < 60; ++x) page.pixels[50 * 100 + x] = 20;
  const GreyImage moved = moved_up(page, 30, page);
  EXPECT_EQ(offset_of(page, moved), 1);
}

TEST(ScrollOffset, AgreesWithThePlainSearch) {
  // Random pairs, pairs with repeating content (ties) and shifted pairs.
  for (std::uint32_t seed = 10; seed < 40; ++seed) {
    // Heights up to a few hundred rows span several groups of candidates and row tiles.
    const std::uint32_t w = 3 + seed % 7, h = seed < 25 ? 21 + seed % 23 : 60 + seed * 37 % 200;
    GreyImage a = noise(w, h, seed);
    GreyImage b = noise(w, h, seed + 100);
    if (seed % 3 == 0) {
      for (auto& v : a.pixels) v = static_cast<std::uint8_t>(v & 0x30);
      for (auto& v : b.pixels) v = static_cast<std::uint8_t>(v & 0x30);
    }
    if (seed % 3 == 1) b = moved_up(a, seed % (h - 20) + 1, b);
    auto fast = estimate_scroll_offset_grey(a, b);
    ASSERT_TRUE(fast.ok());
    EXPECT_EQ(*fast, plain_offset(a, b)) << "seed " << seed;
  }
}

// Both functions decode alike: a frame that has a fingerprint can be measured.
TEST(ScrollOffset, MeasuresEveryFrameThatHasAFingerprint) {
  const RgbaImage img = repeated_rows(64, 60, 6, 9);
  const auto odd = with_declared_window(png_of(img), 0);  // a window smaller than the stream's reach
  const auto plain = png_of(img);
  auto print = frame_fingerprint(odd);
  ASSERT_TRUE(print.ok()) << print.error();
  EXPECT_EQ(*print, *frame_fingerprint(plain));
  for (const auto* other : {&odd, &plain}) {
    auto offset = estimate_scroll_offset(odd, *other);
    ASSERT_TRUE(offset.ok()) << offset.error();
    EXPECT_EQ(*offset, 0);
  }
}

TEST(Fingerprint, AnySizeGivesThirtyTwoHexDigits) {
  std::vector<std::string> prints;
  for (auto [w, h] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 1}, {3, 200}, {32, 32}, {500, 7}}) {
    auto f = frame_fingerprint(png_of(noise(w, h, w * h)));
    ASSERT_TRUE(f.ok()) << f.error();
    EXPECT_EQ(f->size(), 32u);
    EXPECT_EQ(f->find_first_not_of("0123456789abcdef"), std::string::npos) << *f;
    prints.push_back(*f);
  }
  // A 1 x 1 frame is enlarged to a uniform 32 x 32 image: MD5 of 1024 equal bytes.
  const auto one = frame_fingerprint(png_of(GreyImage{1, 1, {0}}));
  EXPECT_EQ(*one, "0f343b0931126a20f133d67c2b018a3b");  // md5 of 1024 zero bytes
  EXPECT_NE(prints[0], prints[1]);
  EXPECT_NE(*frame_fingerprint(png_of(noise(64, 64, 1))), *frame_fingerprint(png_of(noise(64, 64, 2))));
}

// Frames longer than 65,536 pixels on one side are fingerprinted and measured like any.
TEST(Fingerprint, FramesBeyond65536PixelsOnASideAreFingerprintedAndMeasured) {
  for (auto [w, h, moved] :
       std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>{{70000, 30, 5}, {3, 70000, 37}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const GreyImage a = noise(w, h, 11);
    const GreyImage b = moved_up(a, moved, noise(w, h, 12));
    const auto png = png_of(a);
    auto print = frame_fingerprint(png);
    ASSERT_TRUE(print.ok()) << print.error();
    EXPECT_EQ(*print, *plain::frame_fingerprint(png));
    EXPECT_EQ(offset_of(a, b), moved);
  }
}

// A light page with rows of dark glyph-like specks, as a screen of text looks.
RgbaImage text_page(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  GreyImage g{w, h, std::vector<std::uint8_t>(std::size_t{w} * h, 246)};
  for (std::uint32_t top = 4; top + 14 < h; top += 24) {
    for (std::uint32_t y = top; y < top + 14; ++y) {
      for (std::uint32_t x = 8; x + 8 < w; ++x) {
        if (rng() % 100 < 30) g.pixels[std::size_t{y} * w + x] = static_cast<std::uint8_t>(20 + rng() % 60);
      }
    }
  }
  return from_grey(g);
}

TEST(Fingerprint, SameAsThePlainReduction) {
  std::mt19937 rng(5);
  auto coloured = [&](std::uint32_t w, std::uint32_t h) {
    return draw(w, h, [&](std::uint32_t, std::uint32_t) {
      return Rgba{static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                  static_cast<std::uint8_t>(rng())};
    });
  };
  const struct {
    const char* name;
    RgbaImage img;
  } cases[] = {
      {"text, odd size", text_page(1001, 333, 2)},
      {"coloured noise with alpha", coloured(257, 129)},
      {"noise, fewer rows than a lane group", from_grey(noise(70, 5, 3))},
      {"narrow and tall", from_grey(noise(3, 700, 4))},
      {"smaller than the result", coloured(7, 9)},
      {"one pixel", coloured(1, 1)},
  };
  for (const auto& c : cases) {
    for (int level : {1, 9}) {  // one filter for every row, and libpng's choice per row
      const auto png = png_of(c.img, level);
      auto fast = frame_fingerprint(png);
      auto plain = plain::frame_fingerprint(png);
      ASSERT_TRUE(fast.ok() && plain.ok()) << c.name;
      EXPECT_EQ(*fast, *plain) << c.name << ", level " << level;
    }
  }
  const auto full_hd = png_of(text_page(1920, 1080, 1));
  EXPECT_EQ(*frame_fingerprint(full_hd), *plain::frame_fingerprint(full_hd));
}

TEST(Fingerprint, NotAnImageGivesTheDecoderError) {
  const std::vector<std::uint8_t> junk = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
  auto f = frame_fingerprint(junk);
  ASSERT_FALSE(f.ok());
  EXPECT_FALSE(f.error().empty());
  auto o = estimate_scroll_offset(junk, png_of(noise(4, 4, 1)));
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error(), f.error());
  EXPECT_FALSE(estimate_scroll_offset(png_of(noise(4, 4, 1)), junk).ok());
}

}  // namespace
}  // namespace lq
