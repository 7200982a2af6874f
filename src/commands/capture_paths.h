// The three output files of a run, named after one base name in the `exports`
// folder of the data directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lq {

struct OutputPaths {
  std::filesystem::path txt;   // created empty at the start, appended to per frame
  std::filesystem::path md;    // written at the end
  std::filesystem::path json;  // written at the end
};

// "export_" and the UTC time as %Y-%m-%dT%H-%M-%S-%3fZ,
// e.g. export_2026-03-01T08-05-09-042Z.
std::string default_output_basename();
std::string output_basename_at(std::int64_t utc_ms);

// `data_dir`/exports/<base> with the extension set to txt, md and json (an existing
// extension is replaced: notes.final gives notes.txt). The base name comes from
// outside, so only its final component counts ("/" and "\" both separate): a base
// name that is empty, ends in a separator, or whose final component is "." or ".."
// (or that holds a NUL character) is refused with a message for the user, and so is one
// too long for any file the run writes (with the temporary files of text/output.h).
Result<OutputPaths> output_paths_for(const std::filesystem::path& data_dir, std::string_view base);

// Creates the folders of `paths.txt` and the TXT file itself, empty. Never truncates
// files that another run wrote: when any of the three files already exists the run is
// refused with "输出文件已存在：{path}。请换一个输出文件名，以免覆盖已有结果。". The TXT
// file is created exclusively, so a file appearing meanwhile is not overwritten either.
Status create_fresh_output_files(const OutputPaths& paths);

}  // namespace lq
