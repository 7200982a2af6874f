/*
 * Locates the folder of converted models, lists the files it lacks, loads the character list and
 * words the user-facing errors. File names derive from the widths compiled in, so the check
 * follows the build. Nothing is cached: each call looks at the environment or disk afresh.
 */
#include "native/linux/ocr_models.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "base/utf8.h"

#ifndef LQ_OCR_REC_WIDTHS
#error "LQ_OCR_REC_WIDTHS (the recognition input widths) comes from the build"
#endif
#ifndef LQ_OCR_MODEL_DIR
#error "LQ_OCR_MODEL_DIR (the build tree's model folder) comes from the build"
#endif

namespace lq::ocr {

namespace fs = std::filesystem;

namespace {

constexpr int kWidths[] = {LQ_OCR_REC_WIDTHS};

constexpr const char* kInstallHint =
    "请在源码目录运行 ./scripts/setup 安装模型包，再构建程序（cmake --build build）以转换模型；"
    "或用环境变量 LQ_OCR_MODELS 指向已转换的模型目录。";

std::string path_text(const fs::path& p) { return sanitize_utf8(p.string()); }

std::optional<fs::path> installed_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  // Two parents up from the binary's real path: /opt/lq/bin/app leads to
  // /opt/lq/share/lanternquill/ocr-models.
  fs::path dir = exe.parent_path().parent_path() / "share" / "lanternquill" / "ocr-models";
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

}  // namespace

std::span<const int> rec_widths() { return kWidths; }

fs::path model_dir(const std::optional<fs::path>& configured) {
  // Returned without checking that it exists, so a wrong folder shows up as missing files instead
  // of falling through to the next place.
  if (configured) return *configured;
  if (const char* env = std::getenv("LQ_OCR_MODELS"); env != nullptr && *env != '\0') return fs::path(env);
  if (auto dir = installed_dir()) return *dir;
  return fs::path(LQ_OCR_MODEL_DIR);
}

std::string rec_file(int width) { return "rec_w" + std::to_string(width) + ".onnx"; }

std::vector<std::string> model_files() {
  std::vector<std::string> files = {"det.onnx", "keys.txt"};
  for (int w : kWidths) files.push_back(rec_file(w));
  return files;
}

std::vector<std::string> missing_model_files(const fs::path& dir) {
  std::vector<std::string> missing;
  for (const std::string& name : model_files()) {
    std::error_code ec;
    const auto size = fs::file_size(dir / name, ec);
    // On failure file_size returns the largest value, not 0, so the size alone would let an absent
    // file pass.
    if (ec || size == 0) missing.push_back(name);
  }
  return missing;
}

std::string missing_models_text(const fs::path& dir, const std::vector<std::string>& missing) {
  std::string names;
  const std::size_t shown = missing.size() > 3 ? 3 : missing.size();
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) names += "、";
    names += missing[i];
  }
  if (missing.size() > shown) names += " 等 " + std::to_string(missing.size()) + " 个文件";
  return "Linux OCR 不可用：缺少 OCR 模型文件 " + names + "（模型目录：" + path_text(dir) + "）。" + kInstallHint;
}

std::string damaged_model_text(const fs::path& dir, const std::string& name, const std::string& why) {
  return "Linux OCR 不可用：OCR 模型文件 " + name + " 已损坏（" + why + "；模型目录：" + path_text(dir) + "）。" +
         kInstallHint;
}

std::string failure_text(const std::string& what) { return "Linux OCR 执行失败：" + what; }

Result<std::vector<std::string>> read_keys(const fs::path& dir) {
  std::ifstream in(dir / "keys.txt", std::ios::binary);
  if (!in) return err(missing_models_text(dir, {"keys.txt"}));
  // The blank takes index 0, so line k of the file, counted from 1, is class k; two lines end as
  // four entries.
  std::vector<std::string> keys{std::string()};
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // An empty line still becomes an entry; dropping it would shift the class of every later line.
    keys.push_back(sanitize_utf8(line));
  }
  // Tested before the space is appended, while size 1 still means that no line was read.
  if (keys.size() < 2) return err(damaged_model_text(dir, "keys.txt", "文件中没有字符"));
  keys.emplace_back(" ");
  return keys;
}

}  // namespace lq::ocr
