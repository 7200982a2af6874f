#include "ocr/line_memory.h"

#include <cstring>
#include <unordered_map>

namespace lq::ocr {

namespace {

// A channel this far from the background's makes a pixel ink; antialiased edges of
// glyphs go below it and are still within the rectangle of the strokes they border.
constexpr int kInkStep = 24;
// How far around its box a line's ink is looked for.
constexpr int kAround = 3;

std::uint64_t fnv1a(const cv::Mat& m) {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const unsigned char* p, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
      h ^= p[k];
      h *= 1099511628211ull;
    }
  };
  const int dims[] = {m.cols, m.rows};
  mix(reinterpret_cast<const unsigned char*>(dims), sizeof dims);
  for (int y = 0; y < m.rows; ++y) mix(m.ptr<unsigned char>(y), std::size_t(m.cols) * m.elemSize());
  return h;
}

}  // namespace

bool LineInk::same_as(const LineInk& other) const {
  if (hash != other.hash || pixels.size() != other.pixels.size() || pixels.type() != other.pixels.type()) return false;
  const std::size_t row = std::size_t(pixels.cols) * pixels.elemSize();
  for (int y = 0; y < pixels.rows; ++y) {
    if (std::memcmp(pixels.ptr(y), other.pixels.ptr(y), row) != 0) return false;
  }
  return true;
}

std::optional<LineInk> line_ink(const cv::Mat& frame_bgr, cv::Rect box) {
  if (frame_bgr.empty() || frame_bgr.type() != CV_8UC3) return std::nullopt;
  box &= cv::Rect(0, 0, frame_bgr.cols, frame_bgr.rows);
  if (box.empty()) return std::nullopt;
  // A box may cut the edge of its strokes: the ink is looked for a little around it.
  const cv::Rect around =
      cv::Rect(box.x - kAround, box.y - kAround, box.width + 2 * kAround, box.height + 2 * kAround) &
      cv::Rect(0, 0, frame_bgr.cols, frame_bgr.rows);
  const cv::Mat m = frame_bgr(around);
  // The background: the colour most of the box's border shows (a corner may touch the
  // stroke of a neighbouring line).
  std::unordered_map<std::uint32_t, int> border;
  auto count = [&](int x, int y) {
    const cv::Vec3b p = m.at<cv::Vec3b>(y, x);
    ++border[std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16];
  };
  for (int x = 0; x < m.cols; ++x) {
    count(x, 0);
    count(x, m.rows - 1);
  }
  for (int y = 1; y + 1 < m.rows; ++y) {
    count(0, y);
    count(m.cols - 1, y);
  }
  std::uint32_t most = 0;
  int most_n = -1;
  for (const auto& [colour, n] : border) {
    if (n > most_n || (n == most_n && colour < most)) {
      most = colour;
      most_n = n;
    }
  }
  const int bg[] = {int(most & 0xff), int(most >> 8 & 0xff), int(most >> 16 & 0xff)};
  auto inked = [&](const cv::Vec3b& p) {
    return std::abs(p[0] - bg[0]) > kInkStep || std::abs(p[1] - bg[1]) > kInkStep || std::abs(p[2] - bg[2]) > kInkStep;
  };
  std::vector<int> row_x0(std::size_t(m.rows), m.cols), row_x1(std::size_t(m.rows), -1);
  for (int y = 0; y < m.rows; ++y) {
    const cv::Vec3b* row = m.ptr<cv::Vec3b>(y);
    for (int x = 0; x < m.cols; ++x) {
      if (!inked(row[x])) continue;
      row_x0[std::size_t(y)] = std::min(row_x0[std::size_t(y)], x);
      row_x1[std::size_t(y)] = x;
    }
  }
  // The line's rows: the run of inked rows that holds most of the box's own rows (the
  // rows around it may show a neighbouring line's strokes, past a blank row).
  const int own0 = box.y - around.y, own1 = own0 + box.height;
  int best0 = -1, best1 = -1, best_overlap = 0;
  for (int y = 0; y < m.rows;) {
    if (row_x1[std::size_t(y)] < 0) {
      ++y;
      continue;
    }
    int e = y;
    while (e < m.rows && row_x1[std::size_t(e)] >= 0) ++e;
    const int overlap = std::min(e, own1) - std::max(y, own0);
    if (overlap > best_overlap) {
      best_overlap = overlap;
      best0 = y;
      best1 = e;
    }
    y = e;
  }
  if (best0 < 0) return std::nullopt;
  int x0 = m.cols, x1 = -1;
  for (int y = best0; y < best1; ++y) {
    x0 = std::min(x0, row_x0[std::size_t(y)]);
    x1 = std::max(x1, row_x1[std::size_t(y)]);
  }
  LineInk ink;
  ink.pixels = m(cv::Rect(x0, best0, x1 - x0 + 1, best1 - best0)).clone();
  ink.hash = fnv1a(ink.pixels);
  return ink;
}

std::optional<Decoded> LineMemory::find(const LineInk& ink) const {
  std::lock_guard lk(mu_);
  auto [from, to] = lines_.equal_range(ink.hash);
  for (auto it = from; it != to; ++it) {
    if (it->second.first.same_as(ink)) return it->second.second;
  }
  return std::nullopt;
}

void LineMemory::remember(std::vector<std::pair<LineInk, Decoded>> lines) {
  std::unordered_multimap<std::uint64_t, std::pair<LineInk, Decoded>> next;
  for (auto& l : lines) {
    const std::uint64_t h = l.first.hash;
    next.emplace(h, std::move(l));
  }
  std::lock_guard lk(mu_);
  lines_.swap(next);
}

}  // namespace lq::ocr
