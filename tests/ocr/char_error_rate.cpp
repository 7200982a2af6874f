/*
 * Measures how far a read text is from the expected one. Both public functions turn the texts into
 * code points, plainly or through NFKC, and divide the edit distance by the expected length. The
 * rate can exceed 1 when much extra text is read.
 */
#include "char_error_rate.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <vector>

namespace lq::testing {
namespace {

std::u32string code_points(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 好 is E5 A5 BD, so n is 3 and the bits join to U+597D.
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (c != U' ') out.push_back(c);
    i += n;
  }
  return out;
}

std::u32string normalized(const std::string& s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  const icu::UnicodeString in = icu::UnicodeString::fromUTF8(s);
  // If the NFKC data cannot be loaded, the text is compared as it is.
  const icu::UnicodeString out = U_SUCCESS(status) ? nfkc->normalize(in, status) : in;
  std::u32string cps;
  for (int32_t i = 0; i < out.length(); i = out.moveIndex32(i, 1)) {
    const UChar32 c = out.char32At(i);
    if (!u_isUWhiteSpace(c)) cps.push_back(char32_t(c));
  }
  return cps;
}

// The edit distance (insertions, deletions, substitutions) between two texts in code
// points.
std::size_t edit_distance(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  // Turning an empty text into the first j signs of b takes j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    }
    // The finished row moves to prev, which therefore holds the answer after the loop, also for an
    // empty a.
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

double edit_rate(const std::u32string& a, const std::u32string& b) {
  // With nothing expected, the count itself is returned: three extra signs give 3.0.
  return a.empty() ? double(b.size()) : double(edit_distance(a, b)) / double(a.size());
}

}  // namespace

double char_error_rate(const std::string& want, const std::string& got) {
  return edit_rate(code_points(want), code_points(got));
}

double normalized_error_rate(const std::string& want, const std::string& got) {
  return edit_rate(normalized(want), normalized(got));
}

}  // namespace lq::testing
