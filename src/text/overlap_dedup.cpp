#include "text/overlap_dedup.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lq {
namespace {

// A line whose box comes this close to a limit of the content may be cut by it.
constexpr double kEdgeMargin = 2.0;

using Row = OverlapDedup::Row;

// The limits of a frame's scrolling content: the frame's edges, or the inner edges of
// the rows fixed at its top and bottom.
struct Band {
  double top = 0, bottom = 0;
  // Whether [top, bottom] lies within the band (a margin's width out counts as in).
  bool holds(double from, double to) const { return from >= top - kEdgeMargin && to <= bottom + kEdgeMargin; }
};

double overlap_of(double a0, double a1, double b0, double b1) { return std::min(a1, b1) - std::max(a0, b0); }

// Whether `p`, moved by `d`, and `c` are one row: their extents overlap by half the
// smaller at least.
double same_place(const Row& p, double d, const Row& c) {
  const double ov = overlap_of(p.top + d, p.bottom + d, c.top, c.bottom);
  const double smaller = std::min(p.bottom - p.top, c.bottom - c.top);
  return ov > 0 && ov >= 0.5 * smaller ? ov : 0.0;
}

// The rows of the lines `pick` of `lines`, merged among themselves; rows without key
// characters are left out.
std::vector<Row> rows_of(const std::vector<RecognizedLine>& lines, const std::vector<std::size_t>& pick,
                         double merge_threshold, double confidence_threshold) {
  std::vector<Row> out;
  if (pick.empty()) return out;
  std::vector<RecognizedLine> chosen;
  chosen.reserve(pick.size());
  for (std::size_t i : pick) chosen.push_back(lines[i]);
  for (FrameRow& r : merge_row_records(chosen, merge_threshold, confidence_threshold)) {
    if (line_dedup_text(r.text).empty()) continue;  // no key: dropped, not counted
    Row row;
    row.text = std::move(r.text);
    row.top = r.top;
    row.bottom = r.bottom;
    double sum = 0;
    for (std::size_t m : r.lines) {
      row.lines.push_back(chosen[m]);
      sum += chosen[m].confidence;
    }
    row.confidence = r.lines.empty() ? 0.0 : sum / static_cast<double>(r.lines.size());
    out.push_back(std::move(row));
  }
  return out;
}

double centre(const Row& r) { return (r.top + r.bottom) * 0.5; }

}  // namespace

OverlapDedup::OverlapDedup(bool up, double row_merge_threshold, double confidence_threshold)
    : up_(up), merge_threshold_(row_merge_threshold), confidence_threshold_(confidence_threshold) {}

OverlapDedup::FrameResult OverlapDedup::next_frame(const std::vector<RecognizedLine>& lines, double frame_height,
                                                   const std::optional<FrameShift>& shift) {
  FrameResult result;
  Band band{0, frame_height};
  if (shift) {
    band.top = std::clamp(static_cast<double>(shift->fixed_top), 0.0, frame_height);
    band.bottom = std::clamp(static_cast<double>(shift->fixed_bottom), band.top, frame_height);
  }
  const std::optional<std::int64_t> moved = shift ? shift->shift : std::nullopt;
  // Where a row of the previous frame lies in this one: moved by `d`.
  const double d = moved ? (up_ ? 1.0 : -1.0) * static_cast<double>(*moved) : 0.0;

  // The lines by where they lie: in a fixed band, at the leading edge, at the trailing
  // edge, or inside the content.
  std::vector<std::size_t> fixed_lines, leading_lines, trailing_lines, inner_lines, shown_lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const LineBox& b = lines[i].bbox;
    const double top = std::min(b.y, b.y + b.h), bottom = std::max(b.y, b.y + b.h);
    const double mid = (top + bottom) * 0.5;
    if (mid < band.top || mid > band.bottom) {
      fixed_lines.push_back(i);
      continue;
    }
    const bool at_top = top <= band.top + kEdgeMargin, at_bottom = bottom >= band.bottom - kEdgeMargin;
    if (up_ ? at_top : at_bottom) {
      leading_lines.push_back(i);
    } else if (up_ ? at_bottom : at_top) {
      // The content leaves through this edge: the previous frame showed the place
      // further in, whole, when the frames overlap by more than the line.
      if (moved && band.holds(top - d, bottom - d)) {
        shown_lines.push_back(i);
      } else {
        trailing_lines.push_back(i);
      }
    } else {
      inner_lines.push_back(i);
    }
  }
  result.duplicates += rows_of(lines, shown_lines, merge_threshold_, confidence_threshold_).size();
  std::vector<Row> cur = rows_of(lines, inner_lines, merge_threshold_, confidence_threshold_);
  for (Row& r : rows_of(lines, leading_lines, merge_threshold_, confidence_threshold_)) {
    r.cut = r.leading = true;
    cur.push_back(std::move(r));
  }
  for (Row& r : rows_of(lines, trailing_lines, merge_threshold_, confidence_threshold_)) {
    r.cut = true;
    cur.push_back(std::move(r));
  }
  for (Row& r : rows_of(lines, fixed_lines, merge_threshold_, confidence_threshold_)) {
    r.fixed = true;
    cur.push_back(std::move(r));
  }
  std::stable_sort(cur.begin(), cur.end(), [](const Row& a, const Row& b) { return centre(a) < centre(b); });

  // What is written, each at its place in this frame.
  struct Out {
    double at;
    const Row* row;
  };
  std::vector<Out> out;
  auto keep = [&](const Row& r, double at) { out.push_back(Out{at, &r}); };

  if (!has_previous_) {
    for (Row& r : cur) {
      if (r.leading) {
        r.held = true;
      } else {
        keep(r, centre(r));
      }
    }
  } else {
    // Which row of the previous frame each row of this one is. Fixed rows stay where
    // they are; the content moved by `d`, and with no shift measured it is nowhere here.
    // Where the shift and the texts disagree, the shift wins: the pixels of one row are
    // the same in both frames where its two readings differ by OCR noise, and two rows
    // that read alike (one reply twice) are two rows when they lie in different places.
    std::vector<int> pair(cur.size(), -1);
    for (std::size_t j = 0; j < cur.size(); ++j) {
      if (!cur[j].fixed && !moved) continue;
      double best = 0;
      for (std::size_t i = 0; i < previous_.size(); ++i) {
        const Row& p = previous_[i];
        const bool p_fixed = centre(p) < band.top || centre(p) > band.bottom;
        if (p_fixed != cur[j].fixed) continue;
        const double ov = same_place(p, cur[j].fixed ? 0.0 : d, cur[j]);
        if (ov > best) {
          best = ov;
          pair[j] = static_cast<int>(i);
        }
      }
    }
    // Whether the previous frame wrote a row that follows `c` in the content.
    auto written_beyond = [&](const Row& c) {
      for (const Row& p : previous_) {
        if (p.held || centre(p) < band.top || centre(p) > band.bottom) continue;
        const double at = centre(p) + d;
        if (up_ ? at < c.top : at > c.bottom) return true;
      }
      return false;
    };
    std::vector<std::vector<std::size_t>> readings(previous_.size());  // of each held row
    for (std::size_t j = 0; j < cur.size(); ++j) {
      Row& c = cur[j];
      if (pair[j] >= 0) {
        const auto i = static_cast<std::size_t>(pair[j]);
        if (previous_[i].held) {
          readings[i].push_back(j);
        } else {
          ++result.duplicates;  // written from the previous frame, whatever this one reads
        }
        continue;
      }
      if (!c.fixed && moved && band.holds(c.top - d, c.bottom - d) && written_beyond(c)) {
        // The previous frame showed this place whole and read nothing there, and wrote
        // rows that follow it: the pixels say the row was shown, and a reading only this
        // frame made is not a new row (written now, it would land after rows that follow
        // it in the content). Where nothing follows it yet, it is the last row there and
        // is written: the previous frame may have left it out at its edge.
        ++result.duplicates;
        continue;
      }
      if (c.leading) {
        c.held = true;
      } else {
        keep(c, centre(c));
      }
    }
    // The rows held at the previous frame's leading edge, against this frame's readings.
    for (std::size_t i = 0; i < previous_.size(); ++i) {
      Row& p = previous_[i];
      if (!p.held) continue;
      p.held = false;
      const auto& mine = readings[i];
      if (!mine.empty()) {
        // Of two readings of one row the better one: the one not cut by an edge,
        // otherwise the one with the higher confidence.
        bool whole = false;
        double best = -std::numeric_limits<double>::infinity();
        for (std::size_t j : mine) {
          whole = whole || !cur[j].cut;
          best = std::max(best, cur[j].confidence);
        }
        // (A held row lay at the leading edge, so it may be cut.)
        if (whole || best > p.confidence) {
          ++result.duplicates;  // the held reading, replaced
          for (std::size_t j : mine) {
            if (cur[j].leading) {
              cur[j].held = true;
            } else {
              keep(cur[j], centre(cur[j]));
            }
          }
          continue;
        }
        // The held reading stands; this frame's readings of the row are dropped.
        result.duplicates += mine.size();
        Row& first = cur[mine.front()];
        if (first.leading) {
          // Still at the edge: held on, with the better reading.
          const double top = first.top, bottom = first.bottom;
          first.text = p.text;
          first.lines = p.lines;
          first.confidence = p.confidence;
          first.cut = p.cut;
          first.top = top;
          first.bottom = bottom;
          first.held = true;
        } else {
          keep(p, centre(first));
        }
        continue;
      }
      if (moved && band.holds(p.top + d, p.bottom + d)) {
        // This frame shows the place whole and reads nothing there: what the edge left
        // of the row was no text.
        ++result.duplicates;
        continue;
      }
      // Not in this frame: written from its own reading, where it lies (held rows lay
      // at the previous frame's leading edge, beyond this frame's rows when the frames
      // do not overlap: below them scrolling down, above them for "up").
      const double infinity = std::numeric_limits<double>::infinity();
      keep(p, moved ? centre(p) + d : (up_ ? infinity : -infinity));
    }
  }

  std::stable_sort(out.begin(), out.end(), [](const Out& a, const Out& b) { return a.at < b.at; });
  for (const Out& o : out) {
    result.new_rows.push_back(o.row->text);
    for (RecognizedLine& l : select_new_line_records(o.row->lines, {o.row->text})) {
      result.new_lines.push_back(std::move(l));
    }
  }
  previous_ = std::move(cur);
  has_previous_ = true;
  return result;
}

OverlapDedup::FrameResult OverlapDedup::take_held() {
  FrameResult held;
  for (Row& r : previous_) {
    if (!r.held) continue;
    held.new_rows.push_back(r.text);
    for (RecognizedLine& l : select_new_line_records(r.lines, {r.text})) held.new_lines.push_back(std::move(l));
    r.held = false;
  }
  return held;
}

}  // namespace lq
