#include "text/frame_shift.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace lq {
namespace {

// Not under the thread sanitizer (see text/frames.cpp): a wider version of the loops
// over a row's pixels, picked at load time where the processor has it.
#if defined(__x86_64__) && defined(__linux__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(__SANITIZE_THREAD__)
#define LQ_SHIFT_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define LQ_SHIFT_CLONES
#endif

// A row whose darkest and lightest pixels differ by less than this is one flat colour.
constexpr int kInkContrast = 12;
// Rows fixed in the view hold at least this many inked rows exactly the same in both
// frames.
constexpr std::uint32_t kFixedInkedRows = 4;
// A good shift: at least this many inked rows met again ...
constexpr std::int64_t kMinMatchedRows = 6;
// ... and at most one in this many inked rows not.
constexpr std::int64_t kMissOneIn = 4;
// Shifts whose share of rows not met again is this close to another's line up as well
// as it does; the step decides between them.
constexpr double kAsGood = 0.05;

// The pixels at the right edge that no comparison looks at: where an overlay scroll bar
// fades in and out (a dozen to twenty pixels at the usual scales, more on large screens).
std::uint32_t right_margin(std::uint32_t width) { return std::min(width / 8, std::max<std::uint32_t>(24, width / 48)); }

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 31);
}

// Whether row `y` of both frames is the same but for one cell at most (a caret that
// blinks in a fixed input bar).
bool nearly_same(const FrameRows& a, const FrameRows& b, std::uint32_t y) {
  if (a.hash[y] == b.hash[y]) return true;
  const std::uint32_t* ca = a.cells.data() + std::size_t{y} * FrameRows::kCells;
  const std::uint32_t* cb = b.cells.data() + std::size_t{y} * FrameRows::kCells;
  int differ = 0;
  for (std::uint32_t k = 0; k < FrameRows::kCells; ++k) differ += ca[k] != cb[k] ? 1 : 0;
  return differ <= 1;
}

// How many rows from one edge of the frames (the top, or the bottom) stayed in place,
// at most `limit`: rows exactly the same in both, and one run of rows that differ in one
// cell at most (a caret that blinks), no taller than a twentieth of the frame and lying
// between rows with ink that are exactly the same (inside an input bar, not a short line
// of content that moved, which leaves blank rows around it).
std::uint32_t stayed_from_edge(const FrameRows& a, const FrameRows& b, bool from_top, std::uint32_t limit) {
  const std::uint32_t h = b.height;
  const std::uint32_t tallest = std::max<std::uint32_t>(8, h / 20);
  std::uint32_t n = 0, run_from = 0, run = 0;
  bool inked_before = false, inked_after = false;
  for (; n < limit; ++n) {
    const std::uint32_t y = from_top ? n : h - 1 - n;
    if (a.hash[y] == b.hash[y]) {
      const bool inked = b.ink[y] != 0;
      if (run == 0)
        inked_before = inked_before || inked;
      else
        inked_after = inked_after || inked;
      continue;
    }
    const bool in_run = run > 0 && run_from + run == n;
    if (!nearly_same(a, b, y) || !inked_before || (run > 0 && !in_run) || run >= tallest) break;
    if (run == 0) run_from = n;
    ++run;
  }
  // A run with nothing inked beyond it was content, not a caret.
  if (run > 0 && !inked_after) return run_from;
  return n;
}

struct Tally {
  std::int64_t shift = 0;
  std::int64_t matched = 0;  // inked rows equal in both frames
  std::int64_t inked = 0;    // rows with ink in either frame
  bool good() const { return matched >= kMinMatchedRows && (inked - matched) * kMissOneIn <= inked; }
  double missed() const { return inked > 0 ? static_cast<double>(inked - matched) / static_cast<double>(inked) : 1.0; }
};

// Rows [first, first + count) of `lo` against rows [first + shift, ...) of `hi`.
Tally tally(const FrameRows& lo, const FrameRows& hi, std::uint32_t first, std::uint32_t count, std::uint32_t shift) {
  Tally t;
  t.shift = shift;
  const std::uint64_t* hl = lo.hash.data() + first;
  const std::uint64_t* hh = hi.hash.data() + first + shift;
  const std::uint8_t* il = lo.ink.data() + first;
  const std::uint8_t* ih = hi.ink.data() + first + shift;
  std::int64_t matched = 0, inked = 0;
  for (std::uint32_t j = 0; j < count; ++j) {
    const int any = il[j] | ih[j];
    inked += any;
    matched += any & static_cast<int>(hl[j] == hh[j]);
  }
  t.matched = matched;
  t.inked = inked;
  return t;
}

// The darkest and lightest of `n` grey values.
LQ_SHIFT_CLONES
void extremes(const std::uint8_t* __restrict grey, std::uint32_t n, std::uint8_t& lo, std::uint8_t& hi) {
  std::uint8_t l = 255, h = 0;
  for (std::uint32_t x = 0; x < n; ++x) {
    l = std::min(l, grey[x]);
    h = std::max(h, grey[x]);
  }
  lo = l;
  hi = h;
}

// The sum of `n` grey values.
LQ_SHIFT_CLONES
std::uint32_t sum_of(const std::uint8_t* __restrict grey, std::uint32_t n) {
  std::uint32_t s = 0;
  for (std::uint32_t x = 0; x < n; ++x) s += grey[x];
  return s;
}

}  // namespace

void FrameRows::begin(std::uint32_t frame_width, std::uint32_t frame_height) {
  width = frame_width;
  height = 0;
  hash.clear();
  ink.clear();
  cells.clear();
  hash.reserve(frame_height);
  ink.reserve(frame_height);
  cells.reserve(std::size_t{frame_height} * kCells);
}

void FrameRows::add_row(const std::uint8_t* grey) {
  const std::uint32_t used = width - right_margin(width);
  std::uint32_t sums[kCells];
  for (std::uint32_t k = 0; k < kCells; ++k) {
    const auto x0 = static_cast<std::uint32_t>(std::uint64_t{used} * k / kCells);
    const auto x1 = static_cast<std::uint32_t>(std::uint64_t{used} * (k + 1) / kCells);
    sums[k] = sum_of(grey + x0, x1 - x0);
  }
  std::uint8_t lo = 255, hi = 0;
  extremes(grey, used, lo, hi);
  std::uint64_t h = used;
  for (std::uint32_t k = 0; k < kCells; ++k) h = mix(h, sums[k]);
  hash.push_back(h);
  ink.push_back(used > 0 && hi - lo >= kInkContrast ? 1 : 0);
  cells.insert(cells.end(), sums, sums + kCells);
  ++height;
}

FrameRows frame_rows_of_grey(std::uint32_t width, std::uint32_t height, const std::uint8_t* grey) {
  FrameRows rows;
  rows.begin(width, height);
  for (std::uint32_t y = 0; y < height; ++y) rows.add_row(grey + std::size_t{y} * width);
  return rows;
}

FrameShift measure_frame_shift(const FrameRows& previous, const FrameRows& current, bool up,
                               std::optional<double> expected) {
  FrameShift out;
  const std::uint32_t h = current.height;
  out.fixed_bottom = h;
  if (h == 0 || previous.height != h || previous.width != current.width) return out;

  // Rows that stayed in place at the top and the bottom. They count as fixed when they
  // hold rows with ink that are exactly the same in both frames (blank rows stay alike
  // wherever the content is).
  std::uint32_t top = stayed_from_edge(previous, current, true, h);
  if (top == h) {
    out.shift = 0;  // nothing moved
    return out;
  }
  const std::uint32_t bottom = h - stayed_from_edge(previous, current, false, h - top);
  // (A few rows: two lines of content may share a row of pixels by chance.)
  auto holds_ink = [&](std::uint32_t from, std::uint32_t to) {
    std::uint32_t inked = 0;
    for (std::uint32_t y = from; y < to; ++y) {
      if (current.ink[y] && previous.hash[y] == current.hash[y]) ++inked;
    }
    return inked >= kFixedInkedRows;
  };
  if (!holds_ink(0, top)) top = 0;
  out.fixed_top = top;
  out.fixed_bottom = holds_ink(bottom, h) ? bottom : h;
  const std::uint32_t last = static_cast<std::uint32_t>(out.fixed_bottom);

  // The rows of the later frame that the content reaches first are compared with the
  // earlier rows of the other: down, row y of `current` shows row y + s of `previous`.
  const FrameRows& lo = up ? previous : current;
  const FrameRows& hi = up ? current : previous;
  std::vector<Tally> good;
  // No movement is looked at over the whole frame: fixed rows or not, everything stayed.
  if (Tally still = tally(lo, hi, 0, h, 0); still.good()) good.push_back(still);
  const std::uint32_t band = last - top;
  for (std::uint32_t s = 1; s < band; ++s) {
    if (Tally t = tally(lo, hi, top, band - s, s); t.good()) good.push_back(t);
  }
  if (good.empty()) return out;

  // A shift lines up clearly worse than another when more of its rows fail to meet
  // again and it has no more rows that do (a hover highlight in a large overlap does not
  // lose to a few repeated rows that happen to meet without one).
  auto outdone = [&](const Tally& t) {
    for (const Tally& u : good) {
      if (u.missed() + kAsGood < t.missed() && u.matched >= t.matched) return true;
    }
    return false;
  };
  // With a step to go by: the shift nearest it within the step's error; else the
  // largest shorter one (the content moved less, as at its end); else the shortest
  // longer one. Without one: the largest, which takes the fewest rows for shown before.
  auto rank = [&](const Tally& t) -> std::pair<int, double> {
    const auto s = static_cast<double>(t.shift);
    if (!expected) return {0, -s};
    const double e = *expected;
    if (std::abs(s - e) <= std::max(8.0, 0.05 * e)) return {0, std::abs(s - e) - s * 1e-9};
    if (s < e) return {1, -s};
    return {2, s};
  };
  const Tally* chosen = nullptr;
  for (const Tally& t : good) {
    if (outdone(t)) continue;
    if (chosen == nullptr || rank(t) < rank(*chosen)) chosen = &t;
  }
  out.shift = chosen->shift;
  return out;
}

std::optional<FrameShift> ShiftTracker::next(FrameRows current) {
  std::optional<FrameShift> shift;
  if (previous_) {
    shift = measure_frame_shift(*previous_, current, up_, expected_);
    if (shift->shift && *shift->shift > 0) {
      const auto s = static_cast<double>(*shift->shift);
      // A shorter one is the end of the content, or a step cut short: not the step.
      if (!expected_ || s >= *expected_ - std::max(4.0, 0.05 * *expected_)) expected_ = s;
    }
  }
  previous_ = std::move(current);
  return shift;
}

}  // namespace lq
