// How far the content of a region moved between two frames of a run, measured on the
// frames' pixels; the de-duplication pairs the two frames' rows under that shift.
//
// Each frame is reduced, as it is decoded, to one record per pixel row (`FrameRows`):
// a hash of the row's grey values summed over 32 cells across it, whether the row
// holds any ink (is not one flat colour), and the cells themselves. The rightmost
// pixels are left out of all of it: an overlay scroll bar fades in and out there and
// its thumb moves with the content.
//
// The search (`measure_frame_shift`) compares the two frames' rows at every shift in
// the run's direction and counts, over the rows the two frames would share, the rows
// with ink that are equal and those that are not (rows blank in both frames tell
// nothing). A shift is good when at least six inked rows meet again and at most a
// quarter of the inked rows fail to (a hover highlight or a blinking caret changes a
// few rows, never most of them). Rows at the top and bottom of the region that stayed
// where they were (a header, an input bar, its caret allowed to blink: one run of rows
// between inked ones that differ in one cell; short lines of content differ so too, but
// in runs with blank rows around them) are left out of the search and reported as fixed. Of the good shifts, the one
// nearest the expected step wins: content that repeats itself with a period shorter than the view (one reply many times
// in a row) lines up one period off as well, and only the step says which period is the true one. A shift that lines up
// clearly better than the one nearest the step (a smaller share of its rows fails to meet again, and no fewer meet: the
// content moved less than a step, as at its end, and the step's overlap met repeated rows by chance) wins over it. Away
// from the step, a shorter shift goes before a longer one: steps fall short at the end of the content, and a longer one
// lines up only as a period of repeated content. Without any good shift the frames do
// not overlap. Cost: a pass over the pixels per frame while it is decoded, and a
// comparison of 64-bit hashes per row and shift (about 600,000 for a full-HD pair).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace lq {

// A frame as the shift search sees it.
struct FrameRows {
  static constexpr std::uint32_t kCells = 32;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint64_t> hash;   // per pixel row
  std::vector<std::uint8_t> ink;     // per pixel row: 1 when it is not one flat colour
  std::vector<std::uint32_t> cells;  // per pixel row, kCells sums of grey

  // Starts a frame of this size (forgets the rows of the last one).
  void begin(std::uint32_t frame_width, std::uint32_t frame_height);
  // Adds the next pixel row, top to bottom: `width` grey values.
  void add_row(const std::uint8_t* grey);
};

// The reduction of a whole grey image, top to bottom.
FrameRows frame_rows_of_grey(std::uint32_t width, std::uint32_t height, const std::uint8_t* grey);

struct FrameShift {
  // Pixel rows the content moved in the run's direction (up for "down": the content
  // leaves through the top), 0 when it did not move; none: the frames do not overlap.
  std::optional<std::int64_t> shift;
  // Rows [0, fixed_top) and [fixed_bottom, height) stayed in place and did not move
  // with the content (a header, an input bar); 0 and the height when there are none.
  std::int64_t fixed_top = 0, fixed_bottom = 0;
};

// `up`: the content moves down from `previous` to `current` (earlier content enters at
// the top). `expected`: the pixels one scroll step should move the content, when known.
// Frames of different sizes, or without rows, do not overlap.
FrameShift measure_frame_shift(const FrameRows& previous, const FrameRows& current, bool up,
                               std::optional<double> expected);

// The shift of each frame of a run against the one before it, with the step the run
// expects: calibration's when it measured one, afterwards the step as the frames show
// it (a shift near the expected one takes its place; the first shift found stands for
// a step nobody measured). A frame at the end of the content, which moved less, leaves
// the step as it was.
class ShiftTracker {
 public:
  ShiftTracker(bool up, std::optional<double> expected) : up_(up), expected_(expected) {}
  // The shift from the frame given last to `current`; none for the first frame.
  std::optional<FrameShift> next(FrameRows current);
  std::optional<double> expected() const { return expected_; }

 private:
  bool up_;
  std::optional<double> expected_;
  std::optional<FrameRows> previous_;
};

}  // namespace lq
