// Recognition of one text line with a rec_w<W>.onnx net: the net's input for a line
// crop, the split of crops wider than the widest input, and the CTC decoding of the
// net's answer.
#pragma once

#include <opencv2/core.hpp>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lq::ocr {

// The width of `crop` once scaled to the recognition height, keeping its aspect ratio
// (at least 1).
int scaled_width(cv::Size crop);

// The smallest of `widths` (ascending) that holds `width`; none when all are narrower.
std::optional<int> bucket_for(int width, std::span<const int> widths);

struct RecognitionInput {
  cv::Mat blob;     // [1, 3, 48, bucket]
  int used = 0;     // columns that hold the crop; the rest is padding
  int bucket = 0;
};

// `crop` (8-bit BGR) scaled to 48 rows keeping its aspect ratio, mapped to x / 127.5 - 1,
// padded on the right with 0 up to `bucket` columns. The crop must fit the bucket.
RecognitionInput recognition_input(const cv::Mat& crop, int bucket);

struct Piece {
  int x = 0, width = 0;  // columns of the crop
  // The blank columns between this piece and the previous one (0 for the first).
  int gap_before = 0;
};

// Splits `crop` into pieces that each scale to at most `max_width` columns and are of
// about equal width (as few as hold the crop), cutting at the column with the least ink
// within a fifth of the limit around each equal share (ink: distance from the grey level
// of the crop's top and bottom rows), so that no character is cut where the line has a
// gap; a blank run at the cut belongs to neither piece. A crop that fits is one piece.
std::vector<Piece> split_wide_line(const cv::Mat& crop, int max_width);

// The input width that the pieces of a line of `line` pixels take once split as above
// for `widths` (ascending): the bucket of its longest piece.
int piece_bucket(cv::Size line, std::span<const int> widths);

struct Decoded {
  std::string text;
  double confidence = 0;  // mean probability of the emitted characters, 0 when none
  int characters = 0;
};

// CTC greedy decoding of `logits` ([steps, classes], row-major, before softmax) over its
// first `used_steps` steps: the best class of each step, repeats collapsed, the blank
// (class 0) dropped; class c is `keys[c]`. The probability of an emitted character is
// its softmax probability at that step. Classes beyond `keys` are dropped.
Decoded ctc_greedy(const float* logits, int steps, int classes, int used_steps, std::span<const std::string> keys);

// The time steps of a net of width `bucket` that cover `used` columns.
int used_steps(int used, int bucket, int steps);

// The pieces' texts joined: with one space where the gap between two pieces is at least
// a fifth of the line height and both neighbouring characters are ASCII, else directly.
// The confidence is the mean over all characters.
Decoded join_pieces(const std::vector<Decoded>& parts, const std::vector<Piece>& pieces, int line_height);

}  // namespace lq::ocr
