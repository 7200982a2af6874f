#include "text/overlap_dedup.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <unicode/utf8.h>

namespace lq {
namespace {

// A row whose box comes this close to the top or bottom of its frame may be cut by it.
constexpr double kEdgeMargin = 2.0;

using Row = OverlapDedup::Row;

std::u32string utf32(const std::string& s) {
  std::u32string out;
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto len = static_cast<std::int32_t>(s.size());
  for (std::int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(p, i, len, c);
    if (c >= 0) out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

// The limits of a frame's scrolling content: a row whose box reaches past one may be cut.
// Without fixed rows they are the frame's edges; under a sticky header (above an input
// bar) the content enters and leaves under the fixed row, whose lower (upper) edge lies
// somewhere in the gap between its text and the next row, up to most of a row's height.
struct Limits {
  double top = kEdgeMargin;
  double bottom = 0;
  std::optional<double> fixed_top;     // the bottom of the fixed rows at the top
  std::optional<double> fixed_bottom;  // the top of the fixed rows at the bottom
};

Limits limits_of(const std::vector<Row>& rows, double height, std::optional<double> fixed_top,
                 std::optional<double> fixed_bottom) {
  Limits l;
  l.bottom = height - kEdgeMargin;
  l.fixed_top = fixed_top;
  l.fixed_bottom = fixed_bottom;
  if (!fixed_top && !fixed_bottom) return l;
  std::vector<double> heights;
  for (const Row& r : rows) heights.push_back(r.bottom - r.top);
  double slack = kEdgeMargin;
  if (!heights.empty()) {
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    slack = std::max(kEdgeMargin, 0.75 * heights[heights.size() / 2]);
  }
  if (fixed_top) l.top = *fixed_top + slack;
  if (fixed_bottom) l.bottom = *fixed_bottom - slack;
  return l;
}

// Marks the rows that touch the limits of the content (the fixed rows themselves are
// not cut by their own edge).
void mark_edges(std::vector<Row>& rows, const Limits& l, double height) {
  for (Row& r : rows) {
    const bool below_fixed_top = !l.fixed_top || r.centre > *l.fixed_top;
    const bool above_fixed_bottom = !l.fixed_bottom || r.centre < *l.fixed_bottom;
    r.edge_top = r.top <= kEdgeMargin || (below_fixed_top && r.top <= l.top);
    r.edge_bottom = r.bottom >= height - kEdgeMargin || (above_fixed_bottom && r.bottom >= l.bottom);
    r.edge = r.edge_top || r.edge_bottom;
  }
}

std::vector<Row> prepare(const std::vector<FrameRow>& rows, double height) {
  std::vector<Row> out;
  out.reserve(rows.size());
  for (const FrameRow& r : rows) {
    std::u32string chars = utf32(line_dedup_text(r.text));
    if (chars.empty()) continue;  // no key: dropped, not counted
    Row row;
    row.text = r.text;
    row.chars = std::move(chars);
    row.top = r.top;
    row.bottom = r.bottom;
    row.centre = (r.top + r.bottom) * 0.5;
    row.edge = row.edge_top = r.top <= kEdgeMargin;
    row.edge_bottom = r.bottom >= height - kEdgeMargin;
    row.edge = row.edge || row.edge_bottom;
    out.push_back(std::move(row));
  }
  return out;
}

// The two frames of one step, and what the alignment at a candidate shift finds.
class Alignment {
 public:
  Alignment(const std::vector<Row>& prev, const Limits& prev_limits, double prev_height, const std::vector<Row>& cur,
            const Limits& cur_limits, double cur_height, bool up)
      : prev_(prev), cur_(cur), prev_l_(prev_limits), cur_l_(cur_limits), prev_h_(prev_height),
        cur_h_(cur_height), up_(up),
        same_(prev.size() * cur.size(), -1) {
    std::vector<double> heights;
    for (const Row& r : prev) heights.push_back(r.bottom - r.top);
    for (const Row& r : cur) heights.push_back(r.bottom - r.top);
    if (!heights.empty()) {
      std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
      tol_ = std::max(3.0, heights[heights.size() / 2] * 0.5);
    }
    static_prev_.assign(prev.size(), false);
    static_cur_.assign(cur.size(), false);
    for (std::size_t i = 0; i < prev.size(); ++i) {
      for (std::size_t j = 0; j < cur.size(); ++j) {
        if (std::abs(prev[i].centre - cur[j].centre) <= tol_ && same(i, j)) {
          static_prev_[i] = static_cur_[j] = true;
        }
      }
    }
  }

  struct Score {
    int score = 0;
    int matches = 0;
    int band = 0;  // rows of the current frame in the overlap, not at an edge
  };

  // How far a previous row moves at `shift` (down for "up", else up).
  double offset(double shift) const { return up_ ? shift : -shift; }

  bool same(std::size_t i, std::size_t j) {
    signed char& s = same_[i * cur_.size() + j];
    if (s < 0) s = reads_alike(prev_[i].chars, cur_[j].chars) ? 1 : 0;
    return s == 1;
  }

  // Pairs each current row with at most one previous row at `shift` (index or -1).
  std::vector<int> pair_rows(double shift) {
    const double d = offset(shift);
    std::vector<int> pairs(cur_.size(), -1);
    std::vector<bool> used(prev_.size(), false);
    for (std::size_t j = 0; j < cur_.size(); ++j) {
      double best = std::numeric_limits<double>::infinity();
      int best_i = -1;
      for (std::size_t i = 0; i < prev_.size(); ++i) {
        if (used[i]) continue;
        const double gap = std::abs(prev_[i].centre + d - cur_[j].centre);
        if (gap > 4 * tol_ + (cur_[j].bottom - cur_[j].top)) continue;
        if (!may_pair(i, j, d)) continue;
        if (gap < best) {
          best = gap;
          best_i = static_cast<int>(i);
        }
      }
      if (best_i >= 0) {
        pairs[j] = best_i;
        used[static_cast<std::size_t>(best_i)] = true;
      }
    }
    return pairs;
  }

  Score score(double shift, const std::vector<int>& pairs) {
    const double d = offset(shift);
    Score s;
    std::vector<bool> prev_paired(prev_.size(), false);
    for (std::size_t j = 0; j < cur_.size(); ++j) {
      if (in_band_cur(j, d) && !cur_[j].edge) ++s.band;
      if (pairs[j] < 0) {
        if (!in_band_cur(j, d) || cur_[j].edge || static_cur_[j] || crosses_cur(j, d)) continue;
        --s.score;
        continue;
      }
      const auto i = static_cast<std::size_t>(pairs[j]);
      prev_paired[i] = true;
      if (prev_[i].chars == cur_[j].chars) {
        ++s.score;
        ++s.matches;
      } else if (same(i, j)) {
        // Read alike but not the same: neither for nor against, since rows that differ
        // in a digit read alike and a shift one row off would score as the true one.
      } else if (!cut_pair(i, j, d) && !static_cur_[j] && !static_prev_[i] && !prev_[i].edge && !cur_[j].edge) {
        // Two rows in one place that say different things weigh twice: content repeated
        // one period off meets its senders and texts again, but never its times. (A row
        // at an edge may be cut, or read together with a part of the next.)
        s.score -= 2;
      }
    }
    for (std::size_t i = 0; i < prev_.size(); ++i) {
      if (prev_paired[i] || !in_band_prev(i, d) || prev_[i].edge || static_prev_[i] || crosses_prev(i, d)) continue;
      --s.score;
    }
    return s;
  }

  // A pair that stands for one row although the texts differ: one reading is cut by
  // its frame's edge, where the other frame shows the row reaching past that edge, or
  // the reading at the edge holds the other row whole and more (the cut row read
  // together with its neighbour, as one).
  bool cut_pair(std::size_t i, std::size_t j, double d) const {
    const Row& p = prev_[i];
    const Row& c = cur_[j];
    auto holds = [this](const Row& outer, double top, double bottom) {
      return outer.bottom - outer.top > bottom - top + tol_ && top >= outer.top - tol_ && bottom <= outer.bottom + tol_;
    };
    const bool cur_cut = c.edge && (p.top + d < cur_l_.top || p.bottom + d > cur_l_.bottom ||
                                    holds(c, p.top + d, p.bottom + d));
    const bool prev_cut = p.edge && (c.top - d < prev_l_.top || c.bottom - d > prev_l_.bottom ||
                                     holds(p, c.top - d, c.bottom - d));
    return cur_cut || prev_cut;
  }

  bool static_cur(std::size_t j) const { return static_cur_[j]; }
  double tolerance() const { return tol_; }

 private:
  // Whether a previous row, moved by `d`, can be the same row as a current one: their
  // centres agree, or (a cut reading) their extents overlap by half the cut one.
  bool may_pair(std::size_t i, std::size_t j, double d) {
    const Row& p = prev_[i];
    const Row& c = cur_[j];
    if (std::abs(p.centre + d - c.centre) <= tol_) return true;
    if (!cut_pair(i, j, d)) return false;
    const double overlap = std::min(p.bottom + d, c.bottom) - std::max(p.top + d, c.top);
    const double cut_height = std::max(1.0, p.edge ? p.bottom - p.top : c.bottom - c.top);
    return overlap >= 0.5 * cut_height;
  }
  bool in_band_cur(std::size_t j, double d) const {
    const double c = cur_[j].centre - d;
    return c >= 0 && c < prev_h_;
  }
  bool in_band_prev(std::size_t i, double d) const {
    const double c = prev_[i].centre + d;
    return c >= 0 && c < cur_h_;
  }
  // The row, moved into the other frame, reaches past its edge (and may be unread there).
  bool crosses_cur(std::size_t j, double d) const {
    return cur_[j].top - d < prev_l_.top || cur_[j].bottom - d > prev_l_.bottom;
  }
  bool crosses_prev(std::size_t i, double d) const {
    return prev_[i].top + d < cur_l_.top || prev_[i].bottom + d > cur_l_.bottom;
  }

  const std::vector<Row>& prev_;
  const std::vector<Row>& cur_;
  const Limits& prev_l_;
  const Limits& cur_l_;
  double prev_h_, cur_h_;
  bool up_;
  double tol_ = 3.0;
  std::vector<signed char> same_;
  std::vector<bool> static_prev_, static_cur_;
};

}  // namespace

std::size_t edit_distance(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

bool reads_alike(const std::u32string& a, const std::u32string& b) {
  if (a == b) return true;
  // Digits tell rows apart (times, counts, numbers of a list): rows whose digits differ
  // are different rows, however alike the rest.
  auto digits = [](const std::u32string& s) {
    std::u32string d;
    for (char32_t c : s) {
      if (c >= U'0' && c <= U'9') d.push_back(c);
    }
    return d;
  };
  if (digits(a) != digits(b)) return false;
  const std::size_t longer = std::max(a.size(), b.size());
  if (longer < 2) return false;
  const std::size_t allowed = std::max<std::size_t>(1, longer * 3 / 10);
  const std::size_t shorter = std::min(a.size(), b.size());
  if (longer - shorter > allowed) return false;
  return edit_distance(a, b) <= allowed;
}

OverlapDedup::OverlapDedup(bool up, std::optional<double> expected_shift) : up_(up), expected_(expected_shift) {
  if (expected_ && !(*expected_ > 0)) expected_.reset();
}

OverlapDedup::FrameResult OverlapDedup::next_frame(const std::vector<FrameRow>& rows, double frame_height) {
  std::vector<Row> cur = prepare(rows, frame_height);
  if (!has_previous_) {
    FrameResult result;
    mark_edges(cur, limits_of(cur, frame_height, fixed_top_, fixed_bottom_), frame_height);
    for (Row& r : cur) {
      if (up_ ? r.edge_top : r.edge_bottom) {
        r.held = true;
      } else {
        result.new_rows.push_back(r.text);
        result.from_previous.push_back(false);
        result.extents.emplace_back(r.top, r.bottom);
      }
    }
    previous_ = std::move(cur);
    previous_height_ = frame_height;
    has_previous_ = true;
    return result;
  }
  // Rows found fixed in this pair for the first time change where the content is cut:
  // the pair is looked at again with them known.
  const std::optional<double> expected = expected_;
  const std::optional<double> fixed_top = fixed_top_, fixed_bottom = fixed_bottom_;
  FrameResult result = against_previous(cur, frame_height);
  auto again = [&] {
    expected_ = expected;
    for (Row& r : cur) r.held = r.disputed = false;
    result = against_previous(cur, frame_height);
  };
  if (fixed_top != fixed_top_ || fixed_bottom != fixed_bottom_) {
    again();
  } else if (!result.shift && !fixed_top_ && !fixed_bottom_ && guess_fixed_rows(cur)) {
    // No shift found, and rows at the top or bottom stayed in place: rows cut under
    // fixed ones may be what kept the frames from lining up. Kept when the pair lines
    // up with them and shows them fixed.
    again();
    if (!result.shift || !found_fixed_) {
      fixed_top_.reset();
      fixed_bottom_.reset();
      again();
    }
  }
  previous_ = std::move(cur);
  previous_height_ = frame_height;
  return result;
}

OverlapDedup::FrameResult OverlapDedup::against_previous(std::vector<Row>& cur, double frame_height) {
  FrameResult result;
  const Limits prev_limits = limits_of(previous_, previous_height_, fixed_top_, fixed_bottom_);
  const Limits cur_limits = limits_of(cur, frame_height, fixed_top_, fixed_bottom_);
  mark_edges(previous_, prev_limits, previous_height_);
  mark_edges(cur, cur_limits, frame_height);
  auto leading_edge = [&](const Row& r) { return up_ ? r.edge_top : r.edge_bottom; };
  Alignment align(previous_, prev_limits, previous_height_, cur, cur_limits, frame_height, up_);

  // Candidate shifts: every pair of rows with the same characters, no movement, and the
  // expected step.
  // The step, set aside for a shorter shift (`has_step`).
  bool has_step = false;
  double step_shift = 0;
  std::vector<double> candidates{0.0};
  if (expected_) candidates.push_back(std::round(*expected_));
  {
    std::unordered_map<std::u32string, std::vector<double>> at;
    // Rows at an edge may be cut, and the centre of what is left of them is off.
    for (const Row& p : previous_) {
      if (!p.edge) at[p.chars].push_back(p.centre);
    }
    for (const Row& c : cur) {
      if (c.edge) continue;
      auto it = at.find(c.chars);
      if (it == at.end()) continue;
      for (double pc : it->second) {
        const double s = std::round(up_ ? c.centre - pc : pc - c.centre);
        if (s > 0 && s < std::max(previous_height_, frame_height)) candidates.push_back(s);
      }
    }
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  struct Scored {
    double shift;
    Alignment::Score score;
  };
  std::vector<Scored> scored;
  for (double s : candidates) scored.push_back({s, align.score(s, align.pair_rows(s))});

  // The frames are the same: every row met again in its place.
  std::optional<double> chosen;
  if (!cur.empty() && cur.size() == previous_.size() &&
      std::equal(cur.begin(), cur.end(), previous_.begin(), [](const Row& a, const Row& b) {
        return a.chars == b.chars && std::abs(a.centre - b.centre) <= 1.0;
      })) {
    chosen = 0.0;
  }
  auto pick = [&](auto accepts, auto better) -> std::optional<double> {
    const Scored* best = nullptr;
    for (const Scored& c : scored) {
      if (!accepts(c)) continue;
      if (best == nullptr || c.score.score > best->score.score ||
          (c.score.score == best->score.score && better(c.shift, best->shift))) {
        best = &c;
      }
    }
    return best ? std::optional<double>(best->shift) : std::nullopt;
  };
  // Away from the expected step, a shift must line up most of the overlap's rows, not
  // just a few that repeat.
  auto strong = [](const Scored& c, int at_least) {
    return c.score.matches >= at_least && c.score.score >= at_least && c.score.matches * 10 >= c.score.band * 6;
  };
  auto clean = [](const Scored& c) { return c.score.score == c.score.matches; };
  auto larger = [](double a, double b) { return a > b; };
  auto smaller = [](double a, double b) { return a < b; };
  if (!chosen && expected_) {
    const double e = *expected_;
    // Calibration's error, and up to half a row: one period of repeated rows off is a
    // whole row or more away.
    const double tol = std::max({6.0, 0.02 * e, align.tolerance()});
    chosen = pick([&](const Scored& c) { return std::abs(c.shift - e) <= tol && c.score.matches >= 1 && c.score.score >= 1; },
                  [&](double a, double b) { return std::abs(a - e) < std::abs(b - e); });
    // A shift near the step with a row or two in common, beside one far better aligned
    // elsewhere: the step ended early (the end of the content) and a repeated text met
    // itself by chance. One period of repeated content off scores about as well as the
    // true shift, never this much better.
    if (chosen) {
      int near = 0, best = 0;
      bool near_clean = false;
      for (const Scored& c : scored) {
        if (c.shift == *chosen) {
          near = c.score.score;
          near_clean = clean(c);
        }
        if (c.score.matches >= 2) best = std::max(best, c.score.score);
      }
      if (best > 2 * near + 2) {
        if (near_clean) {
          has_step = true;
          step_shift = *chosen;
        }
        chosen.reset();
      }
    }
    if (chosen) {
      expected_ = *chosen;  // the step as the frames show it
    } else {
      // Short of the step (the end of the content), then beyond it (a wrong estimate).
      // As without a step, a shift that lines up without a row against it goes first:
      // a conversation repeated one period off meets its senders and texts again but
      // not its times.
      chosen = pick([&](const Scored& c) { return c.shift < e - tol && strong(c, 2) && clean(c); }, larger);
      if (!chosen) chosen = pick([&](const Scored& c) { return c.shift < e - tol && strong(c, 2); }, larger);
      if (!chosen) {
        chosen = pick([&](const Scored& c) { return c.shift > e + tol && strong(c, 3) && clean(c); }, smaller);
      }
      if (!chosen) {
        chosen = pick([&](const Scored& c) { return c.shift > e + tol && strong(c, 3); }, smaller);
        if (chosen) expected_ = *chosen;
      }
    }
  } else if (!chosen) {
    // No step to go by: the largest shift at which the overlap lines up without a
    // single row against it. Rows that repeat line up at smaller shifts too, with a
    // larger overlap; taking the larger shift keeps rows rather than losing them.
    chosen = pick([&](const Scored& c) { return strong(c, 2) && clean(c); }, larger);
    if (chosen) {
      for (const Scored& c : scored) {
        if (c.score.matches >= 2 && c.score.score == c.score.matches && c.shift > *chosen) chosen = c.shift;
      }
    }
    if (!chosen) chosen = pick([&](const Scored& c) { return strong(c, 2); }, larger);
    if (chosen && *chosen > 0) expected_ = *chosen;
  }
  result.shift = chosen;
  // Set aside for a shorter shift: the step stays the other reading of the pair.
  if (has_step && (!chosen || *chosen >= step_shift)) has_step = false;
  // The previous frame's disputed rows: the content at rest shows the step that made
  // them new ended early.
  const bool at_rest = chosen && *chosen == 0;
  auto still_held = [&](const Row& p) { return p.held && !(p.disputed && at_rest); };
  if (at_rest) {
    for (const Row& p : previous_) {
      if (p.held && p.disputed) ++result.duplicates;
    }
  }

  // Which row of the current frame is which.
  std::vector<int> pairs = chosen ? align.pair_rows(*chosen) : std::vector<int>(cur.size(), -1);
  const double d = chosen ? (up_ ? *chosen : -*chosen) : 0.0;
  std::vector<bool> moved(previous_.size(), false);  // the previous row met again at the shift
  for (std::size_t j = 0; j < cur.size(); ++j) {
    if (pairs[j] >= 0 && align.same(static_cast<std::size_t>(pairs[j]), j)) moved[static_cast<std::size_t>(pairs[j])] = true;
  }
  // Per row of this frame: a duplicate also at the step set aside.
  std::vector<bool> shown_at_step(cur.size(), false);
  if (has_step) {
    const double step_d = up_ ? step_shift : -step_shift;
    const std::vector<int> step_pairs = align.pair_rows(step_shift);
    for (std::size_t j = 0; j < cur.size(); ++j) {
      if (step_pairs[j] < 0) continue;
      const auto i = static_cast<std::size_t>(step_pairs[j]);
      shown_at_step[j] = (align.same(i, j) || align.cut_pair(i, j, step_d)) && !still_held(previous_[i]);
    }
  }
  std::vector<bool> resolved(previous_.size(), false);
  std::vector<bool> fixed(cur.size(), false);
  std::vector<std::string> own;
  std::vector<std::pair<double, double>> own_extents;
  for (std::size_t j = 0; j < cur.size(); ++j) {
    Row& c = cur[j];
    std::optional<std::size_t> shown_as;
    if (pairs[j] >= 0) {
      const auto i = static_cast<std::size_t>(pairs[j]);
      if (align.same(i, j) || align.cut_pair(i, j, d)) shown_as = i;
    }
    // Without a shift (a jump past the view), a row in the band already known to be fixed
    // that meets its own reading in its place is that fixed row all the same.
    const bool in_fixed_band = (fixed_top_ && c.centre < *fixed_top_) || (fixed_bottom_ && c.centre > *fixed_bottom_);
    if (!shown_as && (chosen || in_fixed_band) && align.static_cur(j)) {
      // Fixed in the view: the same row in the same place, which did not move with the
      // content. That it did not move shows where the content it would have moved to is
      // in view: this row lies in the overlap, or the previous one would have moved into
      // this frame. (A reply repeated row after row also meets its own text in the same
      // place, but moves.)
      const bool in_band = c.centre - d >= 0 && c.centre - d < previous_height_;
      for (std::size_t i = 0; i < previous_.size(); ++i) {
        if (resolved[i] || moved[i]) continue;
        const double moved_to = previous_[i].centre + d;
        if (!in_band && !(moved_to >= 0 && moved_to < frame_height)) continue;
        if (std::abs(previous_[i].centre - c.centre) <= align.tolerance() && align.same(i, j)) {
          shown_as = i;
          fixed[j] = true;
          break;
        }
      }
    }
    if (shown_as) {
      const std::size_t i = *shown_as;
      resolved[i] = true;
      if (!still_held(previous_[i])) {
        // New at the step set aside: held until a later frame tells.
        if (has_step && !fixed[j] && !shown_at_step[j]) {
          c.held = c.disputed = true;
          continue;
        }
        ++result.duplicates;
        continue;
      }
      // Held back last frame: this reading stands for it, unless the edge cuts it too.
      if (c.edge || has_step) {
        c.held = true;
        continue;
      }
      own.push_back(c.text);
      own_extents.emplace_back(c.top, c.bottom);
      continue;
    }
    // Rows after disputed ones wait with them, to be written in their order.
    if (leading_edge(c) || has_step) {
      c.held = true;
      continue;
    }
    own.push_back(c.text);
    own_extents.emplace_back(c.top, c.bottom);
  }

  std::vector<std::string> carried;
  std::vector<std::pair<double, double>> carried_extents;
  for (std::size_t i = 0; i < previous_.size(); ++i) {
    if (!still_held(previous_[i]) || resolved[i]) continue;
    // This frame shows the place of the held row whole, away from its edges: the rows
    // read there stand for it (a reading at the edge may hold parts of two rows).
    if (chosen && previous_[i].top + d >= cur_limits.top && previous_[i].bottom + d <= cur_limits.bottom) {
      ++result.duplicates;
      continue;
    }
    carried.push_back(previous_[i].text);
    carried_extents.emplace_back(previous_[i].top, previous_[i].bottom);
  }
  // Held rows lay at the previous frame's leading edge: below this frame's rows when
  // scrolling down, above them for "up".
  auto append = [&](std::vector<std::string>& from, const std::vector<std::pair<double, double>>& extents,
                    bool previous) {
    for (std::size_t k = 0; k < from.size(); ++k) {
      result.new_rows.push_back(std::move(from[k]));
      result.from_previous.push_back(previous);
      result.extents.push_back(extents[k]);
    }
  };
  if (up_) {
    append(own, own_extents, false);
    append(carried, carried_extents, true);
  } else {
    append(carried, carried_extents, true);
    append(own, own_extents, false);
  }

  found_fixed_ = learn_fixed_rows(cur, fixed);
  return result;
}

bool OverlapDedup::guess_fixed_rows(const std::vector<Row>& cur) {
  std::vector<bool> in_place(cur.size(), false);
  for (std::size_t j = 0; j < cur.size(); ++j) {
    for (const Row& p : previous_) {
      if (std::abs(p.top - cur[j].top) <= 2.0 && std::abs(p.bottom - cur[j].bottom) <= 2.0 &&
          reads_alike(p.chars, cur[j].chars)) {
        in_place[j] = true;
        break;
      }
    }
  }
  return learn_fixed_rows(cur, in_place);
}

bool OverlapDedup::learn_fixed_rows(const std::vector<Row>& cur, const std::vector<bool>& fixed) {
  // The fixed rows at the top: those above the first row that moved; at the bottom,
  // likewise. A frame of fixed rows alone tells nothing.
  std::size_t top = 0;
  while (top < cur.size() && fixed[top]) ++top;
  if (top == cur.size()) return false;
  std::size_t bottom = cur.size();
  while (bottom > top && fixed[bottom - 1]) --bottom;
  if (top > 0) {
    double edge = 0;
    for (std::size_t k = 0; k < top; ++k) edge = std::max(edge, cur[k].bottom);
    if (!fixed_top_ || std::abs(*fixed_top_ - edge) > 1.0) fixed_top_ = edge;
  }
  if (bottom < cur.size()) {
    double edge = std::numeric_limits<double>::infinity();
    for (std::size_t k = bottom; k < cur.size(); ++k) edge = std::min(edge, cur[k].top);
    if (!fixed_bottom_ || std::abs(*fixed_bottom_ - edge) > 1.0) fixed_bottom_ = edge;
  }
  return top > 0 || bottom < cur.size();
}

OverlapDedup::FrameResult OverlapDedup::take_held() {
  FrameResult held;
  for (Row& r : previous_) {
    if (r.held && r.disputed) ++held.duplicates;
    if (!r.held || r.disputed) {
      r.held = r.disputed = false;
      continue;
    }
    held.new_rows.push_back(r.text);
    held.from_previous.push_back(true);
    held.extents.emplace_back(r.top, r.bottom);
    r.held = false;
  }
  return held;
}

}  // namespace lq
