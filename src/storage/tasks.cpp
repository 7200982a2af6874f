/*
 * Keeps the rows of `tasks`: inserts a run, updates its counts and status, finishes it and reads
 * it back, with each database access made inside a StoreSession. A finish the store refuses is not
 * dropped when it comes through finish_task_or_keep: it goes into the store's in-memory list and
 * into a note file on disk. Later sessions try the list again as they begin, and until the write
 * succeeds the read functions lay the kept values over the stale row. The note serves the next
 * process, where fail_interrupted_tasks prefers it to marking the run as interrupted.
 */
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/records.h"
#include "base/result.h"
#include "base/rounding.h"
#include "base/utf8.h"
#include "storage/storage.h"
#include "storage/store_session.h"

namespace lq {

namespace {

// Eleven columns but ten parameters: the status is the literal 'running', so ?2 is app_label.
// insert_task binds by position, so a change of order here must be made there too.
constexpr std::string_view kInsertTask =
    "INSERT INTO tasks "
    "(created_at, status, app_label, region_x, region_y, region_w, region_h, display_id, "
    "direction, output_path, preset_id) "
    "VALUES (?1, 'running', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
constexpr std::string_view kUpdateCounts = "UPDATE tasks SET frame_count = ?1, line_count = ?2 WHERE id = ?3";
constexpr std::string_view kSetStatus = "UPDATE tasks SET status = ?1 WHERE id = ?2";
// There is no condition on the present status, so running it again for the same task overwrites
// the earlier end.
constexpr std::string_view kFinishTask =
    "UPDATE tasks SET completed_at = ?1, status = ?2, elapsed_ms = ?3, error_message = ?4 "
    "WHERE id = ?5";
constexpr std::string_view kSelectTask = "SELECT * FROM tasks WHERE id = ?1";
// SQLite takes a negative LIMIT as no limit. Rows with the same created_at come in no defined
// order.
constexpr std::string_view kListTasks = "SELECT * FROM tasks ORDER BY created_at DESC LIMIT ?1";
constexpr std::string_view kSelectInterrupted = "SELECT id FROM tasks WHERE status IN ('running', 'paused')";

// UTC wall clock, whole milliseconds since the Unix epoch.
std::int64_t now_ms() {
  using namespace std::chrono;
  // The system clock can be set back, so completed_at may lie before created_at; the duration is
  // therefore not derived from the two but passed in as elapsed_ms.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Columns of `tasks` in the field order of `Task`, looked up by name once per statement.
constexpr std::array<std::string_view, 17> kTaskColumns = {
    "id",         "created_at", "completed_at", "status",     "app_label",     "region_x",
    "region_y",   "region_w",   "region_h",     "display_id", "direction",     "frame_count",
    "line_count", "elapsed_ms", "output_path",  "preset_id",  "error_message",
};

using TaskColumnIndex = std::array<int, kTaskColumns.size()>;

// The queries use SELECT *, so a column's place in the result depends on the table. The result
// maps a place in kTaskColumns to a place in the row: index[3] is wherever `status` turned up.
Result<TaskColumnIndex> task_columns(const sql::Statement& stmt) {
  TaskColumnIndex index{};
  for (std::size_t i = 0; i < kTaskColumns.size(); ++i) {
    LQ_ASSIGN_OR_RETURN(auto c, stmt.column_index(kTaskColumns[i]));
    index[i] = c;
  }
  return index;
}

// The numbers given to the helpers below are places in kTaskColumns, not result columns; c[i]
// translates them. Adding a field means extending the array and this chain alike.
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
  // The && chain stops at the first column that cannot be read. The line after it dereferences
  // `failure`, so take_value must have set it whenever it returns false.
  bool ok = integer(t.id, 0) && integer(t.createdAt, 1) && opt_integer(t.completedAt, 2) && text(t.status, 3) &&
            opt_text(t.appLabel, 4) && integer(t.regionX, 5) && integer(t.regionY, 6) && integer(t.regionW, 7) &&
            integer(t.regionH, 8) && opt_text(t.displayId, 9) && text(t.direction, 10) && integer(t.frameCount, 11) &&
            integer(t.lineCount, 12) && opt_integer(t.elapsedMs, 13) && text(t.outputPath, 14) &&
            opt_integer(t.presetId, 15) && opt_text(t.errorMessage, 16);
  if (!ok) return std::move(*failure);
  return t;
}

// The path as UTF-8 text; whatever is not valid Unicode becomes U+FFFD.
std::string path_text(const std::filesystem::path& p) {
  const std::string& s = p.native();
  if (is_valid_utf8(s)) return s;
  return sanitize_utf8(s);
}

// ---- Note files of runs whose end the store refused ----------------------------
//
// One file per run, `run-ends/<task id>.end` in the data directory, made at the size of
// a note when the row is inserted (so that writing the note later needs no free space)
// and removed when the row is finished. Until a note is written it holds line ends only.
// A note: the line "lanternquill run end 1", then the status, `completed_at`,
// `elapsed_ms`, the byte length of the error text (or "-" for none), each on a line of
// its own, and the error text.

namespace fs = std::filesystem;

constexpr std::size_t kNoteSize = 4096;
// Also the mark that tells a written note from a reserve, which starts with a line end. After a
// change to this text, read_note refuses notes written with the old one.
constexpr std::string_view kNoteHead = "lanternquill run end 1\n";

fs::path notes_dir(const fs::path& data_dir) { return data_dir / "run-ends"; }
fs::path note_path(const fs::path& data_dir, std::int64_t task_id) {
  return notes_dir(data_dir) / (std::to_string(task_id) + ".end");
}

// Writes from offset 0 whatever the file position is. pwrite may take only part of the data, so
// the loop goes on from `done`; a result of 0 counts as failure, since repeating it might never
// end.
bool write_all_at(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Failures are not reported: the task goes on without a reserve, and write_note creates the file
// itself if it has to. O_TRUNC drops whatever an older file for the same id held.
void reserve_note(const fs::path& data_dir, std::int64_t task_id) {
  std::error_code ec;
  fs::create_directories(notes_dir(data_dir), ec);
  const fs::path path = note_path(data_dir, task_id);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // Written, not only sized: the file system takes the room now (no sync needed for that).
  const bool ok = write_all_at(fd, std::string(kNoteSize, '\n'));
  ::close(fd);
  if (!ok) fs::remove(path, ec);  // a part of a reserve would only mislead
}

void remove_note(const fs::path& data_dir, std::int64_t task_id) {
  std::error_code ec;
  fs::remove(note_path(data_dir, task_id), ec);
}

// Writes over the reserve from its start and does not truncate, which would give the reserved room
// back. Old bytes may therefore follow the text, and the stored length tells read_note where it
// ends.
void write_note(const fs::path& data_dir, const detail::KeptFinish& f) {
  std::string head = std::string(kNoteHead) + f.status + "\n" + std::to_string(f.completed_at) + "\n" +
                     std::to_string(f.elapsed_ms) + "\n";
  std::string text = f.error_message.value_or("");
  // The 8 bytes leave room for the length line, at most four digits and a line end. With a
  // 6-letter status, a 13-digit time and a 5-digit duration the head is 23 + 7 + 14 + 6 = 50
  // bytes, so room is 4096 - 58 = 4038. The min keeps the unsigned subtraction from wrapping when
  // the status is very long.
  const std::size_t room = kNoteSize - std::min(kNoteSize, head.size() + 8);
  if (text.size() > room) text = sanitize_utf8(std::string_view(text).substr(0, room));  // may end mid-character
  // Replacing a cut character can lengthen the text: one leftover byte becomes the three bytes of
  // U+FFFD. This second cut restores the bound, and read_note sanitises again if it splits a
  // character.
  if (text.size() > room) text.resize(room);
  // "-" and a length of 0 differ: the first reads back as no error message, the second as an empty
  // one.
  head += f.error_message ? std::to_string(text.size()) + "\n" + text : std::string("-\n");
  const fs::path path = note_path(data_dir, f.task_id);
  std::error_code ec;
  fs::create_directories(notes_dir(data_dir), ec);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write_all_at(fd, head)) (void)::fdatasync(fd);
  ::close(fd);
}

// Gives nothing for a missing file, an unused reserve or a note that does not parse; the caller
// then treats the run as interrupted.
std::optional<detail::KeptFinish> read_note(const fs::path& path, std::int64_t task_id) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.rfind(kNoteHead, 0) != 0) return std::nullopt;
  std::size_t pos = kNoteHead.size();
  auto line = [&](std::string& out) {
    const std::size_t end = data.find('\n', pos);
    if (end == std::string::npos) return false;
    out = data.substr(pos, end - pos);
    pos = end + 1;
    return true;
  };
  std::string status, completed, elapsed, length;
  if (!line(status) || !line(completed) || !line(elapsed) || !line(length) || status.empty()) return std::nullopt;
  detail::KeptFinish f;
  f.task_id = task_id;
  f.status = sanitize_utf8(status);
  // stoll and stoull throw on an empty line or a number out of range, as when a note was cut off
  // after its status and only the reserve's line ends follow.
  try {
    f.completed_at = std::stoll(completed);
    f.elapsed_ms = std::stoll(elapsed);
    if (length != "-") {
      const std::size_t n = std::stoull(length);
      // `pos` is never beyond the end of `data`, so the subtraction cannot wrap.
      if (n > data.size() - pos) return std::nullopt;
      f.error_message = sanitize_utf8(std::string_view(data).substr(pos, n));
    }
  } catch (...) {
    return std::nullopt;
  }
  return f;
}

Status write_finish(const detail::StoreSession& session, const detail::KeptFinish& f) {
  return session.execute(kFinishTask, f.completed_at, f.status, f.elapsed_ms, f.error_message, f.task_id);
}

// The row as the kept finish for it will leave it.
void show_kept(const std::vector<detail::KeptFinish>& kept, Task& t) {
  // keep() holds at most one finish per task, so at most one entry applies. The list belongs to
  // the store, so the caller must still hold its session here.
  for (const auto& f : kept) {
    if (f.task_id != t.id) continue;
    t.status = f.status;
    t.completedAt = f.completed_at;
    t.elapsedMs = f.elapsed_ms;
    t.errorMessage = f.error_message;
  }
}

}  // namespace

void detail::StoreSession::keep(KeptFinish finish) const {
  // The note is written first, while `finish` is still whole; below it is moved into the list.
  write_note(data_dir(), finish);
  auto& list = kept();
  const auto same =
      std::find_if(list.begin(), list.end(), [&](const KeptFinish& k) { return k.task_id == finish.task_id; });
  // A replaced finish takes the place of the old one, so the order of the list does not change.
  if (same != list.end()) {
    *same = std::move(finish);
  } else {
    list.push_back(std::move(finish));
  }
  store_->keeping_.store(true);
  // One retry thread per store, however many finishes are kept. It is handed the Storage, not this
  // session, which ends with the operation. If the thread cannot be created the exception leaves
  // the flag unset, and the next keep() tries again.
  std::call_once(store_->retry_started_,
                 [store = store_] { store->retry_ = std::thread(&Storage::retry_kept_finishes, store); });
}

void detail::StoreSession::write_kept() const {
  auto& list = kept();
  // A lock another program holds fails at once here rather than after the busy timeout:
  // the operation this session is for should not wait twice.
  sqlite3_busy_timeout(db_, 0);
  // Stops at the first refusal, so finishes reach the table in the order they were kept. The note
  // goes only after its row is written: if the process dies in between, the leftover note belongs
  // to a finished row, which fail_interrupted_tasks does not select.
  while (!list.empty()) {
    if (!write_finish(*this, list.front())) break;
    remove_note(data_dir(), list.front().task_id);
    list.erase(list.begin());
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // Once the list is empty, begin() skips this work again.
  store_->keeping_.store(!list.empty());
}

Result<std::int64_t> insert_task(Storage& store, const CaptureOptions& options,
                                 const std::filesystem::path& output_path, std::int64_t preset_id) {
  LQ_ASSIGN_OR_RETURN(auto session, detail::StoreSession::begin(store));
  const Region& r = options.region;
  auto s = session.execute(kInsertTask, now_ms(), options.appLabel, round_saturate_i64(r.x), round_saturate_i64(r.y),
                           round_saturate_i64(r.width), round_saturate_i64(r.height), r.displayId, options.direction,
                           path_text(output_path), preset_id);
  LQ_RETURN_IF_ERROR(s);
  // SQLite keeps the last row id per connection, so it must be read under the same session as the
  // insert, before another insert can replace it.
  const auto id = static_cast<std::int64_t>(sqlite3_last_insert_rowid(session.db()));
  reserve_note(session.data_dir(), id);
  return id;
}

Status update_task_counts(Storage& store, std::int64_t task_id, std::int64_t frame_count, std::int64_t line_count) {
  LQ_ASSIGN_OR_RETURN(auto session, detail::StoreSession::begin(store));
  return session.execute(kUpdateCounts, frame_count, line_count, task_id);
}

Status set_task_status(Storage& store, std::int64_t task_id, std::string_view status) {
  LQ_ASSIGN_OR_RETURN(auto session, detail::StoreSession::begin(store));
  return session.execute(kSetStatus, status, task_id);
}

// Keeps nothing on failure: the caller gets the error, and the file in the notes directory stays
// as it was.
Status finish_task(Storage& store, std::int64_t task_id, std::string_view status, std::int64_t elapsed_ms,
                   const std::optional<std::string>& error_message) {
  LQ_ASSIGN_OR_RETURN(auto session, detail::StoreSession::begin(store));
  auto s = session.execute(kFinishTask, now_ms(), status, elapsed_ms, error_message, task_id);
  if (s) remove_note(session.data_dir(), task_id);
  return s;
}

// Returns the store's error even when the finish was kept, so a failure here does not mean the end
// is lost. The exception is a session that cannot begin: then nothing has been kept.
Status finish_task_or_keep(Storage& store, std::int64_t task_id, std::string_view status, std::int64_t elapsed_ms,
                           const std::optional<std::string>& error_message) {
  LQ_ASSIGN_OR_RETURN(auto session, detail::StoreSession::begin(store));
  // The time is taken once, here. A run that ends at 1000 and is written by a retry at 61000 still
  // gets completed_at 1000.
  detail::KeptFinish finish{task_id, std::string(status), now_ms(), elapsed_ms, error_message};
  auto s = write_finish(session, finish);
  if (s) {
    remove_note(session.data_dir(), task_id);
    return s;
  }
  session.keep(std::move(finish));
  return s;
}

// Beginning the session already tries to write what is kept, so this counts what the store still
// refuses. It is also 0 when the session cannot begin.
std::size_t kept_finish_count(Storage& store) {
  auto session = detail::StoreSession::begin(store);
  if (!session) return 0;
  return session->kept().size();
}

Result<std::optional<Task>> get_task_row(Storage& store, std::int64_t task_id) {
  LQ_ASSIGN_OR_RETURN(auto session, detail::StoreSession::begin(store));
  LQ_ASSIGN_OR_RETURN(auto stmt, session.prepare(kSelectTask));
  LQ_RETURN_IF_ERROR(stmt.bind(task_id));
  LQ_ASSIGN_OR_RETURN(auto row, stmt.step());
  // A missing row is a success holding an empty optional; errors come back as the failed Result.
  if (!row) return std::optional<Task>();
  LQ_ASSIGN_OR_RETURN(auto columns, task_columns(stmt));
  LQ_ASSIGN_OR_RETURN(auto task, task_from_row(stmt, columns));
  show_kept(session.kept(), task);
  return std::optional<Task>(std::move(task));
}

Result<std::vector<Task>> list_tasks_rows(Storage& store, std::int64_t limit) {
  LQ_ASSIGN_OR_RETURN(auto session, detail::StoreSession::begin(store));
  LQ_ASSIGN_OR_RETURN(auto stmt, session.prepare(kListTasks));
  LQ_RETURN_IF_ERROR(stmt.bind(limit));
  LQ_ASSIGN_OR_RETURN(auto columns, task_columns(stmt));
  auto rows = sql::collect_rows(stmt, [&](const sql::Statement& row) { return task_from_row(row, columns); });
  if (rows) {
    // The overlay does not touch created_at, so the rows stay in the order of the query.
    for (Task& t : *rows) show_kept(session.kept(), t);
  }
  return rows;
}

// Must run before this process starts a run of its own: it ends whatever is marked running or
// paused, and then deletes the whole notes directory, reserves included.
Result<std::uint64_t> fail_interrupted_tasks(Storage& store) {
  // The ids are gathered in full first because the loop below opens a session per task, and each
  // of those takes the store lock itself.
  auto collected = [&]() -> Result<std::vector<std::int64_t>> {
    LQ_ASSIGN_OR_RETURN(auto session, detail::StoreSession::begin(store));
    LQ_ASSIGN_OR_RETURN(auto stmt, session.prepare(kSelectInterrupted));
    return sql::collect_rows(stmt, [](const sql::Statement& row) { return row.int64_at(0); });
  }();  // statement finalised and lock released here
  LQ_RETURN_IF_ERROR(collected);
  const std::vector<std::int64_t>& ids = *collected;
  const std::optional<std::string> message{std::string(kInterruptedTaskMessage)};
  for (std::int64_t id : ids) {
    // A run whose end an earlier process could not write noted it: that end, its own
    // status and text, rather than the interruption.
    if (auto noted = read_note(note_path(store.data_dir(), id), id)) {
      LQ_ASSIGN_OR_RETURN(auto session, detail::StoreSession::begin(store));
      LQ_RETURN_IF_ERROR(write_finish(session, *noted));
      remove_note(store.data_dir(), id);
      continue;
    }
    // An error ends the loop before the directory is removed, so the remaining notes are still
    // there for another call, which selects only the rows not yet ended.
    LQ_RETURN_IF_ERROR(finish_task(store, id, kTaskFailed, 0, message));
  }
  // Every run has ended now; what notes are left belong to rows finished before.
  std::error_code ec;
  fs::remove_all(notes_dir(store.data_dir()), ec);
  return static_cast<std::uint64_t>(ids.size());
}

}  // namespace lq
