/*
 * Scans a device folder for a render node; an error ends the scan as its end does, so both answer
 * true.
 */
#include "shell/painting.h"

#include <string>
#include <system_error>

namespace lq::shell {

bool paint_on_cpu(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 7 && name.compare(0, 7, "renderD") == 0) return false;
  }
  return true;
}

}  // namespace lq::shell
