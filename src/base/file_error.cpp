/*
 * Turns a failed file operation's error code into one line of Chinese text. Both overloads end in
 * the `error_code` one, which picks a cause and a remedy from a single switch and joins them to
 * the operation and path.
 */
#include "base/file_error.h"

#include <cerrno>

#include "base/utf8.h"

namespace lq {

namespace {

struct Account {
  const char* why;
  const char* todo;
};

Account account_of(int code) {
  switch (code) {
    case EACCES:
    case EPERM:
      return {"没有权限", "请检查这个位置的读写权限后重试"};
    case EROFS:
      return {"所在的磁盘是只读的", "请换一个可写的位置后重试"};
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return {"磁盘空间不足", "请清理磁盘空间后重试"};
    case ENOENT:
      return {"路径不存在", "请确认这个文件夹还在后重试"};
    case ENOTDIR:
      return {"路径中有一级不是文件夹", "请移走占用这个位置的文件后重试"};
    case EISDIR:
      return {"这是一个文件夹", "请移走这个文件夹后重试"};
    case EEXIST:
      return {"已经存在", "请移走或重命名它后重试"};
    case ENAMETOOLONG:
      return {"路径太长", "请换一个较短的位置后重试"};
    case EMFILE:
    case ENFILE:
      return {"打开的文件太多", "请关闭一些程序后重试"};
    case EIO:
      return {"磁盘读写出错", "请检查磁盘后重试"};
    default:
      return {nullptr, "请检查这个位置后重试"};
  }
}

}  // namespace

std::string file_error_text(std::string_view what, const std::filesystem::path& path, const std::error_code& ec) {
  // On Windows the system category holds Windows error codes, which are no errno values.
#if defined(_WIN32)
  const bool posix = ec.category() == std::generic_category();
#else
  const bool posix = ec.category() == std::generic_category() || ec.category() == std::system_category();
#endif
  // 0 matches no case, so a foreign code takes the default account. Windows code 5 means access
  // denied, for example, but would read as EIO here.
  const Account a = account_of(posix ? ec.value() : 0);
  const std::string why = a.why ? std::string(a.why) : sanitize_utf8(ec.message());
  // A path may hold bytes that are not UTF-8, so it is repaired before joining the text.
  return "无法" + std::string(what) + " " + sanitize_utf8(path.string()) + "：" + why + "。" + a.todo + "。";
}

std::string file_error_text(std::string_view what, const std::filesystem::path& path, int errno_code) {
  // The generic category makes the code count as errno on Windows too.
  return file_error_text(what, path, std::error_code(errno_code, std::generic_category()));
}

}  // namespace lq
