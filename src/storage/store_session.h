// Inside the store: the store lock held together with access to the connection.
#pragma once

#include <utility>

#include "base/poisonable_mutex.h"
#include "storage/sqlite_statement.h"
#include "storage/storage.h"

namespace lq::detail {

// Holds the store lock for one operation. Declare it before the statements of the
// operation so that they are finalised before the lock is released.
class StoreSession {
 public:
  static Result<StoreSession> begin(Storage& store) {
    auto guard = store.conn_lock_.lock_checked();
    if (!guard) return std::move(guard).take_error();
    return StoreSession(std::move(*guard), store.db_);
  }

  sqlite3* db() const { return db_; }

  Result<sql::Statement> prepare(std::string_view sql) const {
    return sql::Statement::prepare(db_, sql);
  }

  // Prepares, binds and runs a statement that yields no rows of interest.
  template <class... Args>
  Status execute(std::string_view sql, const Args&... args) const {
    auto stmt = prepare(sql);
    if (!stmt) return std::move(stmt).take_error();
    if (auto s = stmt->bind(args...); !s) return s;
    return stmt->run();
  }

 private:
  StoreSession(PoisonableMutex::Guard guard, sqlite3* db) : guard_(std::move(guard)), db_(db) {}

  PoisonableMutex::Guard guard_;
  sqlite3* db_;
};

}  // namespace lq::detail
