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
  cv::Mat blob;  // [1, 3, 48, bucket]
  int used = 0;  // columns that hold the crop; the rest is padding
  int bucket = 0;
};

// `crop` (8-bit BGR) scaled to 48 rows keeping its aspect ratio, mapped to x / 127.5 - 1,
// padded on the right with 0 up to `bucket` columns. The crop must fit the bucket.
RecognitionInput recognition_input(const cv::Mat& crop, int bucket);

struct Piece {
  int x = 0, width = 0;  // columns of the crop
  // Where the line is cut between this piece and the previous one (0 for the first): the
  // two pieces overlap around that column, each reaching past it by a margin.
  int cut_before = 0;
  // The blank columns around that cut (0 when it runs through ink).
  int gap_before = 0;
};

// Splits `crop` into pieces that each scale to at most `max_width` columns and overlap
// their neighbours by up to three quarters of the crop's height on each side of a cut
// (at least half of it), so that a character a cut runs through (between the halves of
// 能, or the two l of "call") is seen whole by both: as few pieces as leave room for
// that, of about equal width. A cut is at the column with the least ink within a fifth
// of a piece around each equal share (ink: distance from the grey level of the crop's
// top and bottom rows; in a blank run, its middle), and each end of a piece at the
// column with the least ink up to half the overlap beyond where the overlap ends. A crop
// that fits is one piece.
std::vector<Piece> split_wide_line(const cv::Mat& crop, int max_width);

// The input width that the pieces of a line of `line` pixels take once split as above
// for `widths` (ascending): the bucket of its longest piece.
int piece_bucket(cv::Size line, std::span<const int> widths);

// One emitted character: its text, its probability, and where it lies (the middle of
// the steps its class held), in steps until `place_characters` maps it to columns.
struct DecodedChar {
  std::string text;
  double probability = 0;
  double x = 0;
};

struct Decoded {
  std::string text;
  double confidence = 0;  // mean probability of the emitted characters, 0 when none
  int characters = 0;
  std::vector<DecodedChar> chars;  // as emitted by `ctc_greedy`; a joined line has none
};

// CTC greedy decoding of `logits` ([steps, classes], row-major, before softmax) over its
// first `used_steps` steps: the best class of each step, repeats collapsed, the blank
// (class 0) dropped; class c is `keys[c]`. The probability of an emitted character is
// its softmax probability at that step. Classes beyond `keys` are dropped.
Decoded ctc_greedy(const float* logits, int steps, int classes, int used_steps, std::span<const std::string> keys);

// The time steps of a net of width `bucket` that cover `used` columns.
int used_steps(int used, int bucket, int steps);

// Maps the characters' places from the steps of a net of width `bucket` (`steps` in
// all), which read `used` columns scaled from the piece, to columns of its line.
void place_characters(Decoded& d, const Piece& piece, int bucket, int steps, int used);

// The pieces' texts (their characters placed in the line's columns) joined into the
// line's. Around each cut, the characters on its left come from the left piece and the
// others from the right one. The border between them is the middle of the widest space
// between two of the left piece's characters within half of how far both pieces reach
// past the cut (else of the space nearest the cut within that reach, else the cut
// itself), so that a character both pieces read lies clearly on one side of it in both.
// Where the pieces meet, one space stands if either read one there, or, at a border on
// the cut, if the blank there is at least a fifth of the line height between ASCII
// characters. The confidence is the mean over the characters kept. One part a piece,
// each as `ctc_greedy` and `place_characters` give it.
Decoded join_pieces(const std::vector<Decoded>& parts, const std::vector<Piece>& pieces, int line_height);

}  // namespace lq::ocr
