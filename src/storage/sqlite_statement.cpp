/*
 * Wraps SQLite prepared statements so that failures come back as readable text instead of result
 * codes. A Statement is prepared, bound and then stepped, and the column readers look at the row
 * the last step() produced. SQLite's text buffers do not outlive that row, so the text readers
 * return copies. The readers check the stored type before fetching a value, because SQLite would
 * otherwise convert it silently.
 */
#include "storage/sqlite_statement.h"

#include <sqlite3.h>

#include <cstring>

#include "base/utf8.h"

namespace lq::sql {

namespace {

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

}  // namespace

std::string error_text(sqlite3* db, int rc) {
  // The connection's message is more specific than the general one for `rc`, but it describes the
  // latest call on `db`, so it is used only when that call failed.
  const bool from_db = db != nullptr && sqlite3_errcode(db) != SQLITE_OK;
  const std::string own = from_db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 0xff is 5, SQLITE_BUSY, which person_cause knows.
  const std::string_view cause = person_cause((from_db ? sqlite3_extended_errcode(db) : rc) & 0xff);
  if (cause.empty()) return own;
  return std::string(cause) + "（SQLite：" + own + "）";
}

std::string_view person_cause(int primary_code) {
  switch (primary_code) {
    case SQLITE_FULL:
      return "磁盘空间已满，数据库无法写入。请清理磁盘空间后重试。";
    case SQLITE_BUSY:
      return "数据库正被另一个程序锁定，暂时无法写入。请关闭正在使用 lanternquill.db 的程序后重试。";
    default:
      return {};
  }
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return err(error_text(db, rc));
  }
  // Takes ownership before the checks below, so that their early returns finalise the statement.
  Statement result(db, stmt);
  // SQLite reports success with a null statement when the text holds only white space or comments.
  if (stmt == nullptr) return err("The statement text holds no statement");
  // `tail` points just past the first statement. White space and semicolons may follow it; in
  // "SELECT 1; SELECT 2" the loop reaches the second S and refuses the text. A comment after the
  // semicolon is refused too.
  for (const char* p = tail; p != nullptr && p < sql.data() + sql.size(); ++p) {
    if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != ';') {
      return err("The statement text holds more than one statement");
    }
  }
  return Result<Statement>(std::move(result));
}

Statement::~Statement() {
  // A moved-from Statement holds null, so just one of the two objects finalises the handle.
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Status Statement::check_result(int rc) const {
  if (rc == SQLITE_OK) return {};
  return err(error_text(db_, rc));
}

Status Statement::check_parameter_count(int given) const {
  // SQLite treats an unbound parameter as NULL, so without this check a forgotten argument would
  // be stored or compared as NULL with no error.
  int needed = sqlite3_bind_parameter_count(stmt_);
  if (given == needed) return {};
  return err("Wrong number of parameters passed to query. Got " + std::to_string(given) + ", needed " +
             std::to_string(needed));
}

Status Statement::bind_value(int index, std::int64_t v) { return check_result(sqlite3_bind_int64(stmt_, index, v)); }

Status Statement::bind_value(int index, double v) { return check_result(sqlite3_bind_double(stmt_, index, v)); }

Status Statement::bind_value(int index, std::string_view v) {
  // SQLITE_TRANSIENT: the engine keeps its own copy, so the caller's buffer may go.
  return check_result(sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind_value(int index, std::nullopt_t) { return check_result(sqlite3_bind_null(stmt_, index)); }

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return err(error_text(db_, rc));
}

Status Statement::run() {
  for (;;) {
    LQ_ASSIGN_OR_RETURN(auto more, step());
    if (!more) return {};
  }
}

Result<int> Statement::column_index(std::string_view name) const {
  int count = sqlite3_column_count(stmt_);
  for (int i = 0; i < count; ++i) {
    const char* column = sqlite3_column_name(stmt_, i);
    // The comparison is case-sensitive, and the first match wins when a name occurs twice.
    if (column != nullptr && name == column) return i;
  }
  return err("Invalid column name: " + std::string(name));
}

Error Statement::invalid_type(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return err(std::string("Invalid column type ") + storage_class_name(sqlite3_column_type(stmt_, index)) +
             " at index: " + std::to_string(index) + ", name: " + (name ? name : ""));
}

Result<std::int64_t> Statement::int64_at(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER) return invalid_type(index);
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<std::optional<std::int64_t>> Statement::optional_int64_at(int index) const {
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::optional<std::int64_t>();
  LQ_ASSIGN_OR_RETURN(auto v, int64_at(index));
  return std::optional<std::int64_t>(v);
}

Result<double> Statement::real_at(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt_, index);
    // An INTEGER 1 reads as 1.0. Text is refused even when it looks like a number, and so is NULL.
    case SQLITE_INTEGER:
      return static_cast<double>(sqlite3_column_int64(stmt_, index));
    default:
      return invalid_type(index);
  }
}

Result<std::string> Statement::text_at(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) return invalid_type(index);
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  // The byte count is asked for after sqlite3_column_text, so it measures the UTF-8 form just
  // fetched. Using it instead of a terminator keeps embedded NUL bytes.
  std::string_view text(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
  if (is_valid_utf8(text)) return std::string(text);
  return sanitize_utf8(text);
}

Result<std::optional<std::string>> Statement::optional_text_at(int index) const {
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::optional<std::string>();
  LQ_ASSIGN_OR_RETURN(auto v, text_at(index));
  return std::optional<std::string>(std::move(v));
}

Result<std::string> Statement::strict_text_at(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) return invalid_type(index);
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  std::string_view text(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
  // Refusing here, where text_at would substitute U+FFFD, keeps altered text from reaching a
  // caller that goes on to parse it, as load_settings does.
  if (!is_valid_utf8(text)) {
    const char* name = sqlite3_column_name(stmt_, index);
    return err("Invalid UTF-8 text at index: " + std::to_string(index) + ", name: " + (name ? name : ""));
  }
  return std::string(text);
}

}  // namespace lq::sql
