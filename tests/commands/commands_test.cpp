// The command bodies against a store in a temporary directory and the simulated
// platform.
#include "commands/commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "capture_fixture.h"
#include "commands/base64.h"
#include "sim_backend.h"
#include "storage/storage.h"

namespace lq {
namespace {

namespace fs = std::filesystem;
using sim::Op;
using sim::SimBackend;
using testing::TempStore;

// The iterator copy turns each char into its value modulo 256, so "\xfb" becomes 251 even where
// char is signed.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, StandardAlphabetAndPadding) {
  struct Case {
    std::string in, out;
  };
  // The inputs leave 0, 1 or 2 bytes over after whole groups of three, giving no padding, "==" and
  // "=". The last row reaches the final two letters of the alphabet: fb ff bf splits into the
  // 6-bit values 62, 63, 62, 63, hence "+/+/".
  for (const auto& c : std::vector<Case>{{"", ""},
                                         {"f", "Zg=="},
                                         {"fo", "Zm8="},
                                         {"foo", "Zm9v"},
                                         {"foob", "Zm9vYg=="},
                                         {"fooba", "Zm9vYmE="},
                                         {"foobar", "Zm9vYmFy"},
                                         {"\xfb\xff\xbf", "+/+/"}})
    EXPECT_EQ(base64_encode(bytes_of(c.in)), c.out) << c.in;
  // Long input: no line breaks.
  EXPECT_EQ(base64_encode(std::vector<std::uint8_t>(300, 0)).find('\n'), std::string::npos);
}

// The encoding written out plainly, three bytes to four characters.
std::string plain_base64(const std::vector<std::uint8_t>& in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    // A last group of one or two bytes must not be read past the end of the input.
    const std::size_t n = std::min<std::size_t>(3, in.size() - i);
    std::uint32_t v = 0;
    // Absent bytes count as zero, so the bytes present keep their place at the top of the 24 bits.
    for (std::size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? in[i + k] : 0u);
    // n bytes fill n + 1 characters and "=" takes the rest. For "f", n is 1 and v is 0x660000: the
    // first two values are 25 and 32, "Z" and "g", then "==" follows.
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// The lengths leave 1, 2, 0, 1 and 2 bytes over. Padding may stand only at the very end, so an
// encoder that padded between its pieces would differ from the plain one.
TEST(Base64, LongInputsAsThePlainEncoding) {
  // Lengths around the encoder's pieces of 3 MiB, with each padding.
  for (std::size_t size : {std::size_t{1000}, (std::size_t{3} << 20) - 1, std::size_t{3} << 20,
                           (std::size_t{3} << 20) + 1, (std::size_t{6} << 20) + 2}) {
    std::vector<std::uint8_t> in(size);
    // Neighbouring bytes differ, so a shift by one byte shows, and the input is the same on every
    // run.
    for (std::size_t i = 0; i < size; ++i) in[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 11);
    const std::string out = base64_encode(in);
    // Rounded up to whole groups: 1000 bytes make 334 groups, 1336 characters.
    EXPECT_EQ(out.size(), (size + 2) / 3 * 4) << size;
    // Compared inside EXPECT_TRUE so that a mismatch prints the size instead of two strings of
    // megabytes.
    EXPECT_TRUE(out == plain_base64(in)) << size;
  }
}

// Each test gets a fresh fixture, so call counts and the task table start anew. `sim` and
// `state.native` are the same object, which lets a test script and count the calls its commands
// make. `state` is declared after `store` and so is destroyed before it.
struct Commands : ::testing::Test {
  Commands() {
    SimBackend::Config c;
    c.rows = sim::numbered_rows(40);
    sim = std::make_shared<SimBackend>(c);
    state.app_data_dir = store.dir();
    state.storage = store.shared();
    state.native = sim;
    state.control = std::make_shared<CaptureControl>();
  }

  // A finished task whose TXT output is `path`.
  std::int64_t add_task(const fs::path& path) {
    CaptureOptions o;
    o.region = Region{0, 0, 100, 100, std::nullopt};
    o.direction = "down";
    // Only the path is handed over; no file is made here, so a test can record one that is missing
    // or is a folder.
    auto id = insert_task(store.store(), o, path, 1);
    EXPECT_TRUE(id.ok()) << id.error();
    return *id;
  }
  fs::path write_txt(const std::string& name, const std::string& content) {
    fs::path p = store.exports() / name;
    // Binary mode keeps line endings as given, and the temporary stream closes at the end of the
    // statement, so the content is on disk before the path is returned.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  TempStore store;
  std::shared_ptr<SimBackend> sim;
  AppState state;
};

TEST_F(Commands, UnknownTaskIdIsNamedInTheError) {
  for (std::int64_t id : {std::int64_t{7}, std::int64_t{-1}, INT64_MAX}) {
    const std::string want = "未找到任务 " + std::to_string(id);
    EXPECT_EQ(get_task(state, id).error(), want);
    EXPECT_EQ(read_task_output(state, id).error(), want);
    EXPECT_EQ(re_export_task(state, id, "markdown").error(), want);
  }
}

TEST_F(Commands, ReadTaskOutputGivesTheWholeFileUnchanged) {
  const std::string content = "第一行\r\n第二行\n\n  缩进  \n";
  const fs::path p = write_txt("a.txt", content);
  const auto id = add_task(p);
  auto r = read_task_output(state, id);
  ASSERT_TRUE(r.ok()) << r.error();
  // The whole object is compared, so an additional key fails as well as a changed line ending,
  // blank line or indent.
  EXPECT_EQ(*r, (nlohmann::json{{"path", p.string()}, {"text", content}}));

  // An empty file is a success with empty text, not an error.
  const auto empty = add_task(write_txt("empty.txt", ""));
  EXPECT_EQ((*read_task_output(state, empty))["text"], "");
}

TEST_F(Commands, ReadTaskOutputFailuresNameTheStoredPath) {
  const fs::path gone = store.exports() / "gone.txt";
  // The bytes ff and fe never occur in UTF-8. Undecodable text, an absent file and a folder all
  // give the same message.
  const fs::path bad = write_txt("bad.txt", "ok\n\xff\xfe broken\n");
  const fs::path folder = store.exports() / "folder.txt";
  fs::create_directories(folder);
  for (const fs::path& p : {gone, bad, folder}) {
    auto r = read_task_output(state, add_task(p));
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_EQ(r.error(), "任务输出文件不存在：" + p.string());
  }
}

TEST_F(Commands, ReExportWritesBesideTheTxtAndNamesTheFile) {
  const fs::path txt = write_txt("run.txt", "甲\n\n乙\n丙\n");
  const auto id = add_task(txt);

  auto as_txt = re_export_task(state, id, "txt");
  ASSERT_TRUE(as_txt.ok()) << as_txt.error();
  // The file has four lines, but the blank one is not counted, hence 3.
  EXPECT_EQ(*as_txt, (nlohmann::json{{"lineCount", 3}, {"outputPath", txt.string()}}));
  // Checked before the exports below, which create these files.
  EXPECT_FALSE(fs::exists(store.exports() / "run.md"));
  EXPECT_FALSE(fs::exists(store.exports() / "run.json"));

  auto md = re_export_task(state, id, "markdown");
  ASSERT_TRUE(md.ok()) << md.error();
  EXPECT_EQ((*md)["outputPath"], (store.exports() / "run.md").string());
  EXPECT_TRUE(fs::exists(store.exports() / "run.md"));

  // Any other word is the JSON export.
  auto js = re_export_task(state, id, "Markdown");
  ASSERT_TRUE(js.ok()) << js.error();
  EXPECT_EQ((*js)["outputPath"], (store.exports() / "run.json").string());

  const auto missing = add_task(store.exports() / "missing.txt");
  EXPECT_EQ(re_export_task(state, missing, "txt").error(),
            "未找到 TXT 导出文件：" + (store.exports() / "missing.txt").string());
}

TEST_F(Commands, PermissionsDuringARunUseTheCurrentStatusAndRefuseARefresh) {
  auto idle = check_permissions(state);
  ASSERT_TRUE(idle.ok());
  EXPECT_EQ(sim->calls(Op::RefreshPermissionStatus), 1);
  EXPECT_EQ(sim->calls(Op::PermissionStatus), 0);
  ASSERT_TRUE(request_permission(state, "screenRecording").ok());
  EXPECT_EQ(sim->calls(Op::RefreshAndRequestPermission), 1);

  {
    // The block releases the lock before the commands run on this same thread; one that takes the
    // mutex would otherwise wait for its own caller.
    auto lk = state.control->mutex.lock();
    state.control->running = true;
  }
  ASSERT_TRUE(check_permissions(state).ok());
  EXPECT_EQ(sim->calls(Op::PermissionStatus), 1);
  // Still 1 from the idle check, so the status came without a refresh.
  EXPECT_EQ(sim->calls(Op::RefreshPermissionStatus), 1);
  // An empty or unknown kind gets the same refusal, so the running capture decides before the kind
  // matters.
  for (const char* kind : {"screenRecording", "", "别的"})
    EXPECT_EQ(request_permission(state, kind).error(), kPermissionRefreshDuringCapture);
  EXPECT_EQ(sim->calls(Op::RefreshAndRequestPermission), 1);  // not called again
}

TEST_F(Commands, SnapshotReplacesTheOnePreviewFile) {
  const Region region{0, 0, 160, 120, std::nullopt};
  auto first = capture_region_snapshot(state, region);
  ASSERT_TRUE(first.ok()) << first.error();
  // Scrolls the simulated view so that the two pictures differ; without it the comparison of
  // previews below could not tell a new capture from the old one.
  sim->set_offset(200);
  auto second = capture_region_snapshot(state, region);
  ASSERT_TRUE(second.ok()) << second.error();

  const fs::path preview = store.dir() / "screenshots" / "region-preview.png";
  EXPECT_EQ((*first)["path"], preview.string());
  EXPECT_EQ((*second)["path"], preview.string());
  const std::string png = testing::read_file(preview);
  const std::vector<std::uint8_t> bytes(png.begin(), png.end());
  // The file now holds the second picture, so only the second result can be checked against it.
  EXPECT_EQ((*second)["preview"], "data:image/png;base64," + base64_encode(bytes));
  EXPECT_NE((*first)["preview"], (*second)["preview"]);
  EXPECT_EQ(bytes, sim->render_png(200));
  // Only the preview itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(preview.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(Commands, AFailedCaptureWritesNothing) {
  // Scripts the first capture call to fail; its message must reach the caller unchanged.
  sim->fail_call(Op::CaptureRegion, 1, "截图失败：区域超出屏幕");
  auto r = capture_region_snapshot(state, Region{0, 0, 1e12, 1e12, std::nullopt});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "截图失败：区域超出屏幕");
  // Not even an empty folder may remain.
  EXPECT_FALSE(fs::exists(store.dir() / "screenshots"));
}

TEST_F(Commands, APreviewThatCannotBeReplacedLeavesNoTemporaryFile) {
  // A folder in the preview's place cannot be replaced by the new file.
  const fs::path folder = store.dir() / "screenshots";
  // The inner folder keeps the obstacle from being empty, so a plain remove cannot clear it, and
  // shows afterwards that it was left alone.
  fs::create_directories(folder / "region-preview.png" / "inside");
  auto r = capture_region_snapshot(state, Region{0, 0, 160, 120, std::nullopt});
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
  EXPECT_TRUE(fs::is_directory(folder / "region-preview.png" / "inside"));
  // The one entry is the obstructing folder; a leftover temporary file would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(Commands, ASnapshotFolderThatIsAFileSaysInChineseWhatFailedAndWhere) {
  // A regular file now has the name that the folder needs.
  std::ofstream(store.dir() / "screenshots") << "x";
  auto r = capture_region_snapshot(state, Region{0, 0, 160, 120, std::nullopt});
  ASSERT_FALSE(r.ok());
  // rfind from position 0 tests for a prefix: what follows the colon is left open, and only the
  // failed action and the path are fixed.
  EXPECT_EQ(r.error().rfind("无法创建预览图文件夹 " + (store.dir() / "screenshots").string() + "：", 0), 0u)
      << r.error();
}

}  // namespace
}  // namespace lq
