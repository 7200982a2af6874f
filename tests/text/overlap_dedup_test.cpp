// The overlap de-duplication over whole runs of frames of a small virtual document seen
// through a view, with the pixel shift between two frames known, as the shift search
// measures it. Each frame's lines are read as OCR reads them: a row seen again reads a
// little differently (a stray digit or mark, a misread character), a row the view's edge
// cuts reads as junk in a box that ends at the edge, with a lower confidence. The output
// is assembled as the frame loop writes it (blocks per frame, held rows at the end,
// blocks reversed for "up").
#include "text/overlap_dedup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lq {
namespace {

// A chat row is "time|sender|text": three lines at one height, the sender's column
// right-aligned, as chat clients draw it; other rows are one line.
struct View {
  std::vector<std::string> doc;
  double height = 260;
  double pitch = 26;                  // pixel rows per document row
  double box = 18;                    // height of a text box
  double ink = 4;                     // from a row's top to its box
  std::optional<std::string> header;  // fixed over the view's top `pitch` pixels
};

// How a second reading of a row differs from the first.
enum class Noise { None, StrayDigit, StrayMark, Misread };

std::string junk(int row) { return "ms3n" + std::to_string(row * 7919 % 1000) + "gotn"; }

std::vector<std::string> split(const std::string& row) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t bar; (bar = row.find('|', from)) != std::string::npos; from = bar + 1) {
    parts.push_back(row.substr(from, bar - from));
  }
  parts.push_back(row.substr(from));
  return parts;
}

// What the frame loop writes for a document row.
std::string written(const std::string& row) {
  std::string out;
  for (const auto& p : split(row)) out += (out.empty() ? "" : " ") + p;
  return out;
}

std::string noisy(const std::string& part, std::size_t index, Noise noise, int frame) {
  switch (noise) {
    case Noise::None:
      return part;
    case Noise::StrayDigit:  // "DaLiu" read as "3DaLiu", on the sender (second part)
      return index == 1 ? std::to_string(frame % 9 + 1) + part : part;
    case Noise::StrayMark:
      return index == 0 ? part + "'" : part;
    case Noise::Misread: {
      std::string p = part;
      if (auto at = p.find("学"); at != std::string::npos) p.replace(at, 3, "字");
      if (!p.empty() && p.back() == 'l') p.back() = '1';
      return p;
    }
  }
  return part;
}

// The lines of the frame at `offset`; rows seen whole at `previous_offset` too are read
// with `noise`.
std::vector<RecognizedLine> frame_at(const View& v, double offset, std::optional<double> previous_offset, Noise noise,
                                     int frame) {
  std::vector<RecognizedLine> lines;
  const double content_top = v.header ? v.pitch : 0;
  if (v.header) lines.push_back(RecognizedLine{*v.header, LineBox{10, v.ink, 200, v.box}, 0.97});
  for (int i = 0; i < static_cast<int>(v.doc.size()); ++i) {
    const double top = content_top + i * v.pitch + v.ink - offset, bottom = top + v.box;
    const double vis_top = std::max(top, content_top), vis_bottom = std::min(bottom, v.height);
    if (vis_bottom - vis_top < 4) continue;  // too little to read
    const bool cut = top < content_top || bottom > v.height;
    if (cut) {
      lines.push_back(RecognizedLine{junk(i), LineBox{10, vis_top, 300, vis_bottom - vis_top}, 0.6});
      continue;
    }
    bool seen_before = false;
    if (previous_offset) {
      const double before = top + offset - *previous_offset;
      // (A row within two pixels of the edge may be cut: it is held, and this reading is
      // the first written.)
      seen_before = before >= content_top + 2.5 && before + v.box <= v.height - 2.5;
    }
    const auto parts = split(v.doc[static_cast<std::size_t>(i)]);
    for (std::size_t k = 0; k < parts.size(); ++k) {
      const std::string text = seen_before ? noisy(parts[k], k, noise, frame) : parts[k];
      // time at the left, the sender right-aligned in a column ending at 260, the text
      const double x = parts.size() == 1 ? 10 : k == 0 ? 10 : k == 1 ? 260 - 12.0 * text.size() : 280;
      lines.push_back(RecognizedLine{text, LineBox{x, top, 12.0 * text.size(), v.box}, 0.95});
    }
  }
  return lines;
}

struct RunOutput {
  std::vector<std::string> lines;
  std::uint64_t duplicates = 0;
  std::uint64_t readings = 0;  // rows the frames showed, each reading once
};

// `offsets`: the view's top in the document, per frame; `no_overlap`: frames whose
// shift the pixels could not measure.
RunOutput run(const View& v, const std::vector<double>& offsets, bool up, Noise noise,
              const std::set<std::size_t>& no_overlap = {}, double merge_threshold = 15) {
  OverlapDedup dedup(up, merge_threshold, 0.5);
  std::vector<std::vector<std::string>> blocks;
  RunOutput out;
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    std::optional<double> before;
    if (k > 0) before = offsets[k - 1];
    const auto lines = frame_at(v, offsets[k], before, noise, static_cast<int>(k));
    std::set<double> rows;
    for (const auto& l : lines) rows.insert(l.bbox.y);
    out.readings += rows.size();
    std::optional<FrameShift> shift;
    if (k > 0) {
      shift = FrameShift{};
      if (!no_overlap.count(k)) shift->shift = static_cast<std::int64_t>(std::abs(offsets[k] - offsets[k - 1]));
      shift->fixed_top = v.header ? static_cast<std::int64_t>(v.pitch) : 0;
      shift->fixed_bottom = static_cast<std::int64_t>(v.height);
    }
    auto r = dedup.next_frame(lines, v.height, shift);
    blocks.push_back(r.new_rows);
    out.duplicates += r.duplicates;
  }
  blocks.push_back(dedup.take_held().new_rows);
  if (up) std::reverse(blocks.begin(), blocks.end());
  for (auto& b : blocks) out.lines.insert(out.lines.end(), b.begin(), b.end());
  return out;
}

double max_offset(const View& v) {
  const double area = v.height - (v.header ? v.pitch : 0);
  return std::max(0.0, static_cast<double>(v.doc.size()) * v.pitch - area);
}

// Offsets from one end of the document to the other in steps of `step` pixels; the
// last step, at the end of the content, moves less.
std::vector<double> walk(const View& v, bool up, double step) {
  const double end = max_offset(v);
  std::vector<double> out;
  for (double o = up ? end : 0;; o += up ? -step : step) {
    out.push_back(std::clamp(o, 0.0, end));
    if (out.back() == (up ? 0 : end)) break;
  }
  out.push_back(out.back());  // the view at rest
  return out;
}

// A chat of four senders whose short replies recur, several times in a row within one
// second, between longer messages.
std::vector<std::string> chat(int messages) {
  const char* senders[] = {"DaLiu", "Lin", "ChenMo", "ZhouNing"};
  const char* replies[] = {"OK", "好的", "收到", "监控我这边开着", "明天上午九点在大厅集合", "学习一下 hjkl"};
  std::vector<std::string> doc;
  for (int i = 0; i < messages; ++i) {
    const int second = i * 7;
    const std::string time = "04:" + std::to_string(10 + second / 60) + ":" + std::to_string(10 + second % 50);
    if (i % 9 == 4) {
      for (int k = 0; k < 4; ++k) doc.push_back(time + "|DaLiu|OK");  // the same reply, the same second
      continue;
    }
    doc.push_back(time + "|" + senders[(i * 3) % 4] + "|" + replies[i % 6]);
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
  double step;  // pixels per scroll step
  Noise noise;
  double merge_threshold = 15;
};

std::vector<Case> cases() {
  std::vector<Case> c;
  const View talk{chat(40), 260};
  c.push_back({"a chat, second readings with a stray digit before the sender", talk, 182, Noise::StrayDigit});
  c.push_back({"a chat, second readings with a stray mark after the time", talk, 182, Noise::StrayMark});
  c.push_back({"a chat, a misread character", talk, 130, Noise::Misread});
  // A step of a little more than the view's half, not a whole number of rows: rows cut
  // at both edges in every frame.
  c.push_back({"a chat, steps that cut rows at both edges", talk, 139, Noise::StrayDigit});
  // Lines 20 pixels apart and a row threshold of 18: the part of a line the edge leaves
  // lies within the threshold of the next line.
  View dense{numbered(40), 300, 20, 16, 2};
  c.push_back({"a cut line within the row threshold of its neighbour", dense, 167, Noise::Misread, 18});
  // The step's overlap lies inside a block of one reply, repeated in the same second.
  {
    std::vector<std::string> doc = numbered(8);
    for (int i = 0; i < 12; ++i) doc.push_back("04:54:08|DaLiu|OK");
    for (auto& r : numbered(14)) doc.push_back(r + " 尾");
    c.push_back({"a block of identical rows longer than the overlap", View{doc, 260}, 182, Noise::StrayDigit});
  }
  // A header that does not scroll.
  {
    View v{chat(30), 286};
    v.header = "Lanternquill 示例对话";
    c.push_back({"a fixed header", v, 156, Noise::StrayMark});
  }
  return c;
}

std::string joined(const std::vector<std::string>& v, std::size_t from) {
  std::string s;
  for (std::size_t k = from; k < std::min(v.size(), from + 6); ++k) s += v[k] + " | ";
  return s;
}

TEST(OverlapDedup, EveryRowOnceInOrderCounted) {
  for (const Case& c : cases()) {
    for (const bool up : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (up ? " (up)" : " (down)"));
      const auto offsets = walk(c.view, up, c.step);
      const auto out = run(c.view, offsets, up, c.noise, {}, c.merge_threshold);
      std::vector<std::string> want;
      for (const auto& r : c.view.doc) want.push_back(written(r));
      // Down, the header is written where the first frame shows it, above the rows; up,
      // the first frame shows the end of the content, written last.
      if (c.view.header) want.insert(up ? want.end() - 10 : want.begin(), *c.view.header);
      std::size_t k = 0;
      while (k < out.lines.size() && k < want.size() && out.lines[k] == want[k]) ++k;
      EXPECT_TRUE(out.lines == want) << "first difference at line " << k + 1 << " of " << out.lines.size()
                                     << "\ngot:  " << joined(out.lines, k) << "\nwant: " << joined(want, k);
      // Every reading of a row either written or counted as shown before.
      EXPECT_EQ(out.lines.size() + out.duplicates, out.readings);
    }
  }
}

TEST(OverlapDedup, FramesThatDoNotOverlapDropNothing) {
  // Frames at 0 and 390: three rows lie between them, which no frame shows.
  const View v{chat(30), 260};
  for (const bool up : {false, true}) {
    SCOPED_TRACE(up ? "up" : "down");
    const std::vector<double> offsets = up ? std::vector<double>{390, 0} : std::vector<double>{0, 390};
    const auto out = run(v, offsets, up, Noise::None, {1});
    std::vector<std::string> want;
    for (int i = 0; i < 10; ++i) want.push_back(written(v.doc[static_cast<std::size_t>(i)]));
    for (int i = 15; i < 25; ++i) want.push_back(written(v.doc[static_cast<std::size_t>(i)]));
    EXPECT_EQ(out.lines, want);
    EXPECT_EQ(out.duplicates, 0u);
  }
}

TEST(OverlapDedup, AnIdenticalFrameAddsNothing) {
  View v{chat(10), 260};
  v.header = "标题";
  for (const bool up : {false, true}) {
    OverlapDedup dedup(up, 15, 0.5);
    const auto lines = frame_at(v, 13, std::nullopt, Noise::None, 0);
    const auto first = dedup.next_frame(lines, v.height, std::nullopt);
    EXPECT_FALSE(first.new_rows.empty());
    for (int k = 0; k < 3; ++k) {
      // The same pixels, read a little differently.
      const auto again =
          dedup.next_frame(frame_at(v, 13, 13.0, Noise::StrayDigit, k + 1), v.height, FrameShift{0, 26, 260});
      EXPECT_TRUE(again.new_rows.empty()) << again.new_rows.front();
      // Every row of the frame; down, the row the bottom cuts is held, not written.
      EXPECT_EQ(again.duplicates, first.new_rows.size() + (up ? 0 : 1));
    }
    EXPECT_EQ(dedup.take_held().new_rows.size(), up ? 0u : 1u);
  }
}

TEST(OverlapDedup, RowsWithoutKeyCharactersAreDroppedUncounted) {
  OverlapDedup dedup(false, 15, 0.5);
  const auto r = dedup.next_frame(
      {RecognizedLine{"……", LineBox{0, 10, 50, 20}, 0.9}, RecognizedLine{"好的", LineBox{0, 40, 50, 20}, 0.9},
       RecognizedLine{"!!!", LineBox{0, 70, 50, 20}, 0.9}},
      300, std::nullopt);
  EXPECT_EQ(r.new_rows, std::vector<std::string>{"好的"});
  EXPECT_EQ(r.duplicates, 0u);
}

TEST(OverlapDedup, ARowCutAtTheFrameEdgeIsWrittenFromTheFrameThatShowsItWhole) {
  // Down: the bottom row of the first frame is cut (junk, box at the edge); the second
  // frame, 110 pixels further, shows it whole, and cuts the row at its top that the
  // first showed whole. No junk reading is written; the lines of the rows written are
  // the frame's own.
  const View v{numbered(20), 290, 30, 20, 5};
  OverlapDedup dedup(false, 15, 0.5);
  const auto first = dedup.next_frame(frame_at(v, 0, std::nullopt, Noise::None, 0), v.height, std::nullopt);
  EXPECT_EQ(first.new_rows, std::vector<std::string>(v.doc.begin(), v.doc.begin() + 9));
  ASSERT_EQ(first.new_lines.size(), 9u);
  const auto second = dedup.next_frame(frame_at(v, 110, 0.0, Noise::Misread, 1), v.height, FrameShift{110, 0, 290});
  EXPECT_EQ(second.new_rows, std::vector<std::string>(v.doc.begin() + 9, v.doc.begin() + 13));
  ASSERT_EQ(second.new_lines.size(), 4u);
  EXPECT_EQ(second.new_lines.front().text, v.doc[9]);
  EXPECT_DOUBLE_EQ(second.new_lines.front().bbox.y, 9 * 30 + 5 - 110);
  // Rows 5 to 9 of the document, the part of row 4 the top cuts, the junk held for row 10.
  EXPECT_EQ(second.duplicates, 7u);
  // The last frame's cut row: no other frame shows it, so its own reading is kept.
  const auto held = dedup.take_held();
  ASSERT_EQ(held.new_rows.size(), 1u);
  EXPECT_EQ(held.new_rows.front(), junk(13));
  EXPECT_TRUE(dedup.take_held().new_rows.empty());
}

}  // namespace
}  // namespace lq
