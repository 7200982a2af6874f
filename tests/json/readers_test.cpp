/*
 * Checks the JSON readers against tables of input text, each paired with the record it must give
 * or the exact error message. Settings and the region inside them are read straight from text,
 * with errors that end in a line and column; regions, capture options, preset inputs and settings
 * are read from a tree built by nlohmann::json, with errors that carry no position. expect_read
 * does the comparing for both ways. The last test goes the other way round, from record to text
 * and back.
 */
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "json/readers.h"
#include "json/writers.h"

namespace lq {
namespace {

using nlohmann::json;

// What a read should give: the record, or this error text.
template <class R>
using Expected = std::variant<R, std::string>;

// `want` decides which outcome is due: a string in the variant means that the read must fail with
// just that text, a record that it must succeed with an equal one. This works only while R is not
// itself std::string. A failed ASSERT leaves this helper but not the test that called it, so a
// table loop goes on to its next case, and `input` names the case in the output.
template <class R>
void expect_read(const Result<R>& got, const Expected<R>& want, const std::string& input) {
  if (const auto* error = std::get_if<std::string>(&want)) {
    ASSERT_FALSE(got.ok()) << input;
    EXPECT_EQ(got.error(), *error) << input;
  } else {
    ASSERT_TRUE(got.ok()) << input << " -> " << got.error();
    EXPECT_EQ(got.value(), std::get<R>(want)) << input;
  }
}

// The arguments follow the order of the array form, as in ["down",5,2,"k",true,null]; leaving out
// `last` stands for the null.
AppSettings settings(std::string direction, std::int64_t max_frames, std::int64_t scroll_units, std::string shortcut,
                     bool onboarded, std::optional<Region> last = std::nullopt) {
  return AppSettings{std::move(direction), max_frames, scroll_units, std::move(shortcut), onboarded, std::move(last)};
}

// Used in both directions: the readers must turn it into a default-built AppSettings, and the
// writer must produce it from one, byte for byte. A changed default or member order has to be
// changed here too. It is plain ASCII, so the error cases can use its size() as a column.
const std::string kDefaultText =
    R"({"defaultDirection":"up","maxFrames":0,"scrollUnits":0,)"
    R"("captureShortcut":"CommandOrControl+Shift+A","onboardingCompleted":false,"lastRegion":null})";

// The first five members of a valid settings object, without the closing brace.
const std::string kHead =
    R"({"defaultDirection":"down","maxFrames":5,"scrollUnits":2,"captureShortcut":"k","onboardingCompleted":true)";

// An absent lastRegion reads the same as null. Names are matched with their case, so Maxframes is
// an unknown member and its string value does not disturb maxFrames. Coordinates may be written
// whole or with an exponent, and one too small for a double becomes zero: 1e2 reads as 100 and
// 1e-400 as 0.
TEST(StoredSettings, Texts) {
  const AppSettings head = settings("down", 5, 2, "k", true);
  auto with_region = [&](Region r) {
    AppSettings s = head;
    s.lastRegion = r;
    return s;
  };
  auto with_shortcut = [&](std::string k) {
    AppSettings s = head;
    s.captureShortcut = std::move(k);
    return s;
  };
  const struct {
    std::string text;
    Expected<AppSettings> want;
  } cases[] = {
      {kDefaultText, AppSettings{}},
      {" \t\r\n" + kDefaultText + " \t\r\n", AppSettings{}},
      {kHead + "}", head},
      {kHead + R"(,"lastRegion":null})", head},
      {kHead + R"(,"lastRegion":{"x":-1920,"y":0.5,"width":1e2,"height":1e-400,"displayId":"m"}})",
       with_region({-1920.0, 0.5, 100.0, 0.0, "m"})},
      {kHead + R"(,"lastRegion":[1,2,3,4,null]})", with_region({1, 2, 3, 4, std::nullopt})},
      {kHead + R"(,"theme":{"a":[1,{"b":null},"]"],"c":-2.5e3},"Maxframes":"x"})", head},
      // Members the settings do not use need only be well-formed: no number in them is
      // out of range.
      {kHead + R"(,"theme":1e999})", head},
      {kHead + R"(,"theme":[-1e999,{"zoom":123e45678}],"Maxframes":1e400})", head},
      {R"(["down",5,2,"k",true,[1,2,3,4,"m"]])", with_region({1, 2, 3, 4, "m"})},
      {R"( [ "down" , 5 , 2 , "k" , true , null ] )", head},
  };
  for (const auto& c : cases) expect_read(parse_app_settings_json(c.text), c.want, c.text);

  // Escapes resolved, members in any order.
  const std::string escapes =
      R"({"captureShortcut":"\u0041\ud83d\ude00\"\\\/\b\f\n\r\t\u001B中","defaultDirection":"down",)"
      R"("maxFrames":5,"scrollUnits":2,"onboardingCompleted":true})";
  // The escapes d83d and de00 join into one character: 0x10000 + (0x3D << 10) + 0x200 = U+1F600,
  // whose UTF-8 bytes are F0 9F 98 80. The control byte 1b may enter a string only as an escape; a
  // raw one is an error.
  expect_read(parse_app_settings_json(escapes),
              Expected<AppSettings>(with_shortcut("A\xF0\x9F\x98\x80\"\\/\b\f\n\r\t\x1b中")), escapes);
}

// Positions count from 1 and in characters, not bytes: in the case with 中文 the x stands at column
// 37, where counting bytes would give 41. A value of the wrong kind is reported at its first
// character, a repeated field at its second key, a missing field at the closing brace, and text
// that ends early one past its last character. Cutting kHead before onboardingCompleted leaves 78
// characters, so the brace added to them is column 79.
TEST(StoredSettings, Errors) {
  // The maxFrames cases show how a number is sorted before it is judged. 9223372036854775808, one
  // more than the largest i64, still counts as an integer and is refused for its value;
  // 18446744073709551616 no longer fits 64 bits even unsigned, is taken for floating point and is
  // refused for its type. So are -0 and 1e3, although 1e3 is whole. 1e400 fits no double and has a
  // message of its own.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"   ", "EOF while parsing a value at line 1 column 4"},
      {R"("up")", R"(invalid type: string "up", expected struct AppSettings at line 1 column 1)"},
      {"  null", "invalid type: null, expected struct AppSettings at line 1 column 3"},
      {"17", "invalid type: integer `17`, expected struct AppSettings at line 1 column 1"},
      {"{}", "missing field `defaultDirection` at line 1 column 2"},
      {kHead.substr(0, kHead.find(",\"onboardingCompleted\"")) + "}",
       "missing field `onboardingCompleted` at line 1 column 79"},
      {kDefaultText + " x", "trailing characters at line 1 column " + std::to_string(kDefaultText.size() + 2)},
      {kDefaultText + "{}", "trailing characters at line 1 column " + std::to_string(kDefaultText.size() + 1)},
      // Repeats, kinds and numbers, met in the order of the text.
      {R"({"maxFrames":1,"maxFrames":2})", "duplicate field `maxFrames` at line 1 column 16"},
      {R"({"lastRegion":null,"lastRegion":null})", "duplicate field `lastRegion` at line 1 column 20"},
      {R"({"maxFrames":1.0})", "invalid type: floating point `1.0`, expected i64 at line 1 column 14"},
      {R"({"maxFrames":1e3})", "invalid type: floating point `1000.0`, expected i64 at line 1 column 14"},
      {R"({"maxFrames":-0})", "invalid type: floating point `-0.0`, expected i64 at line 1 column 14"},
      {R"({"maxFrames":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 14"},
      {R"({"maxFrames":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected i64 at line 1 column 14"},
      {R"({"maxFrames":-9223372036854775809})",
       "invalid type: floating point `-9.223372036854776e+18`, expected i64 at line 1 column 14"},
      {R"({"maxFrames":1e400})", "number out of range at line 1 column 14"},
      {R"({"maxFrames":-})", "invalid number at line 1 column 15"},
      {R"({"maxFrames":1.})", "invalid number at line 1 column 16"},
      {R"({"maxFrames":01})", "expected `,` or `}` at line 1 column 15"},
      {R"({"maxFrames":"5"})", R"(invalid type: string "5", expected i64 at line 1 column 14)"},
      {R"({"maxFrames":[5]})", "invalid type: array, expected i64 at line 1 column 14"},
      {R"({"onboardingCompleted":0})", "invalid type: integer `0`, expected a boolean at line 1 column 24"},
      {R"({"defaultDirection":null})", "invalid type: null, expected a string at line 1 column 21"},
      {"{\n  \"maxFrames\": true\n}", "invalid type: boolean `true`, expected i64 at line 2 column 16"},
      {R"({"captureShortcut":"中文","maxFrames":x})", "expected value at line 1 column 37"},
      {R"({"maxFrames":-5,"defaultDirection":7,"scrollUnits":1.5})",
       "invalid type: integer `7`, expected a string at line 1 column 36"},
      // The nested region.
      {R"({"lastRegion":{"x":"10"}})", R"(invalid type: string "10", expected f64 at line 1 column 20)"},
      {R"({"lastRegion":{"x":1,"x":2}})", "duplicate field `x` at line 1 column 22"},
      {R"({"lastRegion":[1,2]})", "invalid length 2, expected struct Region with 5 elements at line 1 column 19"},
      {R"({"lastRegion":[]})", "invalid length 0, expected struct Region with 5 elements at line 1 column 16"},
      {R"({"lastRegion":5})", "invalid type: integer `5`, expected struct Region at line 1 column 15"},
      {R"({"lastRegion":nul})", "expected value at line 1 column 18"},
      {R"({"lastRegion":{"y":1}})", "missing field `x` at line 1 column 21"},
      // Array form.
      {R"(["up",0,0,"k"])", "invalid length 4, expected struct AppSettings with 6 elements at line 1 column 14"},
      {R"(["up",0,0,"k",false,null,1])", "trailing characters at line 1 column 26"},
      {R"(["up",0,0,"k",false,null,])", "trailing comma at line 1 column 26"},
      {R"(["up",0,0,"k",false,])", "trailing comma at line 1 column 21"},
      {R"(["up",0,0,"k",false,null)", "EOF while parsing a list at line 1 column 25"},
      {R"(["up" 0])", "expected `,` or `]` at line 1 column 7"},
      // Syntax, also inside values that are dropped.
      {R"({"maxFrames":1,})", "trailing comma at line 1 column 16"},
      {R"({"theme":[1,]})", "trailing comma at line 1 column 13"},
      {R"({"theme":{"a":1,}})", "trailing comma at line 1 column 17"},
      {R"({"theme":[1 2]})", "expected `,` or `]` at line 1 column 13"},
      {R"({"theme":{"a" 1}})", "expected `:` at line 1 column 15"},
      {R"({"theme":[{"a":[)", "EOF while parsing a value at line 1 column 17"},
      {R"({"theme":tru})", "expected value at line 1 column 13"},
      {R"({"theme":{"a":[1,{"b":null}]},"maxFrames":x})", "expected value at line 1 column 43"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"maxFrames":)", "EOF while parsing a value at line 1 column 14"},
      {R"({"maxFrames":1)", "EOF while parsing an object at line 1 column 15"},
      {R"({"captureShortcut":"abc)", "EOF while parsing a string at line 1 column 24"},
      {"{\"captureShortcut\":\"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 22"},
      {R"({"captureShortcut":"\ud800x"})", "lone leading surrogate in hex escape at line 1 column 27"},
      {R"({"captureShortcut":"\udc00"})", "lone trailing surrogate in hex escape at line 1 column 27"},
      {R"({"captureShortcut":"\x"})", "invalid escape at line 1 column 22"},
      {R"({"captureShortcut":"\u12g4"})", "invalid escape at line 1 column 25"},
      {"{\"captureShortcut\":\"\xff\"}", "invalid UTF-8 in string at line 1 column 20"},
  };
  // The reader stops at the first fault in the text: given -5, 7 and 1.5 for maxFrames,
  // defaultDirection and scrollUnits in that order, it accepts the -5 and reports the 7, not the
  // later 1.5.
  for (const auto& c : cases) {
    expect_read(parse_app_settings_json(c.text), Expected<AppSettings>(c.error), c.text);
    // Only the refusal is checked here, not its wording.
    EXPECT_FALSE(read_stored_settings(c.text).ok()) << c.text;
  }
}

// Reading a region takes one value, with the blanks before it, and does not object to what
// follows; that is left to the caller, which lets a region sit inside a larger text. Here two
// regions, one in each form, come from the same reader.
TEST(StoredSettings, RegionTextLeavesReaderAfterValue) {
  JsonTextReader reader(R"(  [1, 2, 3, 4, "m"]  , {"x":5,"y":6,"width":7,"height":8} )");
  expect_read(region_from_json_text(reader), Expected<Region>(Region{1, 2, 3, 4, "m"}), "first");
  reader.skip_whitespace();
  // Stepping over anything but the comma would make the second read start in the wrong place, so
  // the test stops here instead.
  ASSERT_EQ(reader.peek(), ',');
  reader.advance();
  expect_read(region_from_json_text(reader), Expected<Region>(Region{5, 6, 7, 8, std::nullopt}), "second");
  reader.skip_whitespace();
  EXPECT_TRUE(reader.at_end());
}

// Whole numbers become doubles, up to 18446744073709551615, but a string that looks like a number
// is refused. In an object displayId may be absent, and an empty string there stays a value of its
// own. The array form needs all five elements, with null for no display, so [0,0,100,100] fails
// with length 4. Elements are judged before the length: [0,"0"] is refused for its string, not for
// being short.
TEST(JsonReaders, Region) {
  const struct {
    std::string text;
    Expected<Region> want;
  } cases[] = {
      {R"({"x":10,"y":20.5,"width":300,"height":400})", Region{10.0, 20.5, 300.0, 400.0, std::nullopt}},
      {R"({"x":10,"y":20.5,"width":300,"height":400,"scale":2})", Region{10.0, 20.5, 300.0, 400.0, std::nullopt}},
      {R"({"x":10,"y":0,"width":1,"height":1,"DisplayId":"m"})", Region{10.0, 0, 1, 1, std::nullopt}},
      {R"({"x":-1e308,"y":0,"width":1,"height":1,"displayId":""})", Region{-1e308, 0, 1, 1, ""}},
      {R"({"x":18446744073709551615,"y":-9223372036854775808,"width":1,"height":1})",
       Region{18446744073709551615.0, -9223372036854775808.0, 1, 1, std::nullopt}},
      {R"([0,0,100,100,null])", Region{0, 0, 100, 100, std::nullopt}},
      {R"([0,0,100,100,"monitor-1"])", Region{0, 0, 100, 100, "monitor-1"}},
      {R"({"x":"10","y":0,"width":1,"height":1})", R"(invalid type: string "10", expected f64)"},
      {R"({"x":null,"y":0,"width":1,"height":1})", "invalid type: null, expected f64"},
      {R"({"x":1,"y":0,"width":1,"height":1,"displayId":5})", "invalid type: integer `5`, expected a string"},
      {R"({"x":1,"y":0,"width":1})", "missing field `height`"},
      {R"({"displayId":5})", "invalid type: integer `5`, expected a string"},
      {R"([0,0,100,100])", "invalid length 4, expected struct Region with 5 elements"},
      {R"([0,0,100,100,null,1])", "invalid length 6, expected fewer elements in array"},
      {R"([])", "invalid length 0, expected struct Region with 5 elements"},
      {R"([0,"0"])", R"(invalid type: string "0", expected f64)"},
      {R"("5")", R"(invalid type: string "5", expected struct Region)"},
      {R"(true)", "invalid type: boolean `true`, expected struct Region"},
      {R"(2.5)", "invalid type: floating point `2.5`, expected struct Region"},
      {R"(null)", "invalid type: null, expected struct Region"},
  };
  // json::parse throws on malformed text, so this table may hold only well-formed JSON.
  for (const auto& c : cases) expect_read(read_region(json::parse(c.text)), c.want, c.text);
}

// Only region and direction are required; the other five members are empty when absent or null. An
// empty string or a zero is kept as given and not taken for absent, and a maxFrames of -1 passes.
// The array form needs each place filled, and too few and too many elements give different
// messages.
TEST(JsonReaders, CaptureOptions) {
  const Region r{1, 2, 3, 4, std::nullopt};
  const std::string region = R"("region":{"x":1,"y":2,"width":3,"height":4})";
  const CaptureOptions minimal{r, "up"};
  // The last five values are presetId, appLabel, outputBasename, maxFrames and scrollUnits, which
  // is also their order in the array form.
  const CaptureOptions full{Region{5, 6, 7, 8, "m"}, "down", 2, "微信", "", -1, 0};
  auto with_preset = [&](std::int64_t id) {
    CaptureOptions o = minimal;
    o.presetId = id;
    return o;
  };
  const auto i64_min = std::numeric_limits<std::int64_t>::min();
  const struct {
    std::string text;
    Expected<CaptureOptions> want;
  } cases[] = {
      {"{" + region + R"(,"direction":"up"})", minimal},
      {"{" + region + R"(,"direction":"up","scrollUnits":null,"presetId":null,"appLabel":null})", minimal},
      {R"({"direction":"down","region":[5,6,7,8,"m"],"presetId":2,"appLabel":"微信","outputBasename":"",)"
       R"("maxFrames":-1,"scrollUnits":0})",
       full},
      {R"([[1,2,3,4,null],"up",null,null,null,null,null])", minimal},
      {R"([{"x":1,"y":2,"width":3,"height":4},"up",3,"a","b",4,5])", CaptureOptions{r, "up", 3, "a", "b", 4, 5}},
      {"{" + region + R"(,"direction":"up","presetId":9223372036854775807})",
       with_preset(std::numeric_limits<std::int64_t>::max())},
      {"{" + region + R"(,"direction":"up","presetId":-9223372036854775808})", with_preset(i64_min)},
      {"{" + region + R"(,"direction":"up","presetId":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"{" + region + R"(,"direction":"up","presetId":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected i64"},
      {"{" + region + R"(,"direction":"up","presetId":1.0})", "invalid type: floating point `1.0`, expected i64"},
      {"{" + region + R"(,"direction":"up","presetId":1e3})", "invalid type: floating point `1000.0`, expected i64"},
      {"{" + region + R"(,"direction":"up","presetId":"1"})", R"(invalid type: string "1", expected i64)"},
      {R"([[1,2,3,4,null],"up",null,null,null,null])",
       "invalid length 6, expected struct CaptureOptions with 7 elements"},
      {R"([[1,2,3,4,null],"up",null,null,null,null,null,null])", "invalid length 8, expected fewer elements in array"},
      {R"([[1,2,3,4],"up",null,null,null,null,null])", "invalid length 4, expected struct Region with 5 elements"},
      // Faults are met in the byte order of the keys; missing fields only afterwards.
      {"{}", "missing field `region`"},
      {R"({"appLabel":"a"})", "missing field `region`"},
      {"{" + region + "}", "missing field `direction`"},
      {"{" + region + R"(,"Direction":"up"})", "missing field `direction`"},
      {R"({"presetId":1.5,"direction":5})", "invalid type: integer `5`, expected a string"},
      {R"({"direction":5,"presetId":1.5})", "invalid type: integer `5`, expected a string"},
      {R"({"region":{},"appLabel":5})", "invalid type: integer `5`, expected a string"},
      {R"({"scrollUnits":"x","presetId":"y"})", R"(invalid type: string "y", expected i64)"},
      {R"({"region":{"x":true},"scrollUnits":"x"})", "invalid type: boolean `true`, expected f64"},
      {R"({"region":{"x":1},"scrollUnits":"x"})", "missing field `y`"},
      {R"({"region":null,"direction":"up"})", "invalid type: null, expected struct Region"},
      {R"({"region":"r","direction":"up"})", R"(invalid type: string "r", expected struct Region)"},
      {R"("options")", R"(invalid type: string "options", expected struct CaptureOptions)"},
  };
  // nlohmann::json keeps an object's members sorted by name, so the order written in a case is
  // lost before the read: with presetId 1.5 and direction 5, direction is reported in both
  // spellings. A nested region is finished, missing fields included, before the next name, so
  // {"x":1} fails for `y` ahead of the bad scrollUnits.
  for (const auto& c : cases) expect_read(read_capture_options(json::parse(c.text)), c.want, c.text);

  // A value tree built in code can hold -0 as a floating-point number.
  json built = json::parse("{" + region + R"(,"direction":"up"})");
  // Assigning a double keeps the floating-point kind and the minus sign, so the value is refused
  // for its type although it equals the integer 0.
  built["presetId"] = -0.0;
  expect_read(read_capture_options(built),
              Expected<CaptureOptions>("invalid type: floating point `-0.0`, expected i64"), "-0.0");
}

// A whole number will do for confidenceThreshold, where 1 becomes 1.0, but not the other way
// round: 80.0 is refused for overlapPx although it is whole. Unknown members such as id and
// isBuiltin are passed over, which the round trip of a preset below relies on. Blanks around a
// name are kept.
TEST(JsonReaders, PresetInput) {
  const struct {
    std::string text;
    Expected<PresetInput> want;
  } cases[] = {
      {R"({"name":"n","overlapPx":80,"renderDelayMs":300,"rowMergeThreshold":10,"confidenceThreshold":1,)"
       R"("scrollChunk":3,"maxEmptyFrames":4})",
       PresetInput{"n", 80, 300, 10, 1.0, 3, 4}},
      {R"({"name":"","overlapPx":-5,"renderDelayMs":0,"rowMergeThreshold":0,"confidenceThreshold":0.25,)"
       R"("scrollChunk":0,"maxEmptyFrames":0,"id":4,"isBuiltin":true})",
       PresetInput{"", -5, 0, 0, 0.25, 0, 0}},
      {R"([" 飞书 ",1,2,3,0.5,4,5])", PresetInput{" 飞书 ", 1, 2, 3, 0.5, 4, 5}},
      {R"({"name":"n","overlapPx":80.0,"renderDelayMs":300,"rowMergeThreshold":10,"confidenceThreshold":1,)"
       R"("scrollChunk":3,"maxEmptyFrames":4})",
       "invalid type: floating point `80.0`, expected i64"},
      {R"({"name":null})", "invalid type: null, expected a string"},
      {R"({"name":"n","overlapPx":80,"renderDelayMs":300,"rowMergeThreshold":10,"confidenceThreshold":1,)"
       R"("scrollChunk":3})",
       "missing field `maxEmptyFrames`"},
      {R"({"confidenceThreshold":"0.5","scrollChunk":true})", R"(invalid type: string "0.5", expected f64)"},
      {R"(["n",1,2,3,0.5,4])", "invalid length 6, expected struct PresetInput with 7 elements"},
      {R"(["n",1,2,3,0.5,4,5,6])", "invalid length 8, expected fewer elements in array"},
      {R"(["n",1,2,3,0.5,4,null])", "invalid type: null, expected i64"},
      {R"(7)", "invalid type: integer `7`, expected struct PresetInput"},
  };
  for (const auto& c : cases) expect_read(read_preset_input(json::parse(c.text)), c.want, c.text);
}

// Covers the tree reader with forms the text reader has met above; the records are the same, but
// the messages have no position. The array form wants all six elements, even a null lastRegion.
TEST(JsonReaders, AppSettings) {
  // Ends in the four letters of `true`, which one case cuts off: the rest plus "0}" makes
  // onboardingCompleted a number. Another last member in kHead would break that case.
  const std::string head = kHead;
  const AppSettings base = settings("down", 5, 2, "k", true);
  AppSettings with_region = base;
  with_region.lastRegion = Region{1, 2, 3, 4, std::nullopt};
  const struct {
    std::string text;
    Expected<AppSettings> want;
  } cases[] = {
      {head + "}", base},
      {head + R"(,"lastRegion":null})", base},
      {head + R"(,"lastRegion":[1,2,3,4,null]})", with_region},
      {head + R"(,"lastRegion":{"x":1,"y":2,"width":3,"height":4}})", with_region},
      {R"(["down",5,2,"k",true,[1,2,3,4,null]])", with_region},
      {kDefaultText, AppSettings{}},
      {R"({"defaultDirection":"up","maxFrames":0,"scrollUnits":0,"captureShortcut":"k"})",
       "missing field `onboardingCompleted`"},
      {head.substr(0, head.size() - 4) + "0}", "invalid type: integer `0`, expected a boolean"},
      {head + R"(,"lastRegion":"r"})", R"(invalid type: string "r", expected struct Region)"},
      {R"(["down",5,2,"k",true])", "invalid length 5, expected struct AppSettings with 6 elements"},
      {R"("s")", R"(invalid type: string "s", expected struct AppSettings)"},
      {R"(5)", "invalid type: integer `5`, expected struct AppSettings"},
      {R"(null)", "invalid type: null, expected struct AppSettings"},
  };
  for (const auto& c : cases) expect_read(read_app_settings(json::parse(c.text)), c.want, c.text);
}

// Indexes count from 1 in the order of the array form, so scrollUnits, the last of seven, gives 7.
// Names must match to the byte: a capital R or a leading blank makes a name unknown.
TEST(JsonReaders, FieldIndexAndNames) {
  EXPECT_EQ(capture_options_field_index("region"), 1u);
  EXPECT_EQ(capture_options_field_index("scrollUnits"), 7u);
  EXPECT_EQ(capture_options_field_index("Region"), std::nullopt);
  EXPECT_EQ(preset_input_field_index("name"), 1u);
  EXPECT_EQ(preset_input_field_index("maxEmptyFrames"), 7u);
  EXPECT_EQ(preset_input_field_index("id"), std::nullopt);
  EXPECT_EQ(app_settings_field_index("lastRegion"), 6u);
  EXPECT_EQ(app_settings_field_index(" lastRegion"), std::nullopt);
  // The same words follow "expected" in the messages checked above.
  EXPECT_EQ(region_expecting_text(), "struct Region");
  EXPECT_EQ(capture_options_expecting_text(), "struct CaptureOptions");
  EXPECT_EQ(preset_input_expecting_text(), "struct PresetInput");
  EXPECT_EQ(app_settings_expecting_text(), "struct AppSettings");
}

// The numbers are chosen at the edges: 0.1 + 0.2 is 0.30000000000000004 and comes back equal only
// if all 17 digits are written, 5e-324 and 1.7976931348623157e308 are the smallest and largest
// positive doubles, and the largest i64 would not survive a detour through a double.
TEST(JsonRoundTrip, WrittenRecordsReadBack) {
  const Region regions[] = {
      {0.1 + 0.2, -0.0, 5e-324, 1.7976931348623157e308, "monitor-1"},
      {-1920, 1e16, 1.5e-6, 123456789, std::nullopt},
  };
  for (const auto& r : regions) {
    // The shortcut holds characters that JSON requires to be escaped (a quote, a backslash, a
    // newline and the control byte 01) next to 中, which needs no escape.
    AppSettings s = settings("down", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                             "a\"\\\n\x01中", true, r);
    std::string text;
    app_settings_to_json(s, text);
    expect_read(parse_app_settings_json(text), Expected<AppSettings>(s), text);
    expect_read(read_app_settings(json::parse(text)), Expected<AppSettings>(s), text);

    std::string region_text;
    region_to_json(r, region_text);
    expect_read(read_region(json::parse(region_text)), Expected<Region>(r), region_text);
  }
  std::string text;
  app_settings_to_json(AppSettings{}, text);
  // Fixes the member order, the absence of blanks, and that an empty lastRegion is written as null
  // and not left out.
  EXPECT_EQ(text, kDefaultText);

  // A preset's reply, sent back as the input of a save, reads as the same values.
  const Preset p{4, "飞书对话", 60, 450, 14, 0.62, 2, 6, false};
  std::string preset_text;
  preset_to_json(p, preset_text);
  // The preset holds two values more than the input, its first and its last (4 and false); the
  // other seven must come back unchanged.
  expect_read(read_preset_input(json::parse(preset_text)),
              Expected<PresetInput>(PresetInput{p.name, p.overlapPx, p.renderDelayMs, p.rowMergeThreshold,
                                                p.confidenceThreshold, p.scrollChunk, p.maxEmptyFrames}),
              preset_text);
}

}  // namespace
}  // namespace lq
