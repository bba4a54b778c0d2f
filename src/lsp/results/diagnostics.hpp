// The records of the diagnostics tool: one problem the server reports in a file, and the list of
// them. Written only, never read back.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "lsp/results/records.hpp"

namespace larkspindle::lsp::tools {

struct Diagnostic {
  Range range;
  std::optional<std::string> severity;  // "error", "warning", "information" or "hint"
  std::optional<std::string> code;      // a number the server sent is its decimal text: "2322"
  std::optional<std::string> source;    // "clang"
  std::string message;
  static constexpr std::string_view kName = "Diagnostic";
  static constexpr auto fields() {
    return std::tuple{field("range", &Diagnostic::range), field("severity", &Diagnostic::severity),
                      field("code", &Diagnostic::code), field("source", &Diagnostic::source),
                      field("message", &Diagnostic::message)};
  }
  bool operator==(const Diagnostic&) const = default;
};

struct DiagnosticList {
  std::vector<Diagnostic> diagnostics;  // in the server's order
  static constexpr std::string_view kName = "DiagnosticList";
  static constexpr auto fields() { return std::tuple{field("diagnostics", &DiagnosticList::diagnostics)}; }
};

}  // namespace larkspindle::lsp::tools
