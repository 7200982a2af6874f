/*
 * Works out where a run's results go and claims the place on disk. A base name, given or built
 * from the UTC clock, is cut to its last component, put under `exports` and given three
 * extensions. Those paths are measured against the folder's name limit before they are handed
 * back, still without creating anything. Creating the folder and the empty TXT is a separate,
 * later call that takes the checked paths. Refusals come back as error texts for the user.
 */
#include "commands/capture_paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "base/file_error.h"
#include "base/utf8.h"
#include "text/output.h"

namespace lq {

std::string output_basename_at(std::int64_t utc_ms) {
  std::int64_t secs = utc_ms / 1000;
  std::int64_t ms = utc_ms % 1000;
  // Division truncates towards zero, so a time before 1970 leaves a negative remainder. Borrowing
  // a second repairs it: -1 ms gives secs 0 and ms -1, which becomes secs -1 and ms 999.
  if (ms < 0) {
    ms += 1000;
    secs -= 1;
  }
  const auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "export_%04d-%02d-%02dT%02d-%02d-%02d-%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

std::string default_output_basename() {
  using namespace std::chrono;
  return output_basename_at(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

namespace {

// The longest file name the `exports` folder takes, in bytes.
std::size_t longest_name(const std::filesystem::path& folder) {
  // On a first run `exports` does not exist yet, so the query fails with -1 and 255 applies.
  const long n = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return n > 0 ? static_cast<std::size_t>(n) : std::size_t{255};
}

// Every file a run writes, the temporary files through which the Markdown, the JSON and
// a reversed TXT are replaced included, must fit the folder's longest name; checked
// before the run starts rather than at its end.
Status check_name_lengths(const OutputPaths& paths) {
  const std::size_t limit = longest_name(paths.txt.parent_path());
  std::size_t longest = 0;
  for (const auto* p : {&paths.txt, &paths.md, &paths.json}) {
    longest = std::max(longest, p->filename().native().size() + kTemporaryNameExtraBytes);
  }
  if (longest <= limit) return {};
  const std::string stem = paths.txt.stem().native();
  const std::size_t extension = paths.json.extension().native().size();  // the longest, ".json"
  // The guard keeps the unsigned subtraction from wrapping to a huge number when the limit is
  // tiny.
  const std::size_t allowed =
      limit > extension + kTemporaryNameExtraBytes ? limit - extension - kTemporaryNameExtraBytes : 0;
  return err("输出文件名太长：“" + sanitize_utf8(stem) + "”有 " + std::to_string(stem.size()) + " 个字节，最多只能有 " +
             std::to_string(allowed) + " 个字节（一个汉字占 3 个字节）。请换一个较短的输出文件名。");
}

}  // namespace

Result<OutputPaths> output_paths_for(const std::filesystem::path& data_dir, std::string_view base) {
  // "a/b\notes" leaves "notes", while "a/" leaves an empty name, refused below.
  const auto cut = base.find_last_of("/\\");
  const std::string_view name = cut == std::string_view::npos ? base : base.substr(cut + 1);
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) {
    return err("输出文件名无效：“" + std::string(base.substr(0, base.find('\0'))) +
               "”。请使用不含路径的文件名，不能为空，也不能是“.”或“..”。");
  }
  const std::filesystem::path file = data_dir / "exports" / std::filesystem::path(std::string(name));
  OutputPaths paths{file, file, file};
  paths.txt.replace_extension("txt");
  paths.md.replace_extension("md");
  paths.json.replace_extension("json");
  LQ_RETURN_IF_ERROR(check_name_lengths(paths));
  return paths;
}

namespace {

std::string exists_message(const std::filesystem::path& p) {
  return "输出文件已存在：" + p.string() + "。请换一个输出文件名，以免覆盖已有结果。";
}

}  // namespace

Status create_fresh_output_files(const OutputPaths& paths) {
  for (const auto* p : {&paths.txt, &paths.md, &paths.json}) {
    std::error_code ec;
    // The link itself is looked at, not its target, so a dangling symbolic link also counts as an
    // existing file.
    const auto st = std::filesystem::symlink_status(*p, ec);
    if (!ec && std::filesystem::exists(st)) return err(exists_message(*p));
  }
  if (paths.txt.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(paths.txt.parent_path(), ec);
    if (ec) return err(file_error_text("创建输出文件夹", paths.txt.parent_path(), ec));
  }
  const int fd = ::open(paths.txt.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    // Saved at once, because building the message may change errno.
    const int e = errno;
    if (e == EEXIST) return err(exists_message(paths.txt));
    return err(file_error_text("创建输出文件", paths.txt, e));
  }
  ::close(fd);
  return {};
}

}  // namespace lq
