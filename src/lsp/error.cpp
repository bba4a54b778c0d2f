/*
 * Turns an LspError, and the spawn failures it can carry, into two kinds of text: a display
 * message and a structural debug form. The display path goes by kind: kinds whose payload is one
 * string fill a template from a table, and the others read their own payload struct in a second
 * switch. The debug path goes by the payload's type and takes from the kind only the name printed
 * in front. Both rest on the pairing of kind and payload made by the factory functions, and the
 * names also on a table kept in the order of the enum.
 */
#include "lsp/error.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>

#include "core/error.hpp"
#include "core/utils/utf8.hpp"

namespace larkspindle::lsp {
namespace {

// Indexed by the numeric value of Kind, so the entries must stand in the enum's declaration order.
// A kind inserted in the middle of the enum but not here would shift the name of every kind after
// it; one added at the end needs the array size raised too.
constexpr std::array<std::string_view, 30> kKindNames = {"ServerInitializationFailed",
                                                         "ServerSpawnFailed",
                                                         "Io",
                                                         "Json",
                                                         "Protocol",
                                                         "Transport",
                                                         "ServerClosed",
                                                         "Timeout",
                                                         "LspInitFailed",
                                                         "LspServerError",
                                                         "NoServerForLanguage",
                                                         "NoServerForFile",
                                                         "Unsupported",
                                                         "RequestFailed",
                                                         "McpServer",
                                                         "Config",
                                                         "DocumentNotFound",
                                                         "InvalidPath",
                                                         "InvalidPosition",
                                                         "RateLimitExceeded",
                                                         "WorkspaceNotFound",
                                                         "AllServersFailedToInit",
                                                         "NoServersAvailable",
                                                         "ServerTerminated",
                                                         "InvalidUri",
                                                         "EncodingError",
                                                         "FileIo",
                                                         "PathOutsideWorkspace",
                                                         "Shutdown",
                                                         "FileChanged"};

// The display templates of the one-text variants, by kind; empty for the others.
std::string_view text_template(LspError::Kind kind) {
  using K = LspError::Kind;
  // Each template holds exactly one {}, filled by message() with the payload string. A kind listed
  // here must therefore be built with a std::string payload, since message() reads it with
  // std::get, which throws on any other alternative.
  switch (kind) {
    case K::ServerInitializationFailed:
      return "Server initialization failed: {}";
    case K::Io:
      return "IO error: {}";
    case K::Json:
      return "JSON error: {}";
    case K::Protocol:
      return "Protocol error: {}";
    case K::Transport:
      return "Transport error: {}";
    case K::NoServerForLanguage:
      return "No LSP server configured for language: {}";
    case K::NoServerForFile:
      return "No LSP server available for file: {}";
    case K::McpServer:
      return "MCP server error: {}";
    case K::Config:
      return "Configuration error: {}";
    case K::DocumentNotFound:
      return "Document not found: {}";
    case K::InvalidPath:
      return "Invalid path: {}";
    case K::RateLimitExceeded:
      return "Rate limit exceeded: {}";
    case K::WorkspaceNotFound:
      return "Workspace not found: {}";
    case K::NoServersAvailable:
      return "No LSP servers available: {}";
    case K::InvalidUri:
      return "Invalid URI: {}";
    case K::EncodingError:
      return "Encoding error: {}";
    // The empty result tells message() to go on to its own switch. A new one-text kind left out of
    // this table would end in that switch's default and display as nothing.
    default:
      return {};
  }
}

// File names on disk are raw bytes and need not be UTF-8, so paths pass through here before they
// enter a message or debug text.
std::string path_text(const std::filesystem::path& path) { return utils::to_valid_utf8(path.native()); }

}  // namespace

std::string ServerSpawnFailure::message() const { return fmt::format("{} ({}): {}", language_id, command, error); }

// Only the error is shortened, before formatting, so a "; " in the language id or the command cuts
// nothing.
std::string ServerSpawnFailure::summary() const {
  return fmt::format("{} ({}): {}", language_id, command, first_error_line(error));
}

std::string first_error_line(std::string_view text) {
  // A separator that is not found gives npos, the largest size, so min picks whichever comes
  // first, and with neither the whole text is kept. "IO error: x; trace\nmore" has "; " at 11 and
  // the line feed at 18, which leaves "IO error: x". A semicolon without a space after it does not
  // cut.
  return std::string(text.substr(0, std::min(text.find('\n'), text.find("; "))));
}

std::string ServerSpawnFailure::debug() const {
  // Doubled braces are fmt's escape for one literal brace in the output.
  return fmt::format("ServerSpawnFailure {{ language_id: {}, command: {}, error: {} }}", debug_quote(language_id),
                     debug_quote(command), debug_quote(error));
}

std::string debug_list(const std::vector<ServerSpawnFailure>& failures) {
  std::string out = "[";
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i > 0) out += ", ";
    out += failures[i].debug();
  }
  return out + "]";
}

std::string json_error_text(std::string_view description, std::size_t line, std::size_t column) {
  // Without a position the column is ignored as well.
  if (line == 0) return std::string(description);
  return fmt::format("{} at line {} column {}", description, line, column);
}

// The index is not range-checked. The view points at a string literal, so it outlives the error.
std::string_view LspError::kind_name() const { return kKindNames[static_cast<std::size_t>(kind_)]; }

std::string_view LspError::text() const {
  // The view points into this error's payload: it must not be used after the error is destroyed or
  // assigned to. An empty result can also mean a one-text error whose text is empty.
  if (const auto* s = std::get_if<std::string>(&payload_)) return *s;
  return {};
}

std::string LspError::message() const {
  using K = Kind;
  if (const auto tmpl = text_template(kind_); !tmpl.empty()) {
    // The template is chosen at run time, so fmt cannot check it while compiling; a malformed one
    // would throw format_error here.
    return fmt::format(fmt::runtime(tmpl), std::get<std::string>(payload_));
  }
  // Each case reads the payload struct that the factory of that kind stores. A case paired with
  // the wrong struct still compiles, but std::get throws bad_variant_access when it runs.
  switch (kind_) {
    case K::ServerSpawnFailed: {
      const auto& p = std::get<SpawnFailed>(payload_);
      return fmt::format("Failed to spawn {} server ({}): {}", p.language_id, p.command, p.error);
    }
    case K::ServerClosed:
      return "Language server closed the connection";
    case K::Timeout: {
      const auto& p = std::get<Timeout>(payload_);
      return fmt::format("Operation '{}' timed out after {}ms", p.operation, p.timeout_ms);
    }
    case K::LspInitFailed: {
      const auto& p = std::get<InitFailed>(payload_);
      return fmt::format("LSP init failed for {}: {}", p.language_id, p.error);
    }
    case K::LspServerError: {
      const auto& p = std::get<CodeMessage>(payload_);
      return fmt::format("LSP server error {}: {}", p.code, p.message);
    }
    case K::Unsupported: {
      const auto& p = std::get<Unsupported>(payload_);
      return fmt::format("the {} language server does not support {}", p.language_id, p.feature);
    }
    case K::RequestFailed: {
      const auto& p = std::get<CodeMessage>(payload_);
      return fmt::format("Request failed with code {}: {}", p.code, p.message);
    }
    case K::InvalidPosition: {
      const auto& p = std::get<Position>(payload_);
      return fmt::format("Invalid position: line {}, character {}", p.line, p.character);
    }
    case K::AllServersFailedToInit: {
      const auto& p = std::get<AllFailed>(payload_);
      std::string joined;
      for (std::size_t i = 0; i < p.failures.size(); ++i) {
        if (i > 0) joined += "; ";
        joined += p.failures[i].message();
      }
      // The number is the stored count, not the length of the list: a count of 3 with two failures
      // a and b reads "All 3 LSP servers failed to initialize: a; b".
      return fmt::format("All {} LSP servers failed to initialize: {}", p.count, joined);
    }
    case K::ServerTerminated:
      return "LSP server process terminated unexpectedly";
    case K::FileIo: {
      const auto& p = std::get<FileIo>(payload_);
      return fmt::format("File IO error for {}: {}", path_text(p.path), p.error);
    }
    case K::PathOutsideWorkspace: {
      // The refusal names the workspace, so the caller sees where its paths must lead.
      const auto& p = std::get<OutsideWorkspace>(payload_);
      std::vector<std::string> roots;
      for (const auto& root : p.workspace) roots.push_back(path_text(root));
      // With no roots to name, the parenthesis is dropped. Roots /a and /b give "(the workspace is
      // /a and /b)".
      if (roots.empty()) return fmt::format("Path outside workspace: {}", path_text(p.path));
      return fmt::format("Path outside workspace: {} (the workspace is {})", path_text(p.path),
                         fmt::join(roots, " and "));
    }
    case K::Shutdown:
      return "Server shutdown requested";
    case K::FileChanged:
      return fmt::format("{} changed on disk while the edit was prepared; nothing was written",
                         path_text(std::get<ChangedFile>(payload_).path));
    // Reached by none of the one-text kinds, which have returned above; a new kind with neither a
    // template nor a case would display as empty text.
    default:
      return {};
  }
}

std::string LspError::debug() const {
  const auto name = kind_name();
  // The branches are if constexpr, so each is compiled only for the payload type that has the
  // members it reads.
  return std::visit(
      [&](const auto& p) -> std::string {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, std::monostate>) {
          return std::string(name);
        } else if constexpr (std::is_same_v<P, std::string>) {
          return fmt::format("{}({})", name, debug_quote(p));
        } else if constexpr (std::is_same_v<P, OutsideWorkspace>) {
          std::vector<std::string> roots;
          for (const auto& root : p.workspace) roots.push_back(debug_quote(path_text(root)));
          return fmt::format("{} {{ path: {}, workspace: [{}] }}", name, debug_quote(path_text(p.path)),
                             fmt::join(roots, ", "));
        } else if constexpr (std::is_same_v<P, SpawnFailed>) {
          return fmt::format("{} {{ language_id: {}, command: {}, error: {} }}", name, debug_quote(p.language_id),
                             debug_quote(p.command), debug_quote(p.error));
        } else if constexpr (std::is_same_v<P, Timeout>) {
          return fmt::format("{} {{ operation: {}, timeout_ms: {} }}", name, debug_quote(p.operation), p.timeout_ms);
        } else if constexpr (std::is_same_v<P, InitFailed>) {
          return fmt::format("{} {{ language_id: {}, error: {} }}", name, debug_quote(p.language_id),
                             debug_quote(p.error));
        } else if constexpr (std::is_same_v<P, CodeMessage>) {
          // Two kinds share this payload, so only the name in front tells LspServerError from
          // RequestFailed.
          return fmt::format("{} {{ code: {}, message: {} }}", name, p.code, debug_quote(p.message));
        } else if constexpr (std::is_same_v<P, Unsupported>) {
          return fmt::format("{} {{ language_id: {}, feature: {} }}", name, debug_quote(p.language_id),
                             debug_quote(p.feature));
        } else if constexpr (std::is_same_v<P, Position>) {
          return fmt::format("{} {{ line: {}, character: {} }}", name, p.line, p.character);
        } else if constexpr (std::is_same_v<P, AllFailed>) {
          return fmt::format("{} {{ count: {}, failures: {} }}", name, p.count, debug_list(p.failures));
        } else if constexpr (std::is_same_v<P, ChangedFile>) {
          return fmt::format("{} {{ path: {} }}", name, debug_quote(path_text(p.path)));
        } else {
          // FileIo is the one alternative left for this branch. A new payload type needs its own
          // branch above: it would fail to compile here without path and error members, and with
          // them any further members would be left out of the text.
          return fmt::format("{} {{ path: {}, error: {} }}", name, debug_quote(path_text(p.path)),
                             debug_quote(p.error));
        }
      },
      payload_);
}

}  // namespace larkspindle::lsp
