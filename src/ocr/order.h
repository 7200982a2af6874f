// Reading order of the line boxes of one frame.
#pragma once

#include <cstddef>
#include <vector>

#include "base/records.h"

namespace lq::ocr {

// The indices of `boxes` in reading order: boxes sorted by their centre y, a box joins
// the row of the box before it when its centre lies strictly inside the vertical extent
// of that row's first box, rows run top to bottom and each row left to right.
std::vector<std::size_t> reading_order(const std::vector<LineBox>& boxes);

}  // namespace lq::ocr
