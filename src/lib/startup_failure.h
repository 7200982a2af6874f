// What a person who started the program sees when start-up fails: the process still
// writes its one English line to standard error and ends with code 101, and where a
// display is there a dialog first says in Chinese what failed, where, and what to do.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lq {

inline constexpr const char* kStartupFailureTitle = "Lanternquill 无法启动";

// The dialog's text for a start whose setup failed with `error`, told from what the data
// directory `data_dir` holds now (none: it could not be resolved):
// - its place, or the place of a folder above it, is taken by a file;
// - its disk is full (the error says so, or the disk has no space left);
// - lanternquill.db is locked by another program (the error says so);
// - it cannot be written (permissions, a read-only disk);
// - lanternquill.db there is no SQLite database (or is damaged);
// - lanternquill.db is there but could not be opened (locked by another program);
// - otherwise the error itself.
// Each names the path and what to do, and ends with the error as the store gave it.
std::string startup_failure_text(const std::optional<std::filesystem::path>& data_dir, const std::string& error);

}  // namespace lq
