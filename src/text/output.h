// The three output files of a run (TXT growing during the run, Markdown and JSON
// written at its end) and the re-export of a TXT file. Plain file functions: each opens
// and closes its file within the call, caches nothing and takes no lock. A failing file
// operation says in Chinese what failed, the path, why and what to do (file_error.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"
#include "base/result.h"

namespace lq {

// One frame of the JSON export.
struct FrameRecord {
  std::uint64_t frame_no = 0;         // from 1 within the run (a re-export writes 1)
  std::uint64_t timestamp = 0;        // UTC milliseconds since the Unix epoch
  std::vector<RecognizedLine> lines;  // the frame's lines that gave new rows

  bool operator==(const FrameRecord&) const = default;
};

// What a re-export writes, from the request's format text compared byte for byte:
// "txt" -> Txt, "markdown" -> Markdown, anything else (also "Markdown" or "") -> Json.
enum class ExportFormat { Txt, Markdown, Json };
ExportFormat export_format_from_text(std::string_view format);

// Creates the parent directories and leaves an empty file at `path` (created or
// truncated).
Status prepare_output_file(const std::filesystem::path& path);

// Appends the rows, each followed by "\n". An empty list does nothing at all (the file
// is not even created).
Status append_txt_lines(const std::filesystem::path& path, const std::vector<std::string>& rows);

// The file's lines: split at LF, each trimmed of Unicode white space, empty ones
// skipped. A file that is not valid UTF-8 fails with not_utf8_text.
Result<std::vector<std::string>> read_txt_lines(const std::filesystem::path& path);

// "无法读取 TXT 文件 <path>：它不是有效的 UTF-8 文本。请用文本编辑器把它另存为 UTF-8 后重试。"
std::string not_utf8_text(const std::filesystem::path& path);

// Puts the frames' blocks of rows in reverse order, each block keeping its rows in
// order. `rows_per_frame[i]` is the number of rows frame i appended (zeros allowed), in
// the order they were appended. Lines past the counted ones form one last block; when
// the counts exceed the file, the blocks end with the file. The file is rewritten from
// `read_txt_lines` (so blank lines and outer white space go) through a temporary file
// beside it that is renamed over it: on failure the original file stays as it was.
Status reverse_txt_file(const std::filesystem::path& path, const std::vector<std::size_t>& rows_per_frame);

// Unless `direction` is exactly "down", the frames in reverse order (each frame's lines
// stay in screen order); otherwise the list unchanged.
std::vector<FrameRecord> reverse_frames_unless_down(std::vector<FrameRecord> frames, std::string_view direction);

// True when the trimmed text holds an ASCII ':', an ASCII digit, and one of "今天",
// "昨天", "前天", "上午", "下午", "晚上", "凌晨", "-" or "/".
bool is_timestamp_line(std::string_view text);

// The Markdown text of the lines: one block per non-empty trimmed line ("## " before a
// timestamp line), blocks separated by "\n\n", then one "\n".
std::string markdown_text(const std::vector<std::string>& lines);
// Writes `markdown_text(lines)` as the whole file (replaced through a temporary file).
Status write_markdown(const std::filesystem::path& path, const std::vector<std::string>& lines);

// The indented JSON text {"frames": [...]} of the frames, without a final line end.
std::string frames_json_text(const std::vector<FrameRecord>& frames);
// Writes `frames_json_text(frames)` as the whole file (replaced through a temporary file).
Status write_frames_json(const std::filesystem::path& path, const std::vector<FrameRecord>& frames);

// The Markdown and JSON writers and the TXT reversal replace a file through a temporary
// file beside it, ".<file name>.<8 hex digits>.tmp", synced and then renamed over it, so
// the file is always the old one or the new one whole. The temporary name is this many
// bytes longer than the file's own name.
inline constexpr std::size_t kTemporaryNameExtraBytes = 14;

// True for a name of that form.
bool is_temporary_output_name(std::string_view name);

// Removes the temporary files of that form that a killed writer left in `dir` (only
// those, and only plain files); answers how many went. Nothing else in `dir` is looked
// at, and a folder that cannot be read is no error. Call it while no writer of this
// process or of another one works in `dir`.
std::size_t remove_stale_temporaries(const std::filesystem::path& dir);

struct ReExportResult {
  std::filesystem::path output_path;  // the file that answers the request
  std::uint64_t line_count = 0;       // lines read from the TXT file
};

// Exports a TXT file again. Txt: nothing is written and the TXT path is returned.
// Markdown: the TXT path with extension "md". Json: with extension "json", one frame
// (frame_no 1, the current time) with a line per TXT line, bbox {0, index, 0, 0} and
// confidence 1.0. The TXT file is never changed. Errors: "未找到 TXT 导出文件：{path}"
// when it is missing; otherwise those of reading and writing.
Result<ReExportResult> re_export_output(const std::filesystem::path& txt_path, ExportFormat format);

}  // namespace lq
