// Which rows of a frame are new to a run: a row is a duplicate when the previous frame
// showed the same row of content, in the band where the two frames overlap. Equal text
// alone never makes a duplicate (a conversation repeats names, times and short
// replies, and each occurrence is kept).
//
// Per frame, with the rows' positions (`merge_row_records`):
//  - The shift of the content since the previous frame is found by aligning the two
//    frames' rows: every pair of rows with the same characters proposes a shift, and
//    each proposal is scored over the whole band it implies (rows that line up with
//    the same text count for it, rows left without a counterpart or facing another
//    text count against it). The step's expected movement (the scroll step in pixels,
//    measured once by calibration, then taken from the frames themselves) decides
//    between proposals, so content that repeats itself with a period shorter than the
//    view ("好的" on ten rows in a row) cannot lock onto an overlap one period off. A
//    shift well short of the step (the end of the content) needs two matching rows, a
//    shift far beyond it three; without any the frames are taken not to overlap and
//    every row is new.
//  - A row lined up with a row of the previous frame is a duplicate when the two read
//    alike (a small edit distance on the key characters: "学习" / "字习", "hjkl" /
//    "hjki"), or when either of them touches the top or bottom edge of its frame (a
//    row the edge cuts through reads as junk).
//  - A row at the same place reading alike in both frames, whose previous reading did
//    not move with the content, is fixed in the view (a sticky header, an input bar):
//    it is written once. Content enters and leaves under such rows, so from the pair
//    that shows them on, their inner edge counts as the frame's edge: a row cut there
//    is held or paired as one the frame's edge cuts. When a pair lines up at no shift,
//    rows that stayed in place at the top or bottom are tried as fixed ones.
//  - A row at the frame's leading edge (the bottom when scrolling down, the top for
//    "up"), where new content comes in and the edge may cut it, is held back: the next
//    frame shows it whole in the overlap, and that reading is written instead. A held
//    row the next frame does not show is written from its own reading; `take_held`
//    gives the rows still held when the run ends.
//  - A pair that lines up cleanly at the step and far better at a shorter shift is
//    either the end of the content (the content moved less) or a run of one repeated
//    reply (the step's overlap is a few rows inside it). The frames alone cannot tell;
//    the next one can: content that went on moving was at no end. The new rows of such
//    a frame are held, those that only the step makes new marked as disputed, and
//    written once a later frame shows the content moving again; at rest (or at the
//    run's end), the disputed ones are dropped.
// Rows with an empty dedup key (`line_dedup_key`) are dropped and not counted. Cost:
// a few hundred microseconds for frames of forty rows; no pixels are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "text/rows.h"

namespace lq {

class OverlapDedup {
 public:
  // `up`: the content moves down from frame to frame (earlier content enters at the
  // top); otherwise it moves up. `expected_shift`: the pixels one scroll step should
  // move the content, when known; the first measured shift takes its place otherwise.
  OverlapDedup(bool up, std::optional<double> expected_shift);

  struct FrameResult {
    std::vector<std::string> new_rows;  // to write, in screen order
    std::vector<bool> from_previous;    // per new row: read in the previous frame (held there)
    // Per new row: its top and bottom in the frame it was read in.
    std::vector<std::pair<double, double>> extents;
    std::uint64_t duplicates = 0;       // rows dropped as shown before
    std::optional<double> shift;        // the content's movement; none: no overlap found
  };

  // The rows of the next frame, top first; `frame_height` in the rows' pixel units.
  FrameResult next_frame(const std::vector<FrameRow>& rows, double frame_height);

  // The rows held back at the last frame's leading edge, in screen order (all from
  // that frame, none counted); they are no longer held afterwards.
  FrameResult take_held();

  // One row as the de-duplication sees it.
  struct Row {
    std::string text;
    std::u32string chars;  // the key characters
    double top = 0, bottom = 0, centre = 0;
    bool edge = false;     // touches the top or bottom of its frame's content
    bool edge_top = false, edge_bottom = false;
    bool held = false;     // (previous frame) not written yet
    // (previous frame, held) new only if the step moved the content its whole length:
    // dropped when the next frame shows the content at rest.
    bool disputed = false;
  };

 private:
  // The previous frame against this one; `cur` takes its edges and held rows.
  FrameResult against_previous(std::vector<Row>& cur, double frame_height);
  // Where the rows fixed in the view (`fixed`, per row of `cur`) end, at the top and at
  // the bottom; whether there are any.
  bool learn_fixed_rows(const std::vector<Row>& cur, const std::vector<bool>& fixed);
  // Takes the rows of `cur` that stayed in place at the top and bottom for fixed ones.
  bool guess_fixed_rows(const std::vector<Row>& cur);

  bool up_;
  std::optional<double> expected_;
  std::optional<double> fixed_top_;     // the bottom of the rows fixed at the view's top
  std::optional<double> fixed_bottom_;  // the top of those fixed at its bottom
  bool found_fixed_ = false;            // the last pair showed fixed rows
  std::vector<Row> previous_;
  double previous_height_ = 0;
  bool has_previous_ = false;
};

// The edit distance (insertions, deletions, substitutions) between two texts in code
// points.
std::size_t edit_distance(const std::u32string& a, const std::u32string& b);

// Whether two rows' key characters read as the same text: the same ASCII digits in the
// same order (digits tell a time or a numbered row from the next), and an edit distance
// of at most 30 % of the longer (at least 1 when the longer has two characters or more).
bool reads_alike(const std::u32string& a, const std::u32string& b);

}  // namespace lq
