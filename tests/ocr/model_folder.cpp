/*
 * Gives each test a throwaway folder of links to the real model files, so that it can run with
 * some of them absent.
 */
#include "model_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "ocr/models.h"

namespace lq::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  char tmpl[] = "/tmp/lq-ocr-models-XXXXXX";
  path = mkdtemp(tmpl);
}

// Deleting the tree removes the links themselves, not what they point to, so the models stay.
TempDir::~TempDir() { fs::remove_all(path); }

void link_models(const fs::path& to, const std::vector<std::string>& left_out) {
  const fs::path from = ocr::model_dir(std::nullopt);
  for (const std::string& name : ocr::model_files()) {
    if (std::find(left_out.begin(), left_out.end(), name) == left_out.end()) {
      fs::create_symlink(from / name, to / name);
    }
  }
}

PngBytes png_of(const RgbaImage& image) {
  auto png = encode_png_rgba(image);
  EXPECT_TRUE(png.ok());
  return png.ok() ? *png : PngBytes{};
}

}  // namespace lq::testing
