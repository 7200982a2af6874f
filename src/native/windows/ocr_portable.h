// The parts of the Windows OCR path that are plain computation: choosing the order of
// the recogniser languages, the failure texts, the synthetic line boxes, text
// conversion, the temporary file name and the PNG header. They build and run on every
// platform.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"
#include "base/result.h"

namespace lq::win {

// 0 for Simplified Chinese tags (zh-CN, zh-Hans...), 1 for other Chinese tags, 2 otherwise.
int ocr_language_rank(std::string_view tag);

// Indexes of the tags in the order they are tried: by rank, equal ranks in list order.
std::vector<std::size_t> ocr_candidate_order(const std::vector<std::string>& tags);

// Texts of the engine choice.
extern const char* const kOcrNoLanguageText;
std::string ocr_null_engine_note(const std::string& tag);
std::string ocr_failed_engine_note(const std::string& tag, const std::string& error_text);
std::string ocr_no_engine_text(const std::vector<std::string>& notes);

// The text of a Windows error: "message (0xXXXXXXXX)", or the code alone when the system
// has no message for it.
std::string hresult_text(std::uint32_t hr, std::string_view system_message);

// The text used when a call succeeds but hands back no object.
extern const char* const kNoObjectText;

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(const char16_t* s, std::size_t n);
std::u16string utf8_to_utf16(std::string_view s);

// True when the text holds nothing but Unicode White_Space (or nothing at all).
bool is_blank_text(std::string_view utf8);

// The lines of one recognition: the frame's height divided evenly among all the engine's
// lines, blank lines left out without moving the others.
std::vector<RecognizedLine> synthetic_lines(const std::vector<std::string>& texts, std::uint32_t width,
                                            std::uint32_t height);

// Drops a leading extended-length prefix: "\\?\C:\x" becomes "C:\x" and "\\?\UNC\srv\x"
// becomes "\\srv\x"; anything else stays as it is.
std::string strip_extended_path_prefix(std::string path);

// A version-4 UUID made from 16 random bytes, hyphenated, lower-case (36 characters).
std::string uuid_v4_text(std::array<std::uint8_t, 16> random);

// "lanternquill-ocr-{uuid}.png".
std::string ocr_temp_file_name(const std::string& uuid);
extern const char* const kOcrTempFilePrefix;

// Width and height from a PNG's signature and header chunk, or the reason it is not one.
struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bit_depth = 0;
  std::uint8_t colour_type = 0;
};
Result<PngHeader> read_png_header(const std::uint8_t* data, std::size_t size);

}  // namespace lq::win
