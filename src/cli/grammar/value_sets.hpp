// The closed sets of names that some options accept, each value with its help text.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace larkspindle::cli {

// One member of a value set: the name written on the command line and its help text.
struct ValueName {
  std::string_view name;  // e.g. "dead-code"
  std::string_view help;  // e.g. "Dead code analysis"
};

// `analyze --kind`.
enum class AnalysisKind { dead_code, complexity, clones, cross_reference, call_graph, code_smells, cross_file, all };
// `search --search-type`: the command-line search kind, not the note search kind.
enum class SearchType { function, class_, symbol, semantic };
// `call-graph --format`.
enum class CallGraphFormat { text, json, dot, mermaid };
// `analyze --output`.
enum class OutputFormat { text, json, markdown };
// `architecture-report --format`.
enum class ReportFormat { text, json, markdown };
// `analyze --severity`: the command-line names of the finding severity.
enum class Severity { info, low, medium, high, critical };

// The members of each set in declaration order; an enumerator's value is its position.
template <class E>
std::span<const ValueName> value_names();

template <>
std::span<const ValueName> value_names<AnalysisKind>();
template <>
std::span<const ValueName> value_names<SearchType>();
template <>
std::span<const ValueName> value_names<CallGraphFormat>();
template <>
std::span<const ValueName> value_names<OutputFormat>();
template <>
std::span<const ValueName> value_names<ReportFormat>();
template <>
std::span<const ValueName> value_names<Severity>();

// The position of the member named exactly `text` (no trimming, no case folding).
std::optional<std::size_t> find_value(std::span<const ValueName> set, std::string_view text);

template <class E>
std::optional<E> find_value(std::string_view text) {
  const auto index = find_value(value_names<E>(), text);
  if (!index) return std::nullopt;
  return static_cast<E>(*index);
}

template <class E>
std::string_view name_of(E value) {
  return value_names<E>()[static_cast<std::size_t>(value)].name;
}

}  // namespace larkspindle::cli
