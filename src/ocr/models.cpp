/*
 * Finds the folder of the OCR models, verifies its files and builds the Chinese error texts for
 * what is wrong. `model_files` is the one list that the missing-file test and both manifest checks
 * work from. `check_model_listing` compares names and sizes and `check_model_sums` hashes the
 * contents; each parses the manifest afresh, so neither needs state left by the other. The account
 * of an OpenCV exception goes to standard error, while the returned text stays general.
 */
#include "ocr/models.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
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

// Derives the folder from the running program's real path: /opt/lq/bin/app gives
// /opt/lq/share/lanternquill/ocr-models. An unreadable link or an absent folder yields none, which
// lets `model_dir` fall back to the build tree.
std::optional<fs::path> installed_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  fs::path dir = exe.parent_path().parent_path() / "share" / "lanternquill" / "ocr-models";
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

// OpenCV's account of a failure, which ends in a line break of its own.
void log_opencv(const std::string& about, const std::exception& e) {
  std::string what = e.what();
  while (!what.empty() && (what.back() == '\n' || what.back() == '\r')) what.pop_back();
  std::fprintf(stderr, "lanternquill: Linux OCR: %s%s%s\n", about.c_str(), about.empty() ? "" : ": ", what.c_str());
}

}  // namespace

void init_model_sums() {
  // One digest sets up all of it (the library, its providers and their digests).
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  (void)EVP_Digest("", 0, digest, &length, EVP_sha256(), nullptr);
}

std::optional<std::string> file_sha256(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<char> chunk(1 << 20);
  while (in) {
    in.read(chunk.data(), std::streamsize(chunk.size()));
    // The last read usually comes up short and sets the fail bit, yet its bytes count: a file of
    // 1.5 MiB gives 1048576 bytes, then 524288 at end of file. So `gcount` decides what is hashed,
    // not the stream's state.
    if (in.gcount() > 0 && EVP_DigestUpdate(ctx.get(), chunk.data(), std::size_t(in.gcount())) != 1)
      return std::nullopt;
  }
  // The loop also ends on a read error; without this test the sum of a partial read would pass for
  // the file's.
  if (!in.eof()) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

std::span<const int> rec_widths() { return kWidths; }

fs::path model_dir(const std::optional<fs::path>& configured) {
  // The first two sources are taken without a look at the disk, so a wrong path shows up as
  // missing files in `check_model_listing` instead of quietly selecting another folder.
  if (configured) return *configured;
  if (const char* env = std::getenv("LQ_OCR_MODELS"); env != nullptr && *env != '\0') return fs::path(env);
  if (auto dir = installed_dir()) return *dir;
  return fs::path(LQ_OCR_MODEL_DIR);
}

std::string rec_file(int width) { return "rec_w" + std::to_string(width) + ".onnx"; }

std::vector<std::string> model_files() {
  std::vector<std::string> files = {"det.onnx", "keys.txt"};
  for (int w : kWidths) files.push_back(rec_file(w));
  // The manifest must stay last, because `listed_files` drops it with `pop_back`.
  files.emplace_back(kManifestFile);
  return files;
}

std::vector<std::string> missing_model_files(const fs::path& dir) {
  std::vector<std::string> missing;
  for (const std::string& name : model_files()) {
    std::error_code ec;
    const auto size = fs::file_size(dir / name, ec);
    // An empty file counts as missing, and so does one whose size cannot be read.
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

std::string unreadable_model_text(const fs::path& dir, const std::string& name, const std::exception& e) {
  log_opencv(path_text(dir / name), e);
  return damaged_model_text(dir, name, "OpenCV 无法读取");
}

namespace {

// The manifest's entries by name: size and SHA-256; none when it cannot be read.
std::optional<std::map<std::string, std::pair<std::uintmax_t, std::string>>> read_manifest(const fs::path& dir) {
  std::map<std::string, std::pair<std::uintmax_t, std::string>> listed;
  std::ifstream in(dir / kManifestFile, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string name, sum;
    std::uintmax_t size = 0;
    // One malformed line, a blank one included, rejects the whole manifest. Fields beyond the
    // third are ignored, and a name listed twice keeps its last entry.
    if (!(fields >> name >> size >> sum)) return std::nullopt;
    listed[name] = {size, sum};
  }
  return listed;
}

// The files the manifest lists.
std::vector<std::string> listed_files() {
  std::vector<std::string> files = model_files();
  files.pop_back();
  return files;
}

}  // namespace

Status check_model_listing(const fs::path& dir) {
  if (auto missing = missing_model_files(dir); !missing.empty()) return err(missing_models_text(dir, missing));
  const auto listed = read_manifest(dir);
  if (!listed) return err(damaged_model_text(dir, kManifestFile, "格式不对"));
  for (const std::string& name : listed_files()) {
    const auto it = listed->find(name);
    if (it == listed->end()) return err(damaged_model_text(dir, kManifestFile, "没有列出 " + name));
    std::error_code ec;
    // `||` evaluates its left side first, so `ec` is tested after the call that sets it.
    if (fs::file_size(dir / name, ec) != it->second.first || ec) {
      return err(damaged_model_text(dir, name, "大小与清单不符"));
    }
  }
  return {};
}

Status check_model_sums(const fs::path& dir, const std::function<bool()>& stopping) {
  const auto listed = read_manifest(dir);
  if (!listed) return err(damaged_model_text(dir, kManifestFile, "格式不对"));
  for (const std::string& name : listed_files()) {
    // Asked before each file, the first included, so a stop request waits for the hashing of one
    // file at most.
    if (stopping()) return err(exiting_text());
    const auto it = listed->find(name);
    if (it == listed->end()) return err(damaged_model_text(dir, kManifestFile, "没有列出 " + name));
    const auto sum = file_sha256(dir / name);
    if (!sum) return err(damaged_model_text(dir, name, "无法读取"));
    // A plain string comparison: `file_sha256` writes lower-case hex, so the manifest must too.
    if (*sum != it->second.second) return err(damaged_model_text(dir, name, "内容与清单不符"));
  }
  return {};
}

std::string failure_text(const std::string& what) { return "Linux OCR 执行失败：" + what; }

std::string failure_text(const std::exception& e) {
  log_opencv("", e);
  return failure_text("OpenCV 运算出错，详见程序日志");
}

std::string exiting_text() { return failure_text("程序正在退出"); }

Result<std::vector<std::string>> read_keys(const fs::path& dir) {
  std::ifstream in(dir / "keys.txt", std::ios::binary);
  if (!in) return err(missing_models_text(dir, {"keys.txt"}));
  // Positions in this vector are class indices: a file with the lines a and b ends up as "", "a",
  // "b", " ", so class 2 is b and class 3 the space.
  std::vector<std::string> keys{std::string()};
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only ASCII white space makes a line blank, so an ideographic space would stay as a
    // character.
    if (line.find_first_not_of(" \t\v\f") == std::string::npos) continue;
    keys.push_back(sanitize_utf8(line));
  }
  // Tested before the space is appended; afterwards even a file without characters would reach two
  // entries.
  if (keys.size() < 2) return err(damaged_model_text(dir, "keys.txt", "文件中没有字符"));
  keys.emplace_back(" ");
  return keys;
}

}  // namespace lq::ocr
