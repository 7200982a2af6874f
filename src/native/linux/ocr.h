// Text recognition of a captured frame: the PNG decoded and handed to the process's
// PP-OCRv4 engine (ocr_engine.h).
#pragma once

#include <vector>

#include "base/records.h"
#include "base/result.h"
#include "native/linux/ocr_engine.h"

namespace lq::ocr {

// The lines of the PNG `png` in reading order with their boxes in its pixels.
// Bytes that are no PNG fail with "图片数据无效：{decoder's text}"; the engine's own
// errors come unchanged (ocr_engine.h).
Result<std::vector<RecognizedLine>> recognize_png(Engine& engine, const PngBytes& png);

}  // namespace lq::ocr
