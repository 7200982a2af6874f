// The overlap de-duplication over whole runs of frames of a small virtual document: rows
// 30 pixels apart, text boxes 20 high, seen through a view; rows the view's edge cuts
// through read as junk, as OCR reads them. The output is assembled as the frame loop
// writes it (blocks per frame, held rows at the end, blocks reversed for "up").
#include "text/overlap_dedup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lq {
namespace {

constexpr double kPitch = 30, kInk = 5, kBox = 20;

struct View {
  std::vector<std::string> doc;
  double height = 300;
  std::optional<std::string> header;  // fixed over the view's top 30 pixels
  std::optional<std::string> footer;  // fixed over its bottom 30 pixels
  // Rows a fixed row cuts show their uncovered part (read as junk) instead of hiding.
  bool cut_by_fixed_rows_show = false;
  std::optional<std::string> first_header;  // the header as the first frame reads it
  // A row the frame's bottom cuts is read together with the row above it, as one.
  bool merge_cut_bottom = false;
};

// Readings that differ from the row's text: (frame index, document row) -> text.
using Variants = std::map<std::pair<int, int>, std::string>;

std::string junk(int row) { return "ms3n" + std::to_string(row * 7919 % 1000) + "gotn"; }

std::vector<FrameRow> frame_at(const View& v, double offset, int frame, const Variants& variants) {
  std::vector<FrameRow> rows;
  const double content_top = v.header ? kPitch : 0;
  const double content_bottom = v.footer ? v.height - kPitch : v.height;
  if (v.header) rows.push_back(FrameRow{frame == 0 && v.first_header ? *v.first_header : *v.header, kInk, kInk + kBox});
  for (int i = 0; i < static_cast<int>(v.doc.size()); ++i) {
    const double top = content_top + i * kPitch + kInk - offset, bottom = top + kBox;
    const double vis_top = std::max(top, content_top), vis_bottom = std::min(bottom, content_bottom);
    if (vis_bottom - vis_top < 4) continue;  // too little to read
    const bool cut = top < content_top || bottom > content_bottom;
    auto var = variants.find({frame, i});
    const std::string text = cut ? junk(i) : var != variants.end() ? var->second : v.doc[static_cast<std::size_t>(i)];
    // A row cut by a fixed row is hidden behind it, not cut by the frame's edge.
    if (cut && !v.cut_by_fixed_rows_show && ((top < content_top && v.header) || (bottom > content_bottom && v.footer))) {
      continue;
    }
    if (cut && v.merge_cut_bottom && bottom > content_bottom && !rows.empty() && i > 0) {
      rows.back() = FrameRow{v.doc[static_cast<std::size_t>(i)] + " " + rows.back().text, rows.back().top, vis_bottom};
      continue;
    }
    rows.push_back(FrameRow{text, vis_top, vis_bottom});
  }
  if (v.footer) rows.push_back(FrameRow{*v.footer, v.height - kPitch + kInk, v.height - kPitch + kInk + kBox});
  return rows;
}

struct RunOutput {
  std::vector<std::string> lines;
  std::uint64_t duplicates = 0;
};

RunOutput run(const View& v, const std::vector<double>& offsets, bool up, std::optional<double> expected,
              const Variants& variants = {}) {
  OverlapDedup dedup(up, expected);
  std::vector<std::vector<std::string>> blocks;
  RunOutput out;
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    auto r = dedup.next_frame(frame_at(v, offsets[k], static_cast<int>(k), variants), v.height);
    EXPECT_EQ(r.new_rows.size(), r.from_previous.size());
    EXPECT_EQ(r.new_rows.size(), r.extents.size());
    blocks.push_back(r.new_rows);
    out.duplicates += r.duplicates;
  }
  blocks.push_back(dedup.take_held().new_rows);
  if (up) std::reverse(blocks.begin(), blocks.end());
  for (auto& b : blocks) out.lines.insert(out.lines.end(), b.begin(), b.end());
  return out;
}

// The offset that shows the end of the document.
double max_offset(const View& v) {
  const double area = v.height - (v.header ? kPitch : 0) - (v.footer ? kPitch : 0);
  return std::max(0.0, v.doc.size() * kPitch - area);
}

// Offsets from `from` in steps of `step` (negative: up), clamped to the document.
std::vector<double> walk(const View& v, double from, double step, int frames) {
  const double max_offset = lq::max_offset(v);
  std::vector<double> out;
  double o = from;
  for (int k = 0; k < frames; ++k) {
    out.push_back(std::clamp(o, 0.0, max_offset));
    o += step;
  }
  return out;
}

std::vector<std::string> conversation(int messages) {
  const char* senders[] = {"林晓", "陈默", "周宁"};
  const char* replies[] = {"好的", "收到", "明天见"};
  std::vector<std::string> doc;
  for (int i = 0; i < messages; ++i) {
    doc.push_back("10:" + std::to_string(10 + (i % 4) * 5));
    doc.push_back(senders[i % 3]);
    doc.push_back(replies[i % 3]);
  }
  return doc;
}

std::vector<std::string> numbered(int n) {
  std::vector<std::string> doc;
  for (int i = 1; i <= n; ++i) doc.push_back("第" + std::to_string(1000 + i) + "行 记录 hjkl");
  return doc;
}

struct Case {
  const char* name;
  View view;
  bool up;
  double step;  // pixels per scroll step
  int frames;
  std::optional<double> expected;  // the step as calibration gives it
  Variants variants;
  std::vector<std::string> want;   // empty: the document once, in order
  std::uint64_t min_duplicates = 0;
};

std::vector<Case> cases() {
  std::vector<Case> c;
  const View talk{conversation(20), 300, std::nullopt, std::nullopt};  // 60 rows
  for (bool up : {false, true}) {
    c.push_back({"repeated senders, replies and times", talk, up, 210, 12, 210.0, {}, {}, 10});
    c.push_back({"the same without a calibrated step", talk, up, 210, 12, std::nullopt, {}, {}, 10});
    // 60 rows of 30 in a view of 300: the steps of 210 end on a last one of 90.
    c.push_back({"a last step shorter than the others", talk, up, 210, 9, 210.0, {}, {}, 10});
    c.push_back({"a step that is not a whole number of rows: rows cut at both edges",
                 View{numbered(40), 300, std::nullopt, std::nullopt}, up, 185, 12, 185.0, {}, {}, 10});
    c.push_back({"cut rows without a calibrated step", View{conversation(14), 300, std::nullopt, std::nullopt}, up,
                 185, 14, std::nullopt, {}, {}, 10});
  }
  // OCR reads a row of the overlap a little differently in the frame after.
  {
    View v{numbered(24), 300, std::nullopt, std::nullopt};
    v.doc[8] = "学习";
    v.doc[9] = "hjkl";
    c.push_back({"a row read differently in the overlap", v, false, 210, 4, 210.0,
                 {{{1, 8}, "字习"}, {{1, 9}, "hjki"}}, {}, 2});
    c.push_back({"a row read differently in the overlap, up", v, true, -210, 4, 210.0,
                 {{{2, 8}, "字习"}, {{2, 9}, "hjki"}}, {}, 2});
  }
  // A header and an input bar that do not scroll.
  {
    View v{conversation(12), 300, "Lanternquill 示例对话", "输入消息"};
    // Each where the first frame shows it: the header above its rows, the bar below.
    std::vector<std::string> down{*v.header};
    down.insert(down.end(), v.doc.begin(), v.doc.begin() + 8);
    down.push_back(*v.footer);
    down.insert(down.end(), v.doc.begin() + 8, v.doc.end());
    c.push_back({"a sticky header and an input bar", v, false, 150, 10, 150.0, {}, down, 10});
  }
  // A sticky header whose lower edge cuts the rows scrolling under it, the cut part read
  // as junk; the first frame reads the header a little differently. Steps of 5.5 rows
  // leave a row cut under the header in every frame.
  for (bool up : {false, true}) {
    View v{conversation(16), 300, "Lanternquill 示例对话 可滚动的测试目标", std::nullopt};
    v.cut_by_fixed_rows_show = true;
    v.first_header = "Lanternquil 示例对话 可滚动的测试目标";
    std::vector<std::string> want = v.doc;
    // Down: written where the first frame shows it, above the rows. Up: the first frame
    // shows the end of the content, written last.
    want.insert(up ? want.end() - 9 : want.begin(), *v.first_header);
    for (std::optional<double> expected : {std::optional<double>(165.0), std::optional<double>()}) {
      c.push_back({expected ? "rows cut under a sticky header" : "rows cut under a sticky header, no calibrated step",
                   v, up, 165, 12, expected, {}, want, 10});
    }
  }
  // The row the bottom cuts read together with the one above it: the next frame shows
  // both whole.
  {
    View v{conversation(16), 300, "Lanternquill 示例对话", std::nullopt};
    v.merge_cut_bottom = true;
    std::vector<std::string> want = v.doc;
    want.insert(want.begin(), *v.header);
    c.push_back({"a cut row read together with the one above it", v, false, 165, 12, 165.0, {}, want, 10});
    std::vector<std::string> want_up = v.doc;
    want_up.insert(want_up.end() - 9, *v.header);
    c.push_back({"a cut row read together with the one above it", v, true, 165, 12, 165.0, {}, want_up, 10});
  }
  // Ten "好的" in a row, longer than the overlap band and shorter than the view.
  {
    std::vector<std::string> doc = numbered(12);
    for (int i = 0; i < 10; ++i) doc.push_back("好的");
    for (auto& r : numbered(20)) doc.push_back(r + " 尾");
    for (bool up : {false, true}) {
      const View v{doc, 300, std::nullopt, std::nullopt};
      c.push_back({"a reply ten times in a row", v, up, 240, 12, 240.0, {}, {}, 5});
      c.push_back({"a reply ten times in a row, a step of two rows", v, up, 60, 40, 60.0, {}, {}, 5});
    }
  }
  // A step of nine rows in a view of ten: the one row two frames share lies in a block of
  // one reply, which lines up as well one to five rows off, as the end of the content
  // would. The frame after shows the content moving on.
  {
    std::vector<std::string> doc;
    for (auto& r : numbered(5)) doc.push_back(r + " 开头");
    for (int i = 0; i < 10; ++i) doc.push_back("好的");
    for (auto& r : numbered(17)) doc.push_back(r + " 结尾");
    for (bool up : {false, true}) {
      const View v{doc, 300, std::nullopt, std::nullopt};
      c.push_back({"a one-row overlap in a block of one reply", v, up, 270, 4, 270.0, {}, {}, 1});
    }
  }
  return c;
}

TEST(OverlapDedup, EveryRowOfTheContentOnceInOrder) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(std::string(c.name) + (c.up ? " (up)" : " (down)"));
    const double max_offset = lq::max_offset(c.view);
    const double step = c.up ? -std::abs(c.step) : std::abs(c.step);
    const auto offsets = walk(c.view, c.up ? max_offset : 0, step, c.frames);
    ASSERT_EQ(offsets.back(), c.up ? 0 : max_offset) << "the walk must reach the end";
    const auto out = run(c.view, offsets, c.up, c.expected, c.variants);
    const auto& want = c.want.empty() ? c.view.doc : c.want;
    auto joined = [](const std::vector<std::string>& v) {
      std::string s;
      for (const auto& l : v) s += l + " | ";
      return s;
    };
    std::size_t k = 0;
    while (k < out.lines.size() && k < want.size() && out.lines[k] == want[k]) ++k;
    EXPECT_TRUE(out.lines == want) << "first difference at line " << k + 1 << "\ngot:  "
                                   << joined({out.lines.begin() + k, out.lines.begin() + std::min(out.lines.size(), k + 6)})
                                   << "\nwant: " << joined({want.begin() + k, want.begin() + std::min(want.size(), k + 6)});
    EXPECT_GE(out.duplicates, c.min_duplicates);
  }
}

TEST(OverlapDedup, AStepBeyondTheViewDropsNothing) {
  // Every third row is "好的": rows with the same text face each other across the gap.
  std::vector<std::string> doc;
  for (int i = 0; i < 40; ++i) doc.push_back(i % 3 == 0 ? "好的" : "消息 " + std::to_string(i));
  const View v{doc, 300, std::nullopt, std::nullopt};
  for (const bool up : {false, true}) {
    SCOPED_TRACE(up ? "up" : "down");
    // Frames at 0 and 390 (a gap of three rows), with a step of 390 expected.
    const std::vector<double> offsets = up ? std::vector<double>{390, 0} : std::vector<double>{0, 390};
    const auto out = run(v, offsets, up, 390.0);
    std::vector<std::string> want(doc.begin(), doc.begin() + 10);
    want.insert(want.end(), doc.begin() + 13, doc.begin() + 23);
    EXPECT_EQ(out.lines, want);
    EXPECT_EQ(out.duplicates, 0u);
  }
}

TEST(OverlapDedup, AHeaderKnownAsFixedIsNotWrittenAgainAfterAJumpPastTheView) {
  // Two frames a step apart show the header fixed; the third lies past the view, so no
  // shift lines the frames up. Its header is the one already written.
  View v{numbered(40), 300, "标题栏", std::nullopt};
  const auto out = run(v, {0, 150, 550}, false, 150.0);
  std::vector<std::string> want{*v.header};
  want.insert(want.end(), v.doc.begin(), v.doc.begin() + 14);
  // Row 18 lies under the header; the sliver of row 27 at the bottom no frame shows whole.
  want.insert(want.end(), v.doc.begin() + 19, v.doc.begin() + 27);
  want.push_back(junk(27));
  EXPECT_EQ(out.lines, want);
}

TEST(OverlapDedup, AnIdenticalFrameAddsNothing) {
  const View v{conversation(10), 300, "标题", std::nullopt};
  for (const bool up : {false, true}) {
    OverlapDedup dedup(up, 210.0);
    const auto rows = frame_at(v, 0, 0, {});
    const auto first = dedup.next_frame(rows, v.height);
    EXPECT_EQ(first.new_rows.size(), rows.size());
    for (int k = 0; k < 3; ++k) {
      const auto again = dedup.next_frame(rows, v.height);
      EXPECT_TRUE(again.new_rows.empty());
      EXPECT_EQ(again.duplicates, rows.size());
      EXPECT_EQ(again.shift, 0.0);
    }
  }
}

TEST(OverlapDedup, RowsWithoutKeyCharactersAreDroppedUncounted) {
  OverlapDedup dedup(false, std::nullopt);
  const auto r = dedup.next_frame({{"……", 10, 30}, {"好的", 40, 60}, {"!!!", 70, 90}}, 300);
  EXPECT_EQ(r.new_rows, std::vector<std::string>{"好的"});
  EXPECT_EQ(r.duplicates, 0u);
}

TEST(OverlapDedup, ARowCutAtTheFrameEdgeIsWrittenFromTheFrameThatShowsItWhole) {
  // Down: the bottom row of the first frame is cut (junk, box at the edge); the second
  // frame, 110 pixels further, shows it whole, and cuts the row at its top that the
  // first showed whole. No junk reading is written.
  const View v{numbered(20), 290, std::nullopt, std::nullopt};
  OverlapDedup dedup(false, 110.0);
  const auto first = dedup.next_frame(frame_at(v, 0, 0, {}), v.height);
  EXPECT_EQ(first.new_rows, std::vector<std::string>(v.doc.begin(), v.doc.begin() + 9));
  const auto second = dedup.next_frame(frame_at(v, 110, 1, {}), v.height);
  ASSERT_FALSE(second.new_rows.empty());
  EXPECT_EQ(second.new_rows, std::vector<std::string>(v.doc.begin() + 9, v.doc.begin() + 13));
  EXPECT_FALSE(second.from_previous.front());
  EXPECT_EQ(second.duplicates, 6u);  // rows 4 to 9 of the document, and the cut row 4
  EXPECT_EQ(second.shift, 110.0);
  for (const auto& t : second.new_rows) EXPECT_EQ(t.find("ms3n"), std::string::npos) << t;
  // The last frame's cut row: no other frame shows it, so its own reading is kept.
  const auto held = dedup.take_held().new_rows;
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held.front(), junk(13));
  EXPECT_TRUE(dedup.take_held().new_rows.empty());
}

TEST(ReadsAlike, SmallEditDistances) {
  auto u = [](const char32_t* s) { return std::u32string(s); };
  EXPECT_TRUE(reads_alike(u(U"学习"), u(U"字习")));
  EXPECT_TRUE(reads_alike(u(U"hjkl"), u(U"hjki")));
  EXPECT_FALSE(reads_alike(u(U"好的"), u(U"收到")));
  EXPECT_FALSE(reads_alike(u(U"a"), u(U"b")));
  EXPECT_FALSE(reads_alike(u(U"好的"), u(U"明天见")));
  EXPECT_FALSE(reads_alike(u(U"2026年05月30日1003"), u(U"2026年05月30日1018")));  // digits differ
  EXPECT_TRUE(reads_alike(u(U"2026年05月30日1003"), u(U"2026年05月30曰1003")));
}

}  // namespace
}  // namespace lq
