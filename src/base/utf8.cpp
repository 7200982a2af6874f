/*
 * Checks, repairs, decodes and encodes UTF-8. All the reading functions rely on one validator that
 * gives a sequence's length or 0, and they step over a single byte on 0, so every loop moves
 * forward. Encoding stands apart and checks the code point itself.
 */
#include "base/utf8.h"

namespace lq {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence starting at s[i], or 0 when there is none
// (bad lead or continuation byte, overlong form, surrogate, beyond U+10FFFF, cut off).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  // The caller must ensure i < s.size(); only the later bytes are bounds-checked here.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t len;
  // Limits for the second byte alone. Some lead bytes narrow them: after E0 a byte below A0 would
  // be an overlong form, and after F4 one above 8F would pass U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only start overlong forms of ASCII, so two-byte leads begin at C2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Must come before the reads below, which would otherwise run past a cut-off sequence.
  if (i + len > s.size()) return 0;
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_sequence_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::size_t append_sequence_or_replacement(std::string& out, std::string_view s, std::size_t i) {
  const std::size_t n = utf8_sequence_length(s, i);
  if (n == 0) {
    out += kReplacement;
    // Consuming one byte lets a valid character right after the bad byte survive. A cut-off E2 82
    // therefore gives two replacements.
    return 1;
  }
  out.append(s.substr(i, n));
  return n;
}

std::string sanitize_utf8(std::string_view s) {
  std::string out;
  // Only a first guess: each bad byte grows to three bytes in the output.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) i += append_sequence_or_replacement(out, s, i);
  return out;
}

char32_t next_code_point(std::string_view s, std::size_t& i) {
  const std::size_t n = utf8_sequence_length(s, i);
  if (n == 0) {
    ++i;
    return 0xFFFD;
  }
  const auto b0 = static_cast<unsigned char>(s[i]);
  // The mask strips the length bits from the lead byte, and each further byte adds six bits: E2 82
  // AC gives 2, then 0x82, then 0x20AC.
  char32_t cp = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  // Replaced before the length is chosen, so the output is always valid UTF-8.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+00E9 splits into 3 and 0x29, giving C3 A9.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace lq
