// From the recognised lines of one frame to rows of text, the loading-notice test,
// and the de-duplication of rows against everything seen earlier in a run.
// All pure functions except that `dedup_new_lines` adds to the run's key set.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/records.h"

namespace lq {

// One recognised line taken into row grouping.
struct RowFragment {
  std::string text;       // trimmed of Unicode white space, never empty
  double centre_y = 0.0;  // bbox.y + bbox.h * 0.5
  double x = 0.0;         // bbox.x
};

// Groups the lines into rows of text, top row first. A line takes part when its
// confidence is >= `confidence_threshold` (NaN never is) and its trimmed text is not
// empty. Lines are ordered by centre then x (NaN after every number); a line joins the
// current row while |centre - mean centre of the row| < `row_merge_threshold`. Each
// row's texts are joined left to right with single spaces.
std::vector<std::string> merge_rows(const std::vector<RecognizedLine>& lines, double row_merge_threshold,
                                    double confidence_threshold);

// Joins one row's fragments, ordered by x (stable; NaN last), with single spaces.
std::string join_row_fragments(std::vector<RowFragment> fragments);

// True when a row, lower-cased, contains "正在加载", "加载中" or "loading".
bool contains_loading_indicator(const std::vector<std::string>& rows);

// The de-duplication key of a row: empty when the text holds no letter, digit or
// CJK ideograph; otherwise the MD5 (32 lower-case hex digits) of those characters,
// lower-cased. "Hello, World!" and "hello world" share a key.
std::string line_dedup_key(std::string_view text);

// The run's keys of rows already seen (digests only, never texts).
using SeenKeys = std::unordered_set<std::string>;

struct DedupResult {
  std::vector<std::string> new_rows;  // unchanged texts, in order
  std::uint64_t duplicates = 0;       // rows dropped because their key was seen
};

// Keeps the rows whose key is new (inserting the key into `seen_keys`); a row with an
// empty key is dropped without being counted; a seen key is dropped and counted. The
// second of two equal rows in one call is already a duplicate.
DedupResult dedup_new_lines(const std::vector<std::string>& rows, SeenKeys& seen_keys);

// For each new row, copies the first line (in the given order, not yet taken) whose own
// text has the row's key. A row joined from several lines usually selects none.
std::vector<RecognizedLine> select_new_line_records(const std::vector<RecognizedLine>& lines,
                                                    const std::vector<std::string>& new_rows);

}  // namespace lq
