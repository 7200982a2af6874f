/*
 * Turns PNG bytes into recognised lines: decodes them, settles unusable sizes early, then runs the
 * engine and cleans each line's text in place.
 */
#include "native/linux/ocr.h"

#include "native/linux/ocr_text.h"
#include "text/png.h"

namespace lq::ocr {

Result<std::vector<RecognizedLine>> recognize_png(Engine& engine, const PngBytes& png) {
  auto image = decode_png_rgba(png);
  if (!image) return err("图片数据无效：" + image.error());
  if (image->width > 32767 || image->height > 32767) return err("图片数据无效：图片尺寸过大");
  // An image without pixels succeeds with no lines and does not wait for the engine's load.
  if (image->width == 0 || image->height == 0) return std::vector<RecognizedLine>{};
  auto lines = engine.recognize(*image);
  if (!lines) return lines;
  for (RecognizedLine& line : *lines) line.text = ocr_text::clean_line(line.text);
  return lines;
}

}  // namespace lq::ocr
