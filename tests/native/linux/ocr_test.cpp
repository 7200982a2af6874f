// The OCR engine through the backend on rendered frames, with the models of this build.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "char_error_rate.h"
#include "native/linux/linux_backend.h"
#include "native/linux/ocr_engine.h"
#include "native/linux/ocr_models.h"
#include "ocr_corpus.h"
#include "text/png.h"
#include "text_frame.h"

namespace lq {
namespace {

namespace fs = std::filesystem;
using testing::char_error_rate;
using testing::normalized_error_rate;

PngBytes png_of(const RgbaImage& img) {
  auto png = encode_png_rgba(img);
  EXPECT_TRUE(png.ok());
  return png.ok() ? *png : PngBytes{};
}

std::string joined(const std::vector<RecognizedLine>& lines) {
  std::string s;
  for (const RecognizedLine& l : lines) s += l.text + "\n";
  return s;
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
    EXPECT_LE(normalized_error_rate(chat[i], got), 0.1) << got;
    if (i > 0) {
      EXPECT_GT((*lines)[i].bbox.y, (*lines)[i - 1].bbox.y);
    }
  }
}

// The corpus of the benchmark: prose at 13 to 16 px, chat bubbles on coloured
// backgrounds, a page with tab gaps, each page read as a whole in reading order.
TEST(LinuxOcr, RenderedCorpusReadsWithinThreePercent) {
  LinuxBackend backend;
  std::string want, got;
  for (const testing::CorpusPage& page : testing::ocr_corpus()) {
    auto lines = backend.recognize_png(png_of(page.frame.image));
    ASSERT_TRUE(lines.ok()) << page.name << ": " << lines.error();
    const double page_cer = normalized_error_rate(page.text(), joined(*lines));
    EXPECT_LE(page_cer, 0.06) << page.name << "\nwant:\n" << page.text() << "got:\n" << joined(*lines);
    want += page.text();
    got += joined(*lines);
  }
  EXPECT_LE(normalized_error_rate(want, got), 0.03);
}

// A line far wider than the widest recognition input is read in pieces, not squeezed.
TEST(LinuxOcr, LineWiderThanTheWidestInputIsReadInFull) {
  const std::string text =
      "这一行文字非常长，用来检查宽于最大识别宽度的行会被分段识别而不是被压缩："
      "The quick brown fox jumps over the lazy dog, and the dog sleeps on; 最后一段中文结束。";
  testing::FrameStyle style;
  style.width = 2400;
  style.height = 80;
  style.font_px = 16;
  const auto frame = testing::render_text_frame({text}, style);
  ASSERT_EQ(frame.lines.size(), 1u);
  LinuxBackend backend;
  auto lines = backend.recognize_png(png_of(frame.image));
  ASSERT_TRUE(lines.ok()) << lines.error();
  ASSERT_GE(lines->size(), 1u);
  EXPECT_LE(normalized_error_rate(text, joined(*lines)), 0.03) << joined(*lines);
  EXPECT_GT((*lines)[0].bbox.w, frame.lines[0].w * 0.9);
}

// Lines of a 1920 px page whose pieces were cut through a character: between the two
// halves of 能 (read twice, once from each half) and between the two l of "call" (the
// second read as I without the first).
TEST(LinuxOcr, ACharacterThatAPieceCutRunsThroughIsReadOnce) {
  const std::vector<std::string> text = {
      "请在提交申请之前仔细核对个人信息，包括姓名、身份证号码、联系电话和通讯地址。如果信息有误，审核可能会被退回，处理时间也会相应延长。",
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
  LinuxBackend backend;
  auto lines = backend.recognize_png(png_of(frame.image));
  ASSERT_TRUE(lines.ok()) << lines.error();
  std::string read = joined(*lines);
  std::erase(read, ' ');
  EXPECT_NE(read.find("审核可能会被退回"), std::string::npos) << read;
  EXPECT_NE(read.find("callthehotline"), std::string::npos) << read;
  EXPECT_LE(normalized_error_rate(text[0] + "\n" + text[1] + "\n", joined(*lines)), 0.01) << joined(*lines);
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

// Every backend of the process shares one engine; recognitions at the same time, and
// frames of another size in between, read alike; a frame starts no threads (the
// engine's loader may end meanwhile, once its warm-up is done, so the count may fall).
TEST(LinuxOcr, BackendsShareOneEngineAndConcurrentRecognitionsAgree) {
  const auto frame = testing::render_text_frame({kLines[0], kLines[1]});
  const PngBytes png = png_of(frame.image);
  LinuxBackend backend, other;
  EXPECT_EQ(backend.ocr_engine(), other.ocr_engine());
  auto first = backend.recognize_png(png);
  ASSERT_TRUE(first.ok()) << first.error();
  const int threads_after_first = thread_count();
  testing::FrameStyle small;
  small.width = 500;
  small.height = 120;
  auto resized = other.recognize_png(png_of(testing::render_text_frame({kLines[2]}, small).image));
  ASSERT_TRUE(resized.ok()) << resized.error();
  ASSERT_EQ(resized->size(), 1u);
  EXPECT_LE(char_error_rate(kLines[2], (*resized)[0].text), 0.05) << (*resized)[0].text;
  auto again = backend.recognize_png(png);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);
  EXPECT_LE(thread_count(), threads_after_first);

  std::vector<std::vector<RecognizedLine>> results(3);
  std::vector<std::thread> workers;
  for (auto& r : results) {
    workers.emplace_back([&] {
      auto got = other.recognize_png(png);
      if (got.ok()) r = *got;
    });
  }
  for (auto& w : workers) w.join();
  for (const auto& r : results) EXPECT_EQ(r, *first);
}

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/lq-ocr-models-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

// A model folder of links to this build's files, without the names in `left_out`.
void link_models(const fs::path& to, const std::vector<std::string>& left_out) {
  const fs::path from = ocr::model_dir(std::nullopt);
  for (const std::string& name : ocr::model_files()) {
    if (std::find(left_out.begin(), left_out.end(), name) == left_out.end()) {
      fs::create_symlink(from / name, to / name);
    }
  }
}

TEST(LinuxOcr, MissingModelFilesAreNamedWithHowToInstallThem) {
  TempDir none, partial;
  link_models(partial.path, {"det.onnx", "rec_w512.onnx"});
  const PngBytes png = png_of(testing::render_text_frame({kLines[1]}).image);
  for (const auto& [dir, names] : {std::pair{none.path, std::string("det.onnx、keys.txt、rec_w128.onnx 等 ")},
                                   std::pair{partial.path, std::string("det.onnx、rec_w512.onnx（")}}) {
    LinuxBackendOptions options;
    options.ocr_models = dir;
    options.display = ":65011";
    const LinuxBackend backend(options);
    auto lines = backend.recognize_png(png);
    ASSERT_FALSE(lines.ok());
    EXPECT_EQ(lines.error().rfind("Linux OCR 不可用：缺少 OCR 模型文件 " + names, 0), 0u) << lines.error();
    EXPECT_NE(lines.error().find(dir.string()), std::string::npos) << lines.error();
    EXPECT_NE(lines.error().find("./scripts/setup"), std::string::npos) << lines.error();
    // The report names them as well, at once.
    const NativeDiagnostics report = backend.diagnostics("/tmp");
    EXPECT_EQ(report.checks[1].status, "error");
    EXPECT_EQ(report.checks[1].detail, lines.error());
  }
}

TEST(LinuxOcr, DamagedModelFileFailsEveryRecognitionWithItsName) {
  TempDir dir;
  link_models(dir.path, {"det.onnx"});
  std::ofstream(dir.path / "det.onnx") << "this is not an onnx model";
  LinuxBackendOptions options;
  options.ocr_models = dir.path;
  options.display = ":65011";
  const LinuxBackend backend(options);
  const PngBytes png = png_of(testing::render_text_frame({kLines[1]}).image);
  for (int i = 0; i < 2; ++i) {
    auto lines = backend.recognize_png(png);
    ASSERT_FALSE(lines.ok());
    EXPECT_EQ(lines.error().rfind("Linux OCR 不可用：OCR 模型文件 det.onnx 已损坏（", 0), 0u) << lines.error();
    EXPECT_NE(lines.error().find("./scripts/setup"), std::string::npos);
  }
  const NativeDiagnostics report = backend.diagnostics("/tmp");
  EXPECT_EQ(report.checks[1].status, "error");
  EXPECT_EQ(report.checks[1].detail.rfind("Linux OCR 不可用：OCR 模型文件 det.onnx 已损坏", 0), 0u);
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
  link_models(to, left_out);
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
// ends with a message naming the damaged file, in one line, without OpenCV's English.
TEST(LinuxOcr, DamagedModelFilesAreNamedAsTheLoadEnds) {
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
      {"cut short", {{"rec_w128.onnx", file_bytes(built / "rec_w128.onnx", 5 << 20)}}, {},
       "OCR 模型文件 rec_w128.onnx 已损坏（大小与清单不符；"},
      {"one byte changed", {{"rec_w256.onnx", flipped}}, {}, "OCR 模型文件 rec_w256.onnx 已损坏（内容与清单不符；"},
      // Even where the manifest agrees: blank lines are no characters.
      {"keys of blank lines", {{"keys.txt", "\n\n  \n\r\n"}}, {"keys.txt"},
       "OCR 模型文件 keys.txt 已损坏（文件中没有字符；"},
      {"no model for OpenCV", {{"det.onnx", "this is not an onnx model"}}, {"det.onnx"},
       "OCR 模型文件 det.onnx 已损坏（OpenCV 无法读取；"},
      {"no manifest", {}, {}, "缺少 OCR 模型文件 manifest.txt（"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    damaged_models(dir.path, c.damaged, c.relisted);
    if (c.damaged.empty()) fs::remove(dir.path / ocr::kManifestFile);
    LinuxBackendOptions options;
    options.ocr_models = dir.path;
    options.display = ":65011";
    const LinuxBackend backend(options);
    backend.ocr_engine()->start_loading();
    auto lines = backend.ocr_engine()->recognize(RgbaImage{8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 255)});
    ASSERT_FALSE(lines.ok());
    EXPECT_EQ(lines.error().rfind("Linux OCR 不可用：" + c.want, 0), 0u) << lines.error();
    EXPECT_EQ(lines.error().find('\n'), std::string::npos) << lines.error();
    EXPECT_EQ(lines.error().find("error"), std::string::npos) << lines.error();
    const NativeDiagnostics report = backend.diagnostics("/tmp");
    EXPECT_EQ(report.checks[1].status, "error");
    EXPECT_EQ(report.checks[1].detail, lines.error());
  }
}

// The report asks the engine how far it is and never waits for it: while it loads the
// check says so, once it has read a frame the check is ok.
TEST(LinuxOcr, DiagnosticsReportTheLoadWithoutWaitingForIt) {
  TempDir dir;
  link_models(dir.path, {});
  LinuxBackendOptions options;
  options.ocr_models = dir.path;
  options.display = ":65011";
  const LinuxBackend backend(options);
  ASSERT_EQ(backend.ocr_engine()->state().phase, ocr::Engine::Phase::NotStarted);
  const NativeDiagnostics loading = backend.diagnostics("/tmp");
  EXPECT_EQ(loading.checks[1].name, "Linux OCR");
  EXPECT_EQ(loading.checks[1].status, "warning") << loading.checks[1].detail;
  EXPECT_EQ(loading.checks[1].detail.rfind("PP-OCRv4 模型正在后台加载", 0), 0u) << loading.checks[1].detail;

  auto lines = backend.recognize_png(png_of(testing::render_text_frame({kLines[3]}).image));
  ASSERT_TRUE(lines.ok()) << lines.error();
  const NativeDiagnostics ready = backend.diagnostics("/tmp");
  EXPECT_EQ(ready.checks[1].status, "ok");
  EXPECT_EQ(ready.checks[1].detail.rfind("PP-OCRv4 文字检测与识别已就绪（OpenCV ", 0), 0u) << ready.checks[1].detail;
}

// Between runs the engine keeps only its warm nets: the others go after a short idle
// time, and the next frame reads as before.
TEST(LinuxOcr, IdleEngineReleasesTheNetsBeyondTheWarmOnes) {
  ocr::EngineOptions options;
  options.warm_widths = {ocr::rec_widths().back()};
  options.idle_release = std::chrono::milliseconds(200);
  auto engine = ocr::Engine::create(ocr::model_dir(std::nullopt), options);
  // Two lines of widths other than the warm one.
  const RgbaImage image = testing::render_text_frame({kLines[1], "好的"}).image;
  auto first = engine->recognize(image);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_GT(engine->stats().nets, 1u);
  for (int i = 0; i < 100 && engine->stats().nets > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(engine->stats().nets, 1u);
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
TEST(LinuxOcr, PreparedSizeNeedsNoNewDetectionNetAtItsFirstFrame) {
  auto engine = small_engine();
  const testing::CorpusPage page = testing::sized_page(800, 600, 0);
  engine->prepare(800, 600);
  engine->start_loading();
  while (engine->stats().preparing) std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
TEST(LinuxOcr, TheRegionsFirstImageIsReadWhileTheRunCountsDown) {
  const testing::CorpusPage page = testing::sized_page(800, 600, 0);
  auto engine = small_engine();
  engine->prepare(page.frame.image);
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
TEST(LinuxOcr, TheFirstFrameOfAPreparedRegionMakesNoNet) {
  const testing::CorpusPage page = testing::sized_page(800, 600, 0);
  ocr::EngineOptions options;
  options.workers = 6;
  options.warm_widths = {ocr::rec_widths().back()};
  options.remember_lines = false;
  auto engine = ocr::Engine::create(ocr::model_dir(std::nullopt), options);
  engine->prepare(page.frame.image);
  engine->start_loading();
  while (engine->stats().preparing) std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
TEST(LinuxOcr, APreparedRegionKeepsItsNetsWhileThePersonCountsDown) {
  ocr::EngineOptions options;
  options.workers = 2;
  options.warm_widths = {ocr::rec_widths().back()};
  options.idle_release = std::chrono::milliseconds(100);
  options.prepared_hold = std::chrono::milliseconds(5000);
  auto engine = ocr::Engine::create(ocr::model_dir(std::nullopt), options);
  engine->prepare(800, 600);
  engine->start_loading();
  while (engine->stats().preparing) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto prepared = std::chrono::steady_clock::now();
  ASSERT_GT(engine->stats().nets, 1u);
  while (engine->stats().nets > 1 && std::chrono::steady_clock::now() - prepared < std::chrono::seconds(60)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(engine->stats().nets, 1u);
  // Released 0.1 s after the preparation without the hold; the margin is for a late
  // look at its end.
  EXPECT_GE(std::chrono::steady_clock::now() - prepared, std::chrono::seconds(3));
}

// Content scrolled within the region shows the lines it shares with the last frame in
// the same pixels: they take the text read before, and the frame reads as it reads
// anew.
TEST(LinuxOcr, LinesTheLastFrameReadAreNotRecognisedAgain) {
  auto engine = small_engine();
  const testing::CorpusPage page = testing::sized_page(800, 1000, 0);
  const testing::CorpusPage first = testing::page_view(page, 0, 600), next = testing::page_view(page, 330, 600);
  auto lines = engine->recognize(first.frame.image);
  ASSERT_TRUE(lines.ok()) << lines.error();
  EXPECT_EQ(engine->stats().lines_reused, 0u);
  lines = engine->recognize(next.frame.image);
  ASSERT_TRUE(lines.ok()) << lines.error();
  // The lines whole in both frames (a box may reach a pixel past a frame's edge).
  const auto shared = std::size_t(std::count_if(page.frame.lines.begin(), page.frame.lines.end(), [](const auto& l) {
    return l.y >= 330 && l.y + l.h <= 600;
  }));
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
TEST(LinuxOcr, ProcessThatEndsWhileTheEngineLoadsExitsCleanly) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec);
  for (const char* test : {"LinuxBackendWithoutDisplay.PingAndDiagnosticsShape", "LinuxOcr.BlankFrameGivesNoLines"}) {
    for (int i = 0; i < 3; ++i) {
      const std::string command = "'" + self.string() + "' --gtest_filter=" + test + " >/dev/null 2>&1";
      EXPECT_EQ(std::system(command.c_str()), 0) << test << ", run " << i + 1;
    }
  }
}

// The folder of the models: the caller's, then LQ_OCR_MODELS, then the build's.
TEST(LinuxOcr, ModelFolderLookup) {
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
