/*
 * Pins, byte for byte, the JSON text that the record writers and json_value_to_text produce, so a
 * changed key order, number form or escape fails a comparison. The record writers append to a
 * string owned by the caller, and a small helper hands them an empty one and returns what they
 * wrote. Records come out in the key order spelled in the expected strings, while ad hoc nlohmann
 * values come out with their keys in byte order. The last case feeds very deep values through the
 * same function to show that depth does not use up the stack.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json/writers.h"

namespace lq {
namespace {

// W is deduced from the bare function name, which compiles only while that writer name has a
// single overload.
template <class R, class W>
std::string write(const R& record, W writer) {
  std::string out;
  writer(record, out);
  return out;
}

TEST(JsonWriters, Settings) {
  // An absent lastRegion is written as null and its key stays, so a reader finds the same keys in
  // a default record as in a filled one.
  EXPECT_EQ(write(AppSettings{}, app_settings_to_json),
            R"({"defaultDirection":"up","maxFrames":0,"scrollUnits":0,)"
            R"("captureShortcut":"CommandOrControl+Shift+A","onboardingCompleted":false,"lastRegion":null})");

  AppSettings s;
  s.defaultDirection = "down";
  s.maxFrames = 120;
  s.scrollUnits = -3;
  s.captureShortcut = "Alt+\"Q\"";
  s.onboardingCompleted = true;
  // Whole doubles keep a trailing ".0" (-1920.0), while 1e16 switches to exponent form and is
  // written 1e+16.
  s.lastRegion = Region{-1920.0, 0.5, 1e16, 3.0, "monitor-2"};
  EXPECT_EQ(write(s, app_settings_to_json),
            R"({"defaultDirection":"down","maxFrames":120,"scrollUnits":-3,"captureShortcut":"Alt+\"Q\"",)"
            R"("onboardingCompleted":true,"lastRegion":{"x":-1920.0,"y":0.5,"width":1e+16,"height":3.0,)"
            R"("displayId":"monitor-2"}})");
}

TEST(JsonWriters, AppendsToTheBuffer) {
  // The "[" must survive: a writer that assigned to the buffer would erase it. The Lists case
  // below builds its expected text on this.
  std::string out = "[";
  region_to_json(Region{}, out);
  EXPECT_EQ(out, R"([{"x":0.0,"y":0.0,"width":0.0,"height":0.0,"displayId":null})");
}

TEST(JsonWriters, Records) {
  const double nan = std::nan("");
  // The smallest int64 has no positive counterpart, so a writer that negated the number before
  // printing its digits would overflow here.
  const auto int_min = std::numeric_limits<std::int64_t>::min();

  EXPECT_EQ(write(Region{10.0, 20.5, 300.0, 400.0, std::nullopt}, region_to_json),
            R"({"x":10.0,"y":20.5,"width":300.0,"height":400.0,"displayId":null})");
  // JSON has no NaN, so it becomes null. Negative zero keeps its sign, 1e-6 has no padded
  // exponent, and an empty displayId stays "" because null is kept for an absent one.
  EXPECT_EQ(write(Region{nan, -0.0, 1e-6, 123456789.0, ""}, region_to_json),
            R"({"x":null,"y":-0.0,"width":1e-6,"height":123456789.0,"displayId":""})");

  EXPECT_EQ(write(CaptureProgress{7, 12, 40, 3, "paused", std::nullopt}, capture_progress_to_json),
            R"({"taskId":7,"frameCount":12,"lineCount":40,"dedupCount":3,"status":"paused","message":null})");
  // Chinese text passes through as UTF-8. The real newline in the message becomes a backslash and
  // an n, which the raw string shows literally.
  EXPECT_EQ(write(CaptureProgress{int_min, 0, 0, 0, "failed", "完成\n"}, capture_progress_to_json),
            R"({"taskId":-9223372036854775808,"frameCount":0,"lineCount":0,"dedupCount":0,)"
            R"("status":"failed","message":"完成\n"})");

  // The optional fields are left unset here, so each is expected as null, while the unset counters
  // are expected as 0.
  Task fresh;
  fresh.id = 1;
  fresh.createdAt = 1700000000000;
  fresh.status = "running";
  fresh.regionX = -1920;
  fresh.regionY = 10;
  fresh.regionW = 800;
  fresh.regionH = 600;
  fresh.direction = "up";
  fresh.outputPath = "C:\\Users\\a\\AppData\\exports\\export_1.txt";
  EXPECT_EQ(write(fresh, task_to_json),
            R"({"id":1,"createdAt":1700000000000,"completedAt":null,"status":"running","appLabel":null,)"
            R"("regionX":-1920,"regionY":10,"regionW":800,"regionH":600,"displayId":null,"direction":"up",)"
            R"("frameCount":0,"lineCount":0,"elapsedMs":null,)"
            R"("outputPath":"C:\\Users\\a\\AppData\\exports\\export_1.txt","presetId":null,"errorMessage":null})");
  // The copy carries over id, times, region and path, so the differences in the text come from the
  // fields set below. The empty errorMessage must not collapse to null.
  Task done = fresh;
  done.completedAt = 1700000005000;
  done.status = "completed";
  done.appLabel = "微信";
  done.displayId = "monitor-1";
  done.frameCount = 5;
  done.lineCount = 77;
  done.elapsedMs = 5000;
  done.presetId = 2;
  done.errorMessage = "";
  EXPECT_EQ(write(done, task_to_json),
            R"({"id":1,"createdAt":1700000000000,"completedAt":1700000005000,"status":"completed",)"
            R"("appLabel":"微信","regionX":-1920,"regionY":10,"regionW":800,"regionH":600,)"
            R"("displayId":"monitor-1","direction":"up","frameCount":5,"lineCount":77,"elapsedMs":5000,)"
            R"("outputPath":"C:\\Users\\a\\AppData\\exports\\export_1.txt","presetId":2,"errorMessage":""})");

  EXPECT_EQ(write(Preset{3, "网页长文", 80, 350, 12, 0.5, 3, 5, true}, preset_to_json),
            R"({"id":3,"name":"网页长文","overlapPx":80,"renderDelayMs":350,"rowMergeThreshold":12,)"
            R"("confidenceThreshold":0.5,"scrollChunk":3,"maxEmptyFrames":5,"isBuiltin":true})");
  EXPECT_EQ(write(Preset{9, "x", 0, 0, 0, 1.0, 0, 0, false}, preset_to_json),
            R"({"id":9,"name":"x","overlapPx":0,"renderDelayMs":0,"rowMergeThreshold":0,)"
            R"("confidenceThreshold":1.0,"scrollChunk":0,"maxEmptyFrames":0,"isBuiltin":false})");

  // The integer literals of the bounds are converted to double in Region, which is why 2560 is
  // written 2560.0.
  EXPECT_EQ(write(DisplayInfo{"monitor-1", 1.25, Region{0, 0, 2560, 1440, "monitor-1"}, true}, display_info_to_json),
            R"({"id":"monitor-1","scale":1.25,"bounds":{"x":0.0,"y":0.0,"width":2560.0,"height":1440.0,)"
            R"("displayId":"monitor-1"},"primary":true})");

  EXPECT_EQ(write(PermissionStatus{"granted", "denied"}, permission_status_to_json),
            R"({"screenRecording":"granted","accessibility":"denied"})");

  EXPECT_EQ(write(NativeDiagnostics{"linux", "C:\\Users\\a\\AppData", 0, {}}, native_diagnostics_to_json),
            R"({"platform":"linux","appDataDir":"C:\\Users\\a\\AppData","displayCount":0,"checks":[]})");
  // The largest uint64 does not fit a signed 64-bit integer; a writer that went through one would
  // print -1.
  NativeDiagnostics d{"windows",
                      "/d",
                      std::numeric_limits<std::uint64_t>::max(),
                      {{"ocr", "ok", "中文\t"}, {"capture", "error", "a\"b"}}};
  EXPECT_EQ(write(d, native_diagnostics_to_json),
            R"({"platform":"windows","appDataDir":"/d","displayCount":18446744073709551615,"checks":[)"
            R"({"name":"ocr","status":"ok","detail":"中文\t"},{"name":"capture","status":"error","detail":"a\"b"}]})");
}

TEST(JsonWriters, TextEscapes) {
  const struct {
    std::string detail;
    std::string written;
  } cases[] = {
      {"\t\n\"完成", R"(\t\n\"完成)"},
      {"C:\\Users\\a\\AppData", R"(C:\\Users\\a\\AppData)"},
      {"a/b\x7f", "a/b\x7f"},
      {std::string("\x00\x1b\b\f\r", 5), R"(\u0000\u001b\b\f\r)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write(DiagnosticCheck{"n", "ok", c.detail}, diagnostic_check_to_json),
              R"({"name":"n","status":"ok","detail":")" + c.written + "\"}")
        << c.written;
  }
}

TEST(JsonWriters, InvalidUtf8BecomesReplacementCharacter) {
  // One replacement character (EF BF BD) stands for each bad byte: \xff gives one, and the cut-off
  // three-byte sequence \xe5\xae gives two, not one for the whole sequence.
  EXPECT_EQ(write(PermissionStatus{"ok\xff", "\xe5\xae"}, permission_status_to_json),
            "{\"screenRecording\":\"ok\xEF\xBF\xBD\",\"accessibility\":\"\xEF\xBF\xBD\xEF\xBF\xBD\"}");
}

TEST(JsonWriters, Lists) {
  EXPECT_EQ(write(std::vector<Task>{}, tasks_to_json), "[]");
  EXPECT_EQ(write(std::vector<Preset>{}, presets_to_json), "[]");
  EXPECT_EQ(write(std::vector<DisplayInfo>{}, displays_to_json), "[]");

  // monitor-2 stands first on purpose: the list must keep the order of the vector and not sort by
  // id.
  std::vector<DisplayInfo> displays{{"monitor-2", 2.0, {1920, 0, 100, 100, "monitor-2"}, false},
                                    {"monitor-1", 1.0, {0, 0, 1920, 1080, "monitor-1"}, true}};
  // The elements are written by the single-record writer, so this comparison tests the brackets,
  // the comma and the order, not the fields.
  std::string expected = "[";
  display_info_to_json(displays[0], expected);
  expected += ",";
  display_info_to_json(displays[1], expected);
  expected += "]";
  EXPECT_EQ(write(displays, displays_to_json), expected);

  std::vector<Task> tasks(2);
  tasks[0].id = 5;
  tasks[1].id = 4;
  const std::string list = write(tasks, tasks_to_json);
  EXPECT_EQ(list.find(R"([{"id":5,)"), 0u);
  EXPECT_NE(list.find(R"(},{"id":4,)"), std::string::npos);
}

TEST(JsonWriters, AdHocValues) {
  using nlohmann::json;
  const double inf = std::numeric_limits<double>::infinity();
  json built = json::object();
  built["taskId"] = std::int64_t{7};
  built["outputPath"] = "/x/export.txt";
  json nested = json::object();
  // Infinity has no JSON form either and comes out as null, the same text as the real nullptr
  // before it.
  nested["b"] = json::array({1, -2, 2.5, true, nullptr, inf});
  nested["a"] = json::object();
  // Keys are added as b, a, B but expected as B, a, b, since 'B' is 0x42 and 'a' is 0x61. In the
  // same way é, whose first byte is 0xC3, follows z in the last case below.
  nested["B"] = std::uint64_t{18446744073709551615u};
  built["z"] = nested;
  const struct {
    json value;
    const char* text;
  } cases[] = {
      {built,
       R"({"outputPath":"/x/export.txt","taskId":7,"z":{"B":18446744073709551615,"a":{},"b":[1,-2,2.5,true,null,null]}})"},
      {json::object(), "{}"},
      {json::array(), "[]"},
      {json(1.0), "1.0"},
      {json(-0.0), "-0.0"},
      {json(std::nan("")), "null"},
      {json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {json("tab\there"), R"("tab\there")"},
      {json::parse(R"({"lineCount":3,"outputPath":"o"})"), R"({"lineCount":3,"outputPath":"o"})"},
      {json::parse(R"({"granted":true})"), R"({"granted":true})"},
      {json::parse(R"({"é":1,"z":2,"Z":3})"), "{\"Z\":3,\"z\":2,\"\xC3\xA9\":1}"},  // byte order
  };
  for (const auto& c : cases) EXPECT_EQ(json_value_to_text(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace lq

namespace lq {
namespace {

TEST(JsonWriters, AdHocValuesNestedTensOfThousandsDeepAreWrittenWithoutRecursion) {
  // Puts depth copies of open before inner and as many of close after it: "[", "", "]" at depth 2
  // gives "[[]]".
  auto nested = [](const std::string& open, const std::string& inner, const std::string& close, int depth) {
    std::string t;
    for (int i = 0; i < depth; ++i) t += open;
    t += inner;
    for (int i = 0; i < depth; ++i) t += close;
    return t;
  };
  // The third text opens an array, an object and an array per repeat, so 40000 repeats nest 120000
  // levels deep.
  const std::string texts[] = {
      nested("[", "", "]", 10000),
      nested("{\"a\":", "1", "}", 10000),
      nested("[{\"k\":[1,", "null", "]}]", 40000),
  };
  for (const auto& text : texts) {
    // The texts hold no spaces and at most one key per object, so parsing and writing them again
    // must give back the same bytes.
    const auto value = nlohmann::json::parse(text);
    EXPECT_EQ(json_value_to_text(value), text) << text.substr(0, 40);
  }
}

}  // namespace
}  // namespace lq
