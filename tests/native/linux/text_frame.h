// Frames with known text, drawn with Pango and cairo, for recognition tests and
// benchmarks.
#pragma once

#include <string>
#include <vector>

#include "text/png.h"

namespace lq::testing {

struct FrameLine {
  std::string text;
  // Where Pango put the line's ink, in frame pixels.
  double x = 0, y = 0, w = 0, h = 0;
};

struct TextFrame {
  RgbaImage image;
  std::vector<FrameLine> lines;
};

struct FrameStyle {
  int width = 800;
  int height = 600;
  int font_px = 20;
  int line_gap_px = 14;
  int margin_px = 24;
  // Chat layout: every other line in a right-aligned tinted bubble.
  bool chat = false;
};

// Draws `lines` top to bottom, dark text on a light background, in a CJK sans font.
// Lines that do not fit below the frame's bottom are left out.
TextFrame render_text_frame(const std::vector<std::string>& lines, const FrameStyle& style = {});

}  // namespace lq::testing
