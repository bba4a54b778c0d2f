/*
 * Holds the tables behind the closed option sets and the lookup that searches them. Each
 * value_names specialization exposes one table as a span, and the header's templates convert
 * between a position in that span and an enumerator by a plain cast. The tables therefore have to
 * list their entries in the order of their enums.
 */
#include "cli/grammar/value_sets.hpp"

#include <algorithm>

namespace larkspindle::cli {

namespace {

// Position is meaning: "clones" stands at index 2 and so becomes AnalysisKind::clones. The
// explicit size rejects a surplus entry at compile time, but a missing one would leave a last
// entry with an empty name.
constexpr std::array<ValueName, 8> kAnalysisKinds{{
    {"dead-code", "Dead code analysis"},
    {"complexity", "Complexity analysis"},
    {"clones", "Clone detection"},
    {"cross-reference", "Cross-reference analysis"},
    {"call-graph", "Call graph analysis"},
    {"code-smells", "Code smells detection"},
    {"cross-file", "Cross-file analysis"},
    {"all", "Run all analyses"},
}};

constexpr std::array<ValueName, 4> kSearchTypes{{
    {"function", "Search for functions"},
    {"class", "Search for classes"},
    {"symbol", "Search for any symbol"},
    {"semantic", "Semantic search"},
}};

constexpr std::array<ValueName, 4> kCallGraphFormats{{
    {"text", "Text format"},
    {"json", "JSON format"},
    {"dot", "DOT format for graphviz"},
    {"mermaid", "Mermaid format"},
}};

constexpr std::array<ValueName, 3> kOutputFormats{{
    {"text", "Plain text output"},
    {"json", "JSON output"},
    {"markdown", "Markdown output"},
}};

constexpr std::array<ValueName, 3> kReportFormats{{
    {"text", "Text format"},
    {"json", "JSON format"},
    {"markdown", "Markdown format"},
}};

constexpr std::array<ValueName, 5> kSeverities{{
    {"info", "Informational finding"},
    {"low", "Low severity"},
    {"medium", "Medium severity"},
    {"high", "High severity"},
    {"critical", "Critical severity"},
}};

}  // namespace

// The spans point at constants with static storage, so callers may keep them.
template <>
std::span<const ValueName> value_names<AnalysisKind>() {
  return kAnalysisKinds;
}
template <>
std::span<const ValueName> value_names<SearchType>() {
  return kSearchTypes;
}
template <>
std::span<const ValueName> value_names<CallGraphFormat>() {
  return kCallGraphFormats;
}
template <>
std::span<const ValueName> value_names<OutputFormat>() {
  return kOutputFormats;
}
template <>
std::span<const ValueName> value_names<ReportFormat>() {
  return kReportFormats;
}
template <>
std::span<const ValueName> value_names<Severity>() {
  return kSeverities;
}

std::optional<std::size_t> find_value(std::span<const ValueName> set, std::string_view text) {
  // Compares the name only, never the help text, and yields the first match; an empty set gives
  // nullopt.
  const auto it = std::ranges::find(set, text, &ValueName::name);
  if (it == set.end()) return std::nullopt;
  return static_cast<std::size_t>(it - set.begin());
}

}  // namespace larkspindle::cli
