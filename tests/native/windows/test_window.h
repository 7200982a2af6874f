// Test fixtures that need Windows: a window of known colours on the screen, PNG
// decoding through WIC, and the files of a directory.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lq::test {

// A borderless top-most window split into four quadrants of fixed colours.
class ColourWindow {
 public:
  static constexpr COLORREF kTopLeft = RGB(255, 0, 0);
  static constexpr COLORREF kTopRight = RGB(0, 255, 0);
  static constexpr COLORREF kBottomLeft = RGB(0, 0, 255);
  static constexpr COLORREF kBottomRight = RGB(0x12, 0x34, 0x56);

  ColourWindow(int x, int y, int width, int height);
  ColourWindow(const ColourWindow&) = delete;
  ColourWindow& operator=(const ColourWindow&) = delete;
  ~ColourWindow();

  bool ok() const { return hwnd_ != nullptr; }
  // The colour the window shows at (dx, dy) from its top-left corner.
  COLORREF colour_at(int dx, int dy) const;

 private:
  HWND hwnd_ = nullptr;
  int width_;
  int height_;
};

// Processes pending window messages for about `ms` milliseconds.
void pump_messages(int ms);

struct DecodedPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // 4 bytes a pixel
  std::string error;
};
DecodedPng decode_png(const std::vector<std::uint8_t>& png);

std::vector<std::string> file_names(const std::filesystem::path& dir);
// A new empty directory under the temporary folder, removed on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace lq::test
