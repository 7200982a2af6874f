// How WebKit paints the program's pages on this machine.
#pragma once

#include <filesystem>

namespace lq::shell {

// True when no directory entry in `dri_dir` (normally /dev/dri) is a GPU render node
// ("renderD" followed by its number), including when the folder is missing or cannot be
// read. Without a render node Mesa's GL is its software rasteriser, which compiles
// every shader on the CPU: painting on the GPU then costs the first frame of every new
// window a few hundred milliseconds, and the CPU paints the same pages sooner.
bool paint_on_cpu(const std::filesystem::path& dri_dir);

}  // namespace lq::shell
