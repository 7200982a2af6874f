// Clean-up of the line texts that the recognition engine gives.
#pragma once

#include <string>
#include <string_view>

namespace lq::ocr_text {

// The recognition model reads a wider gap as a space, also between two Chinese
// characters, so that one line would read differently from frame to frame. This drops
// each run of spaces that stands between two CJK characters (ideographs, kana, CJK and
// full-width punctuation), and keeps spaces next to Latin text or digits.
std::string join_cjk_spaces(std::string_view text);

// A line text as it comes from the engine: without the engine's line terminator,
// CJK spaces joined, invalid UTF-8 replaced. The text is otherwise not trimmed.
std::string clean_line(std::string_view raw);

}  // namespace lq::ocr_text
