// The core library's one error type. Every fallible core operation returns Result<T>: either its
// value or an Error. Errors are values; nothing throws across the public API.
//
// Each variant has a fixed message form (message()), a structural form for logs (debug()), and the
// three variants that wrap a lower layer's error (Database, Io, Serialization) expose that error as
// their cause(), so a printed cause chain shows both.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "core/expected.hpp"

namespace larkspindle {

// The SQLite layer's error: the result code and SQLite's own message.
struct SqliteError {
  int code = 0;           // extended result code, e.g. SQLITE_CONSTRAINT_UNIQUE (2067)
  std::string message;    // e.g. "UNIQUE constraint failed: files.path"

  std::string debug() const;
};

// An operating-system I/O error, or one of a kind with a message of its own.
struct IoError {
  std::error_code code;   // e.g. std::errc::no_such_file_or_directory
  std::string detail;     // optional own message; replaces the system's text when set

  static IoError from_errno(int err);
  static IoError last();  // from the current errno
  std::string message() const;  // e.g. "No such file or directory (os error 2)"
  std::string debug() const;
};

// The JSON reader and writer's error.
struct JsonError {
  std::string message;    // e.g. "expected value at line 1 column 1"

  std::string debug() const;
};

class Error;
template <class T = void>
using Result = Expected<T, Error>;

class Error {
 public:
  // Declaration order is fixed: it is the order of the variants' indices.
  enum class Kind : std::uint8_t {
    Database,
    ConnectionPool,
    VectorDb,
    Parser,
    UnsupportedLanguage,
    Config,
    Io,
    Serialization,
    EntityExtraction,
    Analysis,
    Embedding,
    EmbeddingServiceNotConfigured,
    Watcher,
    Validation,
    PathTraversal,
    ResourceExhausted,
    Generic,
    Cancelled,
    TaskJoin,
    Timeout,
  };

  struct Validation {
    std::string message;
    std::string field_name;
    std::string field_value;
  };
  struct PathTraversal {
    std::string path;
    std::string base_path;
  };
  struct ResourceExhausted {
    std::string resource_type;
    std::uint64_t limit = 0;
    std::uint64_t current = 0;
  };
  struct TaskJoin {
    std::string_view label;  // a constant written where the error is built
    std::string failure;
  };
  struct Timeout {
    std::uint64_t seconds = 0;
    std::string_view label;  // a constant written where the error is built
  };

  // Wrapped lower-layer errors convert implicitly, as the core passes them on.
  Error(SqliteError e) : kind_(Kind::Database), payload_(std::move(e)) {}
  Error(IoError e) : kind_(Kind::Io), payload_(std::move(e)) {}
  Error(JsonError e) : kind_(Kind::Serialization), payload_(std::move(e)) {}

  static Error connection_pool(std::string text) { return {Kind::ConnectionPool, std::move(text)}; }
  static Error vector_db(std::string text) { return {Kind::VectorDb, std::move(text)}; }
  static Error parser(std::string text) { return {Kind::Parser, std::move(text)}; }
  static Error unsupported_language(std::string text) { return {Kind::UnsupportedLanguage, std::move(text)}; }
  static Error config(std::string text) { return {Kind::Config, std::move(text)}; }
  static Error entity_extraction(std::string text) { return {Kind::EntityExtraction, std::move(text)}; }
  static Error analysis(std::string text) { return {Kind::Analysis, std::move(text)}; }
  static Error embedding(std::string text) { return {Kind::Embedding, std::move(text)}; }
  static Error embedding_service_not_configured() { return {Kind::EmbeddingServiceNotConfigured, std::monostate{}}; }
  static Error watcher(std::string text) { return {Kind::Watcher, std::move(text)}; }
  static Error validation(std::string message, std::string field_name, std::string field_value) {
    return {Kind::Validation, Validation{std::move(message), std::move(field_name), std::move(field_value)}};
  }
  static Error path_traversal(std::string path, std::string base_path) {
    return {Kind::PathTraversal, PathTraversal{std::move(path), std::move(base_path)}};
  }
  static Error resource_exhausted(std::string resource_type, std::uint64_t limit, std::uint64_t current) {
    return {Kind::ResourceExhausted, ResourceExhausted{std::move(resource_type), limit, current}};
  }
  static Error generic(std::string text) { return {Kind::Generic, std::move(text)}; }
  static Error cancelled() { return {Kind::Cancelled, std::monostate{}}; }
  static Error task_join(std::string_view label, std::string failure) {
    return {Kind::TaskJoin, TaskJoin{label, std::move(failure)}};
  }
  static Error timeout(std::uint64_t seconds, std::string_view label) {
    return {Kind::Timeout, Timeout{seconds, label}};
  }

  Kind kind() const { return kind_; }
  // The variant's name as declared, e.g. "PathTraversal".
  std::string_view kind_name() const;

  // The fixed message form: no final full stop, no line break.
  std::string message() const;
  // The structural form, e.g. Parser("bad") or Validation { message: "x", ... }; `alternate`
  // puts one value a line, indented.
  std::string debug(bool alternate = false) const;

  // The wrapped lower-layer error's message for Database, Io and Serialization; nothing otherwise.
  std::optional<std::string> cause() const;

  // The payload's text for the one-text variants (Parser, Config, Generic, ...), else empty.
  std::string_view text() const;
  const Validation* as_validation() const { return std::get_if<Validation>(&payload_); }
  const PathTraversal* as_path_traversal() const { return std::get_if<PathTraversal>(&payload_); }
  const ResourceExhausted* as_resource_exhausted() const { return std::get_if<ResourceExhausted>(&payload_); }
  const SqliteError* as_sqlite() const { return std::get_if<SqliteError>(&payload_); }
  const IoError* as_io() const { return std::get_if<IoError>(&payload_); }
  const JsonError* as_json() const { return std::get_if<JsonError>(&payload_); }
  const TaskJoin* as_task_join() const { return std::get_if<TaskJoin>(&payload_); }
  const Timeout* as_timeout() const { return std::get_if<Timeout>(&payload_); }

 private:
  using Payload = std::variant<std::monostate, std::string, SqliteError, IoError, JsonError, Validation,
                               PathTraversal, ResourceExhausted, TaskJoin, Timeout>;
  Error(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

// Quotes a text the way diagnostic forms show texts: double quotes, backslash escapes.
std::string debug_quote(std::string_view text);

}  // namespace larkspindle

// Propagates an error: evaluates to the value of a successful Result, or returns its error from the
// enclosing function (whose return type must be constructible from std::unexpected<Error>).
#define LS_TRY(expr)                                                  \
  __extension__({                                                     \
    auto&& ls_try_result_ = (expr);                                   \
    if (!ls_try_result_) return std::unexpected(std::move(ls_try_result_).error()); \
    std::move(ls_try_result_).value();                                \
  })
