#include "ocr/detect.h"

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace lq::ocr {

namespace {

constexpr float kBinaryThreshold = 0.3f;
constexpr double kBoxThreshold = 0.6;
constexpr double kUnclipRatio = 1.5;
constexpr int kMinRegionSide = 3;
constexpr int kMinBoxWidth = 3, kMinBoxHeight = 8;
// A box that lies this much inside a larger one reads ink that the larger one holds.
constexpr double kInsideShare = 0.8;

int round_up_32(int v) { return (v + 31) / 32 * 32; }

const cv::Scalar kMean(0.485, 0.456, 0.406), kStd(0.229, 0.224, 0.225);

// The frame's size once scaled so that its longer side is about `max_side`, each side a
// multiple of 32; the frame's own size when it is not larger.
cv::Size scaled_size(cv::Size frame, int max_side) {
  const int longer = std::max(frame.width, frame.height);
  if (max_side <= 0 || longer <= max_side) return frame;
  const double s = double(max_side) / longer;
  return {std::max(32, int(std::lround(frame.width * s / 32.0)) * 32),
          std::max(32, int(std::lround(frame.height * s / 32.0)) * 32)};
}

// The normalised value of each 8-bit value by channel, from the same float operations
// that normalise a whole image (on a row long enough for their vector paths), so that a
// frame looked up here reads exactly as one computed in full.
const std::array<std::array<float, 256>, 3>& normalised_values() {
  static const std::array<std::array<float, 256>, 3> table = [] {
    cv::Mat levels(1, 256, CV_8UC3);
    for (int v = 0; v < 256; ++v) levels.at<cv::Vec3b>(0, v) = cv::Vec3b::all(std::uint8_t(v));
    cv::Mat f;
    levels.convertTo(f, CV_32FC3, 1.0 / 255.0);
    cv::subtract(f, kMean, f);
    cv::divide(f, kStd, f);
    std::array<std::array<float, 256>, 3> t{};
    for (int v = 0; v < 256; ++v) {
      for (int c = 0; c < 3; ++c) t[std::size_t(c)][std::size_t(v)] = f.at<cv::Vec3f>(0, v)[c];
    }
    return t;
  }();
  return table;
}

}  // namespace

cv::Size detection_input_size(cv::Size frame, int max_side) {
  const cv::Size s = scaled_size(frame, max_side);
  return {round_up_32(s.width), round_up_32(s.height)};
}

DetectionInput detection_input(const cv::Mat& bgr, int max_side) {
  DetectionInput input;
  input.image = bgr;
  const cv::Size scaled = scaled_size(bgr.size(), max_side);
  if (scaled != bgr.size()) {
    cv::resize(bgr, input.image, scaled, 0, 0, cv::INTER_LINEAR);
    input.scale_x = double(bgr.cols) / scaled.width;
    input.scale_y = double(bgr.rows) / scaled.height;
  }
  input.size = cv::Size(round_up_32(input.image.cols), round_up_32(input.image.rows));
  return input;
}

cv::Mat detection_rows(const DetectionInput& input, int first, int count) {
  const std::array<std::array<float, 256>, 3>& value = normalised_values();
  const cv::Mat& source = input.image;
  const int cols = input.size.width;
  const int shape[] = {1, 3, count, cols};
  cv::Mat rows(4, shape, CV_32F);
  for (int c = 0; c < 3; ++c) {
    // The padding of the input reads as a white pixel does; rows beyond the input (the
    // bands' overlap past its edges) are white by the formula.
    const float white = value[std::size_t(c)][255];
    const float beyond = float((1.0 - kMean[c]) / kStd[c]);
    for (int r = 0; r < count; ++r) {
      const int y = first + r;
      float* out = rows.ptr<float>(0, c, r);
      if (y < 0 || y >= input.size.height) {
        std::fill_n(out, cols, beyond);
        continue;
      }
      int x = 0;
      if (y < source.rows) {
        const std::uint8_t* in = source.ptr<std::uint8_t>(y) + c;
        for (; x < source.cols; ++x) out[x] = value[std::size_t(c)][in[3 * x]];
      }
      std::fill(out + x, out + cols, white);
    }
  }
  return rows;
}

cv::Mat detection_band(const DetectionInput& input, int index, int band_rows, int overlap) {
  return detection_rows(input, index * band_rows - overlap, band_rows + 2 * overlap);
}

int band_count(int rows, int band_rows) { return (rows + band_rows - 1) / band_rows; }

cv::Mat join_bands(const std::vector<cv::Mat>& answers, int rows, int band_rows, int overlap) {
  const int cols = answers.empty() ? 0 : answers[0].size[3];
  cv::Mat map(rows, cols, CV_32F, cv::Scalar(0));
  for (std::size_t k = 0; k < answers.size(); ++k) {
    const int first = int(k) * band_rows;
    const int n = std::min(band_rows, rows - first);
    for (int y = 0; y < n; ++y) std::copy_n(answers[k].ptr<float>(0, 0, overlap + y), cols, map.ptr<float>(first + y));
  }
  return map;
}

std::vector<cv::Rect> text_boxes(const cv::Mat& prob, const DetectionInput& input, cv::Size frame) {
  const cv::Mat bin = prob > kBinaryThreshold;
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(bin, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
  const cv::Rect bounds(0, 0, frame.width, frame.height);
  std::vector<cv::Rect> boxes;
  for (const auto& contour : contours) {
    const cv::Rect r = cv::boundingRect(contour);
    if (std::min(r.width, r.height) < kMinRegionSide) continue;
    cv::Mat mask = cv::Mat::zeros(r.size(), CV_8U);
    const std::vector<std::vector<cv::Point>> one{contour};
    cv::drawContours(mask, one, 0, cv::Scalar(255), cv::FILLED, cv::LINE_8, cv::noArray(), 0, -r.tl());
    if (cv::mean(prob(r), mask)[0] < kBoxThreshold) continue;
    const double area = double(r.width) * r.height, perimeter = 2.0 * (r.width + r.height);
    const double d = area * kUnclipRatio / perimeter;
    const int x0 = int(std::floor((r.x - d) * input.scale_x));
    const int y0 = int(std::floor((r.y - d) * input.scale_y));
    const int x1 = int(std::ceil((r.x + r.width + d) * input.scale_x));
    const int y1 = int(std::ceil((r.y + r.height + d) * input.scale_y));
    const cv::Rect box = cv::Rect(x0, y0, x1 - x0, y1 - y0) & bounds;
    if (box.width < kMinBoxWidth || box.height < kMinBoxHeight) continue;
    boxes.push_back(box);
  }
  std::vector<cv::Rect> kept;
  for (const cv::Rect& b : boxes) {
    const bool inside = std::any_of(boxes.begin(), boxes.end(), [&](const cv::Rect& other) {
      return other.area() > b.area() && (b & other).area() >= kInsideShare * b.area();
    });
    if (!inside) kept.push_back(b);
  }
  return kept;
}

}  // namespace lq::ocr
