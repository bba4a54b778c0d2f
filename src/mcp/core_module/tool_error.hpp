// The core tools' one error type: eleven cases, each shown by a fixed template. The MCP endpoint
// answers it as JSON-RPC error -32603 with the shown text after sanitize_message.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "mcp/protocol/tool_outcome.hpp"

namespace larkspindle::mcp {

class ToolError {
 public:
  // Declaration order is fixed: it is the order of the cases' indices.
  enum class Kind : std::uint8_t {
    ToolNotFound,          // "Tool not found: {}"
    InvalidParams,         // "Invalid parameters: {}"
    Internal,              // "Internal error: {}"
    Io,                    // "I/O error: {}"
    Database,              // "Database error: {}"
    Embedding,             // "Embedding error: {}"
    Config,                // "Configuration error: {}"
    Validation,            // "Validation error for '{field}': {text}"
    ResourceExhausted,     // "Resource exhausted: {field} exceeds limit ({current} > {limit})"
    LanguageNotSupported,  // "Language not supported: {}"
    RateLimited,           // "Rate limit exceeded for '{field}': retry after {limit}s"
  };

  static ToolError tool_not_found(std::string tool) { return {Kind::ToolNotFound, std::move(tool)}; }
  static ToolError invalid_params(std::string text) { return {Kind::InvalidParams, std::move(text)}; }
  static ToolError internal(std::string text) { return {Kind::Internal, std::move(text)}; }
  static ToolError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static ToolError database(std::string text) { return {Kind::Database, std::move(text)}; }
  static ToolError embedding(std::string text) { return {Kind::Embedding, std::move(text)}; }
  static ToolError config(std::string text) { return {Kind::Config, std::move(text)}; }
  static ToolError validation(std::string field, std::string message) {
    return {Kind::Validation, std::move(message), std::move(field)};
  }
  static ToolError resource_exhausted(std::string resource, std::uint64_t limit, std::uint64_t current) {
    return {Kind::ResourceExhausted, {}, std::move(resource), limit, current};
  }
  static ToolError language_not_supported(std::string language) {
    return {Kind::LanguageNotSupported, std::move(language)};
  }
  static ToolError rate_limited(std::string tool, std::uint64_t retry_after_secs) {
    return {Kind::RateLimited, {}, std::move(tool), retry_after_secs};
  }

  // The total conversion of a core error: every core kind maps to one case, keeping the core
  // error's own payload (not its message, so core prefixes such as "Connection pool error: " go).
  static ToolError from(Error error);

  // The template filled with the payload, nothing else.
  std::string message() const;
  // A body's failure is the shown text, so a body ends with `std::unexpected(tool_error)`.
  operator protocol::ToolFailure() const { return message(); }  // NOLINT(google-explicit-constructor)

 private:
  ToolError(Kind kind, std::string text, std::string field = {}, std::uint64_t limit = 0, std::uint64_t current = 0)
      : kind_(kind), text_(std::move(text)), field_(std::move(field)), limit_(limit), current_(current) {}

  Kind kind_;
  std::string text_;       // the one text of the one-text cases; the message of Validation
  std::string field_;      // Validation's field, ResourceExhausted's resource, RateLimited's tool
  std::uint64_t limit_;    // ResourceExhausted's limit, RateLimited's seconds
  std::uint64_t current_;  // ResourceExhausted's current value
};

}  // namespace larkspindle::mcp
