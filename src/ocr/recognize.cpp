#include "ocr/recognize.h"

#include <opencv2/core/hal/hal.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ocr/models.h"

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

namespace {

// How a crop of `cols` x `rows` is split for nets of at most `max_width` columns: the
// columns a piece holds, the pieces, and by how much they reach past each cut.
struct SplitPlan {
  int limit = 0, count = 1, margin = 0;
};

SplitPlan split_plan(int cols, int rows, int max_width) {
  SplitPlan plan;
  plan.limit = std::max(8, int(std::floor(double(max_width) * rows / kRecHeight)));
  if (cols <= plan.limit) return plan;
  const int wanted = std::max(1, std::min(rows * 3 / 4, plan.limit / 4));
  const int least = std::max(1, rows / 2);
  // n pieces of `limit` columns hold n * limit - 2 * (n - 1) * margin of the line: as
  // few as leave room for a margin of half the crop's height at least.
  for (int n = (cols + plan.limit - 1) / plan.limit;; ++n) {
    const int room = (n * plan.limit - cols) / (2 * (n - 1));
    if (room >= least) {
      plan.count = n;
      plan.margin = std::min(wanted, room);
      return plan;
    }
  }
}

}  // namespace

std::vector<Piece> split_wide_line(const cv::Mat& crop, int max_width) {
  const SplitPlan plan = split_plan(crop.cols, crop.rows, max_width);
  if (plan.count == 1) return {Piece{0, crop.cols, 0, 0}};
  const int limit = plan.limit, m = plan.margin, n = plan.count;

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

  // The column with the least ink in [from, to], of those the one nearest `target`.
  const auto quietest = [&](int from, int to, int target) {
    int best = to;
    for (int x = to; x >= from; --x) {
      const int a = ink[std::size_t(x)], b = ink[std::size_t(best)];
      if (a < b || (a == b && std::abs(x - target) < std::abs(best - target))) best = x;
    }
    return best;
  };

  // The cuts: piece i holds the columns from its left cut less the margin to its right
  // cut plus the margin.
  std::vector<int> cuts = {0};
  std::vector<int> gaps = {0};
  for (int i = 1; i < n; ++i) {
    const int start = cuts.back();
    const int left_margin = i > 1 ? m : 0;
    const int left = n - i + 1;  // pieces still to place, this one among them
    const int target = start + (crop.cols - start + left / 2) / left;
    // This piece within the limit; the pieces after it able to hold the rest.
    const int highest = start + limit - left_margin - m;
    const int after = (left - 1) * limit - (2 * (left - 1) - 1) * m;
    const int lowest = std::max(start + 1, crop.cols - after);
    int from = std::max(lowest, target - limit / 5), to = std::min({highest, target + limit / 5, crop.cols - 1});
    if (from > to) from = to = std::clamp(target, lowest, std::clamp(highest, lowest, crop.cols - 1));
    int cut = quietest(from, to, target);
    // In a blank run, its middle.
    int gap = 0;
    if (ink[std::size_t(cut)] == 0) {
      int l = cut, r = cut + 1;
      while (l > start + 1 && ink[std::size_t(l - 1)] == 0) --l;
      while (r < crop.cols && ink[std::size_t(r)] == 0) ++r;
      gap = r - l;
      cut = std::clamp((l + r) / 2, from, to);
    }
    cuts.push_back(cut);
    gaps.push_back(gap);
  }
  cuts.push_back(crop.cols);

  // Each end of a piece at the quietest column up to half the margin beyond where the
  // margin ends (as the limit allows): a glyph cut at a piece's edge would sway how the
  // net reads the rest.
  std::vector<Piece> pieces;
  for (int i = 0; i < n; ++i) {
    const int c0 = cuts[std::size_t(i)], c1 = cuts[std::size_t(i + 1)];
    const bool last = i + 1 == n;
    int x = 0;
    if (i > 0) {
      const int end = last ? crop.cols : c1 + m;
      x = quietest(std::max({0, c0 - m - m / 2, end - limit}), std::max(0, c0 - m), c0 - m);
    }
    int end = crop.cols;
    if (!last) end = quietest(c1 + m - 1, std::min({crop.cols - 1, c1 + m - 1 + m / 2, x + limit - 1}), c1 + m - 1) + 1;
    pieces.push_back(Piece{x, end - x, c0, gaps[std::size_t(i)]});
  }
  return pieces;
}

int piece_bucket(cv::Size line, std::span<const int> widths) {
  const SplitPlan plan = split_plan(line.width, line.height, widths.back());
  const int share = (line.width + plan.count - 1) / plan.count;
  const int widest = std::min(plan.limit, share + std::min(2, plan.count - 1) * plan.margin);
  return bucket_for(scaled_width(cv::Size(widest, line.height)), widths).value_or(widths.back());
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
  int previous = 0, held_from = 0;
  // The character of the run of steps under way, placed once the run ends.
  bool emitted = false;
  const auto end_run = [&](int t) {
    if (emitted) out.chars.back().x = (held_from + t) / 2.0;
    emitted = false;
  };
  const int n = std::min(steps, used_steps);
  for (int t = 0; t < n; ++t) {
    const float* row = logits + std::size_t(t) * std::size_t(classes);
    const int best = best_class(row, classes);
    if (best != previous) {
      end_run(t);
      held_from = t;
    }
    if (best != 0 && best != previous && std::size_t(best) < keys.size()) {
      const double p = 1.0 / softmax_total(row, classes, row[best]);
      out.text += keys[std::size_t(best)];
      out.chars.push_back(DecodedChar{keys[std::size_t(best)], p, 0});
      emitted = true;
      sum += p;
      ++out.characters;
    }
    previous = best;
  }
  end_run(n);
  out.confidence = out.characters > 0 ? sum / out.characters : 0.0;
  return out;
}

void place_characters(Decoded& d, const Piece& piece, int bucket, int steps, int used) {
  if (steps <= 0 || used <= 0) return;
  const double columns = double(bucket) / steps * double(piece.width) / used;
  for (DecodedChar& c : d.chars) c.x = piece.x + c.x * columns;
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
  // The border at each cut, in the line's columns.
  const std::size_t n = parts.size();
  std::vector<double> border(n + 1);
  border[0] = -1e9;
  border[n] = 1e9;
  for (std::size_t i = 1; i < n; ++i) {
    const double cut = pieces[i].cut_before;
    // How far both pieces reach past the cut: the characters within half of that are
    // seen whole by both.
    const double reach = std::max(
        1, std::min(pieces[i - 1].x + pieces[i - 1].width - pieces[i].cut_before, pieces[i].cut_before - pieces[i].x));
    border[i] = cut;
    // The widest space within half the reach of the cut, else the one nearest the cut
    // within the reach.
    double widest = -1, nearest = reach;
    const DecodedChar* last = nullptr;
    for (const DecodedChar& c : parts[i - 1].chars) {
      if (c.text == " ") continue;
      if (last != nullptr) {
        const double middle = (last->x + c.x) / 2, off = std::abs(middle - cut);
        const bool better = off <= reach / 2 ? c.x - last->x > widest : widest < 0 && off < nearest;
        if (better) {
          if (off <= reach / 2) widest = c.x - last->x;
          nearest = off;
          border[i] = middle;
        }
      }
      last = &c;
    }
  }

  std::vector<const DecodedChar*> line;  // null: a space put where two pieces meet
  const DecodedChar* before = nullptr;   // the last character kept, not a space
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<const DecodedChar*> kept;
    for (const DecodedChar& c : parts[i].chars) {
      if (c.x >= border[i] && c.x < border[i + 1]) kept.push_back(&c);
    }
    if (i > 0) {
      // Where the pieces meet, the spaces at either side of the border give way to one if
      // either piece read one between the characters on its two sides.
      while (!line.empty() && line.back() != nullptr && line.back()->text == " ") line.pop_back();
      std::size_t k = 0;
      while (k < kept.size() && kept[k]->text == " ") ++k;
      kept.erase(kept.begin(), kept.begin() + std::ptrdiff_t(k));
      if (before != nullptr && !kept.empty()) {
        bool space = false;
        for (std::size_t j : {i - 1, i}) {
          for (const DecodedChar& c : parts[j].chars) {
            space = space || (c.text == " " && c.x > before->x && c.x < kept.front()->x);
          }
        }
        if (!space && border[i] == pieces[i].cut_before && pieces[i].gap_before * 5 >= line_height) {
          space = ascii_edge(before->text, true) && ascii_edge(kept.front()->text, false);
        }
        if (space) line.push_back(nullptr);
      }
    }
    for (const DecodedChar* c : kept) {
      line.push_back(c);
      if (c->text != " ") before = c;
    }
  }
  for (const DecodedChar* c : line) {
    if (c == nullptr) {
      out.text += ' ';
      continue;
    }
    out.text += c->text;
    sum += c->probability;
    ++out.characters;
  }
  out.confidence = out.characters > 0 ? sum / out.characters : 0.0;
  return out;
}

}  // namespace lq::ocr
