/*
 * Draws text into an RGBA buffer and records where each line's ink landed, so a picture comes with
 * its expected answer. Wrapping is a separate step: render_text_frame sets no wrap width, and the
 * output of wrap_paragraphs can be passed to it as its lines. Both use the same font at the same
 * pixel size, so pass both the same style. They share no state; each call builds and frees its own
 * cairo and Pango objects.
 */
#include "text_frame.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace lq::testing {

TextFrame render_text_frame(const std::vector<std::string>& lines, const FrameStyle& style) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, style.width, style.height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, style.background.r, style.background.g, style.background.b);
  cairo_paint(cr);

  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Noto Sans CJK SC");
  pango_font_description_set_absolute_size(font, style.font_px * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
  // The layout caches what it took from its context, so it must be told that the font options
  // changed.
  pango_layout_context_changed(layout);

  TextFrame frame;
  double y = style.margin_px;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    pango_layout_set_text(layout, lines[i].c_str(), -1);
    PangoRectangle ink{}, logical{};
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    const double pad = style.chat ? 10 : 0;
    // With the default style a line must end at or above 576 (600 - 24). The first that does not
    // ends the loop, so later, shorter lines are dropped too and frame.lines may be shorter than
    // the input.
    if (y + logical.height + 2 * pad > style.height - style.margin_px) break;
    const bool right = style.chat && i % 2 == 1;
    const double x = right ? style.width - style.margin_px - pad - logical.width : style.margin_px + pad;
    if (style.chat) {
      const Rgb& bubble = right ? style.right_bubble : style.left_bubble;
      cairo_set_source_rgb(cr, bubble.r, bubble.g, bubble.b);
      cairo_rectangle(cr, x - pad, y, logical.width + 2 * pad, logical.height + 2 * pad);
      cairo_fill(cr);
    }
    const Rgb& ink_colour = right ? style.right_text : style.text;
    cairo_set_source_rgb(cr, ink_colour.r, ink_colour.g, ink_colour.b);
    cairo_move_to(cr, x, y + pad);
    pango_cairo_show_layout(cr, layout);
    // Pango gives the ink relative to the layout's origin, so the drawing position is added.
    frame.lines.push_back({lines[i], x + ink.x, y + pad + ink.y, double(ink.width), double(ink.height)});
    y += logical.height + 2 * pad + style.line_gap_px;
  }
  // Pending drawing must reach the memory before the pixels are read directly.
  cairo_surface_flush(surface);

  // cairo's ARGB32 is one native-endian 32-bit word per pixel; every pixel is opaque.
  frame.image.width = static_cast<std::uint32_t>(style.width);
  frame.image.height = static_cast<std::uint32_t>(style.height);
  frame.image.pixels.resize(std::size_t(style.width) * style.height * 4);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int row = 0; row < style.height; ++row) {
    // Rows of the surface may be padded, so input steps by stride while output is packed at width
    // * 4 bytes.
    const auto* in = reinterpret_cast<const std::uint32_t*>(data + std::size_t(row) * stride);
    std::uint8_t* out = frame.image.pixels.data() + std::size_t(row) * style.width * 4;
    for (int col = 0; col < style.width; ++col) {
      const std::uint32_t p = in[col];
      out[4 * col + 0] = static_cast<std::uint8_t>(p >> 16);
      out[4 * col + 1] = static_cast<std::uint8_t>(p >> 8);
      out[4 * col + 2] = static_cast<std::uint8_t>(p);
      out[4 * col + 3] = 255;
    }
  }

  cairo_font_options_destroy(options);
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return frame;
}

// Nothing is drawn here: the small surface only gives Pango a context to measure in. Blank
// paragraphs yield no line.
std::vector<std::string> wrap_paragraphs(const std::vector<std::string>& paragraphs, const FrameStyle& style) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Noto Sans CJK SC");
  pango_font_description_set_absolute_size(font, style.font_px * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_width(layout, (style.width - 2 * style.margin_px) * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  std::vector<std::string> out;
  for (const std::string& p : paragraphs) {
    pango_layout_set_text(layout, p.c_str(), -1);
    for (GSList* l = pango_layout_get_lines_readonly(layout); l != nullptr; l = l->next) {
      const auto* line = static_cast<PangoLayoutLine*>(l->data);
      // Pango's start and length count bytes of the UTF-8 text, as substr does.
      std::string text = p.substr(std::size_t(line->start_index), std::size_t(line->length));
      while (!text.empty() && text.back() == ' ') text.pop_back();
      if (!text.empty()) out.push_back(std::move(text));
    }
  }
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return out;
}

}  // namespace lq::testing
