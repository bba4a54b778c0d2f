// What a tool body gives back, the same for the core, LSP and architecture tools: its result (a JSON
// value, or the text a tool answers with) or the finished message of its failure. The handler of
// each family writes the result as the call's one text content and the failure as error -32603.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "mcp/protocol/stdio_endpoint.hpp"

namespace larkspindle::mcp::protocol {

// Made from its message text, so a body's `std::unexpected(text)` is its failure.
struct ToolFailure {
  ToolFailure(std::string text) : message(std::move(text)) {}  // NOLINT(google-explicit-constructor)
  ToolFailure(const char* text) : message(text) {}             // NOLINT(google-explicit-constructor)
  std::string message;
};

template <class Result>
using ToolOutcome = std::expected<Result, ToolFailure>;

// -32603 with the failure's message and no data.
inline Answer failure_answer(ToolFailure failure) {
  return std::unexpected(RpcError{kInternalError, std::move(failure.message), std::nullopt});
}

}  // namespace larkspindle::mcp::protocol
