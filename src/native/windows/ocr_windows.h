// The steps of recognition with the Windows OCR engine, one function each, so that the
// steps the test machine can run are tested on their own.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "native/native_backend.h"
#include "native/windows/com_ptr.h"
#include "native/windows/ocr_portable.h"
#include "native/windows/winrt_ocr.h"

namespace lq::win {

// The engine of the user's profile languages, else of the installed recogniser
// languages with Simplified Chinese first; or the text saying why there is none.
Result<ComPtr<rt::OcrEngine>> create_ocr_engine();

// The engine's recogniser language tag, "未知" when it cannot be read.
std::string ocr_engine_language(rt::OcrEngine* engine);

struct LoadedFrame {
  ComPtr<rt::SoftwareBitmap> bitmap;
  PngHeader size;
};

// Reads the PNG header, writes the bytes to "lanternquill-ocr-{uuid}.png" in `temp_dir`,
// loads it as a software bitmap and removes the file again, whatever happened after it
// was created.
Result<LoadedFrame> load_frame(const PngBytes& png, const std::filesystem::path& temp_dir);

// Creates or truncates the file and writes every byte; when writing stops part way the
// partial file is removed again. `write` stands in for WriteFile (null: WriteFile).
using ChunkWriter = BOOL (*)(HANDLE file, const void* data, DWORD size, DWORD* written);
Status write_new_file(const std::filesystem::path& path, const PngBytes& bytes, ChunkWriter write = nullptr);

// Runs the engine over a loaded frame.
Result<std::vector<RecognizedLine>> recognize_frame(rt::OcrEngine* engine, const LoadedFrame& frame);

// The user's temporary directory.
std::filesystem::path user_temp_dir();

// The whole recognition, as WindowsBackend::recognize_png answers it.
Result<std::vector<RecognizedLine>> recognize_png_file(const PngBytes& png, const std::filesystem::path& temp_dir);

}  // namespace lq::win
