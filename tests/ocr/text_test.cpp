/*
 * Checks the clean-up of text lines: which spaces go, and what becomes of line ends and invalid
 * bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ocr/line_text.h"

namespace lq {
namespace {

TEST(OcrText, SpacesBetweenCjkCharactersAreDropped) {
  struct Case {
    const char* raw;
    const char* want;
  };
  const Case cases[] = {
      {"今 天 下 午", "今天下午"},
      {"你 好 ， 世 界 。", "你好，世界。"},
      {"他 说 “ 好 的 ”", "他说“好的”"},
      {"使 用 OpenCV 识 别", "使用 OpenCV 识别"},  // spaces next to Latin stay
      {"版本 2.4 发布", "版本 2.4 发布"},
      {"hello world", "hello world"},
      {"日  本", "日本"},    // a run of spaces
      {" 前后 ", " 前后 "},  // not between two characters
      {"カ タ カ ナ", "カタカナ"},
      {"Ｆｕｌｌ ｗｉｄｔｈ", "Ｆｕｌｌｗｉｄｔｈ"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ocr_text::join_cjk_spaces(c.raw), c.want) << c.raw;
}

// Line ends go but spaces before them stay, and CJK spaces are joined here too. 0xFF never occurs
// in UTF-8, so it becomes U+FFFD (EF BF BD).
TEST(OcrText, CleanLineDropsTheTerminatorAndBadBytes) {
  EXPECT_EQ(ocr_text::clean_line("你 好\n"), "你好");
  EXPECT_EQ(ocr_text::clean_line("  indent kept \r\n"), "  indent kept ");
  // The literal is split because a hex escape would take the following b as another digit.
  EXPECT_EQ(ocr_text::clean_line("a\xFF"
                                 "b"),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace lq
