// The bodies of the commands that do more than forward one call. Each takes the
// shared state and its arguments already read, and answers a value or the error text
// the user sees. Everything here runs on the main thread and returns quickly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/records.h"
#include "base/result.h"
#include "commands/app_state.h"
#include "native/native_backend.h"

namespace lq {

inline constexpr std::string_view kPermissionRefreshDuringCapture =
    "采集进行中，无法刷新权限进程。请停止采集后再重新检查权限。";
inline constexpr std::string_view kPreviewDataUrlPrefix = "data:image/png;base64,";

// "未找到任务 {id}".
std::string task_not_found_text(std::int64_t task_id);
// "任务输出文件不存在：{path}".
std::string task_output_missing_text(std::string_view output_path);

// A path as UTF-8 text; bytes without a UTF-8 form become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The task row, or "未找到任务 {id}", or the store's text.
Result<Task> get_task(const AppState& state, std::int64_t task_id);

// {"path": the stored outputPath, "text": the whole file}. A file that is missing,
// unreadable or not valid UTF-8 answers "任务输出文件不存在：{outputPath}".
Result<nlohmann::json> read_task_output(const AppState& state, std::int64_t task_id);

// Exports the task's TXT file again in `format` (unchecked: see export_format_from_text):
// {"lineCount": lines counted, "outputPath": the file that answers the request}.
Result<nlohmann::json> re_export_task(const AppState& state, std::int64_t task_id, const std::string& format);

// During a run the platform's current status (no refresh), otherwise a refreshed one.
Result<PermissionStatus> check_permissions(const AppState& state);

// Refused during a run; otherwise the platform's answer for `kind` (unchecked).
Result<nlohmann::json> request_permission(const AppState& state, const std::string& kind);

// The preview file `app_data_dir/screenshots/region-preview.png`.
std::filesystem::path region_preview_path(const AppState& state);

// Captures the region and replaces the preview file with it: {"path": the preview
// file, "preview": "data:image/png;base64,..." of the same bytes}. A capture that fails
// answers the platform's text and writes nothing. The bytes go to a temporary file
// beside the preview that is then renamed over it, so a failed write never leaves a
// broken preview behind; the I/O error's own text is the answer then.
Result<nlohmann::json> capture_region_snapshot(const AppState& state, const Region& region);

}  // namespace lq
