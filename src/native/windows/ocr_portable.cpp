/*
 * Helpers around text recognition that need no system calls: they rank language tags, word error
 * messages, convert between UTF-8 and UTF-16, lay out lines, build temporary file names and check
 * PNG headers. Tags are ordered as candidates, and the notes on engines that failed can be joined
 * into one final error text. Random bytes become a UUID text, which the file name is built from.
 * The functions share no changing state, so no order of calls is needed beyond passing results on.
 */
#include "native/windows/ocr_portable.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "base/utf8.h"
#include "native/windows/winrt_iid_portable.h"

namespace lq::win {

const char* const kOcrNoLanguageText =
    "Windows OCR 不可用：未安装 OCR 识别语言包。请安装简体中文 OCR 组件（Language.OCR~~~zh-CN~0.0.1.0），"
    "安装完成后重启应用。仅安装中文输入法不代表已安装 OCR 组件。";
const char* const kNoObjectText = "调用成功但未返回对象 (0x00000000)";
const char* const kOcrTempFilePrefix = "lanternquill-ocr-";

// A lower rank is preferred. Case is folded for ASCII letters only: "zh-Hans-CN" gives 0, "zh-TW"
// 1 and "en-US" 2. A bare "zh" has no hyphen and also gives 2.
int ocr_language_rank(std::string_view tag) {
  std::string lower(tag);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "zh-cn" || lower.starts_with("zh-hans")) return 0;
  if (lower.starts_with("zh-")) return 1;
  return 2;
}

// Returns indexes into the tags, not the tags themselves. The sort is stable, so equal ranks keep
// the order they came in: "en-US", "zh-Hans-CN", "ja" gives 1, 0, 2.
std::vector<std::size_t> ocr_candidate_order(const std::vector<std::string>& tags) {
  std::vector<std::size_t> order(tags.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return ocr_language_rank(tags[a]) < ocr_language_rank(tags[b]);
  });
  return order;
}

std::string ocr_null_engine_note(const std::string& tag) { return tag + "：引擎返回空值"; }

std::string ocr_failed_engine_note(const std::string& tag, const std::string& error_text) {
  return tag + "：" + error_text;
}

std::string ocr_no_engine_text(const std::vector<std::string>& notes) {
  std::string joined;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (i) joined += "；";
    joined += notes[i];
  }
  return "Windows OCR 初始化失败：已安装语言均无法创建识别引擎（" + joined +
         "）。请修复对应的 OCR 语言组件后重启应用。";
}

// Code 0x80004005 with the message "Unspecified error" and a line break gives "Unspecified error
// (0x80004005)". A message that is empty or only blanks leaves the code alone.
std::string hresult_text(std::uint32_t hr, std::string_view system_message) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  // System messages end in a line break; the text carries none.
  std::size_t end = system_message.size();
  while (end > 0 && (system_message[end - 1] == '\r' || system_message[end - 1] == '\n' ||
                     system_message[end - 1] == ' ' || system_message[end - 1] == '\t'))
    --end;
  system_message = system_message.substr(0, end);
  if (system_message.empty()) return code;
  std::string s(system_message);
  s += " (";
  s += code;
  s += ")";
  return s;
}

namespace {

// The code points with Unicode's White_Space property, including the ideographic space U+3000. The
// zero-width space U+200B is not one of them and counts as text.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::string utf16_to_utf8(const char16_t* s, std::size_t n) {
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t u = s[i];
    // The length is tested before the next unit is read, so a high surrogate at the very end is
    // not paired. D83D followed by DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // A surrogate without its partner has no valid UTF-8 form, so the replacement character
      // takes its place.
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  // UTF-16 needs no more units than UTF-8 has bytes, so this is enough for well-formed text.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // Moves i past the code point; the loop has no step of its own.
    const char32_t cp = next_code_point(s, i);
    if (cp >= 0x10000) {
      // For U+1F600 the remainder is 0xF600: its upper bits give D83D and its low ten bits DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Empty text counts as blank.
bool is_blank_text(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();)
    if (!is_white_space(next_code_point(utf8, i))) return false;
  return true;
}

// Divides the image height evenly among the texts, as they come without positions. A blank text
// yields no line but keeps its band: with height 300 and three texts, the second blank, the lines
// lie at y 0 and 200, each 100 high. The confidence is a fixed 1, not a measurement.
std::vector<RecognizedLine> synthetic_lines(const std::vector<std::string>& texts, std::uint32_t width,
                                            std::uint32_t height) {
  std::vector<RecognizedLine> lines;
  if (texts.empty()) return lines;
  lines.reserve(texts.size());
  const double line_height = static_cast<double>(height) / static_cast<double>(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (is_blank_text(texts[i])) continue;
    RecognizedLine line;
    line.text = texts[i];
    line.bbox = LineBox{0.0, static_cast<double>(i) * line_height, static_cast<double>(width), line_height};
    line.confidence = 1.0;
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string strip_extended_path_prefix(std::string path) {
  constexpr std::string_view kUnc = "\\\\?\\UNC\\";
  constexpr std::string_view kExtended = "\\\\?\\";
  // Tested before the shorter prefix, which also matches such paths and would leave
  // "UNC\server\share" in place of "\\server\share".
  if (path.starts_with(kUnc)) return "\\\\" + path.substr(kUnc.size());
  if (path.starts_with(kExtended)) return path.substr(kExtended.size());
  return path;
}

// Overwrites six of the 128 bits and leaves the others random. A byte of 0xFF becomes 0x4F at
// index 6 and 0xBF at index 8.
std::string uuid_v4_text(std::array<std::uint8_t, 16> random) {
  random[6] = static_cast<std::uint8_t>((random[6] & 0x0F) | 0x40);  // version 4
  random[8] = static_cast<std::uint8_t>((random[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return guid_text(random);
}

std::string ocr_temp_file_name(const std::string& uuid) { return kOcrTempFilePrefix + uuid + ".png"; }

namespace {

// PNG stores its integers with the highest byte first; shifting gives the same value on any host.
// The bytes are widened first, as shifting a promoted int by 24 could overflow.
std::uint32_t read_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // The bracket is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

// The depths the PNG standard allows for greyscale (0), palette (3), RGB (2) and the two types
// with alpha (4 and 6).
bool valid_depth(std::uint8_t colour_type, std::uint8_t depth) {
  switch (colour_type) {
    case 0:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

}  // namespace

// Checks the signature and the first chunk only; the pixel data is not looked at. At least 33
// bytes must be present before any header field is read.
Result<PngHeader> read_png_header(const std::uint8_t* data, std::size_t size) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size < 8 || !std::equal(kSignature, kSignature + 8, data)) return err("not a PNG file: invalid signature");
  // Signature, chunk length, "IHDR", 13 bytes of header, CRC.
  if (size < 8 + 8 + 13 + 4) return err("PNG file truncated in its header");
  const std::uint8_t* chunk = data + 8;
  if (read_be32(chunk) != 13 || !std::equal(chunk + 4, chunk + 8, "IHDR"))
    return err("PNG file has no IHDR chunk first");
  const std::uint8_t* ihdr = chunk + 8;
  // The CRC covers the chunk's type and its 13 data bytes but not its length field, and is stored
  // right after the data.
  if (crc32(chunk + 4, 4 + 13) != read_be32(ihdr + 13)) return err("PNG header CRC mismatch");
  PngHeader h;
  h.width = read_be32(ihdr);
  h.height = read_be32(ihdr + 4);
  h.bit_depth = ihdr[8];
  h.colour_type = ihdr[9];
  // PNG limits each side to 2^31 - 1.
  if (h.width == 0 || h.height == 0 || h.width > 0x7FFFFFFFu || h.height > 0x7FFFFFFFu)
    return err("PNG image dimensions are invalid");
  if (!valid_depth(h.colour_type, h.bit_depth)) return err("PNG colour type or bit depth is invalid");
  if (ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] > 1)
    return err("PNG compression, filter or interlace method is invalid");
  return h;
}

}  // namespace lq::win
