/*
 * Opens the database, sets up its schema and built-in presets, and closes it again. A
 * ConnectionOwner guards the new connection until a Storage takes it over; the schema and presets
 * are then written through StoreSession. Storage also has a retry loop that begins a session
 * whenever finishes are waiting to be written. The destructor stops that loop through stopping_,
 * retry_mu_ and retry_wake_ before it closes the connection.
 */
#include "storage/storage.h"

#include <sqlite3.h>

#include <array>
#include <chrono>
#include <system_error>

#include "storage/store_session.h"

namespace lq {

namespace {

// NOMUTEX turns off SQLite's own locking of the connection, so once the Storage is shared, each
// use of it must hold the store lock.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);
using detail::kBusyTimeoutMs;

// IF NOT EXISTS leaves an existing table as it is, so a column added here reaches new databases
// only. `tasks` can refer to `presets` before that table exists because SQLite resolves the
// reference when rows are written.
constexpr std::array<std::string_view, 6> kSchema = {
    "PRAGMA journal_mode = WAL;",
    R"(CREATE TABLE IF NOT EXISTS tasks (
      id INTEGER PRIMARY KEY AUTOINCREMENT,
      created_at INTEGER NOT NULL,
      completed_at INTEGER,
      status TEXT NOT NULL,
      app_label TEXT,
      region_x INTEGER NOT NULL,
      region_y INTEGER NOT NULL,
      region_w INTEGER NOT NULL,
      region_h INTEGER NOT NULL,
      display_id TEXT,
      direction TEXT NOT NULL,
      frame_count INTEGER DEFAULT 0,
      line_count INTEGER DEFAULT 0,
      elapsed_ms INTEGER,
      output_path TEXT NOT NULL,
      preset_id INTEGER REFERENCES presets(id),
      error_message TEXT
    );)",
    R"(CREATE TABLE IF NOT EXISTS presets (
      id INTEGER PRIMARY KEY AUTOINCREMENT,
      name TEXT NOT NULL UNIQUE,
      overlap_px INTEGER DEFAULT 80,
      render_delay_ms INTEGER DEFAULT 800,
      row_merge_threshold INTEGER DEFAULT 15,
      confidence_threshold REAL DEFAULT 0.5,
      scroll_chunk INTEGER DEFAULT 5,
      max_empty_frames INTEGER DEFAULT 5,
      is_builtin INTEGER DEFAULT 0
    );)",
    R"(CREATE TABLE IF NOT EXISTS settings (
      key TEXT PRIMARY KEY,
      value TEXT NOT NULL
    );)",
    "CREATE INDEX IF NOT EXISTS idx_tasks_created_at ON tasks(created_at DESC);",
    "CREATE INDEX IF NOT EXISTS idx_tasks_status ON tasks(status);",
};

// A name already present is skipped, so values saved over a built-in survive a restart, and a
// built-in whose name is missing is added again.
constexpr std::string_view kInsertBuiltinPreset =
    "INSERT OR IGNORE INTO presets "
    "(name, overlap_px, render_delay_ms, row_merge_threshold, confidence_threshold, "
    "scroll_chunk, max_empty_frames, is_builtin) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1)";

struct BuiltinPreset {
  std::string_view name;
  std::int64_t overlap_px;
  std::int64_t render_delay_ms;
  std::int64_t row_merge_threshold;
  double confidence_threshold;
  std::int64_t scroll_chunk;
  std::int64_t max_empty_frames;
};

// Ids follow this order on a new database, so the first entry gets id 1 and is what load_preset
// answers when no id is given.
constexpr std::array<BuiltinPreset, 4> kBuiltinPresets = {{
    {"微信聊天记录面板", 80, 800, 15, 0.5, 5, 5},
    {"飞书对话", 90, 900, 15, 0.5, 5, 5},
    {"Telegram 桌面版", 80, 700, 14, 0.5, 5, 5},
    {"网页长文", 120, 600, 18, 0.5, 5, 5},
}};

// Owns a connection until it is handed to a Storage.
struct ConnectionOwner {
  sqlite3* db = nullptr;
  ~ConnectionOwner() {
    // sqlite3_open_v2 usually hands back a connection even when it fails, and that one has to be
    // closed too.
    if (db != nullptr) sqlite3_close_v2(db);
  }
};

Status create_exports_folder(const std::filesystem::path& data_dir) {
  const auto exports = data_dir / "exports";
  std::error_code ec;
  std::filesystem::create_directories(exports, ec);
  // The last !ec is tested after is_directory has run, so an error from is_directory itself is
  // kept rather than replaced by file_exists.
  if (!ec && !std::filesystem::is_directory(exports, ec) && !ec) {
    ec = std::make_error_code(std::errc::file_exists);
  }
  if (ec) return err(ec.message());
  return {};
}

Status open_connection(const std::filesystem::path& data_dir, ConnectionOwner& conn) {
  // With URI names on, a file name starting with "file:" would be read as a URI with
  // its own parameters; an absolute path never starts that way.
  std::error_code ec;
  auto file = std::filesystem::absolute(data_dir / "lanternquill.db", ec);
  if (ec) return err(ec.message());
  int rc = sqlite3_open_v2(file.string().c_str(), &conn.db, kOpenFlags, nullptr);
  if (rc != SQLITE_OK) return err(sql::error_text(conn.db, rc));
  sqlite3_extended_result_codes(conn.db, 1);
  rc = sqlite3_busy_timeout(conn.db, kBusyTimeoutMs);
  if (rc != SQLITE_OK) return err(sql::error_text(conn.db, rc));
  // Debian's and most other builds leave foreign keys off by default.
  int enabled = 0;
  // The call can return SQLITE_OK without enforcement being on, so the state it reports in
  // `enabled` is checked as well.
  rc = sqlite3_db_config(conn.db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &enabled);
  if (rc != SQLITE_OK) return err(sql::error_text(conn.db, rc));
  if (enabled != 1) return err("SQLite refused to enable foreign keys");
  return {};
}

Status run_schema(Storage& store) {
  LQ_ASSIGN_OR_RETURN(auto session, detail::StoreSession::begin(store));
  for (std::string_view statement : kSchema) {
    if (auto s = session.execute(statement); !s) return s;
  }
  return {};
}

Status seed_builtin_presets(Storage& store) {
  LQ_ASSIGN_OR_RETURN(auto session, detail::StoreSession::begin(store));
  for (const BuiltinPreset& p : kBuiltinPresets) {
    auto s = session.execute(kInsertBuiltinPreset, p.name, p.overlap_px, p.render_delay_ms, p.row_merge_threshold,
                             p.confidence_threshold, p.scroll_chunk, p.max_empty_frames);
    if (!s) return s;
  }
  return {};
}

}  // namespace

Storage::Storage(std::filesystem::path data_dir, sqlite3* db) : data_dir_(std::move(data_dir)), db_(db) {}

Storage::~Storage() {
  {
    // Setting the flag under retry_mu_ means the loop cannot test it, miss the notification and
    // sleep out its gap. The lock is released before the join because the loop needs it to wake.
    std::lock_guard lk(retry_mu_);
    stopping_ = true;
  }
  retry_wake_.notify_all();
  // The loop uses the connection, so it has to end before the close.
  if (retry_.joinable()) retry_.join();
  sqlite3_close_v2(db_);
}

void Storage::retry_kept_finishes() {
  constexpr std::chrono::seconds kRetryGap{2};
  std::unique_lock lk(retry_mu_);
  while (!stopping_) {
    if (retry_wake_.wait_for(lk, kRetryGap, [this] { return stopping_; })) return;
    // This atomic read spares an idle round from taking the store lock.
    if (!keeping_.load()) continue;
    // Beginning a session may wait for the store lock or a busy database. With retry_mu_ free, the
    // destructor can set stopping_ meanwhile. The inner block ends the session before retry_mu_ is
    // taken again, so the loop does not hold both locks at once.
    lk.unlock();
    {
      // Beginning a session writes what it can.
      auto session = detail::StoreSession::begin(*this);
      if (!session) return;  // poisoned: nothing will be written any more
    }
    lk.lock();
  }
}

Result<StoragePtr> open_store(std::filesystem::path data_dir) {
  LQ_RETURN_IF_ERROR(create_exports_folder(data_dir));
  ConnectionOwner conn;
  LQ_RETURN_IF_ERROR(open_connection(data_dir, conn));
  StoragePtr store(new Storage(std::move(data_dir), conn.db));
  // The Storage closes the connection from now on, so the owner lets go to avoid a second close.
  // If a step below fails, dropping `store` closes it.
  conn.db = nullptr;
  LQ_RETURN_IF_ERROR(run_schema(*store));
  LQ_RETURN_IF_ERROR(seed_builtin_presets(*store));
  return store;
}

}  // namespace lq
