// A thin layer over the SQLite C interface used inside the store: one prepared
// statement per object, finalised when the object goes, parameters bound by position,
// and every failure turned into its display text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace lq::sql {

// The engine's message for the last failure on `db` (or for `rc` when there is none).
// Where the person can do something about it (a full disk, a database another program
// holds locked) the message comes after what to do, in Chinese:
// "<person_cause>（SQLite：<the engine's message>）".
std::string error_text(sqlite3* db, int rc);

// That Chinese account for a primary result code, empty for codes without one.
std::string_view person_cause(int primary_code);

class Statement {
 public:
  // Prepares `sql` on `db`. The text must hold exactly one statement.
  static Result<Statement> prepare(sqlite3* db, std::string_view sql);

  Statement(Statement&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds the arguments to ?1, ?2, ... in order. Fails when their number is not the
  // statement's parameter count. Accepted: integers (as INTEGER), double (REAL),
  // string-like values (TEXT), std::optional of those and std::nullopt (NULL).
  template <class... Args>
  Status bind(const Args&... args) {
    if (auto s = check_parameter_count(static_cast<int>(sizeof...(Args))); !s) return s;
    int index = 0;
    Status result;
    (void)(((result = bind_value(++index, args)), result.ok()) && ...);
    return result;
  }

  // Advances to the next row: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps until the statement is done; rows it yields are accepted and dropped.
  Status run();

  // Index of the result column named `name`.
  Result<int> column_index(std::string_view name) const;

  // Column readers for the current row. Each accepts only its storage class (and NULL
  // for the optional forms); any other class gives the invalid-type text.
  Result<std::int64_t> int64_at(int index) const;
  Result<std::optional<std::int64_t>> optional_int64_at(int index) const;
  // A REAL, or an INTEGER taken as its double.
  Result<double> real_at(int index) const;
  // Text with any byte sequence that is not UTF-8 replaced by U+FFFD.
  Result<std::string> text_at(int index) const;
  Result<std::optional<std::string>> optional_text_at(int index) const;
  // Text that must be valid UTF-8 as stored; otherwise an error text.
  Result<std::string> strict_text_at(int index) const;

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

  Status check_parameter_count(int given) const;
  Status bind_value(int index, std::int64_t v);
  Status bind_value(int index, double v);
  Status bind_value(int index, std::string_view v);
  Status bind_value(int index, std::nullopt_t);
  Status bind_value(int index, const std::string& v) { return bind_value(index, std::string_view(v)); }
  Status bind_value(int index, const char* v) { return bind_value(index, std::string_view(v)); }
  template <class T>
  requires std::is_integral_v<T> Status bind_value(int index, T v) {
    return bind_value(index, static_cast<std::int64_t>(v));
  }
  template <class T>
  Status bind_value(int index, const std::optional<T>& v) {
    if (!v) return bind_value(index, std::nullopt);
    return bind_value(index, *v);
  }

  Error invalid_type(int index) const;
  Status check_result(int rc) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// For mapping a row field by field: moves the value of `r` into `field`, or keeps its
// error in `failure` and answers false.
template <class T, class R>
bool take_value(T& field, Result<R>&& r, std::optional<Error>& failure) {
  if (!r) {
    failure = std::move(r).take_error();
    return false;
  }
  field = std::move(*r);
  return true;
}

// Steps `stmt` to its end and maps every row with `map(stmt)`, which answers a
// Result. The first step or mapping error ends it; the rows so far are dropped.
template <class Map>
auto collect_rows(Statement& stmt, Map&& map) -> Result<std::vector<std::decay_t<decltype(*map(stmt))>>> {
  std::vector<std::decay_t<decltype(*map(stmt))>> rows;
  for (;;) {
    LQ_ASSIGN_OR_RETURN(auto more, stmt.step());
    if (!more) return rows;
    LQ_ASSIGN_OR_RETURN(auto row, map(stmt));
    rows.push_back(std::move(row));
  }
}

}  // namespace lq::sql
