// DB text detection around det.onnx: the net's input for a frame, and the line boxes of
// the probability map it answers.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace lq::ocr {

// The frame as the detection net reads it: `image` (8-bit BGR: the frame itself, or
// its copy scaled down) padded with white to `size` on the right and at the bottom,
// each side a multiple of 32.
struct DetectionInput {
  cv::Mat image;
  cv::Size size;
  // Frame pixels per input pixel along x and y (1 when the frame was only padded).
  double scale_x = 1, scale_y = 1;
};

// The input of `bgr` (8-bit, 3 channels, kept for as long as the input is used); when
// its longer side exceeds `max_side` (> 0), first scaled down so that the longer side is
// about `max_side`, each side a multiple of 32.
DetectionInput detection_input(const cv::Mat& bgr, int max_side);

// Rows first .. first + count - 1 of `input` as the net's [1, 3, count, W], normalised
// per channel as the model was trained: (x / 255 - mean) / std with mean 0.485, 0.456,
// 0.406 and std 0.229, 0.224, 0.225 in B, G, R order. Rows above or below the input are
// white. The whole input is detection_rows(input, 0, input.size.height).
cv::Mat detection_rows(const DetectionInput& input, int first, int count);

// The [H, W] of `detection_input` for a frame of `frame` pixels.
cv::Size detection_input_size(cv::Size frame, int max_side);

// Detection on several nets at once: an input of `rows` rows cut into band_count bands
// of `band_rows` rows, each read with `overlap` rows of its neighbours above and below
// (white beyond the input), so that a line crossing a cut is seen whole by both bands.
// All bands have band_rows + 2 * overlap rows; the last one may reach below the input.
int band_count(int rows, int band_rows);
// The `index`-th band of `input`.
cv::Mat detection_band(const DetectionInput& input, int index, int band_rows, int overlap);

// The [H, W] probability map of an input of `rows` rows from the answers of its bands
// ([1, 1, band_rows + 2 * overlap, W] each): every band gives its own rows.
cv::Mat join_bands(const std::vector<cv::Mat>& answers, int rows, int band_rows, int overlap);

// The text boxes of `prob` (CV_32F, the net's [H, W] text probability), in frame
// pixels, clipped to `frame`: each region of probability > 0.3 whose mean probability
// is at least 0.6, its bounding rectangle grown on every side by area * 1.5 / perimeter.
// Screen text is axis-aligned, so rectangles stand for the rotated boxes. Regions
// thinner than 3 input pixels, boxes less than 3 pixels wide or 8 high in the frame, and
// boxes that lie at least 80 % inside a larger box are specks and left out. In no
// particular order.
std::vector<cv::Rect> text_boxes(const cv::Mat& prob, const DetectionInput& input, cv::Size frame);

}  // namespace lq::ocr
