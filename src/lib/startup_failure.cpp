#include "lib/startup_failure.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

#include "base/utf8.h"

namespace lq {

namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& p) { return sanitize_utf8(p.string()); }

// The nearest of `dir` and the folders above it that exists, when that is not a folder.
std::optional<fs::path> file_in_the_way(const fs::path& dir) {
  std::error_code ec;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    const auto st = fs::status(p, ec);
    if (fs::exists(st)) {
      if (fs::is_directory(st)) return std::nullopt;
      return p;
    }
    if (p == p.parent_path()) break;
  }
  return std::nullopt;
}

// The nearest existing folder of `dir` and those above it cannot be written to.
bool not_writable(const fs::path& dir) {
  std::error_code ec;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    if (fs::is_directory(p, ec)) return ::access(p.c_str(), W_OK | X_OK) != 0;
    if (p == p.parent_path()) break;
  }
  return false;
}

// The file is there, is not empty, and does not start as an SQLite 3 database does.
bool not_a_database(const fs::path& db) {
  std::ifstream in(db, std::ios::binary);
  if (!in) return false;
  char head[16] = {};
  in.read(head, sizeof head);
  if (in.gcount() == 0) return false;
  return std::string(head, static_cast<std::size_t>(in.gcount())) != std::string("SQLite format 3\0", 16);
}

// The nearest existing folder of `dir` and those above it lies on a disk without free
// space for us.
bool disk_full(const fs::path& dir) {
  std::error_code ec;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    if (fs::is_directory(p, ec)) {
      struct statvfs st {};
      return ::statvfs(p.c_str(), &st) == 0 && st.f_bavail == 0;
    }
    if (p == p.parent_path()) break;
  }
  return false;
}

bool says(const std::string& error, std::string_view what) { return error.find(what) != std::string::npos; }

}  // namespace

std::string startup_failure_text(const std::optional<fs::path>& data_dir, const std::string& error) {
  const std::string detail = "\n\n（详细信息：" + sanitize_utf8(error) + "）";
  if (!data_dir) return "无法确定 Lanternquill 的数据目录。请检查环境变量 HOME 与 XDG_DATA_HOME 后重新启动。" + detail;
  const fs::path& dir = *data_dir;
  const fs::path db = dir / "lanternquill.db";
  std::error_code ec;
  if (auto file = file_in_the_way(dir))
    return "数据目录 " + shown(dir) + " 的位置被文件 " + shown(*file) + " 占用。请移走或重命名这个文件后重新启动。" +
           detail;
  if (const auto exports = dir / "exports"; fs::exists(exports, ec) && !fs::is_directory(exports, ec))
    return "数据目录中的 " + shown(exports) + " 应是文件夹，却是一个文件。请移走或重命名这个文件后重新启动。" + detail;
  // SQLite's own text of a full disk, our Chinese account of it, a file write's "no space".
  if (says(error, "database or disk is full") || says(error, "磁盘空间") || disk_full(dir))
    return "数据目录 " + shown(dir) + " 所在的磁盘空间已满，无法写入数据库。请清理这块磁盘上的空间后重新启动。" +
           detail;
  if (says(error, "database is locked"))
    return "数据库文件 " + shown(db) + " 正被另一个程序锁定。请关闭正在使用它的程序后重新启动。" + detail;
  if (not_writable(dir) || (fs::exists(db, ec) && ::access(db.c_str(), W_OK) != 0))
    return "无法写入数据目录 " + shown(dir) +
           "：没有写入权限，或它所在的磁盘是只读的。请给当前用户这个文件夹及其中文件的写入权限后重新启动。" + detail;
  if (not_a_database(db))
    return "数据库文件 " + shown(db) +
           " 不是 Lanternquill 的数据库，或已经损坏。请把它移到别处保存后重新启动，程序会新建一个空的数据库。" + detail;
  if (fs::exists(db, ec))
    return "无法打开数据库文件 " + shown(db) + "，它可能正被另一个程序锁定。请关闭正在使用它的程序后重新启动。" +
           detail;
  return "无法在数据目录 " + shown(dir) + " 中建立数据库。请检查这个文件夹后重新启动。" + detail;
}

}  // namespace lq
