/*
 * Carries out the commands that need several steps: reading or re-exporting a task's output,
 * checking or requesting permissions, and taking a region snapshot. The two task commands start
 * with get_task, so an unknown id ends them before a file is touched. The two permission commands
 * first ask the capture control whether a run is going on, and refresh only when none is. A
 * snapshot passes from the native capture through replace_file to disk, and the same bytes are
 * then encoded into the answer.
 */
#include "commands/commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "base/file_error.h"
#include "base/utf8.h"
#include "commands/base64.h"
#include "commands/capture_control.h"
#include "storage/storage.h"
#include "text/output.h"

namespace lq {

namespace fs = std::filesystem;

std::string task_not_found_text(std::int64_t task_id) { return "未找到任务 " + std::to_string(task_id); }

std::string task_output_missing_text(std::string_view output_path) {
  return "任务输出文件不存在：" + std::string(output_path);
}

std::string path_text(const fs::path& path) { return sanitize_utf8(path.string()); }

Result<Task> get_task(const AppState& state, std::int64_t task_id) {
  auto row = get_task_row(*state.storage, task_id);
  LQ_RETURN_IF_ERROR(row);
  // Two layers are checked in turn: the Result tells whether the store could answer, the optional
  // inside it whether a row has this id.
  if (!row->has_value()) return err(task_not_found_text(task_id));
  return std::move(**row);
}

namespace {

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

Result<nlohmann::json> read_task_output(const AppState& state, std::int64_t task_id) {
  LQ_ASSIGN_OR_RETURN(auto task, get_task(state, task_id));
  std::error_code ec;
  // A folder at the path opens as a stream on some systems; it is no output file.
  if (fs::is_directory(fs::path(task.outputPath), ec)) return err(task_output_missing_text(task.outputPath));
  auto text = read_whole_file(fs::path(task.outputPath));
  // The text must be valid UTF-8 because it goes into a JSON value, and nlohmann's dump throws by
  // default on a string that is not.
  if (!text || !is_valid_utf8(*text)) return err(task_output_missing_text(task.outputPath));
  return nlohmann::json{{"path", task.outputPath}, {"text", std::move(*text)}};
}

Result<nlohmann::json> re_export_task(const AppState& state, std::int64_t task_id, const std::string& format) {
  LQ_ASSIGN_OR_RETURN(auto task, get_task(state, task_id));
  LQ_ASSIGN_OR_RETURN(auto out, re_export_output(fs::path(task.outputPath), export_format_from_text(format)));
  return nlohmann::json{{"lineCount", out.line_count}, {"outputPath", path_text(out.output_path)}};
}

Result<PermissionStatus> check_permissions(const AppState& state) {
  if (is_capture_running(*state.control)) return state.native->permission_status();
  return state.native->refresh_permission_status();
}

Result<nlohmann::json> request_permission(const AppState& state, const std::string& kind) {
  if (is_capture_running(*state.control)) return err(std::string(kPermissionRefreshDuringCapture));
  return state.native->refresh_and_request_permission(kind);
}

fs::path region_preview_path(const AppState& state) {
  return state.app_data_dir / "screenshots" / "region-preview.png";
}

namespace {

// Writes all bytes to a new temporary file beside `target` and renames it over
// `target`. The temporary file is removed on every failing path.
Status replace_file(const fs::path& target, const PngBytes& bytes) {
  static std::atomic<unsigned> counter{0};
  fs::path temp = target;
  // The process id keeps two instances apart and the counter two calls in one process, for example
  // region-preview.png.4321-0.tmp and then region-preview.png.4321-1.tmp. Staying in the target's
  // folder keeps the later rename within one directory.
  temp += "." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return err(file_error_text("写入预览图", temp, errno));
  std::size_t done = 0;
  int failure = 0;
  while (done < bytes.size()) {
    // One write may take fewer bytes than asked, so each turn goes on from done. An interrupted
    // call (EINTR) is repeated with the same range.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // The descriptor is closed after a failed write too. An error from close counts as a failed
  // save, but does not replace an earlier write error.
  if (::close(fd) != 0 && failure == 0) failure = errno;
  std::error_code ec;
  if (failure == 0) fs::rename(temp, target, ec);
  if (failure != 0 || ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return err(failure != 0 ? file_error_text("写入预览图", temp, failure) : file_error_text("保存预览图", target, ec));
  }
  return {};
}

}  // namespace

Result<nlohmann::json> capture_region_snapshot(const AppState& state, const Region& region) {
  LQ_ASSIGN_OR_RETURN(auto png, state.native->capture_region(region));
  const fs::path path = region_preview_path(state);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // A folder that already exists sets no error here, so only a real failure to create it ends the
  // command.
  if (ec) return err(file_error_text("创建预览图文件夹", path.parent_path(), ec));
  LQ_RETURN_IF_ERROR(replace_file(path, png));
  return nlohmann::json{{"path", path_text(path)},
                        {"preview", std::string(kPreviewDataUrlPrefix) + base64_encode(png)}};
}

}  // namespace lq
