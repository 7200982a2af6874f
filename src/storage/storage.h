// The task and settings store: one SQLite database file `lanternquill.db` in the
// application data directory, with the tables `tasks`, `presets` and `settings`.
//
// Every operation below:
//  - takes the store lock at its start and releases it before it returns, on every
//    path (one operation is one holding of the lock, unless its comment says
//    otherwise); while holding it, it takes no other lock and calls nothing outside
//    the store;
//  - answers "poisoned lock: another task failed inside" and does nothing when a
//    thread failed (threw) while holding the lock earlier in the process;
//  - prepares its statements for this call, binds their parameters by position and
//    finalises them before the lock is released;
//  - answers SQLite's own message on an engine error, and a description of the
//    client-side error (a value of the wrong storage class, a wrong parameter count);
//  - opens no transaction: an operation of several statements that fails part-way
//    keeps the changes of its earlier statements.
// Texts read from the database that are not valid UTF-8 come back with U+FFFD in
// place of the broken bytes (the settings text excepted, see `load_settings`).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/poisonable_mutex.h"
#include "base/records.h"
#include "base/result.h"

struct sqlite3;

namespace lq {

namespace detail {
class StoreSession;

// The end of a run that the store refused to write, kept until it is written.
struct KeptFinish {
  std::int64_t task_id = 0;
  std::string status;
  std::int64_t completed_at = 0;  // when the run ended, UTC ms
  std::int64_t elapsed_ms = 0;
  std::optional<std::string> error_message;
};
}  // namespace detail

// Task status words, as stored in `tasks.status`.
inline constexpr std::string_view kTaskRunning = "running";
inline constexpr std::string_view kTaskPaused = "paused";
inline constexpr std::string_view kTaskCompleted = "completed";
inline constexpr std::string_view kTaskCancelled = "cancelled";
inline constexpr std::string_view kTaskFailed = "failed";

// The `error_message` written on tasks that an earlier exit cut off.
inline constexpr std::string_view kInterruptedTaskMessage =
    "任务在完成前被中断。如果已经识别到文本，部分 TXT 输出已保留。";

// The store: the application data directory and the process's only database
// connection, behind the store lock. Made by `open_store`, shared by reference
// counting; the connection closes when the last handle goes. Safe to use from any
// thread.
class Storage {
 public:
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  ~Storage();

  // The directory given to `open_store`; holds the database file and `exports`.
  const std::filesystem::path& data_dir() const { return data_dir_; }

  // The store lock. Store operations take it themselves; it is exposed so that a
  // caller can tell whether the store is poisoned.
  PoisonableMutex& lock() { return conn_lock_; }

 private:
  friend class detail::StoreSession;
  friend Result<std::shared_ptr<Storage>> open_store(std::filesystem::path data_dir);
  Storage(std::filesystem::path data_dir, sqlite3* db);
  // Keeps trying to write the kept finishes, every few seconds, until the store closes.
  void retry_kept_finishes();

  std::filesystem::path data_dir_;
  PoisonableMutex conn_lock_;
  sqlite3* db_;                           // used only while conn_lock_ is held
  std::vector<detail::KeptFinish> kept_;  // under conn_lock_
  std::atomic<bool> keeping_{false};      // kept_ is not empty
  std::once_flag retry_started_;
  std::mutex retry_mu_;
  std::condition_variable retry_wake_;
  bool stopping_ = false;  // under retry_mu_
  std::thread retry_;
};

using StoragePtr = std::shared_ptr<Storage>;

// ---- Store and schema -----------------------------------------------------------

// Opens the store in `data_dir`:
//  1. creates `data_dir/exports` with every missing folder above it (on failure: the
//     operating system's error text; nothing else is done);
//  2. opens or creates `data_dir/lanternquill.db` (read-write, create, URI names, no
//     per-connection mutex; extended result codes, busy timeout 5000 ms, foreign
//     keys on);
//  3. runs the schema (journal mode WAL, tables `tasks`, `presets`, `settings`, the
//     indexes `idx_tasks_created_at` and `idx_tasks_status`), using existing tables
//     as they are;
//  4. inserts the four built-in presets whose names are missing ("微信聊天记录面板",
//     "飞书对话", "Telegram 桌面版", "网页长文"; ids 1 to 4 on a new database).
// A file that is not an SQLite database fails in step 3 with SQLite's message and is
// left unchanged. Called once at start-up.
Result<StoragePtr> open_store(std::filesystem::path data_dir);

// ---- Task rows --------------------------------------------------------------------

// Inserts the row of a new run with status "running", `created_at` now (UTC ms),
// and makes the run's note file (see `finish_task_or_keep`; not making it is no error),
// counters 0, the region rounded half away from zero and saturated to int64 (NaN
// gives 0), `output_path` as text (broken parts as U+FFFD) and `preset_id`. Answers
// the new id. A `preset_id` that names no preset fails with SQLite's foreign-key text.
Result<std::int64_t> insert_task(Storage& store, const CaptureOptions& options,
                                 const std::filesystem::path& output_path, std::int64_t preset_id);

// Sets `frame_count` and `line_count`. An id that names no row is no error.
Status update_task_counts(Storage& store, std::int64_t task_id, std::int64_t frame_count, std::int64_t line_count);

// Sets `status` to the given word (no transition is checked). An unknown id is no error.
Status set_task_status(Storage& store, std::int64_t task_id, std::string_view status);

// Finishes a row: `completed_at` now (UTC ms), `status`, `elapsed_ms` and
// `error_message` (NULL when none), and removes the run's note file. An unknown id is
// no error.
Status finish_task(Storage& store, std::int64_t task_id, std::string_view status, std::int64_t elapsed_ms,
                   const std::optional<std::string>& error_message);

// Finishes a row as `finish_task` does; a run's end that the store refuses (a full
// disk, a lock another program holds) is kept rather than lost, and the answer is the
// store's error text. A kept finish:
//  - is written by every later store operation before its own statements, and by a
//    thread of the store that tries again every 2 s, as soon as the store accepts it
//    (with the time the run ended as `completed_at`);
//  - shows meanwhile in `get_task_row` and `list_tasks_rows`, so that nothing reports
//    the run as going on;
//  - is noted in the run's note file in the data directory, which `insert_task` made
//    the size of a note beforehand (a full disk still takes it), so that the next start
//    finishes the row with this status and text if this process could not.
Status finish_task_or_keep(Storage& store, std::int64_t task_id, std::string_view status, std::int64_t elapsed_ms,
                           const std::optional<std::string>& error_message);

// The number of kept finishes not yet written.
std::size_t kept_finish_count(Storage& store);

// The row with this id, or none. A row that cannot be mapped (a value of the wrong
// storage class) gives the invalid-type text.
Result<std::optional<Task>> get_task_row(Storage& store, std::int64_t task_id);

// At most `limit` rows, newest `created_at` first. The first row that cannot be
// mapped fails the whole list with its text.
Result<std::vector<Task>> list_tasks_rows(Storage& store, std::int64_t limit);

// Marks every row left "running" or "paused" by an earlier exit as "failed" with
// `elapsed_ms` 0, `completed_at` now and `kInterruptedTaskMessage`; counters and paths
// stay. A row whose end an earlier process kept (`finish_task_or_keep`) gets that end
// instead, its status and text; the note files of ended runs are removed. Answers the number of such rows. Takes the
// lock once for the select and once per row; the first failing update ends it with its text (rows finished before it
// stay finished). Called at start-up before anything else uses the store.
Result<std::uint64_t> fail_interrupted_tasks(Storage& store);

// ---- Presets and settings -------------------------------------------------------

// The preset with this id or, without one, the first preset in the order built-in
// first, then lowest id. No such row: "未找到采集模板" (a missing id is not replaced
// by the first preset).
Result<Preset> load_preset(Storage& store, std::optional<std::int64_t> preset_id);

// Every preset, built-in first, then by id.
Result<std::vector<Preset>> list_presets_rows(Storage& store);

// Saves a preset under its name with Unicode white space trimmed from both ends
// (empty: "模板名称不能为空", checked before the lock). Values are brought into their
// bounds first: overlapPx 0..1000, renderDelayMs 0..10000, rowMergeThreshold 1..200,
// confidenceThreshold 0.0..1.0 (NaN gives 0.0), scrollChunk 1..100, maxEmptyFrames
// 1..100. A new name makes a new preset; an existing one (built-in included) keeps its
// id, takes the new values and becomes an ordinary preset (isBuiltin false). Answers
// the row as stored, read back within the same lock holding.
Result<Preset> save_preset_row(Storage& store, const PresetInput& input);

// The settings record stored under key "app", normalised. No row, or a stored text
// the settings reader refuses: the defaults, normalised. A stored value that is not
// TEXT or not valid UTF-8 gives an error text.
Result<AppSettings> load_settings(Storage& store);

// Normalises the record, stores it as JSON text under key "app" (insert or replace)
// and answers the normalised record, i.e. what was stored.
Result<AppSettings> save_settings_row(Storage& store, const AppSettings& settings);

// "up", 0, 0, "CommandOrControl+Shift+A", false, no region.
AppSettings default_app_settings();

// A copy with: defaultDirection exactly "down" kept, anything else "up"; maxFrames and
// scrollUnits below 1 become 0; captureShortcut trimmed of Unicode white space at
// both ends, empty becomes "CommandOrControl+Shift+A"; the rest kept.
AppSettings normalize_settings(AppSettings settings);

}  // namespace lq
