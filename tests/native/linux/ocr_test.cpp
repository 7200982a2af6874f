#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <thread>

#include "char_error_rate.h"
#include "native/linux/linux_backend.h"
#include "text/png.h"
#include "text_frame.h"

namespace lq {
namespace {

namespace fs = std::filesystem;
using testing::char_error_rate;

PngBytes png_of(const RgbaImage& img) {
  auto png = encode_png_rgba(img);
  EXPECT_TRUE(png.ok());
  return png.ok() ? *png : PngBytes{};
}

const std::vector<std::string> kLines = {
    "今天下午三点在会议室讨论项目进度",
    "Meeting notes: deploy version 2.4 on Friday",
    "请把最新的设计稿发给我，谢谢",
    "The quick brown fox jumps over the lazy dog",
    "明天早上九点出发去机场",
};

int thread_count() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

TEST(LinuxOcr, ReadsChineseAndEnglishLinesInOrderWithTheirBoxes) {
  const auto frame = testing::render_text_frame(kLines);
  ASSERT_EQ(frame.lines.size(), kLines.size());
  LinuxBackend backend;
  auto lines = backend.recognize_png(png_of(frame.image));
  ASSERT_TRUE(lines.ok()) << lines.error();
  ASSERT_EQ(lines->size(), kLines.size());
  for (std::size_t i = 0; i < kLines.size(); ++i) {
    const RecognizedLine& got = (*lines)[i];
    const testing::FrameLine& want = frame.lines[i];
    EXPECT_LE(char_error_rate(want.text, got.text), 0.1) << "want " << want.text << "\ngot  " << got.text;
    // The box holds the line's ink, give or take a few pixels.
    EXPECT_NEAR(got.bbox.x, want.x, 6) << got.text;
    EXPECT_NEAR(got.bbox.y, want.y, 6) << got.text;
    EXPECT_NEAR(got.bbox.w, want.w, 12) << got.text;
    EXPECT_NEAR(got.bbox.h, want.h, 8) << got.text;
    EXPECT_GT(got.confidence, 0.5);
    EXPECT_LE(got.confidence, 1.0);
    EXPECT_EQ(got.text.find('\n'), std::string::npos);
  }
}

// Small type in left and right bubbles: Tesseract reads the two sides as columns, and
// the lines still come top to bottom.
TEST(LinuxOcr, ChatFrameComesTopToBottom) {
  const std::vector<std::string> chat = {
      "早上好，今天的会议改到下午三点", "OK, I will update the calendar invite",
      "好的，会议室还是原来那间吗？",   "Yes, room 402. Bring the Q3 report please",
      "没问题，我把数据再核对一遍",     "七月的数据我昨天已经发到群里了",
      "我带了 HDMI 转接头",
  };
  testing::FrameStyle style;
  style.chat = true;
  style.font_px = 13;
  style.line_gap_px = 8;
  const auto frame = testing::render_text_frame(chat, style);
  ASSERT_EQ(frame.lines.size(), chat.size());
  LinuxBackend backend;
  auto lines = backend.recognize_png(png_of(frame.image));
  ASSERT_TRUE(lines.ok()) << lines.error();
  ASSERT_EQ(lines->size(), chat.size());
  for (std::size_t i = 0; i < lines->size(); ++i) {
    const std::string& got = (*lines)[i].text;
    std::size_t best = 0;
    for (std::size_t j = 1; j < chat.size(); ++j) {
      if (char_error_rate(chat[j], got) < char_error_rate(chat[best], got)) best = j;
    }
    EXPECT_EQ(best, i) << got;
    EXPECT_LE(char_error_rate(chat[i], got), 0.35) << got;
    if (i > 0) {
      EXPECT_GT((*lines)[i].bbox.y, (*lines)[i - 1].bbox.y);
    }
  }
}

TEST(LinuxOcr, BlankFrameGivesNoLines) {
  RgbaImage blank{320, 200, std::vector<std::uint8_t>(320 * 200 * 4, 255)};
  LinuxBackend backend;
  auto lines = backend.recognize_png(png_of(blank));
  ASSERT_TRUE(lines.ok()) << lines.error();
  EXPECT_TRUE(lines->empty());
}

TEST(LinuxOcr, BytesThatAreNoPngAreRejected) {
  LinuxBackend backend;
  for (const PngBytes& bytes : {PngBytes{}, PngBytes{'n', 'o', 't', ' ', 'p', 'n', 'g', '!', '!'}}) {
    auto lines = backend.recognize_png(bytes);
    ASSERT_FALSE(lines.ok());
    EXPECT_EQ(lines.error().rfind("图片数据无效：", 0), 0u) << lines.error();
  }
}

// Each thread initialises its own engine once; threads recognise side by side, and a
// recognition starts no helper threads of Tesseract's own.
TEST(LinuxOcr, ThreadsShareNothingAndRecognitionStaysOnItsThread) {
  const auto frame = testing::render_text_frame({kLines[0], kLines[1]});
  const PngBytes png = png_of(frame.image);
  LinuxBackend backend;
  const int threads_before = thread_count();
  auto first = backend.recognize_png(png);
  ASSERT_TRUE(first.ok()) << first.error();
  auto again = backend.recognize_png(png);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(thread_count(), threads_before);
  EXPECT_EQ(*again, *first);

  std::vector<std::vector<RecognizedLine>> results(3);
  std::vector<std::thread> workers;
  for (auto& r : results) {
    workers.emplace_back([&] {
      auto got = backend.recognize_png(png);
      if (got.ok()) r = *got;
    });
  }
  for (auto& w : workers) w.join();
  for (const auto& r : results) EXPECT_EQ(r, *first);
}

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/lq-tessdata-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

fs::path installed_tessdata() {
  for (const char* p : {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata"}) {
    if (fs::exists(fs::path(p) / "eng.traineddata")) return p;
  }
  return {};
}

TEST(LinuxOcr, MissingLanguageDataIsNamed) {
  const fs::path installed = installed_tessdata();
  ASSERT_FALSE(installed.empty());
  TempDir empty, english_only;
  fs::create_symlink(installed / "eng.traineddata", english_only.path / "eng.traineddata");
  const PngBytes png = png_of(testing::render_text_frame({kLines[1]}).image);

  LinuxBackendOptions none;
  none.tessdata_dir = empty.path;
  auto a = LinuxBackend(none).recognize_png(png);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().rfind("Linux OCR 初始化失败：无法加载识别语言 chi_sim+eng", 0), 0u) << a.error();
  EXPECT_NE(a.error().find(empty.path.string()), std::string::npos);

  LinuxBackendOptions partial;
  partial.tessdata_dir = english_only.path;
  auto b = LinuxBackend(partial).recognize_png(png);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().rfind("Linux OCR 不可用：缺少识别语言数据 chi_sim", 0), 0u) << b.error();

  // The environment variable counts as well, and the engine follows its changes.
  setenv("TESSDATA_PREFIX", empty.path.c_str(), 1);
  auto c = LinuxBackend().recognize_png(png);
  unsetenv("TESSDATA_PREFIX");
  ASSERT_FALSE(c.ok());
  EXPECT_NE(c.error().find(empty.path.string()), std::string::npos) << c.error();
  auto d = LinuxBackend().recognize_png(png);
  EXPECT_TRUE(d.ok()) << d.error();
}

}  // namespace
}  // namespace lq
