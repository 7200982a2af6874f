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
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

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

std::vector<std::string> merge_rows(const std::vector<RecognizedLine>& lines, double row_merge_threshold,
                                    double confidence_threshold) {
  std::vector<RowFragment> fragments;
  for (const RecognizedLine& line : lines) {
    if (!(line.confidence >= confidence_threshold)) continue;
    const std::string_view text = trim_unicode_space(line.text);
    if (text.empty()) continue;
    fragments.push_back(RowFragment{std::string(text), line.bbox.y + line.bbox.h * 0.5, line.bbox.x});
  }
  std::vector<std::string> rows;
  if (fragments.empty()) return rows;
  std::stable_sort(fragments.begin(), fragments.end(), [](const RowFragment& a, const RowFragment& b) {
    if (less_nan_last(a.centre_y, b.centre_y)) return true;
    if (less_nan_last(b.centre_y, a.centre_y)) return false;
    return less_nan_last(a.x, b.x);
  });

  std::vector<RowFragment> current;
  for (RowFragment& f : fragments) {
    if (!current.empty()) {
      double sum = 0.0;
      for (const RowFragment& m : current) sum += m.centre_y;
      const double mean = sum / static_cast<double>(current.size());
      if (!(std::abs(f.centre_y - mean) < row_merge_threshold)) {
        rows.push_back(join_row_fragments(std::move(current)));
        current.clear();
      }
    }
    current.push_back(std::move(f));
  }
  rows.push_back(join_row_fragments(std::move(current)));
  return rows;
}

bool contains_loading_indicator(const std::vector<std::string>& rows) {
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

std::string line_dedup_key(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto len = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < len;) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, len, c);
    if (c >= 0 && keeps_for_key(c)) kept.append(text.substr(static_cast<std::size_t>(start), i - start));
  }
  if (kept.empty()) return {};
  return md5_hex(to_lower_full(kept));
}

DedupResult dedup_new_lines(const std::vector<std::string>& rows, SeenKeys& seen_keys) {
  DedupResult result;
  for (const std::string& row : rows) {
    std::string key = line_dedup_key(row);
    if (key.empty()) continue;
    if (seen_keys.insert(std::move(key)).second) {
      result.new_rows.push_back(row);
    } else {
      ++result.duplicates;
    }
  }
  return result;
}

std::vector<RecognizedLine> select_new_line_records(const std::vector<RecognizedLine>& lines,
                                                    const std::vector<std::string>& new_rows) {
  std::vector<RecognizedLine> selected;
  if (new_rows.empty()) return selected;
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
