// The OCR engine as the X11 backend holds it: one engine for every backend of the
// process, its errors through recognize_png, and its state in the diagnostics.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "char_error_rate.h"
#include "model_folder.h"
#include "native/linux/linux_backend.h"
#include "ocr/engine.h"
#include "text/png.h"
#include "text_frame.h"

namespace lq {
namespace {

using testing::char_error_rate;
using testing::png_of;

const std::vector<std::string> kLines = {
    "今天下午三点在会议室讨论项目进度",
    "Meeting notes: deploy version 2.4 on Friday",
    "请把最新的设计稿发给我，谢谢",
    "The quick brown fox jumps over the lazy dog",
};

int thread_count() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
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

TEST(LinuxOcr, MissingModelFilesAreNamedWithHowToInstallThem) {
  testing::TempDir none, partial;
  testing::link_models(partial.path, {"det.onnx", "rec_w512.onnx"});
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
  testing::TempDir dir;
  testing::link_models(dir.path, {"det.onnx"});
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

// The report asks the engine how far it is and never waits for it: while it loads the
// check says so, once it has read a frame the check is ok.
TEST(LinuxOcr, DiagnosticsReportTheLoadWithoutWaitingForIt) {
  testing::TempDir dir;
  testing::link_models(dir.path, {});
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

// A process that ends while the engine of its backend still loads exits cleanly: the
// engine's threads stop before OpenCV's own objects are destroyed.
TEST(LinuxOcr, ProcessThatEndsWhileTheEngineLoadsExitsCleanly) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec);
  for (int i = 0; i < 3; ++i) {
    const std::string command =
        "'" + self.string() + "' --gtest_filter=LinuxBackendWithoutDisplay.PingAndDiagnosticsShape >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "run " << i + 1;
  }
}

}  // namespace
}  // namespace lq
