/*
 * Pins the exact text that the JSON number and string writers produce, and the UTF-8 checks beside
 * them. The first two tests run tables of input and expected output, so a new case is one more
 * entry; the last calls the UTF-8 helpers directly.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base/json_format.h"
#include "base/utf8.h"

namespace lq {
namespace {

// The pairs around each switch of notation fix its place: 1e15 is written out with ".0" but 1e16
// takes an exponent, and 1e-5 is written out but 1e-6 is not.
TEST(JsonFormat, Doubles) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},           {-0.0, "-0.0"},
      {1.0, "1.0"},           {0.1 + 0.2, "0.30000000000000004"},
      {1e16, "1e+16"},        {1e15, "1000000000000000.0"},
      {1e-6, "1e-6"},         {1.5e-6, "1.5e-6"},
      {1e-5, "0.00001"},      {0.0001, "0.0001"},
      {0.5, "0.5"},           {123.456, "123.456"},
      {1200.0, "1200.0"},     {123456789.0, "123456789.0"},
      {-1920.0, "-1920.0"},   {1.25, "1.25"},
      {5e-324, "5e-324"},     {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::nan(""), "null"}, {inf, "null"},
      {-inf, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_double(c.v), c.text) << c.text;
}

// The control-character case passes its length because a plain literal would end at the NUL. In
// the ill-formed cases each bad byte yields its own replacement character: two for a cut sequence,
// three for a surrogate.
TEST(JsonFormat, StringEscapes) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain/slash", "\"plain/slash\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x00\x1b\x1f", 3), "\"\\u0000\\u001b\\u001f\""},
      {"\x7f", "\"\x7f\""},
      {"完成", "\"完成\""},
      {"C:\\Users\\a\\AppData", "\"C:\\\\Users\\\\a\\\\AppData\""},
      {"bad\xff\xfe", "\"bad\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"cut\xe5\xae", "\"cut\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.in), c.out) << c.in;
}

TEST(JsonFormat, Utf8Validation) {
  EXPECT_TRUE(is_valid_utf8("中文 text"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));  // overlong
  EXPECT_EQ(sanitize_utf8("a\xffz"), "a\xEF\xBF\xBDz");
}

}  // namespace
}  // namespace lq
