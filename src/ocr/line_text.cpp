#include "ocr/line_text.h"

#include <cstdint>
#include <vector>

#include "base/utf8.h"

namespace lq::ocr_text {

namespace {

struct CodePoint {
  char32_t c;
  std::size_t begin;  // byte offset
  std::size_t end;
};

// Decodes valid UTF-8 (the input has been sanitised); each code point with its bytes.
std::vector<CodePoint> decode(std::string_view s) {
  std::vector<CodePoint> out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back({c, i, i + n});
    i += n;
  }
  return out;
}

bool is_cjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x2FFF)       // radicals
         || (c >= 0x3000 && c <= 0x303F)    // CJK symbols and punctuation
         || (c >= 0x3040 && c <= 0x30FF)    // kana
         || (c >= 0x3100 && c <= 0x312F)    // bopomofo
         || (c >= 0x31C0 && c <= 0x31EF)    // strokes
         || (c >= 0x3200 && c <= 0x33FF)    // enclosed and compatibility
         || (c >= 0x3400 && c <= 0x4DBF)    // extension A
         || (c >= 0x4E00 && c <= 0x9FFF)    // unified ideographs
         || (c >= 0xF900 && c <= 0xFAFF)    // compatibility ideographs
         || (c >= 0xFE30 && c <= 0xFE4F)    // compatibility forms
         || (c >= 0xFF00 && c <= 0xFFEF)    // full-width forms
         || (c >= 0x20000 && c <= 0x3FFFF)  // supplementary ideographs
         // Punctuation that Chinese text shares with other scripts: dashes, curly
         // quotes, ellipsis, middle dot.
         || c == 0x2014 || c == 0x2015 || (c >= 0x2018 && c <= 0x201D) || c == 0x2026 || c == 0x00B7;
}

}  // namespace

std::string join_cjk_spaces(std::string_view text) {
  const std::vector<CodePoint> cps = decode(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < cps.size()) {
    if (cps[i].c != U' ') {
      out.append(text.substr(cps[i].begin, cps[i].end - cps[i].begin));
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < cps.size() && cps[j].c == U' ') ++j;
    const bool between_cjk = i > 0 && j < cps.size() && is_cjk(cps[i - 1].c) && is_cjk(cps[j].c);
    if (!between_cjk) out.append(j - i, ' ');
    i = j;
  }
  return out;
}

std::string clean_line(std::string_view raw) {
  while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.remove_suffix(1);
  return join_cjk_spaces(sanitize_utf8(raw));
}

}  // namespace lq::ocr_text
