#include "native/linux/ocr_recognize.h"

#include <opencv2/core/hal/hal.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "native/linux/ocr_models.h"

namespace lq::ocr {

int scaled_width(cv::Size crop) {
  if (crop.height <= 0) return 1;
  return std::max(1, int(std::ceil(double(crop.width) * kRecHeight / crop.height)));
}

std::optional<int> bucket_for(int width, std::span<const int> widths) {
  for (int w : widths) {
    if (width <= w) return w;
  }
  return std::nullopt;
}

RecognitionInput recognition_input(const cv::Mat& crop, int bucket) {
  RecognitionInput input;
  input.bucket = bucket;
  input.used = std::min(bucket, scaled_width(crop.size()));
  cv::Mat resized;
  cv::resize(crop, resized, cv::Size(input.used, kRecHeight), 0, 0, cv::INTER_LINEAR);
  cv::Mat padded(kRecHeight, bucket, CV_32FC3, cv::Scalar::all(0));
  resized.convertTo(padded(cv::Rect(0, 0, input.used, kRecHeight)), CV_32FC3, 1.0 / 127.5, -1.0);
  input.blob = cv::dnn::blobFromImage(padded);
  return input;
}

std::vector<Piece> split_wide_line(const cv::Mat& crop, int max_width) {
  const int limit = std::max(8, int(std::floor(double(max_width) * crop.rows / kRecHeight)));
  if (crop.cols <= limit) return {Piece{0, crop.cols, 0}};

  // Ink of a column: how far its pixels are from the background, the most common grey
  // level of the crop's top and bottom rows (the box's margin above and below the text).
  cv::Mat gray;
  cv::cvtColor(crop, gray, cv::COLOR_BGR2GRAY);
  int histogram[256] = {};
  for (int y : {0, gray.rows - 1}) {
    const auto* row = gray.ptr<std::uint8_t>(y);
    for (int x = 0; x < gray.cols; ++x) ++histogram[row[x]];
  }
  const int background = int(std::max_element(std::begin(histogram), std::end(histogram)) - std::begin(histogram));
  std::vector<int> ink(std::size_t(gray.cols), 0);
  for (int y = 0; y < gray.rows; ++y) {
    const auto* row = gray.ptr<std::uint8_t>(y);
    for (int x = 0; x < gray.cols; ++x) {
      const int d = std::abs(int(row[x]) - background);
      if (d > 24) ink[std::size_t(x)] += d;
    }
  }

  std::vector<Piece> pieces;
  int start = 0, gap = 0;
  while (crop.cols - start > limit) {
    // Pieces of about equal width: the rest is shared among as few pieces as can hold it,
    // and the cut is looked for around the first share. A last piece of a few columns
    // (a lone full stop) would read as nothing.
    const int rest = crop.cols - start;
    const int share = (rest + (rest + limit - 1) / limit - 1) / ((rest + limit - 1) / limit);
    const int from = std::max(start + 1, start + share - limit / 5);
    const int to = std::min(start + limit, start + share + limit / 5);  // cut column in [from, to)
    // The column with the least ink, of those the one nearest the share.
    const int target = start + share;
    int cut = to - 1;
    for (int x = to - 1; x >= from; --x) {
      const int a = ink[std::size_t(x)], b = ink[std::size_t(cut)];
      if (a < b || (a == b && std::abs(x - target) < std::abs(cut - target))) cut = x;
    }
    // Widen the cut to the blank run around it.
    int left = cut, right = cut + 1;
    while (left > start + 1 && ink[std::size_t(left - 1)] == 0 && ink[std::size_t(cut)] == 0) --left;
    while (right < crop.cols && ink[std::size_t(right)] == 0 && ink[std::size_t(cut)] == 0) ++right;
    pieces.push_back(Piece{start, left - start, gap});
    gap = right - left;
    start = right;
  }
  if (start < crop.cols) pieces.push_back(Piece{start, crop.cols - start, gap});
  return pieces;
}

int piece_bucket(cv::Size line, std::span<const int> widths) {
  const int limit = std::max(8, int(std::floor(double(widths.back()) * line.height / kRecHeight)));
  const int pieces = (line.width + limit - 1) / limit;
  const int share = (line.width + pieces - 1) / std::max(1, pieces);
  return bucket_for(scaled_width(cv::Size(share, line.height)), widths).value_or(widths.back());
}

int used_steps(int used, int bucket, int steps) {
  if (bucket <= 0) return steps;
  return std::clamp(int(std::ceil(double(used) * steps / bucket)) + 1, 0, steps);
}

namespace {

// The first class of the highest score: the highest score sixteen columns at once, then
// the first place it takes (as std::max_element, at a fraction of its time).
int best_class(const float* row, int classes) {
  if (classes < 16) return int(std::max_element(row, row + classes) - row);
  float part[16];
  std::copy_n(row, 16, part);
  int c = 16;
  for (; c + 16 <= classes; c += 16) {
    for (int j = 0; j < 16; ++j) part[j] = std::max(part[j], row[c + j]);
  }
  float top = *std::max_element(part, part + 16);
  for (; c < classes; ++c) top = std::max(top, row[c]);
  return int(std::find(row, row + classes, top) - row);
}

// Σ_c exp(row[c] - top), the exponentials sixteen at a time (the probability of the
// best class is its inverse).
double softmax_total(const float* row, int classes, float top) {
  thread_local std::vector<float> shifted;
  shifted.resize(std::size_t(classes));
  for (int c = 0; c < classes; ++c) shifted[std::size_t(c)] = row[c] - top;
  cv::hal::exp32f(shifted.data(), shifted.data(), classes);
  double part[16] = {};
  int c = 0;
  for (; c + 16 <= classes; c += 16) {
    for (int j = 0; j < 16; ++j) part[j] += shifted[std::size_t(c + j)];
  }
  double total = 0;
  for (double v : part) total += v;
  for (; c < classes; ++c) total += shifted[std::size_t(c)];
  return total;
}

}  // namespace

Decoded ctc_greedy(const float* logits, int steps, int classes, int used_steps, std::span<const std::string> keys) {
  Decoded out;
  double sum = 0;
  int previous = 0;
  const int n = std::min(steps, used_steps);
  for (int t = 0; t < n; ++t) {
    const float* row = logits + std::size_t(t) * std::size_t(classes);
    const int best = best_class(row, classes);
    if (best != 0 && best != previous && std::size_t(best) < keys.size()) {
      const double total = softmax_total(row, classes, row[best]);
      out.text += keys[std::size_t(best)];
      sum += 1.0 / total;
      ++out.characters;
    }
    previous = best;
  }
  out.confidence = out.characters > 0 ? sum / out.characters : 0.0;
  return out;
}

namespace {

bool ascii_edge(const std::string& s, bool last) {
  if (s.empty()) return false;
  const auto c = static_cast<unsigned char>(last ? s.back() : s.front());
  return c < 0x80 && c != ' ';
}

}  // namespace

Decoded join_pieces(const std::vector<Decoded>& parts, const std::vector<Piece>& pieces, int line_height) {
  Decoded out;
  double sum = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Decoded& p = parts[i];
    if (p.text.empty()) continue;
    const bool wide_gap = i < pieces.size() && pieces[i].gap_before * 5 >= line_height;
    if (!out.text.empty() && wide_gap && ascii_edge(out.text, true) && ascii_edge(p.text, false)) out.text += ' ';
    out.text += p.text;
    sum += p.confidence * p.characters;
    out.characters += p.characters;
  }
  out.confidence = out.characters > 0 ? sum / out.characters : 0.0;
  return out;
}

}  // namespace lq::ocr
