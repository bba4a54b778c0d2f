// A thin RAII layer over the SQLite C API: a connection that owns its handle and a bounded cache of
// prepared statements, statements that bind and read typed values, rows read by index or by column
// name, and transactions that roll back unless committed.
//
// Every fallible call returns Result<T>; SQLite failures come back as Error(SqliteError{code, msg})
// with the connection's own message. A connection is used by one thread at a time (the pool hands it
// to one borrower), so nothing here takes a lock.
//
//   auto stmt = LS_TRY(conn.prepare_cached("SELECT id, name FROM entities WHERE file_path = ?1"));
//   LS_TRY(stmt.bind_all(path));
//   while (LS_TRY(stmt.step())) names.push_back(LS_TRY(stmt.row().get<std::string>("name")));
//
//   auto n = LS_TRY(conn.query_value<std::int64_t>("SELECT COUNT(*) FROM files"));
//   LS_TRY(conn.execute("DELETE FROM files WHERE path = ?1", path));
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/database/file_identity.hpp"
#include "core/error.hpp"

namespace larkspindle::db {

// Errors of the binding itself (not of SQLite): their texts are the binding's fixed forms.
namespace binding_error {
// "Invalid column name: {name}"
SqliteError invalid_column_name(std::string_view name);
// "Invalid column type {Null|Integer|Real|Text|Blob} at index: {i}, name: {name}"
SqliteError invalid_column_type(int index, std::string_view name, int sqlite_type);
// "Invalid column index: {i}"
SqliteError invalid_column_index(int index);
// "Integer {v} out of range at index {i}"
SqliteError integral_out_of_range(int index, std::int64_t value);
// "Invalid parameter name: {text}": also the form row decoders use for undecodable rows.
SqliteError invalid_parameter_name(std::string_view text);
}  // namespace binding_error

// The name SQLite's fundamental type codes have in the binding's messages ("Null", "Integer", ...).
std::string_view type_name(int sqlite_type);

// SQLite's own text of a database error ("no such column: x"), else the error's message.
std::string sqlite_text(const Error& error);

// "?,?,?" with `count` placeholders, for IN lists (empty for 0).
std::string placeholders(std::size_t count);

using Blob = std::vector<std::byte>;
using BlobView = std::span<const std::byte>;

// Text bound without a copy: the caller keeps it alive and unchanged until the statement is reset
// or bound again. For writers binding many large values (bodies) that outlive each step.
struct BorrowedText {
  std::string_view text;
};

class Connection;

class DamageVerdict;  // damage_verdict.hpp

// Whether SQLite takes `path` as a file's name: not empty, not ":memory:", not a "file:" URI.
bool names_a_file(std::string_view path);

// The current row of a stepped statement. Valid until the statement steps again or goes away.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  int column_count() const { return sqlite3_column_count(stmt_); }
  // The index of the column named `name` (exact match), or none.
  std::optional<int> column_index(std::string_view name) const;
  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
  int column_type(int index) const { return sqlite3_column_type(stmt_, index); }

  // Typed reads. Supported T: std::int64_t, int, std::uint32_t, std::uint64_t (non-negative only),
  // bool, double, float, std::string, Blob, and std::optional of any of them (NULL gives none).
  // A value of another storage class fails with binding_error::invalid_column_type; integers are
  // never read as text nor text as integers. Reals accept integers.
  template <class T>
  Result<T> get(int index) const;
  template <class T>
  Result<T> get(std::string_view name) const {
    const auto index = column_index(name);
    if (!index) return std::unexpected(Error(binding_error::invalid_column_name(name)));
    return get<T>(*index);
  }

 private:
  sqlite3_stmt* stmt_;
};

// One prepared statement. Owns its sqlite3_stmt, or, when it came from a connection's cache, gives
// it back (reset, bindings cleared) on destruction.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds one value at the 1-based `index`. Supported: integral types, bool, float, double, text
  // (std::string, std::string_view, const char*, BorrowedText), Blob and BlobView, std::nullptr_t,
  // std::nullopt and std::optional of any of them (none binds NULL).
  template <class T>
  Result<void> bind(int index, const T& value);
  // Binds the arguments to ?1, ?2, ... in order.
  template <class... Args>
  Result<void> bind_all(const Args&... args) {
    return bind_from(1, args...);
  }
  // Binds every element of `values` from `first_index` on; returns the index after the last one.
  template <class Range>
  Result<int> bind_range(int first_index, const Range& values) {
    int index = first_index;
    for (const auto& v : values) LS_TRY(bind(index++, v));
    return index;
  }

  // Runs the statement one step: true when a row is available through row(), false when done.
  Result<bool> step();
  // Steps to the end, ignoring rows; returns the number of rows changed.
  Result<std::int64_t> run();
  // Calls `f(Row) -> Result<void>` for every row.
  template <class F>
  Result<void> for_each(F&& f) {
    while (LS_TRY(step())) LS_TRY(f(row()));
    return {};
  }
  Row row() const { return Row(stmt_.get()); }
  // Resets the statement so it can run again with the same or new bindings.
  void reset();
  sqlite3_stmt* handle() const { return stmt_.get(); }

 private:
  friend class Connection;
  struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  using Handle = std::unique_ptr<sqlite3_stmt, Finalize>;
  Statement(Connection* owner, Handle stmt, std::string cache_key)
      : owner_(owner), stmt_(std::move(stmt)), cache_key_(std::move(cache_key)) {}
  SqliteError error(int rc) const;
  void release();
  Result<void> bind_from(int) { return {}; }
  template <class A, class... Rest>
  Result<void> bind_from(int index, const A& first, const Rest&... rest) {
    LS_TRY(bind(index, first));
    return bind_from(index + 1, rest...);
  }

  Connection* owner_;  // the connection it was prepared on
  Handle stmt_;
  std::string cache_key_;  // non-empty: give back to owner_'s cache when done
};

// An open SQLite database connection with its prepared-statement cache. Neither copyable nor
// movable: cached statements point back at it. Closed on destruction (cached statements first).
class Connection {
  struct Key {};

 public:
  Connection(Key, sqlite3* db) : db_(db) {}
  // Opens `path` with sqlite3_open_v2 `flags` (SQLITE_OPEN_*).
  static Result<std::unique_ptr<Connection>> open(const std::string& path, int flags);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const { return db_; }

  // Runs a batch of statements separated by semicolons, without parameters; rows are ignored.
  Result<void> execute_batch(std::string_view sql);
  // Prepares a statement anew (not cached); it is finalized when dropped.
  Result<Statement> prepare(std::string_view sql);
  // Takes the statement for `sql` out of the cache, preparing it when absent; it goes back into
  // the cache when dropped. Two simultaneous takes of one text get two statements.
  Result<Statement> prepare_cached(std::string_view sql);

  // One statement through the cache with bound arguments, run to its end; returns rows changed.
  template <class... Args>
  Result<std::int64_t> execute(std::string_view sql, const Args&... args) {
    auto stmt = LS_TRY(prepare_cached(sql));
    LS_TRY(stmt.bind_all(args...));
    return stmt.run();
  }
  // The first column of the first row, or none when there is no row.
  template <class T, class... Args>
  Result<std::optional<T>> query_optional(std::string_view sql, const Args&... args) {
    auto stmt = LS_TRY(prepare_cached(sql));
    LS_TRY(stmt.bind_all(args...));
    if (!LS_TRY(stmt.step())) return std::optional<T>{};
    return std::optional<T>(LS_TRY(stmt.row().get<T>(0)));
  }
  // The first column of the first row; no row fails with SQLITE_DONE "Query returned no rows".
  template <class T, class... Args>
  Result<T> query_value(std::string_view sql, const Args&... args) {
    auto value = LS_TRY(query_optional<T>(sql, args...));
    if (!value) return std::unexpected(Error(SqliteError{SQLITE_DONE, "Query returned no rows"}));
    return std::move(*value);
  }
  // Maps every row with `mapper(Row) -> Result<R>` into a list.
  template <class F, class... Args>
  auto query_map(std::string_view sql, F&& mapper, const Args&... args)
      -> Result<std::vector<typename std::invoke_result_t<F&, Row>::value_type>> {
    using R = typename std::invoke_result_t<F&, Row>::value_type;
    auto stmt = LS_TRY(prepare_cached(sql));
    LS_TRY(stmt.bind_all(args...));
    std::vector<R> out;
    while (LS_TRY(stmt.step())) out.push_back(LS_TRY(mapper(stmt.row())));
    return out;
  }

  std::int64_t changes() const { return sqlite3_changes64(db_); }
  std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
  // True outside an explicit transaction.
  bool is_autocommit() const { return sqlite3_get_autocommit(db_) != 0; }
  // The connection's current error as a SqliteError (extended code, SQLite's message).
  SqliteError error(int rc) const;

  // Whether a failure since the last call was SQLITE_FULL: no room left on the disk (or in the
  // file's page limit).
  bool take_met_full() { return std::exchange(met_full_, false); }
  // Whether the path this connection opened still names the file it opened: false once another
  // process removed the file or put another in its place, after which what is written here
  // reaches no one. Always true for a connection to no file of its own (":memory:", a URI).
  bool file_at_path() const;

  // Where failures that say the file is damaged are noted, shared with the other connections of
  // the file; none for a connection of its own.
  void note_damage_in(std::shared_ptr<DamageVerdict> verdict) { damage_ = std::move(verdict); }
  // What that verdict holds.
  std::optional<std::string> damage_seen() const;

  // Bounds the statement cache; statements beyond it are finalized, least recently used first.
  void set_statement_cache_capacity(std::size_t capacity);
  std::size_t cached_statement_count() const { return cache_.size(); }

 private:
  friend class Statement;
  void give_back(std::string key, Statement::Handle stmt);
  // Notes what `error` says of the file; returns it.
  SqliteError noted(SqliteError error) const;

  sqlite3* db_;
  std::string path_;                    // as opened
  std::optional<FileIdentity> opened_;  // the file the path named then; none for no file
  mutable bool met_full_ = false;
  std::shared_ptr<DamageVerdict> damage_;
  std::size_t capacity_ = 64;
  // Most recently returned first; the map points into the list.
  std::list<std::pair<std::string, Statement::Handle>> cache_;
  std::unordered_multimap<std::string, decltype(cache_)::iterator> index_;
};

// An explicit transaction on one connection: commit() ends it with "COMMIT"; dropping it
// uncommitted runs "ROLLBACK" (whose failure is ignored: nothing more can be done then).
class Transaction {
 public:
  // Runs `begin_sql` ("BEGIN", "BEGIN IMMEDIATE", ...) and returns the open transaction. Writers
  // begin through begin_write_transaction (operations.hpp): a deferred "BEGIN" that writes later
  // can fail at once with "database is locked" instead of waiting for the lock.
  static Result<Transaction> begin(Connection& conn, std::string_view begin_sql = "BEGIN");
  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  Connection& connection() const { return *conn_; }
  Result<void> commit();
  // Leaves the transaction open on the connection for a later COMMIT or ROLLBACK to end.
  void release() { conn_ = nullptr; }

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_;  // null once committed or rolled back
};

// ---- implementation of the templates ----

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

Result<std::int64_t> read_integer(sqlite3_stmt* stmt, int index);
Result<double> read_real(sqlite3_stmt* stmt, int index);
Result<std::string> read_text(sqlite3_stmt* stmt, int index);
Result<Blob> read_blob(sqlite3_stmt* stmt, int index);
Result<void> check_index(sqlite3_stmt* stmt, int index);

int bind_text(sqlite3_stmt* stmt, int index, std::string_view text);
int bind_borrowed_text(sqlite3_stmt* stmt, int index, std::string_view text);
int bind_blob(sqlite3_stmt* stmt, int index, BlobView blob);
}  // namespace detail

template <class T>
Result<T> Row::get(int index) const {
  if constexpr (detail::IsOptional<T>::value) {
    LS_TRY(detail::check_index(stmt_, index));
    if (column_type(index) == SQLITE_NULL) return T{};
    return T(LS_TRY(get<typename T::value_type>(index)));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return detail::read_text(stmt_, index);
  } else if constexpr (std::is_same_v<T, Blob>) {
    return detail::read_blob(stmt_, index);
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(LS_TRY(detail::read_real(stmt_, index)));
  } else if constexpr (std::is_same_v<T, bool>) {
    return LS_TRY(detail::read_integer(stmt_, index)) != 0;
  } else if constexpr (std::is_integral_v<T>) {
    const auto v = LS_TRY(detail::read_integer(stmt_, index));
    if (!std::in_range<T>(v)) return std::unexpected(Error(binding_error::integral_out_of_range(index, v)));
    return static_cast<T>(v);
  } else {
    static_assert(sizeof(T) == 0, "unsupported column type");
  }
}

template <class T>
Result<void> Statement::bind(int index, const T& value) {
  sqlite3_stmt* s = stmt_.get();
  int rc = SQLITE_OK;
  if constexpr (detail::IsOptional<T>::value) {
    if (!value) {
      rc = sqlite3_bind_null(s, index);
    } else {
      return bind(index, *value);
    }
  } else if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::nullopt_t>) {
    rc = sqlite3_bind_null(s, index);
  } else if constexpr (std::is_same_v<T, bool>) {
    rc = sqlite3_bind_int64(s, index, value ? 1 : 0);
  } else if constexpr (std::is_integral_v<T>) {
    static_assert(sizeof(T) < 8 || std::is_signed_v<T>, "bind unsigned 64-bit values as std::int64_t");
    rc = sqlite3_bind_int64(s, index, static_cast<sqlite3_int64>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    rc = sqlite3_bind_double(s, index, static_cast<double>(value));
  } else if constexpr (std::is_same_v<T, Blob> || std::is_same_v<T, BlobView>) {
    rc = detail::bind_blob(s, index, BlobView(value));
  } else if constexpr (std::is_same_v<T, BorrowedText>) {
    rc = detail::bind_borrowed_text(s, index, value.text);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    rc = detail::bind_text(s, index, std::string_view(value));
  } else {
    static_assert(sizeof(T) == 0, "unsupported parameter type");
  }
  if (rc != SQLITE_OK) return std::unexpected(Error(error(rc)));
  return {};
}

}  // namespace larkspindle::db
