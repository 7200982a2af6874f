// The frame loop's shift search on frames drawn as real programs draw them: a page of
// text lines seen through a view, with what real windows add (a fixed header, an input
// bar whose caret blinks, an overlay scroll bar that fades, a hover highlight under the
// pointer) and content that repeats itself (one reply several times in a row).
#include "text/frame_shift.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "text/frames.h"

namespace lq {
namespace {

constexpr std::uint32_t kPitch = 26, kGlyphs = 16;
constexpr std::uint8_t kPaper = 246;

// A page of lines: line i looks like line `looks[i]` (equal numbers, equal pixels).
struct Page {
  std::uint32_t width = 640;
  std::vector<int> looks;
  bool narrow = false;  // every line within one cell of the row's 32 (a short reply alone)
  std::uint32_t height() const { return static_cast<std::uint32_t>(looks.size()) * kPitch; }
};

Page distinct_lines(int n, std::uint32_t width = 640) {
  Page p{width, {}};
  for (int i = 0; i < n; ++i) p.looks.push_back(i);
  return p;
}

// What a real window adds to the page in one frame.
struct Extras {
  std::uint32_t header = 0;     // rows of a fixed header at the top
  std::uint32_t input_bar = 0;  // rows of a fixed input bar at the bottom
  bool caret = false;           // the input bar's caret, drawn in this frame
  bool scroll_bar = false;      // the overlay scroll bar (track and thumb, 18 px wide), shown in this frame
  bool hover = false;           // the line under the pointer (the view's middle) lit
};

std::uint32_t mix(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  std::uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

// The view of `height` rows at `offset` of the page.
GreyImage frame_of(const Page& page, std::uint32_t height, std::uint32_t offset, const Extras& e = {}) {
  GreyImage g{page.width, height, std::vector<std::uint8_t>(std::size_t{page.width} * height, kPaper)};
  auto px = [&](std::uint32_t x, std::uint32_t y) -> std::uint8_t& {
    return g.pixels[std::size_t{y} * page.width + x];
  };
  const std::uint32_t content_top = e.header, content_bottom = height - e.input_bar;
  const std::uint32_t hover_line = (offset + height / 2 - content_top) / kPitch;
  for (std::uint32_t y = content_top; y < content_bottom; ++y) {
    const std::uint32_t py = y - content_top + offset;
    if (py >= page.height()) break;
    const std::uint32_t line = py / kPitch, in_line = py % kPitch;
    const bool lit = e.hover && line == hover_line;
    for (std::uint32_t x = 0; x < page.width; ++x) px(x, y) = lit ? 232 : kPaper;
    if (in_line < 5 || in_line >= 5 + kGlyphs) continue;
    const auto look = static_cast<std::uint32_t>(page.looks[line]);
    const std::uint32_t start = page.narrow ? 21 : 12 + mix(look, 0, 1) % 30;
    const std::uint32_t end = page.narrow ? 37 : 200 + mix(look, 0, 2) % (page.width - 260);
    for (std::uint32_t x = start; x < end; ++x) {
      if ((x / 9) % 4 != 3 && mix(look, in_line, x / 2) % 100 < 35) px(x, y) = 40;
    }
  }
  for (std::uint32_t y = 0; y < e.header; ++y) {
    for (std::uint32_t x = 0; x < page.width; ++x)
      px(x, y) = (y > 10 && y < 22 && x > 20 && x < 200 && x % 5 < 3) ? 30 : 220;
  }
  for (std::uint32_t y = content_bottom; y < height; ++y) {
    for (std::uint32_t x = 0; x < page.width; ++x) {
      const bool placeholder = y >= content_bottom + 10 && y < content_bottom + 30 && x >= 80 && x < 220 && x % 4 < 2;
      px(x, y) = y == content_bottom ? 150 : placeholder ? 90 : 255;
    }
    if (e.caret && y >= content_bottom + 12 && y < content_bottom + 24) px(40, y) = 0;
  }
  if (e.scroll_bar) {
    const std::uint32_t thumb = offset * height / std::max<std::uint32_t>(1, page.height());
    for (std::uint32_t y = 0; y < height; ++y) {
      const bool on_thumb = y >= thumb && y < thumb + 80;
      for (std::uint32_t x = page.width - 20; x < page.width - 2; ++x) px(x, y) = on_thumb ? 120 : 200;
    }
  }
  return g;
}

FrameRows rows_of(const GreyImage& g) { return frame_rows_of_grey(g.width, g.height, g.pixels.data()); }

struct Case {
  const char* name;
  Page page;
  std::uint32_t height;
  std::uint32_t from, to;  // the view's offsets in the two frames
  std::optional<double> expected;
  Extras before, after;
  std::optional<std::int64_t> want;  // none: no overlap
};

std::vector<Case> cases() {
  std::vector<Case> c;
  const Page page = distinct_lines(80);
  c.push_back({"a step of most of the view", page, 400, 0, 310, 310.0, {}, {}, 310});
  c.push_back({"a calibration a few pixels off", page, 400, 26, 339, 307.0, {}, {}, 313});
  c.push_back({"no calibrated step", page, 400, 100, 333, std::nullopt, {}, {}, 233});
  c.push_back({"a header and an input bar whose caret blinks", page, 400, 0, 250, 250.0,
               Extras{40, 48, true, false, false}, Extras{40, 48, false, false, false}, 250});
  c.push_back({"an overlay scroll bar that fades out", page, 400, 52, 300, 248.0, Extras{0, 0, false, true, false},
               Extras{}, 248});
  c.push_back({"a hover highlight under the pointer", page, 400, 0, 150, 150.0, Extras{0, 0, false, false, true},
               Extras{0, 0, false, false, true}, 150});
  // The content ends 120 rows into the step: the pixels say it moved less.
  c.push_back(
      {"the end of the content", page, 400, page.height() - 400 - 120, page.height() - 400, 330.0, {}, {}, 120});
  c.push_back({"the view at rest", page, 400, 500, 500, 330.0, {}, {}, 0});
  c.push_back({"a step past the view", page, 400, 0, 420, 420.0, {}, {}, std::nullopt});
  // Ten times one reply (the same pixels), longer than the step's overlap: the overlap
  // lines up one, two, three lines off as well.
  {
    Page p = distinct_lines(60);
    for (int i = 20; i < 30; ++i) p.looks[static_cast<std::size_t>(i)] = 1000;
    c.push_back(
        {"one reply ten times in a row", p, 400, 20 * kPitch - 100, 20 * kPitch - 100 + 300, 300.0, {}, {}, 300});
  }
  // A short step: the hover highlight lies in the overlap; the view's last lines repeat
  // the first lines of the next view, which line up without a highlight at a long shift.
  {
    Page p = distinct_lines(60);
    p.looks[14] = p.looks[4];
    p.looks[15] = p.looks[5];
    c.push_back({"a hover highlight in a large overlap, beside repeated lines", p, 400, 0, 104, 104.0,
                 Extras{0, 0, false, false, true}, Extras{0, 0, false, false, true}, 104});
  }
  // Lines that differ in one cell only, as a caret does: they moved all the same.
  {
    Page p = distinct_lines(60);
    p.narrow = true;
    c.push_back({"short lines within one cell", p, 400, 0, 208, 208.0, {}, {}, 208});
    c.push_back({"short lines above an input bar whose caret blinks", p, 400, 0, 208, 208.0,
                 Extras{0, 48, true, false, false}, Extras{0, 48, false, false, false}, 208});
  }
  c.push_back({"a whole 7680x4320 screen", distinct_lines(400, 7680), 4320, 0, 3000, 3000.0, {}, {}, 3000});
  return c;
}

TEST(FrameShift, MeasuresTheContentsMovementOnRealWindows) {
  for (const Case& c : cases()) {
    for (const bool up : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (up ? " (up)" : " (down)"));
      // Up, the same two views in the other order: the content moves down.
      const GreyImage a = frame_of(c.page, c.height, up ? c.to : c.from, up ? c.after : c.before);
      const GreyImage b = frame_of(c.page, c.height, up ? c.from : c.to, up ? c.before : c.after);
      const FrameShift s = measure_frame_shift(rows_of(a), rows_of(b), up, c.expected);
      EXPECT_EQ(s.shift, c.want);
      const std::int64_t fixed_top = c.before.header, fixed_bottom = c.height - c.before.input_bar;
      if (c.want && *c.want > 0) {
        EXPECT_EQ(s.fixed_top, fixed_top);
        // The bar's rows and those of the content above it that stayed blank.
        EXPECT_LE(s.fixed_bottom, fixed_bottom);
        EXPECT_GE(s.fixed_bottom, fixed_bottom - 10);
      }
    }
  }
}

TEST(FrameShift, ATrackerFollowsTheStepTheFramesShow) {
  // Calibration said 300; the frames move 290 a step, then 120 at the end.
  const Page page = distinct_lines(60);
  const std::uint32_t end = page.height() - 400;
  ShiftTracker t(false, 300.0);
  EXPECT_FALSE(t.next(rows_of(frame_of(page, 400, end - 700))).has_value());
  EXPECT_EQ(t.next(rows_of(frame_of(page, 400, end - 410)))->shift, 290);
  EXPECT_EQ(t.expected(), 290.0);
  EXPECT_EQ(t.next(rows_of(frame_of(page, 400, end - 120)))->shift, 290);
  EXPECT_EQ(t.next(rows_of(frame_of(page, 400, end)))->shift, 120);
  EXPECT_EQ(t.expected(), 290.0);  // the end of the content is not the step
}

TEST(FrameShift, TheFrameLoopsDecodingGivesTheSameRows) {
  const GreyImage g = frame_of(distinct_lines(30), 300, 40, Extras{30, 40, true, true, true});
  RgbaImage rgba{g.width, g.height, {}};
  for (std::uint8_t v : g.pixels) rgba.pixels.insert(rgba.pixels.end(), {v, v, v, 255});
  auto png = encode_png_rgba(rgba);
  ASSERT_TRUE(png.ok()) << png.error();
  auto look = look_at_frame(*png);
  ASSERT_TRUE(look.ok()) << look.error();
  auto fp = frame_fingerprint(*png);
  ASSERT_TRUE(fp.ok());
  EXPECT_EQ(look->fingerprint, *fp);
  const FrameRows direct = rows_of(g);
  EXPECT_EQ(look->rows.height, direct.height);
  EXPECT_EQ(look->rows.hash, direct.hash);
  EXPECT_EQ(look->rows.ink, direct.ink);
}

}  // namespace
}  // namespace lq
