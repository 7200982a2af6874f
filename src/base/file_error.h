// The text a person reads when a file operation of the program fails: in Chinese, what
// failed, the path, why (from the system's error code) and what to do, in one line:
// "无法<what> <path>：<why>。<what to do>". Codes without a Chinese account keep the
// system's own words in the place of <why>.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace lq {

// `what` says what failed, e.g. "写入输出文件", "创建文件夹".
std::string file_error_text(std::string_view what, const std::filesystem::path& path, int errno_code);
std::string file_error_text(std::string_view what, const std::filesystem::path& path, const std::error_code& ec);

}  // namespace lq
