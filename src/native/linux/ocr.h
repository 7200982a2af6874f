// Text recognition with Tesseract: one engine per thread, kept for reuse.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/records.h"
#include "base/result.h"

namespace lq::ocr {

struct Config {
  std::string language;                           // "chi_sim+eng"
  std::optional<std::filesystem::path> tessdata;  // else TESSDATA_PREFIX, else Tesseract's own
};

// Makes sure this thread has an engine for `config`, initialising one if needed.
// Answers the languages the engine has loaded, joined with '+'. Error texts are
// complete messages ("Linux OCR 初始化失败：…", "Linux OCR 不可用：…").
Result<std::string> prepare_engine(const Config& config);

// The library's version text.
std::string engine_version();

// Recognises the PNG `png` with this thread's engine: text lines in reading order with
// their boxes in frame pixels; blank lines are left out.
Result<std::vector<RecognizedLine>> recognize(const Config& config, const PngBytes& png);

}  // namespace lq::ocr
