// How far a recognised text is from the text that was drawn, for OCR tests.
#pragma once

#include <string>

namespace lq::testing {

// Character error rate of `got` against `want`: the edit distance in code points,
// spaces ignored, divided by the length of `want`.
double char_error_rate(const std::string& want, const std::string& got);

// The same after both texts are brought to Unicode NFKC (so that full- and half-width
// forms of a sign count alike) and all white space, line breaks included, is left
// out: the measure of a whole page read against the page drawn.
double normalized_error_rate(const std::string& want, const std::string& got);

}  // namespace lq::testing
