/*
 * Checks how recognised text lines are stored and converted: appended to TXT files, read back,
 * reversed by frame, and exported as Markdown or JSON. Tests that touch the disk derive from one
 * fixture, which gives each of them a folder of its own, and compare raw file bytes, so a changed
 * newline or indent fails. Tests of pure text functions need no fixture. Error messages are
 * compared as text too, so rewording one in the program means changing it here. The failure tests
 * run the write in a child process under a file size limit and then inspect the folder from the
 * parent.
 */
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "text/line_json.h"
#include "text/output.h"

namespace lq {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class OutputFiles : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test and calls this first, so no file carries
  // over from one test to the next. The random number in the name keeps test processes that run
  // side by side apart.
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("lq-text-test-" + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  // Also takes away whatever a failed test left behind, since TearDown still runs after a fatal
  // ASSERT in the test body.
  void TearDown() override { fs::remove_all(dir_); }

  fs::path file(const std::string& name) const { return dir_ / name; }

  // Binary mode keeps "\r\n" as it is stored. A missing file reads as "", the same as an empty
  // one, so a test that cares about the difference asks fs::exists as well.
  static std::string bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Replaces the old content. Parent folders are not created and a failed write goes unreported;
  // the stream closes on return, so the data can be read back straight away.
  static void put(const fs::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary);
    out << data;
  }

  fs::path dir_;
};

TEST_F(OutputFiles, PrepareAppendAndRead) {
  // Neither a nor a/b exists yet: preparing the file has to create both folders and leave an empty
  // file.
  const fs::path txt = file("a/b/out.txt");
  ASSERT_TRUE(prepare_output_file(txt).ok());
  EXPECT_EQ(bytes(txt), "");
  ASSERT_TRUE(append_txt_lines(txt, {"a", "b"}).ok());
  // An empty batch adds no bytes, not even a newline, so a frame without new rows leaves no blank
  // line.
  ASSERT_TRUE(append_txt_lines(txt, {}).ok());
  ASSERT_TRUE(append_txt_lines(txt, {"c"}).ok());
  EXPECT_EQ(bytes(txt), "a\nb\nc\n");
  EXPECT_EQ(*read_txt_lines(txt), (Lines{"a", "b", "c"}));

  ASSERT_TRUE(prepare_output_file(txt).ok());  // truncates
  EXPECT_EQ(bytes(txt), "");

  const fs::path missing = file("missing.txt");
  // With nothing to append, a missing file is not an error and is not created either.
  ASSERT_TRUE(append_txt_lines(missing, {}).ok());
  EXPECT_FALSE(fs::exists(missing));

  // Spaces, the carriage return and the ideographic space U+3000 (E3 80 80) are trimmed, the blank
  // line is dropped, and the last line counts although no newline ends it.
  put(txt, "  x  \n\ny\r\n\xE3\x80\x80z");
  EXPECT_EQ(*read_txt_lines(txt), (Lines{"x", "y", "z"}));
}

TEST_F(OutputFiles, FileErrorsSayInChineseWhatFailedWhereAndWhatToDo) {
  auto read = read_txt_lines(file("nope.txt"));
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "无法读取文件 " + file("nope.txt").string() + "：路径不存在。请确认这个文件夹还在后重试。");
  auto md = write_markdown(file("no/such/dir/x.md"), {"a"});
  ASSERT_FALSE(md.ok());
  EXPECT_EQ(md.error(),
            "无法写入文件 " + file("no/such/dir/x.md").string() + "：路径不存在。请确认这个文件夹还在后重试。");
  // A regular file stands where a folder is needed. The first check compares just the start of the
  // message, up to the colon, and leaves the system's reason open; the append further down pins
  // the whole text for this case.
  put(file("plain"), "x");
  auto prepared = prepare_output_file(file("plain/sub/out.txt"));
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error().rfind("无法创建输出文件夹 " + file("plain/sub").string() + "：", 0), 0u)
      << prepared.error();
  EXPECT_FALSE(read_txt_lines(dir_).ok());
  auto appended = append_txt_lines(file("plain/x.txt"), {"a"});
  ASSERT_FALSE(appended.ok());
  EXPECT_EQ(appended.error(), "无法写入输出文件 " + file("plain/x.txt").string() +
                                  "：路径中有一级不是文件夹。请移走占用这个位置的文件后重试。");
}

TEST_F(OutputFiles, TextThatIsNotUtf8IsRefused) {
  const fs::path txt = file("bad.txt");
  // C3 opens a two-byte sequence but "k" cannot continue it, and FF and FE occur nowhere in UTF-8.
  // The valid first line does not save the file: reading refuses it as a whole.
  const std::string bad = "ok\nbro\xC3ken\n\xFF\xFE\n";
  put(txt, bad);
  auto read = read_txt_lines(txt);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), not_utf8_text(txt));

  auto re = re_export_output(txt, ExportFormat::Json);
  ASSERT_FALSE(re.ok());
  EXPECT_EQ(re.error(), not_utf8_text(txt));
  EXPECT_FALSE(fs::exists(file("bad.json")));
  EXPECT_FALSE(re_export_output(txt, ExportFormat::Markdown).ok());
  EXPECT_FALSE(fs::exists(file("bad.md")));

  // Reversing rewrites its own input, so the refusal must come before any write; the byte
  // comparison below shows the file is untouched.
  auto rev = reverse_txt_file(txt, {1, 2});
  ASSERT_FALSE(rev.ok());
  EXPECT_EQ(rev.error(), not_utf8_text(txt));
  EXPECT_EQ(bytes(txt), bad);
}

TEST(TimestampLine, Table) {
  // A clock time alone ("12:30") or a day word alone is not enough. The full-width colon in "3：2"
  // does not count, nor does a colon without digits, while "备注: 3-4 个" does pass although it is no
  // time.
  const struct {
    const char* text;
    bool timestamp;
  } cases[] = {
      {"昨天 12:30", true},    {"2024-06-03 09:41", true}, {"6/3 21:05", true}, {"下午 3:05", true},
      {"  凌晨 1:00  ", true}, {"备注: 3-4 个", true},     {"12:30", false},    {"今天", false},
      {"比分 3：2", false},    {"今天: 没有数字", false},  {"晚上 8点", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_timestamp_line(c.text), c.timestamp) << c.text;
}

TEST_F(OutputFiles, Markdown) {
  // Lines are trimmed and blank ones dropped; a timestamp becomes a level-two heading, one empty
  // line separates the entries, and a single newline ends the text. With no entries just that
  // newline remains.
  EXPECT_EQ(markdown_text({"昨天 12:30", "  你好 ", "", "   "}), "## 昨天 12:30\n\n你好\n");
  EXPECT_EQ(markdown_text({}), "\n");
  const fs::path md = file("out.md");
  ASSERT_TRUE(write_markdown(md, {"a", "下午 3:05", "b"}).ok());
  EXPECT_EQ(bytes(md), "a\n\n## 下午 3:05\n\nb\n");
}

TEST_F(OutputFiles, ReverseKeepsEachFramesRowsInOrder) {
  const fs::path txt = file("run.txt");
  // Six rows once the blank line is dropped, matching 2 + 0 + 3 + 1. The counts refer to non-blank
  // rows: if the blank one counted, b3 would fall into the last block.
  put(txt, "a1\na2\n  b1 \n\nb2\nb3\r\nc1\n");
  // Frames appended 2, 0, 3 and 1 rows.
  ASSERT_TRUE(reverse_txt_file(txt, {2, 0, 3, 1}).ok());
  EXPECT_EQ(bytes(txt), "c1\nb1\nb2\nb3\na1\na2\n");

  // Rows the counts do not cover form one last block; counts past the end stop there.
  put(txt, "a\nb\nc\nd\n");
  // Blocks are a, then b, then the uncovered c and d together, which gives c d b a.
  ASSERT_TRUE(reverse_txt_file(txt, {1, 1}).ok());
  EXPECT_EQ(bytes(txt), "c\nd\nb\na\n");
  put(txt, "a\nb\nc\n");
  // The first block takes a and b, the 5 is cut to the one row left, and the 4 finds nothing,
  // which gives c a b.
  ASSERT_TRUE(reverse_txt_file(txt, {2, 5, 4}).ok());
  EXPECT_EQ(bytes(txt), "c\na\nb\n");

  put(txt, "\n  \n");
  ASSERT_TRUE(reverse_txt_file(txt, {}).ok());
  EXPECT_EQ(bytes(txt), "\n");

  // Nothing is left beside the file.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1u);

  EXPECT_FALSE(reverse_txt_file(file("missing.txt"), {1}).ok());
  EXPECT_FALSE(fs::exists(file("missing.txt")));
}

// Runs `write` in a child process whose files may not grow past 4 bytes and exits 0 when
// it failed and left `target` holding `content`.
template <class Write>
[[noreturn]] void write_with_tiny_file_limit(Write write, const fs::path& target, const std::string& content) {
  // By default SIGXFSZ kills a process that writes past the limit. Ignored, the write fails with
  // an error instead, and the code under test gets to run its clean-up.
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{4, 4};
  setrlimit(RLIMIT_FSIZE, &limit);
  const bool failed = !write();
  std::ifstream in(target, std::ios::binary);
  const std::string now(std::istreambuf_iterator<char>(in), {});
  // std::exit does not unwind the stack, so the fixture's TearDown does not run in the child and
  // the folder stays for the parent to inspect.
  std::exit(failed && now == content ? 0 : 1);
}

// A write cut off part-way (the disk fills, the process is killed) leaves the file as it
// was: the new text goes to a temporary file first, which is removed when it fails.
TEST_F(OutputFiles, AWriteThatFailsPartWayLeavesTheOldFileAndNoTemporary) {
  const struct {
    const char* name;
    const char* file;
    std::function<bool(const fs::path& dir)> write;
  } cases[] = {
      {"reverse", "run.txt",
       [](const fs::path& d) {
         return reverse_txt_file(d / "run.txt", {1, 1}).ok();
       }},
      {"markdown", "run.md",
       [](const fs::path& d) {
         return write_markdown(d / "run.md", {"aaaa", "bbbb"}).ok();
       }},
      {"json", "run.json", [](const fs::path& d) { return write_frames_json(d / "run.json", {}).ok(); }},
      {"re-export markdown", "run.md",
       [](const fs::path& d) { return re_export_output(d / "run.txt", ExportFormat::Markdown).ok(); }},
      {"re-export json", "run.json",
       [](const fs::path& d) { return re_export_output(d / "run.txt", ExportFormat::Json).ok(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder because the whole listing is compared at the end.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    put(file("run.txt"), "aaaa\nbbbb\n");
    // The reverse case rewrites run.txt, so its content is the eight letters just written; the
    // other targets do not exist yet, read as empty and get "old\n" as the text that must survive.
    const std::string content = bytes(file(c.file)).empty() ? "old\n" : bytes(file(c.file));
    put(file(c.file), content);
    // The limit and the ignored signal are set in the child process and end with it, so the
    // parent's own writes are not limited.
    EXPECT_EXIT(write_with_tiny_file_limit([&] { return c.write(dir_); }, file(c.file), content),
                ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(bytes(file(c.file)), content);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // directory_iterator gives no particular order; the expected names are listed in sorted order.
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected = std::string(c.file) == "run.txt"
                                                  ? std::vector<std::string>{"run.txt"}
                                                  : std::vector<std::string>{c.file, "run.txt"};
    EXPECT_EQ(names, expected);  // the temporary file is gone
  }
}

// The Markdown and JSON files are replaced, never written in place: a reader that holds
// the old file keeps it whole.
TEST_F(OutputFiles, MarkdownAndJsonReplaceTheOldFileWhole) {
  put(file("run.txt"), "a\nb\n");
  put(file("run.md"), "old markdown\n");
  put(file("run.json"), "{}");
  // Both streams are opened before the export. On POSIX an open file outlives a rename over its
  // name, so they go on reading the old content; truncating in place would show here.
  std::ifstream old_md(file("run.md"), std::ios::binary);
  std::ifstream old_json(file("run.json"), std::ios::binary);
  ASSERT_TRUE(re_export_output(file("run.txt"), ExportFormat::Markdown).ok());
  ASSERT_TRUE(write_frames_json(file("run.json"), {}).ok());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old_md), {}), "old markdown\n");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old_json), {}), "{}");
  EXPECT_EQ(bytes(file("run.md")), "a\n\nb\n");
  EXPECT_EQ(bytes(file("run.json")), "{\n  \"frames\": []\n}");
}

// What a kill between writing a temporary file and renaming it leaves is removed; nothing
// else in the folder is touched.
TEST_F(OutputFiles, StaleTemporariesAreRemovedAndNothingElse) {
  // The accepted form is a dot, a base name, a dot, eight lowercase hex digits and ".tmp". Most
  // names in the second list miss it by one detail: upper case, no leading dot, seven digits, a
  // longer suffix, or no base name.
  const std::vector<std::string> ours = {".run.md.0a1b2c3d.tmp", ".run.json.ffffffff.tmp", ".长.txt.00000000.tmp"};
  const std::vector<std::string> others = {
      "run.md",    ".run.md.0A1B2C3D.tmp", "run.md.0a1b2c3d.tmp", ".run.md.0a1b2c3.tmp", ".run.md.0a1b2c3d.tmpx",
      "notes.tmp", ".0a1b2c3d.tmp"};
  for (const auto& n : ours) {
    EXPECT_TRUE(is_temporary_output_name(n)) << n;
    put(file(n), "x");
  }
  for (const auto& n : others) {
    EXPECT_FALSE(is_temporary_output_name(n)) << n;
    put(file(n), "x");
  }
  // The name fits the pattern but it is a folder, so it is neither removed nor counted.
  fs::create_directories(file(".dir.md.12345678.tmp"));
  EXPECT_EQ(remove_stale_temporaries(dir_), ours.size());
  for (const auto& n : ours) EXPECT_FALSE(fs::exists(file(n))) << n;
  for (const auto& n : others) EXPECT_TRUE(fs::exists(file(n))) << n;
  EXPECT_TRUE(fs::is_directory(file(".dir.md.12345678.tmp")));
  EXPECT_EQ(remove_stale_temporaries(file("missing")), 0u);
}

RecognizedLine rl(std::string text, LineBox box, double confidence) { return {std::move(text), box, confidence}; }

TEST(FramesJson, EmptyListAndLayout) {
  EXPECT_EQ(frames_json_text({}), "{\n  \"frames\": []\n}");
  const std::vector<FrameRecord> frames = {
      {1, 1700000000123, {rl("a\t\"b\"", {0, 24, 12.5, 1e16}, 1.0), rl("完成\x01", {-1, 2, 3, 4}, std::nan(""))}},
      {2, 5, {}},
  };
  EXPECT_EQ(frames_json_text(frames),
            "{\n"
            "  \"frames\": [\n"
            "    {\n"
            "      \"frame_no\": 1,\n"
            "      \"timestamp\": 1700000000123,\n"
            "      \"lines\": [\n"
            "        {\n"
            "          \"text\": \"a\\t\\\"b\\\"\",\n"
            "          \"bbox\": {\n"
            "            \"x\": 0.0,\n"
            "            \"y\": 24.0,\n"
            "            \"w\": 12.5,\n"
            "            \"h\": 1e+16\n"
            "          },\n"
            "          \"confidence\": 1.0\n"
            "        },\n"
            "        {\n"
            "          \"text\": \"完成\\u0001\",\n"
            "          \"bbox\": {\n"
            "            \"x\": -1.0,\n"
            "            \"y\": 2.0,\n"
            "            \"w\": 3.0,\n"
            "            \"h\": 4.0\n"
            "          },\n"
            "          \"confidence\": null\n"
            "        }\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"frame_no\": 2,\n"
            "      \"timestamp\": 5,\n"
            "      \"lines\": []\n"
            "    }\n"
            "  ]\n"
            "}");

  // The line writer alone opens on the current line and closes at its own level.
  std::string out;
  recognized_line_to_json(rl("x", {1, 2, 3, 4}, 0.5), out, 0);
  EXPECT_EQ(out,
            "{\n  \"text\": \"x\",\n  \"bbox\": {\n    \"x\": 1.0,\n    \"y\": 2.0,\n    \"w\": 3.0,\n"
            "    \"h\": 4.0\n  },\n  \"confidence\": 0.5\n}");
}

TEST(FramesJson, RecognisedTextThatIsNotUtf8StillGivesValidJson) {
  // FF is invalid anywhere and C3 lacks its second byte. Each turns into one U+FFFD (EF BF BD),
  // and the space after C3 is kept.
  const std::string text = frames_json_text({{1, 2, {rl("bad \xFF\xC3 byte", {}, 1.0)}}});
  const auto parsed = nlohmann::json::parse(text);
  EXPECT_EQ(parsed["frames"][0]["lines"][0]["text"], "bad \xEF\xBF\xBD\xEF\xBF\xBD byte");
}

TEST(FramesReverse, UnlessDown) {
  const std::vector<FrameRecord> frames = {
      {1, 10, {rl("a", {}, 1), rl("b", {}, 1)}},
      {2, 20, {rl("c", {}, 1)}},
  };
  EXPECT_EQ(reverse_frames_unless_down(frames, "down"), frames);
  // Just the exact text "down" keeps the order; another case, an empty string or an unknown word
  // reverses the frames.
  for (const char* direction : {"up", "Down", "", "sideways"}) {
    const auto reversed = reverse_frames_unless_down(frames, direction);
    ASSERT_EQ(reversed.size(), 2u);
    EXPECT_EQ(reversed[0], frames[1]) << direction;
    EXPECT_EQ(reversed[1], frames[0]) << direction;  // lines keep their screen order
  }
}

TEST(ExportFormatText, ComparedByExactBytes) {
  EXPECT_EQ(export_format_from_text("txt"), ExportFormat::Txt);
  EXPECT_EQ(export_format_from_text("markdown"), ExportFormat::Markdown);
  // Unknown names fall back to JSON instead of failing, and so does "Markdown" with a capital
  // letter.
  for (const char* other : {"json", "Markdown", "", "TXT", "md"}) {
    EXPECT_EQ(export_format_from_text(other), ExportFormat::Json) << other;
  }
}

TEST_F(OutputFiles, ReExport) {
  const fs::path txt = file("export_1.txt");
  const std::string content = "昨天 12:30\n 你好 \n\nbye\n";
  put(txt, content);

  // Exporting to TXT returns the source path itself and the number of non-blank lines, without
  // creating another file.
  auto as_txt = re_export_output(txt, ExportFormat::Txt);
  ASSERT_TRUE(as_txt.ok()) << as_txt.error();
  EXPECT_EQ(as_txt->output_path, txt);
  EXPECT_EQ(as_txt->line_count, 3u);
  EXPECT_FALSE(fs::exists(file("export_1.md")));
  EXPECT_FALSE(fs::exists(file("export_1.json")));

  auto as_md = re_export_output(txt, ExportFormat::Markdown);
  ASSERT_TRUE(as_md.ok()) << as_md.error();
  EXPECT_EQ(as_md->output_path, file("export_1.md"));
  EXPECT_EQ(bytes(file("export_1.md")), markdown_text(*read_txt_lines(txt)));
  EXPECT_EQ(bytes(file("export_1.md")), "## 昨天 12:30\n\n你好\n\nbye\n");

  // The export stamps its frame with the current time in milliseconds, so the test brackets the
  // call between two clock readings instead of expecting a fixed value.
  const auto before =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The capital M makes this a JSON export, through the fallback of export_format_from_text.
  auto as_json = re_export_output(txt, export_format_from_text("Markdown"));
  const auto after =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  ASSERT_TRUE(as_json.ok()) << as_json.error();
  EXPECT_EQ(as_json->output_path, file("export_1.json"));
  EXPECT_EQ(as_json->line_count, 3u);
  const std::string json = bytes(file("export_1.json"));
  const auto parsed = nlohmann::json::parse(json);
  ASSERT_EQ(parsed["frames"].size(), 1u);
  const auto& frame = parsed["frames"][0];
  EXPECT_EQ(frame["frame_no"], 1);
  EXPECT_GE(frame["timestamp"].get<std::int64_t>(), before);
  EXPECT_LE(frame["timestamp"].get<std::int64_t>(), after);
  ASSERT_EQ(frame["lines"].size(), 3u);
  EXPECT_EQ(frame["lines"][1]["text"], "你好");
  // A TXT file holds no positions, so the line's index serves as y: 0, 1 and 2 for the three
  // lines.
  EXPECT_NE(json.find("\"y\": 0.0,"), std::string::npos);
  EXPECT_NE(json.find("\"y\": 1.0,"), std::string::npos);
  EXPECT_NE(json.find("\"y\": 2.0,"), std::string::npos);
  EXPECT_NE(json.find("\"confidence\": 1.0\n"), std::string::npos);
  EXPECT_EQ(json.back(), '}');

  EXPECT_EQ(bytes(txt), content);  // never changed

  // Without an extension to replace, ".md" is added to the name.
  const fs::path bare = file("noext");
  put(bare, "x\n");
  auto md = re_export_output(bare, ExportFormat::Markdown);
  ASSERT_TRUE(md.ok());
  EXPECT_EQ(md->output_path, file("noext.md"));
  EXPECT_EQ(bytes(file("noext.md")), "x\n");

  // TXT export writes nothing, yet it still reports a source file that does not exist.
  auto missing = re_export_output(file("gone.txt"), ExportFormat::Txt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "未找到 TXT 导出文件：" + file("gone.txt").string());
}

}  // namespace
}  // namespace lq
