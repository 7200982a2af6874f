// Rendered pages with known text for the OCR tests and benchmarks: Chinese prose with
// English at 13 to 16 px, chat bubbles on coloured backgrounds, a page with tab gaps.
#pragma once

#include <string>
#include <vector>

#include "text_frame.h"

namespace lq::testing {

struct CorpusPage {
  std::string name;  // e.g. "prose-15px-1"
  TextFrame frame;
  // The page's text as it should read: its lines top to bottom, tabs left out.
  std::string text() const;
};

// Every page of the corpus, all 800x600.
std::vector<CorpusPage> ocr_corpus();

// A dense 800x600 page of prose: 13 px type, about 26 lines.
CorpusPage dense_page(int variant);

// A page of `width` x `height` full of 18 px prose, as a person selects a text column or
// a whole window (about 20 lines at 800x600, 37 at 1920x1080, 74 at 3840x2160).
CorpusPage sized_page(int width, int height, int variant);

// As `sized_page`, but every line begins with its number, so that no two lines of the
// page read alike (the prose repeats itself every few dozen lines).
CorpusPage numbered_page(int width, int height);

// The rows `top` to `top + height` of `page`, as a region shows a page scrolled by `top`
// pixels: the lines whose ink lies within them whole.
CorpusPage page_view(const CorpusPage& page, int top, int height);

}  // namespace lq::testing
