// Which rows of a frame are new to a run: a row is a duplicate when the previous frame
// showed the same row of content, where the two frames overlap. Equal text alone never
// makes a duplicate (a conversation repeats names, times and short replies, and each
// occurrence is kept), and neither does a different reading keep one: OCR reads one
// row a little differently in two frames (a stray digit or mark, a misread character)
// where the pixels do not change.
//
// Per frame, with its recognised lines and the shift the pixels measured against the
// frame before (text/frame_shift.h):
//  - Where the rows are comes from the shift, and it wins over the texts: a row of this
//    frame that lies where the previous frame showed the content is the row that frame
//    showed there, whatever the two readings say, and a row read nowhere in the previous
//    frame although it showed the place whole is taken for shown as well (the frames
//    show the same pixels there; a reading that only one of them made is noise of the
//    recognition, or was written already in a form the texts cannot tell). Rows lying
//    outside the overlap are new. Rows fixed in the view (a header, an input bar, as the
//    shift search finds them) are paired with the rows in the same place.
//  - A line that touches the edge the content leaves through (the top when scrolling
//    down, the bottom for "up"), or the inner edge of a fixed row there, may be cut. It
//    lies in the band the previous frame showed whole, so it is dropped before rows are
//    merged, and never joins the line next to it. Lines at the other edges, where the
//    content comes in, are grouped into rows of their own for the same reason.
//  - A row at the leading edge (where the content comes in) may be cut; it is held
//    back. The next frame shows it in the overlap: of the two readings the better one is
//    written, the one not cut by an edge, otherwise the one with the higher confidence,
//    and the other counts as a duplicate. A held row the next frame does not show is
//    written from its own reading; `take_held` gives the rows still held when the run
//    ends (or fails).
//  - Rows come out in content order: the new rows of a frame in screen order, a held
//    row at its place among them.
// Rows with an empty dedup key (`line_dedup_key`) are dropped and not counted. Every row
// dropped as shown before counts as one duplicate, a held reading replaced as well.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/records.h"
#include "text/frame_shift.h"
#include "text/rows.h"

namespace lq {

class OverlapDedup {
 public:
  // `up`: the content moves down from frame to frame (earlier content enters at the
  // top); otherwise it moves up. Rows are merged with `merge_row_records` and these
  // thresholds.
  OverlapDedup(bool up, double row_merge_threshold, double confidence_threshold);

  struct FrameResult {
    std::vector<std::string> new_rows;      // to write, in content order
    std::vector<RecognizedLine> new_lines;  // the recognised lines of the new rows
    std::uint64_t duplicates = 0;           // rows dropped as shown before
  };

  // The next frame's recognised lines; `frame_height` in their pixel units. `shift`: as
  // measured against the frame given before; none for the first frame of a run.
  FrameResult next_frame(const std::vector<RecognizedLine>& lines, double frame_height,
                         const std::optional<FrameShift>& shift);

  // The rows held back at the last frame's leading edge, in screen order (none
  // counted); they are no longer held afterwards.
  FrameResult take_held();

  // One row as the de-duplication sees it.
  struct Row {
    std::string text;
    double top = 0, bottom = 0;
    double confidence = 0;              // the mean of its lines'
    bool cut = false;                   // touches an edge of the content: may be cut
    bool leading = false;               // at the edge where the content comes in
    bool fixed = false;                 // lies in a band fixed in the view
    bool held = false;                  // not written yet
    std::vector<RecognizedLine> lines;  // its recognised lines
  };

 private:
  bool up_;
  double merge_threshold_, confidence_threshold_;
  std::vector<Row> previous_;
  bool has_previous_ = false;
};

}  // namespace lq
