/*
 * Turns the recognised lines of a frame into rows of text and links rows back to lines.
 * merge_row_records filters, sorts and groups the lines, and merge_rows keeps just the texts of
 * its result. line_dedup_key reduces a text to its letters and digits, and select_new_line_records
 * matches rows to lines by that key. No state passes between calls apart from a word list built
 * once, so call order does not matter.
 */
#include "text/rows.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "text/unicode.h"

namespace lq {
namespace {

// A strict weak ordering on doubles: numbers ascending, NaN after all of them.
bool less_nan_last(double a, double b) {
  // Testing `a` first makes two NaNs equivalent. A bare `<` would call NaN equivalent to every
  // number, which breaks the ordering std::stable_sort requires.
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// ASCII and the main ideograph block are settled by range, without an ICU property lookup.
// Combining the alphabetic property with three number types also keeps characters such as ½ and ①.
bool keeps_for_key(UChar32 c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (c >= 0x4E00 && c <= 0x9FFF) return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

constexpr std::string_view kLoadingWords[] = {"正在加载", "加载中", "loading"};

}  // namespace

std::string join_row_fragments(std::vector<RowFragment> fragments) {
  std::stable_sort(fragments.begin(), fragments.end(),
                   [](const RowFragment& a, const RowFragment& b) { return less_nan_last(a.x, b.x); });
  std::string row;
  for (const RowFragment& f : fragments) {
    if (!row.empty()) row.push_back(' ');
    row += f.text;
  }
  return row;
}

std::vector<FrameRow> merge_row_records(const std::vector<RecognizedLine>& lines, double row_merge_threshold,
                                        double confidence_threshold) {
  // Each fragment beside the vertical extent of its box.
  struct Placed {
    RowFragment fragment;
    double top, bottom;
    std::size_t index;
  };
  std::vector<Placed> placed;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const RecognizedLine& line = lines[i];
    // Written as a negated >= so that a NaN confidence is skipped; a plain < would let it through.
    if (!(line.confidence >= confidence_threshold)) continue;
    const std::string_view text = trim_unicode_space(line.text);
    if (text.empty()) continue;
    // The min and max keep top <= bottom even when a box has a negative height. The index refers
    // to `lines`, so it stays valid through the filtering and the sort.
    placed.push_back(Placed{RowFragment{std::string(text), line.bbox.y + line.bbox.h * 0.5, line.bbox.x},
                            std::min(line.bbox.y, line.bbox.y + line.bbox.h),
                            std::max(line.bbox.y, line.bbox.y + line.bbox.h), i});
  }
  std::vector<FrameRow> rows;
  if (placed.empty()) return rows;
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    if (less_nan_last(a.fragment.centre_y, b.fragment.centre_y)) return true;
    if (less_nan_last(b.fragment.centre_y, a.fragment.centre_y)) return false;
    return less_nan_last(a.fragment.x, b.fragment.x);
  });

  std::vector<RowFragment> current;
  std::vector<std::size_t> members;
  double top = 0.0, bottom = 0.0;
  // Moving from the two vectors leaves their contents unspecified, so both are cleared: the loop
  // below relies on current.empty() to know that a new row starts.
  auto close = [&] {
    rows.push_back(FrameRow{join_row_fragments(std::move(current)), top, bottom, std::move(members)});
    current.clear();
    members.clear();
  };
  for (Placed& p : placed) {
    if (!current.empty()) {
      // The mean moves as lines join. With threshold 10 and centres 100, 108, 113, 118: 113 is 9
      // from the mean 104 and joins, though it is 13 from the first line; 118 is 11 from the new
      // mean 107 and starts a row.
      double sum = 0.0;
      for (const RowFragment& m : current) sum += m.centre_y;
      const double mean = sum / static_cast<double>(current.size());
      // The negation also closes the row when a centre is NaN, so every such line ends up in a row
      // of its own.
      if (!(std::abs(p.fragment.centre_y - mean) < row_merge_threshold)) close();
    }
    if (current.empty()) {
      top = p.top;
      bottom = p.bottom;
    } else {
      top = std::min(top, p.top);
      bottom = std::max(bottom, p.bottom);
    }
    current.push_back(std::move(p.fragment));
    members.push_back(p.index);
  }
  // The loop closes a row only when a later line falls outside it, so the last one is still open
  // here. It is not empty, because `placed` was not.
  close();
  return rows;
}

std::vector<std::string> merge_rows(const std::vector<RecognizedLine>& lines, double row_merge_threshold,
                                    double confidence_threshold) {
  std::vector<std::string> texts;
  for (FrameRow& row : merge_row_records(lines, row_merge_threshold, confidence_threshold)) {
    texts.push_back(std::move(row.text));
  }
  return texts;
}

bool contains_loading_indicator(const std::vector<std::string>& rows) {
  // Lower-cased once with the same mapping as the rows, so that the byte search below compares
  // like with like.
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w;
    for (std::string_view word : kLoadingWords) w.push_back(to_lower_full(word));
    return w;
  }();
  for (const std::string& row : rows) {
    const std::string lower = to_lower_full(row);
    for (const std::string& word : words) {
      if (lower.find(word) != std::string::npos) return true;
    }
  }
  return false;
}

std::string line_dedup_text(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto len = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < len;) {
    const std::int32_t start = i;
    UChar32 c;
    // Advances `i` past one character, or past ill-formed bytes with a negative `c`; those bytes
    // are dropped from the key.
    U8_NEXT(p, i, len, c);
    if (c >= 0 && keeps_for_key(c)) kept.append(text.substr(static_cast<std::size_t>(start), i - start));
  }
  if (kept.empty()) return {};
  return to_lower_full(kept);
}

std::string line_dedup_key(std::string_view text) {
  const std::string kept = line_dedup_text(text);
  // A text with nothing to keep gets the empty key instead of the digest of an empty string, so
  // all such texts share one key.
  if (kept.empty()) return {};
  return md5_hex(kept);
}

std::vector<RecognizedLine> select_new_line_records(const std::vector<RecognizedLine>& lines,
                                                    const std::vector<std::string>& new_rows) {
  std::vector<RecognizedLine> selected;
  if (new_rows.empty()) return selected;
  // Counts how many lines each key may still claim: new rows "A" and "a!" share a key with count
  // 2, so the first two lines with that key are taken and a third is not.
  std::unordered_map<std::string, std::size_t> wanted;
  for (const std::string& row : new_rows) ++wanted[line_dedup_key(row)];
  for (const RecognizedLine& line : lines) {
    auto it = wanted.find(line_dedup_key(line.text));
    if (it != wanted.end() && it->second > 0) {
      --it->second;
      selected.push_back(line);
    }
  }
  return selected;
}

}  // namespace lq
