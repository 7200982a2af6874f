// From the recognised lines of one frame to rows of text, the loading-notice test,
// the de-duplication key of a row, and the lines that belong to the rows kept.
// All pure functions.
// A run decides which rows are new by the overlap with its previous frame
// (text/overlap_dedup.h), from the rows with their positions (`merge_row_records`).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

// One row of a frame with where it lies: the top and bottom of its lines' boxes, in
// the frame's pixel rows.
struct FrameRow {
  std::string text;
  double top = 0.0;
  double bottom = 0.0;
  std::vector<std::size_t> lines;  // the indices of its recognised lines in the given list
};

// The rows of `merge_rows` (the same texts, in the same order) with their extents.
std::vector<FrameRow> merge_row_records(const std::vector<RecognizedLine>& lines, double row_merge_threshold,
                                        double confidence_threshold);

// Joins one row's fragments, ordered by x (stable; NaN last), with single spaces.
std::string join_row_fragments(std::vector<RowFragment> fragments);

// True when a row, lower-cased, contains "正在加载", "加载中" or "loading".
bool contains_loading_indicator(const std::vector<std::string>& rows);

// The de-duplication key of a row: empty when the text holds no letter, digit or
// CJK ideograph; otherwise the MD5 (32 lower-case hex digits) of those characters,
// lower-cased. "Hello, World!" and "hello world" share a key.
std::string line_dedup_key(std::string_view text);

// The characters the key is the digest of: letters, digits and CJK ideographs of
// `text`, lower-cased (empty when there are none).
std::string line_dedup_text(std::string_view text);

// For each new row, copies the first line (in the given order, not yet taken) whose own
// text has the row's key. A row joined from several lines usually selects none.
std::vector<RecognizedLine> select_new_line_records(const std::vector<RecognizedLine>& lines,
                                                    const std::vector<std::string>& new_rows);

}  // namespace lq
