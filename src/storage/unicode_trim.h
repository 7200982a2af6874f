// Trimming of Unicode white space (the White_Space property) at both ends of UTF-8 text.
#pragma once

#include <string_view>

namespace lq {

// `s` without the white space characters at its start and end. Bytes that are not
// valid UTF-8 count as text, never as white space.
std::string_view trim_unicode_whitespace(std::string_view s);

}  // namespace lq
