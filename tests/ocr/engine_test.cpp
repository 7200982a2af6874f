// The OCR engine on rendered frames, with the models of this build.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <thread>

#include "char_error_rate.h"
#include "ocr/engine.h"
#include "ocr/models.h"
#include "model_folder.h"
#include "ocr_corpus.h"
#include "text/png.h"
#include "text_frame.h"

namespace lq {
namespace {

namespace fs = std::filesystem;
using testing::char_error_rate;
using testing::normalized_error_rate;
using testing::png_of;

std::string joined(const std::vector<RecognizedLine>& lines) {
  std::string s;
  for (const RecognizedLine& l : lines) s += l.text + "\n";
  return s;
}

const std::vector<std::string> kLines = {
    "今天下午三点在会议室讨论项目进度", "Meeting notes: deploy version 2.4 on Friday",
    "请把最新的设计稿发给我，谢谢",     "The quick brown fox jumps over the lazy dog",
    "明天早上九点出发去机场",
};

// The process's engine, as the program's backends share it.
ocr::Engine& shared_engine() { return *ocr::Engine::shared(ocr::model_dir(std::nullopt)); }

Result<std::vector<RecognizedLine>> read_png(const PngBytes& png) { return ocr::recognize_png(shared_engine(), png); }

// Waits until `done` holds, for at most `limit`; a failure names `what` it waited for.
::testing::AssertionResult wait_until(const std::function<bool()>& done, const std::string& what,
                                      std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return ::testing::AssertionFailure() << "waited " << limit.count() << " s for " << what;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ::testing::AssertionSuccess();
}

TEST(OcrEngine, ReadsChineseAndEnglishLinesInOrderWithTheirBoxes) {
  const auto frame = testing::render_text_frame(kLines);
  ASSERT_EQ(frame.lines.size(), kLines.size());
  auto lines = read_png(png_of(frame.image));
  ASSERT_TRUE(lines.ok()) << lines.error();
  ASSERT_EQ(lines->size(), kLines.size());
  for (std::size_t i = 0; i < kLines.size(); ++i) {
    const RecognizedLine& got = (*lines)[i];
    const testing::FrameLine& want = frame.lines[i];
    EXPECT_LE(char_error_rate(want.text, got.text), 0.05) << "want " << want.text << "\ngot  " << got.text;
    // The box holds the line's ink (give or take the faint edge of a stroke) with a
    // margin of less than the ink's height.
    const double margin = want.h, edge = 3;
    EXPECT_LE(got.bbox.x, want.x + edge) << got.text;
    EXPECT_LE(got.bbox.y, want.y + edge) << got.text;
    EXPECT_GE(got.bbox.x + got.bbox.w, want.x + want.w - edge) << got.text;
    EXPECT_GE(got.bbox.y + got.bbox.h, want.y + want.h - edge) << got.text;
    EXPECT_GT(got.bbox.x, want.x - margin) << got.text;
    EXPECT_GT(got.bbox.y, want.y - margin) << got.text;
    EXPECT_LT(got.bbox.x + got.bbox.w, want.x + want.w + margin) << got.text;
    EXPECT_LT(got.bbox.y + got.bbox.h, want.y + want.h + margin) << got.text;
    EXPECT_GT(got.confidence, 0.8);
    EXPECT_LE(got.confidence, 1.0);
    EXPECT_EQ(got.text.find('\n'), std::string::npos);
  }
}

// Small type in left and right bubbles, the lines top to bottom.
TEST(OcrEngine, ChatFrameComesTopToBottom) {
  const std::vector<std::string> chat = {
      "早上好，今天的会议改到下午三点",
      "OK, I will update the calendar invite",
      "好的，会议室还是原来那间吗？",
      "Yes, room 402. Bring the Q3 report please",
      "没问题，我把数据再核对一遍",
      "七月的数据我昨天已经发到群里了",
      "我带了 HDMI 转接头",
  };
  testing::FrameStyle style;
  style.chat = true;
  style.font_px = 13;
  style.line_gap_px = 8;
  const auto frame = testing::render_text_frame(chat, style);
  ASSERT_EQ(frame.lines.size(), chat.size());
  auto lines = read_png(png_of(frame.image));
  ASSERT_TRUE(lines.ok()) << lines.error();
  ASSERT_EQ(lines->size(), chat.size());
  for (std::size_t i = 0; i < lines->size(); ++i) {
    const std::string& got = (*lines)[i].text;
    EXPECT_LE(normalized_error_rate(chat[i], got), 0.1) << got;
    if (i > 0) {
      EXPECT_GT((*lines)[i].bbox.y, (*lines)[i - 1].bbox.y);
    }
  }
}

// The corpus of the benchmark: prose at 13 to 16 px, chat bubbles on coloured
// backgrounds, a page with tab gaps, each page read as a whole in reading order.
TEST(OcrEngine, RenderedCorpusReadsWithinThreePercent) {
  std::string want, got;
  for (const testing::CorpusPage& page : testing::ocr_corpus()) {
    auto lines = read_png(png_of(page.frame.image));
    ASSERT_TRUE(lines.ok()) << page.name << ": " << lines.error();
    const double page_cer = normalized_error_rate(page.text(), joined(*lines));
    EXPECT_LE(page_cer, 0.06) << page.name << "\nwant:\n" << page.text() << "got:\n" << joined(*lines);
    want += page.text();
    got += joined(*lines);
  }
  EXPECT_LE(normalized_error_rate(want, got), 0.03);
}

// A line far wider than the widest recognition input is read in pieces, not squeezed.
TEST(OcrEngine, LineWiderThanTheWidestInputIsReadInFull) {
  const std::string text =
      "这一行文字非常长，用来检查宽于最大识别宽度的行会被分段识别而不是被压缩："
      "The quick brown fox jumps over the lazy dog, and the dog sleeps on; 最后一段中文结束。";
  testing::FrameStyle style;
  style.width = 2400;
  style.height = 80;
  style.font_px = 16;
  const auto frame = testing::render_text_frame({text}, style);
  ASSERT_EQ(frame.lines.size(), 1u);
  auto lines = read_png(png_of(frame.image));
  ASSERT_TRUE(lines.ok()) << lines.error();
  ASSERT_GE(lines->size(), 1u);
  EXPECT_LE(normalized_error_rate(text, joined(*lines)), 0.03) << joined(*lines);
  EXPECT_GT((*lines)[0].bbox.w, frame.lines[0].w * 0.9);
}

// Lines of a 1920 px page whose pieces were cut through a character: between the two
// halves of 能 (read twice, once from each half) and between the two l of "call" (the
// second read as I without the first).
TEST(OcrEngine, ACharacterThatAPieceCutRunsThroughIsReadOnce) {
  const std::vector<std::string> text = {
      "请在提交申请之前仔细核对个人信息，包括姓名、身份证号码、联系电话和通讯地址。如果信息有误，审核可能会被退回，处理"
      "时间也会相应延长。",
      "Our support team answers most questions within two hours. For urgent problems, call the hotline at "
      "400-820-1234 or write to help@example.com with your order number.",
  };
  testing::FrameStyle style;
  style.width = 1920;
  style.height = 120;
  style.font_px = 18;
  style.line_gap_px = 2;
  const auto frame = testing::render_text_frame(text, style);
  ASSERT_EQ(frame.lines.size(), 2u);
  auto lines = read_png(png_of(frame.image));
  ASSERT_TRUE(lines.ok()) << lines.error();
  std::string read = joined(*lines);
  std::erase(read, ' ');
  EXPECT_NE(read.find("审核可能会被退回"), std::string::npos) << read;
  EXPECT_NE(read.find("callthehotline"), std::string::npos) << read;
  EXPECT_LE(normalized_error_rate(text[0] + "\n" + text[1] + "\n", joined(*lines)), 0.01) << joined(*lines);
}

TEST(OcrEngine, BlankFrameGivesNoLines) {
  RgbaImage blank{320, 200, std::vector<std::uint8_t>(320 * 200 * 4, 255)};
  auto lines = read_png(png_of(blank));
  ASSERT_TRUE(lines.ok()) << lines.error();
  EXPECT_TRUE(lines->empty());
}

TEST(OcrEngine, BytesThatAreNoPngAreRejected) {
  for (const PngBytes& bytes : {PngBytes{}, PngBytes{'n', 'o', 't', ' ', 'p', 'n', 'g', '!', '!'}}) {
    auto lines = read_png(bytes);
    ASSERT_FALSE(lines.ok());
    EXPECT_EQ(lines.error().rfind("图片数据无效：", 0), 0u) << lines.error();
  }
}

// The model folder of this build with the files of `damaged` written anew. The manifest
// is the build's, with the files of `relisted` listed as they are now.
void damaged_models(const fs::path& to, const std::map<std::string, std::string>& damaged,
                    const std::vector<std::string>& relisted) {
  std::vector<std::string> left_out = {ocr::kManifestFile};
  for (const auto& [name, bytes] : damaged) {
    left_out.push_back(name);
    std::ofstream(to / name, std::ios::binary) << bytes;
  }
  testing::link_models(to, left_out);
  std::ifstream in(ocr::model_dir(std::nullopt) / ocr::kManifestFile);
  std::ofstream out(to / ocr::kManifestFile);
  for (std::string name, size, sum; in >> name >> size >> sum;) {
    if (std::find(relisted.begin(), relisted.end(), name) != relisted.end()) {
      size = std::to_string(fs::file_size(to / name));
      sum = ocr::file_sha256(to / name).value_or("");
    }
    out << name << ' ' << size << ' ' << sum << '\n';
  }
}

std::string file_bytes(const fs::path& path, std::size_t at_most = std::string::npos) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes.substr(0, at_most);
}

// The load checks every file before it loads any, so that the engine fails as its load
// ends with a message naming the damaged file, in one line, without OpenCV's English;
// its state tells the same.
TEST(OcrEngine, DamagedModelFilesAreNamedAsTheLoadEnds) {
  const fs::path built = ocr::model_dir(std::nullopt);
  std::string flipped = file_bytes(built / "rec_w256.onnx");
  flipped[flipped.size() / 2] ^= 0x5a;
  struct Case {
    const char* what;
    std::map<std::string, std::string> damaged;
    std::vector<std::string> relisted;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"cut short",
       {{"rec_w128.onnx", file_bytes(built / "rec_w128.onnx", 5 << 20)}},
       {},
       "OCR 模型文件 rec_w128.onnx 已损坏（大小与清单不符；"},
      {"one byte changed", {{"rec_w256.onnx", flipped}}, {}, "OCR 模型文件 rec_w256.onnx 已损坏（内容与清单不符；"},
      // Even where the manifest agrees: blank lines are no characters.
      {"keys of blank lines",
       {{"keys.txt", "\n\n  \n\r\n"}},
       {"keys.txt"},
       "OCR 模型文件 keys.txt 已损坏（文件中没有字符；"},
      {"no model for OpenCV",
       {{"det.onnx", "this is not an onnx model"}},
       {"det.onnx"},
       "OCR 模型文件 det.onnx 已损坏（OpenCV 无法读取；"},
      {"no manifest", {}, {}, "缺少 OCR 模型文件 manifest.txt（"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    damaged_models(dir.path, c.damaged, c.relisted);
    if (c.damaged.empty()) fs::remove(dir.path / ocr::kManifestFile);
    auto engine = ocr::Engine::create(dir.path, {});
    engine->start_loading();
    auto lines = engine->recognize(RgbaImage{8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 255)});
    ASSERT_FALSE(lines.ok());
    EXPECT_EQ(lines.error().rfind("Linux OCR 不可用：" + c.want, 0), 0u) << lines.error();
    EXPECT_EQ(lines.error().find('\n'), std::string::npos) << lines.error();
    EXPECT_EQ(lines.error().find("error"), std::string::npos) << lines.error();
    EXPECT_EQ(engine->state().phase, ocr::Engine::Phase::Failed);
    EXPECT_EQ(engine->state().error, lines.error());
  }
}

// Between runs the engine keeps only its warm nets: the others go after a short idle
// time, and the next frame reads as before.
TEST(OcrEngine, IdleEngineReleasesTheNetsBeyondTheWarmOnes) {
  ocr::EngineOptions options;
  options.warm_widths = {ocr::rec_widths().back()};
  options.idle_release = std::chrono::milliseconds(200);
  auto engine = ocr::Engine::create(ocr::model_dir(std::nullopt), options);
  // Two lines of widths other than the warm one.
  const RgbaImage image = testing::render_text_frame({kLines[1], "好的"}).image;
  auto first = engine->recognize(image);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_GT(engine->stats().nets, 1u);
  ASSERT_TRUE(wait_until([&] { return engine->stats().nets == 1; }, "the idle nets to go"));
  auto again = engine->recognize(image);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(joined(*again), joined(*first));
  EXPECT_EQ(joined(*first), kLines[1] + "\n好的\n");
}

// An engine of two workers with one warm width, quick to load.
std::shared_ptr<ocr::Engine> small_engine() {
  ocr::EngineOptions options;
  options.workers = 2;
  options.warm_widths = {ocr::rec_widths().back()};
  return ocr::Engine::create(ocr::model_dir(std::nullopt), options);
}

// A region's size is told seconds before its first frame (when its selection is
// confirmed), even before the engine loads: by the frame, the detection nets of that
// size have run and the recognition width of its lines has one net per worker, so the
// frame adds no detection net, and it reads its page.
TEST(OcrEngine, PreparedSizeNeedsNoNewDetectionNetAtItsFirstFrame) {
  auto engine = small_engine();
  const testing::CorpusPage page = testing::sized_page(800, 600, 0);
  engine->prepare(800, 600);
  engine->start_loading();
  ASSERT_TRUE(wait_until([&] { return !engine->stats().preparing; }, "the preparation to end"));
  ASSERT_EQ(engine->state().phase, ocr::Engine::Phase::Ready) << engine->state().error;
  const ocr::Engine::Stats prepared = engine->stats();
  EXPECT_EQ(prepared.nets, 2u);
  EXPECT_EQ(prepared.detection_nets, 2u);
  engine->prepare(800, 600);  // prepared already: nothing to do
  EXPECT_FALSE(engine->stats().preparing);

  auto lines = engine->recognize(page.frame.image);
  ASSERT_TRUE(lines.ok()) << lines.error();
  EXPECT_EQ(engine->stats().detection_nets, prepared.detection_nets);
  EXPECT_EQ(lines->size(), page.frame.lines.size());
  EXPECT_LT(normalized_error_rate(page.text(), joined(*lines)), 0.01) << joined(*lines);
}

// The region's image as it was chosen is read while the engine prepares for it: a first
// frame that shows the same content, even one that comes while that read is still under
// way, takes every line from there and reads its page.
TEST(OcrEngine, TheRegionsFirstImageIsReadWhileTheRunCountsDown) {
  const testing::CorpusPage page = testing::sized_page(800, 600, 0);
  auto engine = small_engine();
  engine->prepare(page.frame.image, std::chrono::seconds(5));
  engine->start_loading();
  auto lines = engine->recognize(page.frame.image);
  ASSERT_TRUE(lines.ok()) << lines.error();
  EXPECT_EQ(engine->stats().lines_reused, lines->size());
  EXPECT_EQ(lines->size(), page.frame.lines.size());
  EXPECT_LT(normalized_error_rate(page.text(), joined(*lines)), 0.01) << joined(*lines);
}

// Once the region's first image is read while the run counts down, its lines of each
// width find as many nets as they can use at once: the first frame makes none, and
// reads as a later frame does. (Lines are not taken from the last frame here, so that
// the frame recognises them all.)
TEST(OcrEngine, TheFirstFrameOfAPreparedRegionMakesNoNet) {
  const testing::CorpusPage page = testing::sized_page(800, 600, 0);
  ocr::EngineOptions options;
  options.workers = 6;
  options.warm_widths = {ocr::rec_widths().back()};
  options.remember_lines = false;
  auto engine = ocr::Engine::create(ocr::model_dir(std::nullopt), options);
  engine->prepare(page.frame.image, std::chrono::seconds(5));
  engine->start_loading();
  ASSERT_TRUE(wait_until([&] { return !engine->stats().preparing; }, "the preparation to end"));
  ASSERT_EQ(engine->state().phase, ocr::Engine::Phase::Ready) << engine->state().error;
  const std::size_t loads = engine->stats().loads;
  for (int frame = 0; frame < 2; ++frame) {
    auto lines = engine->recognize(page.frame.image);
    ASSERT_TRUE(lines.ok()) << lines.error();
    EXPECT_EQ(lines->size(), page.frame.lines.size());
    EXPECT_EQ(engine->stats().loads, loads) << "frame " << frame;
  }
}

// After a region is prepared the person looks at its preview and counts down: the nets
// stay for the hold after the preparation, not only the idle time, and go after it.
TEST(OcrEngine, APreparedRegionKeepsItsNetsWhileThePersonCountsDown) {
  ocr::EngineOptions options;
  options.workers = 2;
  options.warm_widths = {ocr::rec_widths().back()};
  options.idle_release = std::chrono::milliseconds(100);
  options.prepared_hold = std::chrono::milliseconds(5000);
  auto engine = ocr::Engine::create(ocr::model_dir(std::nullopt), options);
  engine->prepare(800, 600);
  engine->start_loading();
  ASSERT_TRUE(wait_until([&] { return !engine->stats().preparing; }, "the preparation to end"));
  const auto prepared = std::chrono::steady_clock::now();
  ASSERT_GT(engine->stats().nets, 1u);
  ASSERT_TRUE(
      wait_until([&] { return engine->stats().nets == 1; }, "the nets beyond the warm one to go after the hold"));
  // Released 0.1 s after the preparation without the hold; the margin is for a late
  // look at its end.
  EXPECT_GE(std::chrono::steady_clock::now() - prepared, std::chrono::seconds(3));
}

// Content scrolled within the region shows the lines it shares with the last frame in
// the same pixels: they take the text read before, and the frame reads as it reads
// anew.
TEST(OcrEngine, LinesTheLastFrameReadAreNotRecognisedAgain) {
  auto engine = small_engine();
  const testing::CorpusPage page = testing::sized_page(800, 1000, 0);
  const testing::CorpusPage first = testing::page_view(page, 0, 600), next = testing::page_view(page, 330, 600);
  auto lines = engine->recognize(first.frame.image);
  ASSERT_TRUE(lines.ok()) << lines.error();
  EXPECT_EQ(engine->stats().lines_reused, 0u);
  lines = engine->recognize(next.frame.image);
  ASSERT_TRUE(lines.ok()) << lines.error();
  // The lines whole in both frames (a box may reach a pixel past a frame's edge).
  const auto shared = std::size_t(std::count_if(page.frame.lines.begin(), page.frame.lines.end(),
                                                [](const auto& l) { return l.y >= 330 && l.y + l.h <= 600; }));
  ASSERT_GE(shared, 8u);
  const std::size_t reused = engine->stats().lines_reused;
  EXPECT_GE(reused, shared - 1);
  EXPECT_LE(reused, shared + 1);
  // After a blank frame, nothing is remembered: the same frame is read anew.
  RgbaImage blank{800, 600, std::vector<std::uint8_t>(800 * 600 * 4, 255)};
  ASSERT_TRUE(engine->recognize(blank).ok());
  auto read_anew = engine->recognize(next.frame.image);
  ASSERT_TRUE(read_anew.ok()) << read_anew.error();
  EXPECT_EQ(engine->stats().lines_reused, reused);
  EXPECT_EQ(lines->size(), read_anew->size());
  EXPECT_LE(normalized_error_rate(joined(*read_anew), joined(*lines)), 0.002) << joined(*lines);
}

// A process that ends while the engine still loads nets in the background (its first
// net, or the warm ones after the first frame) exits cleanly: the engine's threads stop
// before OpenCV's own objects are destroyed.
TEST(OcrEngine, ProcessThatEndsWhileTheEngineLoadsExitsCleanly) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec);
  for (const char* test : {"OcrEngine.BlankFrameGivesNoLines"}) {
    for (int i = 0; i < 3; ++i) {
      const std::string command = "'" + self.string() + "' --gtest_filter=" + test + " >/dev/null 2>&1";
      EXPECT_EQ(std::system(command.c_str()), 0) << test << ", run " << i + 1;
    }
  }
}

// The folder of the models: the caller's, then LQ_OCR_MODELS, then the build's.
TEST(OcrEngine, ModelFolderLookup) {
  const char* saved = std::getenv("LQ_OCR_MODELS");
  const std::string keep = saved != nullptr ? saved : "";
  unsetenv("LQ_OCR_MODELS");
  const fs::path built = ocr::model_dir(std::nullopt);
  EXPECT_TRUE(ocr::missing_model_files(built).empty()) << built;
  EXPECT_EQ(ocr::model_dir(fs::path("/given")), fs::path("/given"));
  setenv("LQ_OCR_MODELS", "/from/env", 1);
  EXPECT_EQ(ocr::model_dir(std::nullopt), fs::path("/from/env"));
  EXPECT_EQ(ocr::model_dir(fs::path("/given")), fs::path("/given"));
  setenv("LQ_OCR_MODELS", "", 1);
  EXPECT_EQ(ocr::model_dir(std::nullopt), built);
  if (saved != nullptr) {
    setenv("LQ_OCR_MODELS", keep.c_str(), 1);
  } else {
    unsetenv("LQ_OCR_MODELS");
  }
}

}  // namespace
}  // namespace lq
