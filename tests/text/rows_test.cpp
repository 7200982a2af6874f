/*
 * Checks, with GoogleTest, how recognised text lines become deduplication keys and merged rows,
 * and how rows are matched back to the lines behind them. Most tests walk a table of inputs and
 * expected results, and the rest build their lines and compare complete results. The line helper
 * supplies boxes whose vertical centre is given directly, because grouping depends on centres. The
 * same key links the parts: line_dedup_key defines when two texts count as equal, and
 * select_new_line_records uses that equality to find lines for rows. The tests share no state, so
 * they can run in any order.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text/rows.h"
#include "text/unicode.h"

namespace lq {
namespace {

using Rows = std::vector<std::string>;

// The box is 10 high and starts 5 above the centre, so centre 100 spans 95 to 105. The default
// confidence of 0.9 clears the 0.5 minimum used below.
RecognizedLine line(std::string text, double x, double centre, double confidence = 0.9) {
  return RecognizedLine{std::move(text), LineBox{x, centre - 5.0, 40.0, 10.0}, confidence};
}

TEST(DedupKey, Table) {
  const struct {
    const char* a;
    const char* b;
    // Characters are filtered before lower-casing, which is why the mark produced by lower-casing
    // U+0130 survives while one typed in the input is dropped. Lower-casing also looks at context:
    // a sigma ending a word takes its final form.
    bool same;
  } pairs[] = {
      {"Hello, World!", "hello world", true},
      {"12:30", "1230", true},
      {"\xEF\xBC\x91\xEF\xBC\x92", "12", false},                       // full-width digits stay themselves
      {"你好，世界！", "你好世界", true},                              // CJK kept, full-width punctuation dropped
      {"e\xCC\x81", "e", true},                                        // a combining accent is dropped
      {"\xC4\xB0", "i", false},                                        // U+0130 becomes i + U+0307
      {"\xC4\xB0", "i\xCC\x87", false},                                // ... but U+0307 alone is dropped
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82", true},  // ΣΑΣ -> σας (final sigma)
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x83", false},
      {"\xE2\x85\xAB \xC2\xBD", "\xE2\x85\xBB\xC2\xBD", true},  // Ⅻ (Nl) lower-cases to ⅻ; ½ (No) kept
      {"ＡＢＣ", "ａｂｃ", true},                               // full-width letters are alphabetic
      {"abc\xFF", "abc", true},                                 // a stray byte is no character
  };
  for (const auto& p : pairs) {
    const std::string ka = line_dedup_key(p.a), kb = line_dedup_key(p.b);
    EXPECT_EQ(ka == kb, p.same) << p.a << " / " << p.b;
    // Rules out two empty keys passing as a match.
    EXPECT_EQ(ka.size(), 32u) << p.a;
  }
  // Text with nothing left after filtering gives an empty key, not the MD5 of an empty string.
  const char* empties[] = {"", "   ", "……", "!!!", "\xF0\x9F\x98\x80\xF0\x9F\x91\x8D", "—·—", "\xE3\x80\x80\t"};
  for (const char* e : empties) EXPECT_EQ(line_dedup_key(e), "") << e;
  EXPECT_EQ(line_dedup_key("A b-C"), "900150983cd24fb0d6963f7d28e17f72");  // md5("abc")
  EXPECT_EQ(line_dedup_key("\xC4\xB0"), md5_hex("i\xCC\x87"));
}

TEST(MergeRows, Table) {
  const struct {
    const char* name;
    std::vector<RecognizedLine> lines;
    // A line joins a row only if its centre is strictly less than this distance from the mean
    // centre of the row so far. In "running mean", 100 and 110 average 105, so 120 is exactly 15
    // away and starts a new row, although it is only 10 from b. With zero or less even equal
    // centres stay apart.
    double threshold;
    Rows rows;
  } cases[] = {
      {"within threshold", {line("a", 0, 100), line("b", 50, 114)}, 15, {"a b"}},
      {"at threshold", {line("a", 0, 100), line("b", 50, 115)}, 15, {"a", "b"}},
      {"running mean", {line("a", 0, 100), line("b", 10, 110), line("c", 20, 120)}, 15, {"a b", "c"}},
      {"zero threshold", {line("a", 0, 100), line("b", 10, 100)}, 0, {"a", "b"}},
      {"negative threshold", {line("a", 0, 100), line("b", 10, 100)}, -5, {"a", "b"}},
      {"left to right", {line("world", 200, 100), line("hello", 10, 100)}, 15, {"hello world"}},
      {"top row first", {line("low", 0, 300), line("high", 0, 10), line("mid", 0, 150)}, 15, {"high", "mid", "low"}},
      {"trimmed", {line(" \t x \xE3\x80\x80", 0, 10), line("\xC2\xA0y", 5, 12)}, 15, {"x y"}},
      {"blank and unsure lines",
       {line("   ", 0, 10), line("", 0, 20), line("dim", 0, 30, 0.1), line("nan", 0, 40, std::nan(""))},
       15,
       {}},
      {"no lines", {}, 15, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_rows(c.lines, c.threshold, 0.5), c.rows) << c.name;
  // Confidence equal to the threshold counts.
  EXPECT_EQ(merge_rows({line("x", 0, 10, 0.5)}, 15, 0.5), Rows{"x"});
  // No confidence compares as at least NaN, so a NaN minimum rejects the line.
  EXPECT_EQ(merge_rows({line("x", 0, 10, 0.9)}, 15, std::nan("")), Rows{});
}

// Plain < on NaN is not a strict weak ordering, which std::sort requires, so the order of NaN
// values has to be defined explicitly.
TEST(MergeRows, NotANumberCentresSortLastInAFixedOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<RecognizedLine> lines;
  for (int i = 0; i < 40; ++i) {
    // Numbered centres fall as i grows and lie at least 20 apart, so a threshold of 5 merges none
    // of them.
    lines.push_back(line("n" + std::to_string(i), 0, i % 3 == 0 ? nan : 1000.0 - i * 20));
    if (i % 5 == 0) lines.back().bbox.x = nan;
  }
  const Rows rows = merge_rows(lines, 5, 0.5);
  ASSERT_EQ(rows.size(), 40u);  // a NaN centre never joins a row
  // Numbered centres ascending, then the NaN ones in their given order.
  std::vector<std::string> nan_rows, number_rows;
  for (int i = 39; i >= 0; --i) {
    if (i % 3 != 0) number_rows.push_back("n" + std::to_string(i));
  }
  // Among equal (NaN) centres x decides, a NaN x after the numbers.
  for (int i = 0; i < 40; i += 3) {
    if (i % 5 != 0) nan_rows.push_back("n" + std::to_string(i));
  }
  // Multiples of 15 have NaN for both centre and x, so 0, 15 and 30 close the list in input order.
  for (int i = 0; i < 40; i += 15) nan_rows.push_back("n" + std::to_string(i));
  Rows expected = number_rows;
  expected.insert(expected.end(), nan_rows.begin(), nan_rows.end());
  EXPECT_EQ(rows, expected);

  // NaN x within one row goes last.
  EXPECT_EQ(merge_rows({line("b", nan, 10), line("a", 5, 10), line("c", 1, 10)}, 15, 0.5), Rows{"c a b"});
}

// Matching ignores case and accepts the word inside longer text in any row, but a space within the
// word breaks it.
TEST(LoadingIndicator, Words) {
  const struct {
    Rows rows;
    bool loading;
  } cases[] = {
      {{"LOADING…"}, true},
      {{"页面正在加载"}, true},
      {{"消息", "加载中..."}, true},
      {{"still Loading more"}, true},
      {{"Load ing"}, false},
      {{"正在 加载"}, false},
      {{}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(contains_loading_indicator(c.rows), c.loading) << ::testing::PrintToString(c.rows);
}

TEST(MergeRowRecords, TheRowsOfMergeRowsWithTheExtentOfTheirBoxes) {
  // Centres 100, 104 and 105 form one row; its extent comes from the tall box, 90 to 120, which
  // reaches beyond the others on both sides.
  const std::vector<RecognizedLine> lines = {line("world", 200, 100), line("hello", 10, 104), line("next", 10, 140),
                                             RecognizedLine{"tall", LineBox{300, 90, 40, 30}, 0.9}};
  const auto records = merge_row_records(lines, 15, 0.5);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].text, "hello world tall");
  EXPECT_EQ(records[0].top, 90);
  EXPECT_EQ(records[0].bottom, 120);
  EXPECT_EQ(records[1].text, "next");
  EXPECT_EQ(records[1].top, 135);
  EXPECT_EQ(records[1].bottom, 145);
  std::vector<std::string> texts;
  for (const auto& r : records) texts.push_back(r.text);
  EXPECT_EQ(texts, merge_rows(lines, 15, 0.5));
}

TEST(SelectNewLineRecords, OneLinePerRowByKey) {
  const std::vector<RecognizedLine> lines = {line("甲", 0, 10, 0.1), line("乙", 0, 30), line("甲!", 0, 50)};
  auto both = select_new_line_records(lines, {"甲", "乙"});
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0], lines[0]);  // confidence plays no part
  EXPECT_EQ(both[1], lines[1]);

  // A row merged from two lines has a key of its own, which neither line matches.
  EXPECT_TRUE(select_new_line_records(lines, {"甲 乙"}).empty());
  EXPECT_TRUE(select_new_line_records(lines, {}).empty());
  // Each line is used once, so the repeated row moves on to the next line with the same key, the
  // one with the exclamation mark.
  auto twice = select_new_line_records(lines, {"甲", "甲"});
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(twice[1], lines[2]);
}

}  // namespace
}  // namespace lq
