// Unicode helpers shared by the row and output code: white-space trimming and the
// full lower-case mapping (ICU underneath), and the MD5 digest in hexadecimal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lq {

// True for characters with the Unicode White_Space property.
bool is_unicode_space(char32_t c);

// `s` without Unicode white space at either end. Bytes that are not valid UTF-8
// count as non-space and are kept.
std::string_view trim_unicode_space(std::string_view s);

// The full Unicode lower-case mapping of `s`, independent of any locale (one
// character may become several; capital sigma becomes final sigma at the end of a
// word). Bytes that are not valid UTF-8 are passed through unchanged.
std::string to_lower_full(std::string_view s);

// MD5 digest of `data` as 32 lower-case hexadecimal digits.
std::string md5_hex(const void* data, std::size_t size);
inline std::string md5_hex(std::string_view s) { return md5_hex(s.data(), s.size()); }

}  // namespace lq
