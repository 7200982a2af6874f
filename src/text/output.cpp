/*
 * Builds, reorders and converts the output files of recognised text. The TXT file is emptied first
 * and then grown by appending rows; reversing it or exporting it as Markdown or JSON reads or
 * formats everything in memory and swaps in a complete new file. Those swaps share one path: a
 * synced temporary file, then a rename. The temporary names and the cleanup that deletes leftovers
 * depend on the same name pattern, so the two must change together.
 */
#include "text/output.h"

#include "base/file_error.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <system_error>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "base/utf8.h"
#include "text/line_json.h"
#include "text/unicode.h"

namespace lq {
namespace fs = std::filesystem;
namespace {

// In C++20 `u8string` yields `char8_t`, so the bytes are copied into a plain string; the text is
// UTF-8 on every platform, whatever the native path encoding.
std::string path_text(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

Error file_error(std::string_view what, const fs::path& path, int code) {
  return err(file_error_text(what, path, code));
}

std::FILE* open_file(const fs::path& path, const char* mode) {
#if defined(_WIN32)
  // Windows paths are wide strings, so the mode has to be wide too; widening char by char is
  // enough because modes are plain ASCII.
  std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(path.c_str(), wmode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

// Writes `data` to a file opened with `mode` ("wb" or "ab"), syncing it to disk when
// `sync` is set. Errors name `shown` (the file the caller writes for), or `path`.
Status write_file(const fs::path& path, const char* mode, std::string_view data, bool sync = false,
                  const fs::path* shown = nullptr) {
  const std::string_view what = mode[0] == 'a' ? "写入输出文件" : "写入文件";
  const fs::path& named = shown != nullptr ? *shown : path;
  std::FILE* f = open_file(path, mode);
  if (f == nullptr) return file_error(what, named, errno);
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), f) != data.size()) {
    // `errno` is saved before `fclose`, which may overwrite it and hide the real cause.
    const int code = errno;
    std::fclose(f);
    return file_error(what, named, code);
  }
  // `fflush` hands the buffered bytes to the system and `fsync` then pushes them to the disk; in
  // the other order the sync would miss what is still in the buffer.
  if (std::fflush(f) != 0) {
    const int code = errno;
    std::fclose(f);
    return file_error(what, named, code);
  }
#if !defined(_WIN32)
  if (sync && ::fsync(fileno(f)) != 0) {
    const int code = errno;
    std::fclose(f);
    return file_error(what, named, code);
  }
#else
  (void)sync;
#endif
  if (std::fclose(f) != 0) return file_error(what, named, errno);
  return {};
}

Result<std::string> read_file(const fs::path& path) {
  std::FILE* f = open_file(path, "rb");
  if (f == nullptr) return file_error("读取文件", path, errno);
  std::string data;
  char buf[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    data.append(buf, n);
    // A short read means either the end or an error, told apart below by `ferror`. A file of
    // exactly 65536 bytes takes a second read, which returns 0.
    if (n < sizeof buf) break;
  }
  const bool failed = std::ferror(f) != 0;
  const int code = errno;
  std::fclose(f);
  if (failed) return file_error("读取文件", path, code != 0 ? code : EIO);
  return data;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text.push_back('\n');
  }
  return text;
}

// The file sits in the target's own folder so that the rename stays within one file system.
// "out.txt" becomes something like ".out.txt.0a1b2c3d.tmp"; the eight lower-case hex digits are
// what `is_temporary_output_name` looks for.
fs::path temporary_beside(const fs::path& path) {
  std::random_device rd;
  char suffix[20];
  std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
  fs::path name = "." + path_text(path.filename()) + "." + suffix + ".tmp";
  return path.parent_path() / name;
}

// Writes `data` as the whole file `path` through a temporary file beside it, synced and
// renamed over it: a reader, or a start after a kill at any moment, finds the old file
// or the new one, never a part. The temporary file goes on every failing path; one
// that a kill left behind is removed by `remove_stale_temporaries`.
Status replace_whole_file(const fs::path& path, std::string_view data) {
  const fs::path temp = temporary_beside(path);
  // Errors name the file asked for: the person knows nothing of the temporary one.
  if (Status st = write_file(temp, "wb", data, true, &path); !st) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return st;
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return err(file_error_text("替换输出文件", path, ec));
  }
  return {};
}

std::uint64_t now_utc_ms() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

constexpr std::string_view kTimestampWords[] = {"今天", "昨天", "前天", "上午", "下午", "晚上", "凌晨", "-", "/"};

}  // namespace

bool is_temporary_output_name(std::string_view name) {
  constexpr std::string_view tail = ".tmp";
  constexpr std::size_t hex = 8;
  // The shortest match is 15 characters: a dot, one character of name, a dot, eight digits and
  // ".tmp", as in ".a.0123abcd.tmp". This check also keeps the `substr` positions below from
  // wrapping around.
  if (name.size() < 1 + 1 + 1 + hex + tail.size() || name.front() != '.') return false;
  if (name.substr(name.size() - tail.size()) != tail) return false;
  const std::string_view digits = name.substr(name.size() - tail.size() - hex, hex);
  if (name[name.size() - tail.size() - hex - 1] != '.') return false;
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Best effort: a folder that can't be listed ends the loop, and a file that can't be removed is
// just not counted.
std::size_t remove_stale_temporaries(const fs::path& dir) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::u8string name = it->path().filename().u8string();
    if (!is_temporary_output_name(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()))) continue;
    std::error_code kind;
    // `is_regular_file` follows links, so a link to a regular file needs the second test to be
    // left alone.
    if (!it->is_regular_file(kind) || it->is_symlink(kind)) continue;
    std::error_code gone;
    if (fs::remove(it->path(), gone)) ++removed;
  }
  return removed;
}

// The match is exact and case-sensitive; any other text selects JSON.
ExportFormat export_format_from_text(std::string_view format) {
  if (format == "txt") return ExportFormat::Txt;
  if (format == "markdown") return ExportFormat::Markdown;
  return ExportFormat::Json;
}

Status prepare_output_file(const fs::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return err(file_error_text("创建输出文件夹", path.parent_path(), ec));
  }
  // Opening with "wb" and no data creates the file or empties an existing one, so this belongs
  // before the first append.
  return write_file(path, "wb", {});
}

Status append_txt_lines(const fs::path& path, const std::vector<std::string>& rows) {
  // Returning early means an empty batch neither opens nor creates the file.
  if (rows.empty()) return {};
  return write_file(path, "ab", join_lines(rows));
}

std::string not_utf8_text(const fs::path& path) {
  return "无法读取 TXT 文件 " + path_text(path) + "：它不是有效的 UTF-8 文本。请用文本编辑器把它另存为 UTF-8 后重试。";
}

Result<std::vector<std::string>> read_txt_lines(const fs::path& path) {
  LQ_ASSIGN_OR_RETURN(auto data, read_file(path));
  const std::string_view text = data;
  if (!is_valid_utf8(text)) return err(not_utf8_text(path));
  std::vector<std::string> lines;
  std::size_t start = 0;
  // `<=` lets the loop take a last line with no newline after it. After a final newline it yields
  // one empty piece, which is dropped like other blank lines.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim_unicode_space(text.substr(start, end - start));
    if (!line.empty()) lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

// Frames change places but the lines inside each keep their order. Lines a b c d e with counts {2,
// 2} give the blocks [0,2), [2,4) and [4,5), written as e c d a b. The counts must refer to
// non-blank lines, since the reader drops blank ones.
Status reverse_txt_file(const fs::path& path, const std::vector<std::size_t>& rows_per_frame) {
  LQ_ASSIGN_OR_RETURN(auto lines, read_txt_lines(path));

  // Cut the lines into the frames' blocks, then write the blocks last first.
  std::vector<std::pair<std::size_t, std::size_t>> blocks;  // [begin, end)
  std::size_t pos = 0;
  for (std::size_t count : rows_per_frame) {
    if (pos >= lines.size()) break;
    const std::size_t end = std::min(lines.size(), pos + count);
    if (end > pos) blocks.emplace_back(pos, end);
    pos = end;
  }
  // Lines beyond the counted ones form a last block, so none are lost; it is written first.
  if (pos < lines.size()) blocks.emplace_back(pos, lines.size());
  std::string text;
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    for (std::size_t i = it->first; i < it->second; ++i) {
      text += lines[i];
      text.push_back('\n');
    }
  }
  if (text.empty()) text = "\n";

  return replace_whole_file(path, text);
}

std::vector<FrameRecord> reverse_frames_unless_down(std::vector<FrameRecord> frames, std::string_view direction) {
  if (direction != "down") std::reverse(frames.begin(), frames.end());
  return frames;
}

// A line needs an ASCII colon, a digit and one of the marker words, anywhere in it: "昨天 10:30"
// passes, "10:30" alone does not.
bool is_timestamp_line(std::string_view text) {
  const std::string_view t = trim_unicode_space(text);
  if (t.find(':') == std::string_view::npos) return false;
  if (t.find_first_of("0123456789") == std::string_view::npos) return false;
  for (std::string_view word : kTimestampWords) {
    if (t.find(word) != std::string_view::npos) return true;
  }
  return false;
}

std::string markdown_text(const std::vector<std::string>& lines) {
  std::string text;
  bool first = true;
  for (const std::string& raw : lines) {
    const std::string_view line = trim_unicode_space(raw);
    if (line.empty()) continue;
    // The separator goes before each line but the first, so skipped blank lines leave no extra
    // gaps. Without any text the result is a single newline.
    if (!first) text += "\n\n";
    first = false;
    if (is_timestamp_line(line)) text += "## ";
    text += line;
  }
  text.push_back('\n');
  return text;
}

Status write_markdown(const fs::path& path, const std::vector<std::string>& lines) {
  return replace_whole_file(path, markdown_text(lines));
}

std::string frames_json_text(const std::vector<FrameRecord>& frames) {
  std::string out = "{\n  \"frames\": ";
  if (frames.empty()) {
    out += "[]";
  } else {
    out += "[";
    for (std::size_t f = 0; f < frames.size(); ++f) {
      const FrameRecord& frame = frames[f];
      out += f == 0 ? "\n    {" : ",\n    {";
      out += "\n      \"frame_no\": " + std::to_string(frame.frame_no);
      out += ",\n      \"timestamp\": " + std::to_string(frame.timestamp);
      out += ",\n      \"lines\": ";
      if (frame.lines.empty()) {
        out += "[]";
      } else {
        out += "[";
        for (std::size_t i = 0; i < frame.lines.size(); ++i) {
          out += i == 0 ? "\n        " : ",\n        ";
          // The object opens after eight spaces, which is level 4 at two spaces per level; this
          // number must follow the literal indents here.
          recognized_line_to_json(frame.lines[i], out, 4);
        }
        out += "\n      ]";
      }
      out += "\n    }";
    }
    out += "\n  ]";
  }
  out += "\n}";
  return out;
}

Status write_frames_json(const fs::path& path, const std::vector<FrameRecord>& frames) {
  return replace_whole_file(path, frames_json_text(frames));
}

Result<ReExportResult> re_export_output(const fs::path& txt_path, ExportFormat format) {
  std::error_code ec;
  const fs::file_status status = fs::status(txt_path, ec);
  if (ec || !fs::exists(status)) return err("未找到 TXT 导出文件：" + path_text(txt_path));
  LQ_ASSIGN_OR_RETURN(auto lines, read_txt_lines(txt_path));
  const std::uint64_t count = lines.size();
  switch (format) {
    case ExportFormat::Txt:
      // The TXT file is already the result, so nothing is written and its own path is returned.
      return ReExportResult{txt_path, count};
    case ExportFormat::Markdown: {
      fs::path target = txt_path;
      target.replace_extension("md");
      LQ_RETURN_IF_ERROR(write_markdown(target, lines));
      return ReExportResult{target, count};
    }
    case ExportFormat::Json:
      break;
  }
  fs::path target = txt_path;
  target.replace_extension("json");
  // The TXT file holds no frames or positions, so all lines go into one frame numbered 1, stamped
  // with the current time. Each box has only its line index as `y` (the third line gets 2.0),
  // which preserves the order, and confidence is set to 1.0.
  FrameRecord frame{1, now_utc_ms(), {}};
  frame.lines.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    frame.lines.push_back(RecognizedLine{std::move(lines[i]), LineBox{0.0, static_cast<double>(i), 0.0, 0.0}, 1.0});
  }
  LQ_RETURN_IF_ERROR(write_frames_json(target, {frame}));
  return ReExportResult{target, count};
}

}  // namespace lq
