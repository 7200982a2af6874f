/*
 * Sorts indices rather than boxes: one pass in order of centre height splits them into rows, each
 * sorted by x when it closes.
 */
#include "ocr/order.h"

#include <algorithm>
#include <numeric>

namespace lq::ocr {

std::vector<std::size_t> reading_order(const std::vector<LineBox>& boxes) {
  std::vector<std::size_t> by_centre(boxes.size());
  std::iota(by_centre.begin(), by_centre.end(), std::size_t{0});
  const auto centre = [&](std::size_t i) { return boxes[i].y + boxes[i].h / 2; };
  std::stable_sort(by_centre.begin(), by_centre.end(),
                   [&](std::size_t a, std::size_t b) { return centre(a) < centre(b); });

  std::vector<std::size_t> order;
  order.reserve(boxes.size());
  std::size_t row_start = 0;
  const auto close_row = [&] {
    std::stable_sort(order.begin() + std::ptrdiff_t(row_start), order.end(),
                     [&](std::size_t a, std::size_t b) { return boxes[a].x < boxes[b].x; });
    row_start = order.size();
  };
  for (std::size_t i : by_centre) {
    if (order.size() > row_start) {
      // Still the row's topmost centre, because the row is not sorted by x until it closes.
      const LineBox& first = boxes[order[row_start]];
      const double c = centre(i);
      // With y 10 and h 20, a centre of 29 joins and 30 starts a new row.
      if (!(c > first.y && c < first.y + first.h)) close_row();
    }
    order.push_back(i);
  }
  // The loop closes a row only when a later box misses it, so the last is still unsorted.
  close_row();
  return order;
}

}  // namespace lq::ocr
