// Model folders for the tests of missing and damaged files: a temporary folder and
// links to this build's converted models.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/records.h"
#include "text/png.h"

namespace lq::testing {

// A folder of its own under /tmp, removed with everything in it.
struct TempDir {
  std::filesystem::path path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// Links in `to` to this build's model files, without the names in `left_out`.
void link_models(const std::filesystem::path& to, const std::vector<std::string>& left_out);

// The PNG of `image` (a test failure when it cannot be encoded).
PngBytes png_of(const RgbaImage& image);

}  // namespace lq::testing
