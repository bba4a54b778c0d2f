// The one error type of the language-server side. Every fallible LSP operation returns
// LspResult<T>: its value or an LspError. A value owns all its data (texts, numbers, paths, a list of
// failure records), so it moves freely between tasks and threads.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/expected.hpp"

namespace larkspindle::lsp {

// One language server that failed to start.
struct ServerSpawnFailure {
  std::string language_id;  // e.g. "python"
  std::string command;      // e.g. "pyright-langserver"
  std::string error;        // e.g. "Failed to spawn for /src/app: IO error: ..."

  std::string message() const;  // "python (pyright-langserver): ..."
  std::string summary() const;  // the message up to the end of the error's first line
  std::string debug() const;    // ServerSpawnFailure { language_id: "python", ... }
  bool operator==(const ServerSpawnFailure&) const = default;
};

// A list of failures in debug notation: [ServerSpawnFailure { ... }, ...].
std::string debug_list(const std::vector<ServerSpawnFailure>& failures);

// A failure's first line: up to the first line feed, or the "; " that joins the lines a server
// wrote when it failed (what follows is often a backtrace).
std::string first_error_line(std::string_view text);

class LspError;
template <class T = void>
using LspResult = Expected<T, LspError>;

class LspError {
 public:
  // Declaration order is fixed: it is the order of the variants' indices.
  enum class Kind : std::uint8_t {
    ServerInitializationFailed,
    ServerSpawnFailed,
    Io,
    Json,
    Protocol,
    Transport,
    ServerClosed,
    Timeout,
    LspInitFailed,
    LspServerError,
    NoServerForLanguage,
    NoServerForFile,
    Unsupported,
    RequestFailed,
    McpServer,
    Config,
    DocumentNotFound,
    InvalidPath,
    InvalidPosition,
    RateLimitExceeded,
    WorkspaceNotFound,
    AllServersFailedToInit,
    NoServersAvailable,
    ServerTerminated,
    InvalidUri,
    EncodingError,
    FileIo,
    PathOutsideWorkspace,
    Shutdown,
    FileChanged,
  };

  struct SpawnFailed {
    std::string language_id;
    std::string command;
    std::string error;
  };
  struct Timeout {
    std::string operation;  // e.g. "LSP request: textDocument/hover"
    std::uint64_t timeout_ms = 0;
  };
  struct InitFailed {
    std::string language_id;
    std::string error;
  };
  struct CodeMessage {  // LspServerError and RequestFailed
    std::int32_t code = 0;
    std::string message;
  };
  struct Unsupported {
    std::string language_id;
    std::string feature;
  };
  struct Position {
    std::uint32_t line = 0;
    std::uint32_t character = 0;
  };
  struct AllFailed {
    std::size_t count = 0;  // as stored by the builder, not recomputed from `failures`
    std::vector<ServerSpawnFailure> failures;
  };
  struct FileIo {
    std::filesystem::path path;
    std::string error;
  };
  struct ChangedFile {
    std::filesystem::path path;  // as the edits name it
  };
  struct OutsideWorkspace {
    std::filesystem::path path;                    // as the caller gave it
    std::vector<std::filesystem::path> workspace;  // the roots it is not inside, as they were checked
  };

  static LspError server_initialization_failed(std::string t) {
    return {Kind::ServerInitializationFailed, std::move(t)};
  }
  static LspError server_spawn_failed(std::string language_id, std::string command, std::string error) {
    return {Kind::ServerSpawnFailed, SpawnFailed{std::move(language_id), std::move(command), std::move(error)}};
  }
  static LspError io(std::string t) { return {Kind::Io, std::move(t)}; }
  static LspError json(std::string t) { return {Kind::Json, std::move(t)}; }
  static LspError protocol(std::string t) { return {Kind::Protocol, std::move(t)}; }
  static LspError transport(std::string t) { return {Kind::Transport, std::move(t)}; }
  static LspError server_closed() { return {Kind::ServerClosed, std::monostate{}}; }
  static LspError timeout(std::string operation, std::uint64_t timeout_ms) {
    return {Kind::Timeout, Timeout{std::move(operation), timeout_ms}};
  }
  static LspError lsp_init_failed(std::string language_id, std::string error) {
    return {Kind::LspInitFailed, InitFailed{std::move(language_id), std::move(error)}};
  }
  static LspError lsp_server_error(std::int32_t code, std::string message) {
    return {Kind::LspServerError, CodeMessage{code, std::move(message)}};
  }
  static LspError no_server_for_language(std::string t) { return {Kind::NoServerForLanguage, std::move(t)}; }
  static LspError no_server_for_file(std::string t) { return {Kind::NoServerForFile, std::move(t)}; }
  static LspError unsupported(std::string language_id, std::string feature) {
    return {Kind::Unsupported, Unsupported{std::move(language_id), std::move(feature)}};
  }
  static LspError request_failed(std::int32_t code, std::string message) {
    return {Kind::RequestFailed, CodeMessage{code, std::move(message)}};
  }
  static LspError mcp_server(std::string t) { return {Kind::McpServer, std::move(t)}; }
  static LspError config(std::string t) { return {Kind::Config, std::move(t)}; }
  static LspError document_not_found(std::string t) { return {Kind::DocumentNotFound, std::move(t)}; }
  static LspError invalid_path(std::string t) { return {Kind::InvalidPath, std::move(t)}; }
  static LspError invalid_position(std::uint32_t line, std::uint32_t character) {
    return {Kind::InvalidPosition, Position{line, character}};
  }
  static LspError rate_limit_exceeded(std::string t) { return {Kind::RateLimitExceeded, std::move(t)}; }
  static LspError workspace_not_found(std::string t) { return {Kind::WorkspaceNotFound, std::move(t)}; }
  static LspError all_servers_failed_to_init(std::size_t count, std::vector<ServerSpawnFailure> failures) {
    return {Kind::AllServersFailedToInit, AllFailed{count, std::move(failures)}};
  }
  static LspError no_servers_available(std::string t) { return {Kind::NoServersAvailable, std::move(t)}; }
  static LspError server_terminated() { return {Kind::ServerTerminated, std::monostate{}}; }
  static LspError invalid_uri(std::string t) { return {Kind::InvalidUri, std::move(t)}; }
  static LspError encoding_error(std::string t) { return {Kind::EncodingError, std::move(t)}; }
  static LspError file_io(std::filesystem::path path, std::string error) {
    return {Kind::FileIo, FileIo{std::move(path), std::move(error)}};
  }
  static LspError path_outside_workspace(std::filesystem::path path, std::vector<std::filesystem::path> workspace) {
    return {Kind::PathOutsideWorkspace, OutsideWorkspace{std::move(path), std::move(workspace)}};
  }
  static LspError shutdown() { return {Kind::Shutdown, std::monostate{}}; }
  // A file saved while edits for it were prepared: the edits no longer fit, and none was written.
  static LspError file_changed(std::filesystem::path path) { return {Kind::FileChanged, ChangedFile{std::move(path)}}; }

  Kind kind() const { return kind_; }
  std::string_view kind_name() const;  // e.g. "Timeout"

  // The fixed display text: no final full stop, no line break.
  std::string message() const;
  // The structural form: Transport("x"), Timeout { operation: "x", timeout_ms: 5 }, ServerClosed.
  std::string debug() const;

  // The payload text of the one-text variants, else empty.
  std::string_view text() const;
  const SpawnFailed* as_spawn_failed() const { return std::get_if<SpawnFailed>(&payload_); }
  const Timeout* as_timeout() const { return std::get_if<Timeout>(&payload_); }
  const CodeMessage* as_code_message() const { return std::get_if<CodeMessage>(&payload_); }
  const AllFailed* as_all_failed() const { return std::get_if<AllFailed>(&payload_); }

 private:
  using Payload = std::variant<std::monostate, std::string, OutsideWorkspace, SpawnFailed, Timeout, InitFailed,
                               CodeMessage, Unsupported, Position, AllFailed, FileIo, ChangedFile>;
  LspError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

// The text of a JSON reader or writer error: the description, then " at line {} column {}" when
// the error has a position (line 0 means none).
std::string json_error_text(std::string_view description, std::size_t line, std::size_t column);

}  // namespace larkspindle::lsp
