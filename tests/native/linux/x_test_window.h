// A plain X window with known colour blocks, for capture and input tests.
#pragma once

#include <cstdint>
#include <vector>

#include "text/png.h"

namespace lq::testing {

struct ColourBlock {
  int x, y, w, h;     // inside the window
  std::uint32_t rgb;  // 0xRRGGBB
};

// Placed at a fixed spot on the root window, above everything, unmanaged by the window
// manager. Collects the mouse buttons pressed over it.
class ColourWindow {
 public:
  ColourWindow(int x, int y, int width, int height, std::uint32_t background, std::vector<ColourBlock> blocks);
  ~ColourWindow();
  ColourWindow(const ColourWindow&) = delete;
  ColourWindow& operator=(const ColourWindow&) = delete;

  // The pixels the window shows, as the capture should return them.
  RgbaImage expected() const;
  // The buttons pressed over the window since the last call, in order, after waiting up
  // to `wait_ms` for at least `at_least` of them.
  std::vector<unsigned> take_presses(std::size_t at_least, int wait_ms = 2000);

 private:
  struct Impl;
  Impl* impl_;
};

// Where the pointer is on the root window.
struct Point {
  int x, y;
};
Point pointer_position();

}  // namespace lq::testing
