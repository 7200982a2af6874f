// How far a recognised text is from the text that was drawn, for OCR tests.
#pragma once

#include <string>

namespace lq::testing {

// Character error rate of `got` against `want`: the edit distance in code points,
// spaces ignored, divided by the length of `want`.
double char_error_rate(const std::string& want, const std::string& got);

}  // namespace lq::testing
