// Inside the store: the store lock held together with access to the connection.
#pragma once

#include <utility>

#include "base/poisonable_mutex.h"
#include "storage/sqlite_statement.h"
#include "storage/storage.h"

namespace lq::detail {

// How long a statement waits for a lock that another connection holds.
inline constexpr int kBusyTimeoutMs = 5000;

// Holds the store lock for one operation. Declare it before the statements of the
// operation so that they are finalised before the lock is released.
class StoreSession {
 public:
  // Takes the lock, then writes what finishes the store keeps (storage.h) as far as the
  // store accepts them.
  static Result<StoreSession> begin(Storage& store) {
    LQ_ASSIGN_OR_RETURN(auto guard, store.conn_lock_.lock_checked());
    StoreSession session(std::move(guard), store);
    if (store.keeping_.load()) session.write_kept();
    return session;
  }

  sqlite3* db() const { return db_; }
  const std::filesystem::path& data_dir() const { return store_->data_dir_; }

  // The finishes not yet written, in the order they were kept.
  std::vector<KeptFinish>& kept() const { return store_->kept_; }
  // Keeps a finish (replacing one kept for the same task) and starts the retries.
  void keep(KeptFinish finish) const;
  // Writes the kept finishes the store accepts now; the others stay.
  void write_kept() const;

  Result<sql::Statement> prepare(std::string_view sql) const { return sql::Statement::prepare(db_, sql); }

  // Prepares, binds and runs a statement that yields no rows of interest.
  template <class... Args>
  Status execute(std::string_view sql, const Args&... args) const {
    LQ_ASSIGN_OR_RETURN(auto stmt, prepare(sql));
    if (auto s = stmt.bind(args...); !s) return s;
    return stmt.run();
  }

 private:
  StoreSession(PoisonableMutex::Guard guard, Storage& store)
      : guard_(std::move(guard)), db_(store.db_), store_(&store) {}

  PoisonableMutex::Guard guard_;
  sqlite3* db_;
  Storage* store_;
};

}  // namespace lq::detail
