#include "native/linux/ocr.h"

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "native/linux/ocr_text.h"
#include "text/png.h"
#include "text/unicode.h"

namespace lq::ocr {

namespace {

constexpr const char* kInstallHint = "请安装对应的 Tesseract 语言包（tesseract-ocr-chi-sim、tesseract-ocr-eng）后重启应用。";

// The data folder handed to Tesseract; empty lets Tesseract choose.
std::string data_path(const Config& config) {
  if (config.tessdata) return config.tessdata->string();
  const char* env = std::getenv("TESSDATA_PREFIX");
  return env != nullptr ? std::string(env) : std::string();
}

std::vector<std::string> split_languages(const std::string& language) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= language.size()) {
    const std::size_t plus = language.find('+', start);
    const std::size_t end = plus == std::string::npos ? language.size() : plus;
    if (end > start) out.push_back(language.substr(start, end - start));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

struct Engine {
  std::string key;
  std::string languages;
  std::unique_ptr<tesseract::TessBaseAPI> api;
};

thread_local Engine t_engine;

Result<tesseract::TessBaseAPI*> engine_for(const Config& config) {
  const std::string path = data_path(config);
  const std::string key = path + '\n' + config.language;
  if (t_engine.api && t_engine.key == key) return t_engine.api.get();
  t_engine = Engine{};

  const std::vector<std::string> wanted = split_languages(config.language);
  const std::string where = path.empty() ? std::string("Tesseract 默认目录") : path;
  if (wanted.empty()) return err("Linux OCR 初始化失败：未指定识别语言");

  // Tesseract parallelises parts of its work with OpenMP; one recognition should keep
  // to its own thread, so parallel regions on this thread run serially.
  omp_set_max_active_levels(0);

  auto api = std::make_unique<tesseract::TessBaseAPI>();
  if (api->Init(path.empty() ? nullptr : path.c_str(), config.language.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
    return err("Linux OCR 初始化失败：无法加载识别语言 " + config.language + "（数据目录：" + where + "）。" +
               kInstallHint);
  }
  std::vector<std::string> loaded;
  api->GetLoadedLanguagesAsVector(&loaded);
  std::vector<std::string> missing;
  for (const std::string& lang : wanted) {
    if (std::find(loaded.begin(), loaded.end(), lang) == loaded.end()) missing.push_back(lang);
  }
  if (!missing.empty()) {
    return err("Linux OCR 不可用：缺少识别语言数据 " + join(missing, "、") + "（数据目录：" + where + "）。" +
               kInstallHint);
  }
  api->SetPageSegMode(tesseract::PSM_AUTO);
  // Screen pixels; without a resolution Tesseract guesses one and says so on stderr.
  api->SetVariable("user_defined_dpi", "96");
  // Sauvola's local threshold: text on tinted chat bubbles survives binarisation, where
  // one global threshold turns a whole bubble black.
  api->SetVariable("thresholding_method", "2");
  t_engine.key = key;
  t_engine.languages = join(loaded, "+");
  t_engine.api = std::move(api);
  return t_engine.api.get();
}

}  // namespace

Result<std::string> prepare_engine(const Config& config) {
  auto api = engine_for(config);
  if (!api) return std::move(api).take_error();
  return t_engine.languages;
}

std::string engine_version() { return tesseract::TessBaseAPI::Version(); }

Result<std::vector<RecognizedLine>> recognize(const Config& config, const PngBytes& png) {
  auto engine = engine_for(config);
  if (!engine) return std::move(engine).take_error();
  tesseract::TessBaseAPI* api = *engine;

  auto image = decode_png_rgba(png);
  if (!image) return err("图片数据无效：" + image.error());
  if (image->width > 32767 || image->height > 32767) return err("图片数据无效：图片尺寸过大");

  api->SetImage(image->pixels.data(), int(image->width), int(image->height), 4, int(image->width) * 4);
  struct ClearOnExit {
    tesseract::TessBaseAPI* api;
    ~ClearOnExit() { api->Clear(); }
  } clear{api};

  const int rc = api->Recognize(nullptr);
  if (rc != 0) return err("Linux OCR 执行失败：Tesseract 识别返回 " + std::to_string(rc));

  std::vector<RecognizedLine> lines;
  std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
  if (!it) return lines;
  constexpr auto level = tesseract::RIL_TEXTLINE;
  do {
    if (it->Empty(level)) continue;
    std::unique_ptr<char[]> raw(it->GetUTF8Text(level));
    if (!raw) continue;
    std::string text = ocr_text::clean_line(raw.get());
    if (trim_unicode_space(text).empty()) continue;
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!it->BoundingBox(level, &left, &top, &right, &bottom)) continue;
    double confidence = it->Confidence(level) / 100.0;
    if (!std::isfinite(confidence)) confidence = 0.0;
    RecognizedLine line;
    line.text = std::move(text);
    line.bbox = LineBox{double(left), double(top), double(right - left), double(bottom - top)};
    line.confidence = std::clamp(confidence, 0.0, 1.0);
    lines.push_back(std::move(line));
  } while (it->Next(level));
  // Tesseract may read a chat layout column by column (all left bubbles, then all right
  // ones); callers want the lines top to bottom.
  std::stable_sort(lines.begin(), lines.end(), [](const RecognizedLine& a, const RecognizedLine& b) {
    return a.bbox.y + a.bbox.h * 0.5 < b.bbox.y + b.bbox.h * 0.5;
  });
  return lines;
}

}  // namespace lq::ocr
