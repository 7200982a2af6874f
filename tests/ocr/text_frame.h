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

struct Rgb {
  double r = 0, g = 0, b = 0;
};

struct FrameStyle {
  int width = 800;
  int height = 600;
  int font_px = 20;
  int line_gap_px = 14;
  int margin_px = 24;
  // Chat layout: every other line in a right-aligned bubble.
  bool chat = false;
  Rgb background{0.96, 0.96, 0.97};
  Rgb text{0.1, 0.1, 0.12};
  Rgb left_bubble{1.0, 1.0, 1.0};
  Rgb right_bubble{0.58, 0.92, 0.44};
  Rgb right_text{0.1, 0.1, 0.12};
};

// Draws `lines` top to bottom in a CJK sans font. Lines that do not fit below the
// frame's bottom are left out. A tab in a line moves to Pango's next tab stop.
TextFrame render_text_frame(const std::vector<std::string>& lines, const FrameStyle& style = {});

// `paragraphs` broken into lines as Pango wraps them at the frame's width inside its
// margins (words kept whole where they fit), in the style's font.
std::vector<std::string> wrap_paragraphs(const std::vector<std::string>& paragraphs, const FrameStyle& style);

}  // namespace lq::testing
