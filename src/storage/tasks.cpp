#include <sqlite3.h>

#include <array>
#include <chrono>

#include "base/records.h"
#include "base/result.h"
#include "base/rounding.h"
#include "base/utf8.h"
#include "storage/storage.h"
#include "storage/store_session.h"

namespace lq {

namespace {

constexpr std::string_view kInsertTask =
    "INSERT INTO tasks "
    "(created_at, status, app_label, region_x, region_y, region_w, region_h, display_id, "
    "direction, output_path, preset_id) "
    "VALUES (?1, 'running', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
constexpr std::string_view kUpdateCounts =
    "UPDATE tasks SET frame_count = ?1, line_count = ?2 WHERE id = ?3";
constexpr std::string_view kSetStatus = "UPDATE tasks SET status = ?1 WHERE id = ?2";
constexpr std::string_view kFinishTask =
    "UPDATE tasks SET completed_at = ?1, status = ?2, elapsed_ms = ?3, error_message = ?4 "
    "WHERE id = ?5";
constexpr std::string_view kSelectTask = "SELECT * FROM tasks WHERE id = ?1";
constexpr std::string_view kListTasks = "SELECT * FROM tasks ORDER BY created_at DESC LIMIT ?1";
constexpr std::string_view kSelectInterrupted =
    "SELECT id FROM tasks WHERE status IN ('running', 'paused')";

// UTC wall clock, whole milliseconds since the Unix epoch.
std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Columns of `tasks` in the field order of `Task`, looked up by name once per statement.
constexpr std::array<std::string_view, 17> kTaskColumns = {
    "id",         "created_at",  "completed_at", "status",      "app_label",  "region_x",
    "region_y",   "region_w",    "region_h",     "display_id",  "direction",  "frame_count",
    "line_count", "elapsed_ms",  "output_path",  "preset_id",   "error_message",
};

using TaskColumnIndex = std::array<int, kTaskColumns.size()>;

Result<TaskColumnIndex> task_columns(const sql::Statement& stmt) {
  TaskColumnIndex index{};
  for (std::size_t i = 0; i < kTaskColumns.size(); ++i) {
    auto c = stmt.column_index(kTaskColumns[i]);
    if (!c) return std::move(c).take_error();
    index[i] = *c;
  }
  return index;
}

Result<Task> task_from_row(const sql::Statement& stmt, const TaskColumnIndex& c) {
  Task t;
  std::optional<Error> failure;
  auto integer = [&](std::int64_t& f, int i) { return sql::take_value(f, stmt.int64_at(c[i]), failure); };
  auto opt_integer = [&](std::optional<std::int64_t>& f, int i) {
    return sql::take_value(f, stmt.optional_int64_at(c[i]), failure);
  };
  auto text = [&](std::string& f, int i) { return sql::take_value(f, stmt.text_at(c[i]), failure); };
  auto opt_text = [&](std::optional<std::string>& f, int i) {
    return sql::take_value(f, stmt.optional_text_at(c[i]), failure);
  };
  bool ok = integer(t.id, 0) && integer(t.createdAt, 1) && opt_integer(t.completedAt, 2) &&
            text(t.status, 3) && opt_text(t.appLabel, 4) && integer(t.regionX, 5) &&
            integer(t.regionY, 6) && integer(t.regionW, 7) && integer(t.regionH, 8) &&
            opt_text(t.displayId, 9) && text(t.direction, 10) && integer(t.frameCount, 11) &&
            integer(t.lineCount, 12) && opt_integer(t.elapsedMs, 13) &&
            text(t.outputPath, 14) && opt_integer(t.presetId, 15) &&
            opt_text(t.errorMessage, 16);
  if (!ok) return std::move(*failure);
  return t;
}

// The path as UTF-8 text; whatever is not valid Unicode becomes U+FFFD.
std::string path_text(const std::filesystem::path& p) {
  const std::string& s = p.native();
  if (is_valid_utf8(s)) return s;
  return sanitize_utf8(s);
}

}  // namespace

Result<std::int64_t> insert_task(Storage& store, const CaptureOptions& options,
                                 const std::filesystem::path& output_path,
                                 std::int64_t preset_id) {
  auto session = detail::StoreSession::begin(store);
  if (!session) return std::move(session).take_error();
  const Region& r = options.region;
  auto s = session->execute(kInsertTask, now_ms(), options.appLabel, round_saturate_i64(r.x),
                            round_saturate_i64(r.y), round_saturate_i64(r.width),
                            round_saturate_i64(r.height), r.displayId, options.direction,
                            path_text(output_path), preset_id);
  if (!s) return std::move(s).take_error();
  return static_cast<std::int64_t>(sqlite3_last_insert_rowid(session->db()));
}

Status update_task_counts(Storage& store, std::int64_t task_id, std::int64_t frame_count,
                          std::int64_t line_count) {
  auto session = detail::StoreSession::begin(store);
  if (!session) return std::move(session).take_error();
  return session->execute(kUpdateCounts, frame_count, line_count, task_id);
}

Status set_task_status(Storage& store, std::int64_t task_id, std::string_view status) {
  auto session = detail::StoreSession::begin(store);
  if (!session) return std::move(session).take_error();
  return session->execute(kSetStatus, status, task_id);
}

Status finish_task(Storage& store, std::int64_t task_id, std::string_view status,
                   std::int64_t elapsed_ms, const std::optional<std::string>& error_message) {
  auto session = detail::StoreSession::begin(store);
  if (!session) return std::move(session).take_error();
  return session->execute(kFinishTask, now_ms(), status, elapsed_ms, error_message, task_id);
}

Result<std::optional<Task>> get_task_row(Storage& store, std::int64_t task_id) {
  auto session = detail::StoreSession::begin(store);
  if (!session) return std::move(session).take_error();
  auto stmt = session->prepare(kSelectTask);
  if (!stmt) return std::move(stmt).take_error();
  if (auto s = stmt->bind(task_id); !s) return std::move(s).take_error();
  auto row = stmt->step();
  if (!row) return std::move(row).take_error();
  if (!*row) return std::optional<Task>();
  auto columns = task_columns(*stmt);
  if (!columns) return std::move(columns).take_error();
  auto task = task_from_row(*stmt, *columns);
  if (!task) return std::move(task).take_error();
  return std::optional<Task>(std::move(*task));
}

Result<std::vector<Task>> list_tasks_rows(Storage& store, std::int64_t limit) {
  auto session = detail::StoreSession::begin(store);
  if (!session) return std::move(session).take_error();
  auto stmt = session->prepare(kListTasks);
  if (!stmt) return std::move(stmt).take_error();
  if (auto s = stmt->bind(limit); !s) return std::move(s).take_error();
  auto columns = task_columns(*stmt);
  if (!columns) return std::move(columns).take_error();
  return sql::collect_rows(*stmt,
                           [&](const sql::Statement& row) { return task_from_row(row, *columns); });
}

Result<std::uint64_t> fail_interrupted_tasks(Storage& store) {
  auto collected = [&]() -> Result<std::vector<std::int64_t>> {
    auto session = detail::StoreSession::begin(store);
    if (!session) return std::move(session).take_error();
    auto stmt = session->prepare(kSelectInterrupted);
    if (!stmt) return std::move(stmt).take_error();
    return sql::collect_rows(*stmt, [](const sql::Statement& row) { return row.int64_at(0); });
  }();  // statement finalised and lock released here
  if (!collected) return std::move(collected).take_error();
  const std::vector<std::int64_t>& ids = *collected;
  const std::optional<std::string> message{std::string(kInterruptedTaskMessage)};
  for (std::int64_t id : ids) {
    if (auto s = finish_task(store, id, kTaskFailed, 0, message); !s) {
      return std::move(s).take_error();
    }
  }
  return static_cast<std::uint64_t>(ids.size());
}

}  // namespace lq
