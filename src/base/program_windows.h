// How the program's windows are told apart on a desktop that several of its processes
// share. The shell marks every top-level window it makes with the property below (its
// value: the window's label, UTF-8); the platform layer reads the mark to find the
// windows of every instance over a run's region. The sample window is a run's target,
// never in its way.
#pragma once

#include <string_view>

namespace lq {

inline constexpr const char* kProgramWindowProperty = "_LANTERNQUILL_WINDOW";
inline constexpr std::string_view kSampleWindowLabel = "demo";

}  // namespace lq
