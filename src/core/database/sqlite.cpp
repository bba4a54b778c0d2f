/*
 * Wraps the SQLite C interface: it opens connections, prepares and caches statements, binds and
 * reads typed values, and turns failures into Error values. A cached statement moves out of the
 * connection's cache into a Statement and returns through give_back() when that is released, so a
 * Statement must not outlive its Connection. Failures that SQLite reports pass through
 * Connection::noted(), which remembers a full disk or a damaged file for later questions. Nothing
 * here takes a lock of its own.
 */
#include "core/database/sqlite.hpp"

#include <fmt/format.h>

#include "core/database/damage_verdict.hpp"
#include "core/database/full_folder.hpp"
#include "core/sanitize.hpp"

namespace larkspindle::db {

namespace binding_error {
SqliteError invalid_column_name(std::string_view name) {
  return {SQLITE_RANGE, fmt::format("Invalid column name: {}", name)};
}
// The binding errors are made here rather than by SQLite, so they carry codes of its kind but do
// not pass through the connection's noted().
SqliteError invalid_column_type(int index, std::string_view name, int sqlite_type) {
  return {SQLITE_MISMATCH,
          fmt::format("Invalid column type {} at index: {}, name: {}", type_name(sqlite_type), index, name)};
}
SqliteError invalid_column_index(int index) { return {SQLITE_RANGE, fmt::format("Invalid column index: {}", index)}; }
SqliteError integral_out_of_range(int index, std::int64_t value) {
  return {SQLITE_MISMATCH, fmt::format("Integer {} out of range at index {}", value, index)};
}
SqliteError invalid_parameter_name(std::string_view text) {
  return {SQLITE_ERROR, fmt::format("Invalid parameter name: {}", text)};
}
}  // namespace binding_error

std::string_view type_name(int sqlite_type) {
  switch (sqlite_type) {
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

std::string sqlite_text(const Error& error) {
  const auto* sqlite = error.as_sqlite();
  return sqlite != nullptr ? sqlite->message : error.message();
}

// A count of 3 gives "?,?,?" and 0 gives an empty text. SQLite numbers bare question marks from 1,
// left to right, which is what binding a range from index 1 relies on.
std::string placeholders(std::size_t count) {
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

// ---- Row ----

std::optional<int> Row::column_index(std::string_view name) const {
  // The comparison is exact, including case, and the first of several columns with the same name
  // wins.
  const int n = column_count();
  for (int i = 0; i < n; ++i) {
    const char* column = sqlite3_column_name(stmt_, i);
    if (column != nullptr && name == column) return i;
  }
  return std::nullopt;
}

namespace detail {

Result<void> check_index(sqlite3_stmt* stmt, int index) {
  if (index < 0 || index >= sqlite3_column_count(stmt))
    return std::unexpected(Error(binding_error::invalid_column_index(index)));
  return {};
}

namespace {
// The value at `index` must have storage class `wanted` (or one of the `also` classes).
Result<void> expect_type(sqlite3_stmt* stmt, int index, int wanted, int also = -1) {
  // The index comes first because SQLite leaves the result undefined for a column out of range.
  // The type is read before the value, since fetching a value may convert it. NULL matches none of
  // the classes the readers ask for, so a nullable column has to be tested before it is read.
  LS_TRY(check_index(stmt, index));
  const int type = sqlite3_column_type(stmt, index);
  if (type == wanted || type == also) return {};
  const char* name = sqlite3_column_name(stmt, index);
  return std::unexpected(Error(binding_error::invalid_column_type(index, name ? name : "", type)));
}
}  // namespace

Result<std::int64_t> read_integer(sqlite3_stmt* stmt, int index) {
  LS_TRY(expect_type(stmt, index, SQLITE_INTEGER));
  return sqlite3_column_int64(stmt, index);
}

Result<double> read_real(sqlite3_stmt* stmt, int index) {
  // A whole number stored as an integer is accepted, so 5 reads as 5.0; read_integer() does not
  // take 5.0 in turn.
  LS_TRY(expect_type(stmt, index, SQLITE_FLOAT, SQLITE_INTEGER));
  return sqlite3_column_double(stmt, index);
}

Result<std::string> read_text(sqlite3_stmt* stmt, int index) {
  LS_TRY(expect_type(stmt, index, SQLITE_TEXT));
  // The text is fetched before its byte count, so that the count is that of the UTF-8 form. Using
  // the count keeps embedded zero bytes, and the copy is needed because SQLite's pointer dies with
  // the next step or reset.
  const auto* text = sqlite3_column_text(stmt, index);
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
}

Result<Blob> read_blob(sqlite3_stmt* stmt, int index) {
  LS_TRY(expect_type(stmt, index, SQLITE_BLOB));
  const auto* data = static_cast<const std::byte*>(sqlite3_column_blob(stmt, index));
  return Blob(data, data + sqlite3_column_bytes(stmt, index));
}

int bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go at once.
  // bind_borrowed_text() makes no copy: its buffer must last until the parameter is bound again or
  // cleared, or the statement is finalized.
  return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

int bind_borrowed_text(sqlite3_stmt* stmt, int index, std::string_view text) {
  // A null pointer would bind NULL; empty text is still text.
  return sqlite3_bind_text64(stmt, index, text.empty() ? "" : text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

int bind_blob(sqlite3_stmt* stmt, int index, BlobView blob) {
  // A null pointer would bind NULL; an empty blob is still a blob.
  static const std::byte empty{};
  return sqlite3_bind_blob64(stmt, index, blob.empty() ? &empty : blob.data(), blob.size(), SQLITE_TRANSIENT);
}

}  // namespace detail

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : owner_(other.owner_), stmt_(std::move(other.stmt_)), cache_key_(std::move(other.cache_key_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far goes back to its own connection before owner_ is overwritten.
    release();
    owner_ = other.owner_;
    stmt_ = std::move(other.stmt_);
    cache_key_ = std::move(other.cache_key_);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  // An empty key marks a statement from plain prepare(), which the reset below finalizes. After a
  // hand-over or a move the handle is null and nothing is left to do.
  if (stmt_ && !cache_key_.empty()) owner_->give_back(std::move(cache_key_), std::move(stmt_));
  stmt_.reset();
}

SqliteError Statement::error(int rc) const { return owner_->error(rc); }

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(Error(error(rc)));
}

Result<std::int64_t> Statement::run() {
  // Steps to the end, so rows a statement returns are passed over and its work is completed.
  while (LS_TRY(step())) {
  }
  return owner_->changes();
}

// The return code is dropped because it repeats the failure the last step reported. Bound values
// survive a reset.
void Statement::reset() { sqlite3_reset(stmt_.get()); }

bool names_a_file(std::string_view path) { return !path.empty() && path != ":memory:" && !path.starts_with("file:"); }

// ---- Connection ----

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  // The handle owns itself from here on, also when opening failed.
  auto conn = std::make_unique<Connection>(Key{}, db);
  if (rc != SQLITE_OK) {
    // SQLite leaves the handle null when it could not allocate one, so there is no connection to
    // ask for a message.
    if (db == nullptr) return std::unexpected(Error(SqliteError{rc, sqlite3_errstr(rc)}));
    return std::unexpected(Error(conn->error(rc)));
  }
  sqlite3_extended_result_codes(db, 1);
  conn->path_ = path;
  // Taken after opening, because opening may have created the file. file_at_path() compares
  // against it to notice that the path now leads to another file.
  conn->opened_ = file_identity_of(path);
  return conn;
}

bool Connection::file_at_path() const { return !opened_ || file_identity_of(path_) == opened_; }

Connection::~Connection() {
  // index_ holds iterators into cache_, so it is emptied first.
  index_.clear();
  cache_.clear();  // finalize cached statements before closing
  sqlite3_close_v2(db_);
}

SqliteError Connection::error(int rc) const {
  // With rc 5 (busy) and an extended code of 517, the low bytes agree, as 517 & 0xff is 5, and the
  // more precise 517 is reported with its message.
  const int code = sqlite3_extended_errcode(db_);
  // The connection's message belongs to its last failure; when that is not the failure at hand
  // (the primary codes differ), the code's own text is all there is.
  if ((code & 0xff) != (rc & 0xff)) return noted({rc, sqlite3_errstr(rc)});
  return noted({code, sqlite3_errmsg(db_)});
}

SqliteError Connection::noted(SqliteError error) const {
  switch (error.code & 0xff) {
    case SQLITE_FULL:
      met_full_ = true;
      if (names_a_file(path_)) {
        const auto rooms = rooms_of(path_);
        error.message += full_folder_note(rooms);
        // A folder the user is told to free room in is no use masked.
        for (const auto& room : rooms)
          if (room.available < kFullFolderRoom) show_in_messages(room.folder.string());
      }
      break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      if (damage_) damage_->note(error.message);
      break;
    default:
      break;
  }
  return error;
}

std::optional<std::string> Connection::damage_seen() const { return damage_ ? damage_->message() : std::nullopt; }

Result<void> Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec needs a terminated text.
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  // The message is copied into the error before sqlite3_free() releases it. Statements of the
  // batch that ran before the failing one keep their effect unless a transaction encloses them.
  SqliteError err{sqlite3_extended_errcode(db_), message != nullptr ? message : sqlite3_errstr(rc)};
  sqlite3_free(message);
  return std::unexpected(Error(noted(std::move(err))));
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  Statement::Handle stmt(raw);
  if (rc != SQLITE_OK) return std::unexpected(Error(error(rc)));
  // Blank text or a mere comment compiles without error to a null statement. Of several statements
  // in one text, only the first is compiled.
  if (!stmt) return std::unexpected(Error(SqliteError{SQLITE_MISUSE, "empty statement"}));
  return Statement(this, std::move(stmt), {});
}

Result<Statement> Connection::prepare_cached(std::string_view sql) {
  std::string key(sql);
  if (const auto it = index_.find(key); it != index_.end()) {
    // The handle leaves the cache while in use, so a second request for the same text compiles its
    // own and two Statements do not share one. Both may come back later, which is why a key can
    // occur twice in index_.
    auto handle = std::move(it->second->second);
    cache_.erase(it->second);
    index_.erase(it);
    return Statement(this, std::move(handle), std::move(key));
  }
  auto fresh = LS_TRY(prepare(sql));
  return Statement(this, std::move(fresh.stmt_), std::move(key));
}

void Connection::give_back(std::string key, Statement::Handle stmt) {
  // A query left halfway would keep its read transaction open, and the bindings may point at
  // borrowed text about to vanish; both end before the handle is stored.
  sqlite3_reset(stmt.get());
  sqlite3_clear_bindings(stmt.get());
  cache_.emplace_front(key, std::move(stmt));
  index_.emplace(std::move(key), cache_.begin());
  set_statement_cache_capacity(capacity_);
}

void Connection::set_statement_cache_capacity(std::size_t capacity) {
  capacity_ = capacity;
  // Returned statements go to the front, so the back is the one unused longest: with room for two,
  // returning A, B and C drops A.
  while (cache_.size() > capacity_) {
    const auto last = std::prev(cache_.end());
    const auto [first, end] = index_.equal_range(last->first);
    for (auto it = first; it != end; ++it) {
      // Among equal keys, the entry for this very node must go, or index_ would keep an iterator
      // to an erased element.
      if (it->second == last) {
        index_.erase(it);
        break;
      }
    }
    cache_.erase(last);
  }
}

// ---- Transaction ----

Result<Transaction> Transaction::begin(Connection& conn, std::string_view begin_sql) {
  LS_TRY(conn.execute_batch(begin_sql));
  return Transaction(conn);
}

Transaction::~Transaction() {
  // SQLite may already have rolled back by itself after some errors, and another ROLLBACK would
  // then fail.
  if (conn_ != nullptr && !conn_->is_autocommit()) (void)conn_->execute_batch("ROLLBACK");
}

Result<void> Transaction::commit() {
  // If the commit fails, conn_ stays set, so the caller may try again or let the destructor roll
  // back.
  LS_TRY(conn_->execute_batch("COMMIT"));
  conn_ = nullptr;
  return {};
}

}  // namespace larkspindle::db
