// UTF-8 checks, repair and code-point conversion. Malformed input never fails: it is
// reported (`is_valid_utf8`) or replaced by U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lq {

bool is_valid_utf8(std::string_view s);
// Replaces every byte sequence that is not valid UTF-8 with U+FFFD.
std::string sanitize_utf8(std::string_view s);
// Appends the sequence at s[i] when it is valid, else U+FFFD; answers how many bytes
// it consumed (the sequence's length, or 1).
std::size_t append_sequence_or_replacement(std::string& out, std::string_view s, std::size_t i);

// Decodes the code point at s[i] and advances i past it; a malformed sequence gives
// U+FFFD and advances by one byte.
char32_t next_code_point(std::string_view s, std::size_t& i);

// Appends `cp` in UTF-8. Surrogates and values beyond U+10FFFF become U+FFFD.
void append_utf8(std::string& out, char32_t cp);

}  // namespace lq
