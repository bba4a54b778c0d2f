/*
 * Turns decoded protocol answers into the tool records by pure functions that share no state and
 * send no requests. Locations, symbols and selection ranges all get their coordinates from one
 * range conversion, and paths come from `uri_to_path`, except in nested symbols, which take the
 * caller's path. An absent answer gives an empty result rather than an error. Answers with several
 * legal shapes are told apart by variant alternative, while hover contents are still raw JSON and
 * are checked key by key.
 */
#include "lsp/results/convert.hpp"

#include <fmt/format.h>

#include "lsp/client/conversions.hpp"

namespace larkspindle::lsp::tools {

Range range_from_lsp(const types::Range& range) {
  // The braces fill `Range` and `Position2D` by position, and line and character are both
  // integers, so reordering those fields would swap them here without a compile error.
  return {{range.start.line, range.start.character}, {range.end.line, range.end.character}};
}

Location location_from_lsp(const types::Location& location) {
  return {uri_to_path(location.uri), range_from_lsp(location.range)};
}

std::vector<Location> locations_from_lsp(std::optional<types::GotoDefinitionResponse> answer) {
  std::vector<Location> out;
  if (!answer) return out;
  std::visit(
      [&](const auto& value) {
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, types::Location>) {
          out.push_back(location_from_lsp(value));
        } else if constexpr (std::is_same_v<V, std::vector<types::Location>>) {
          for (const auto& location : value) out.push_back(location_from_lsp(location));
        } else {
          // Whatever is neither a location nor a list of them lands here, so another alternative
          // in the variant must offer the link members or this stops compiling.
          for (const auto& link : value) {
            out.push_back({uri_to_path(link.target_uri), range_from_lsp(link.target_selection_range)});
          }
        }
      },
      answer->value);
  return out;
}

std::vector<Location> locations_from_lsp(std::optional<types::ListOf<types::Location>> answer) {
  std::vector<Location> out;
  if (!answer) return out;
  for (const auto& location : answer->items) out.push_back(location_from_lsp(location));
  return out;
}

namespace {

// Appends each symbol before its children and consumes the names in `symbols`. With no starting
// parent, `run` inside `Inner` inside `Outer` becomes "Outer::Inner::run" with container
// "Outer::Inner". Recursion goes as deep as the symbols nest.
void flatten_into(std::vector<Symbol>& out, std::vector<types::DocumentSymbol>& symbols,
                  const std::optional<std::string>& parent, std::string_view file_path) {
  for (auto& symbol : symbols) {
    // Only an absent parent leaves the name bare; a present but empty one still adds the
    // separator, giving "::run".
    std::string name = parent ? fmt::format("{}::{}", *parent, symbol.name) : std::move(symbol.name);
    // `name` is copied, not moved, because the recursive call below still needs it as the
    // children's parent.
    out.push_back({name, symbol_kind_name(symbol.kind),
                   Location{std::string(file_path), range_from_lsp(symbol.selection_range)}, parent});
    if (symbol.children) flatten_into(out, *symbol.children, name, file_path);
  }
}

}  // namespace

// Takes the symbols by value because the walk moves names out of them.
std::vector<Symbol> flatten_symbols(std::vector<types::DocumentSymbol> symbols, std::optional<std::string> parent,
                                    std::string_view file_path) {
  std::vector<Symbol> out;
  flatten_into(out, symbols, parent, file_path);
  return out;
}

Symbol symbol_from_information(types::SymbolInformation symbol) {
  return {std::move(symbol.name), symbol_kind_name(symbol.kind), location_from_lsp(symbol.location),
          std::move(symbol.container_name)};
}

std::vector<Symbol> document_symbols_from_lsp(std::optional<types::DocumentSymbolResponse> answer,
                                              std::string_view file_path) {
  if (!answer) return {};
  if (auto* nested = std::get_if<std::vector<types::DocumentSymbol>>(&answer->value)) {
    return flatten_symbols(std::move(*nested), std::nullopt, file_path);
  }
  std::vector<Symbol> out;
  // `file_path` plays no part for flat symbols, as each one carries its own URI.
  for (auto& symbol : std::get<std::vector<types::SymbolInformation>>(answer->value)) {
    out.push_back(symbol_from_information(std::move(symbol)));
  }
  return out;
}

std::vector<WorkspaceSymbol> workspace_symbols_from_lsp(std::optional<types::WorkspaceSymbolResponse> answer) {
  std::vector<WorkspaceSymbol> out;
  if (!answer) return out;
  if (auto* flat = std::get_if<std::vector<types::SymbolInformation>>(&answer->value)) {
    for (auto& symbol : *flat) out.push_back(symbol_from_information(std::move(symbol)));
    return out;
  }
  for (auto& symbol : std::get<std::vector<types::WorkspaceSymbol>>(answer->value)) {
    const auto* location = std::get_if<types::Location>(&symbol.location);
    if (!location) continue;  // a URI without a range cannot be shown as a location
    out.push_back({std::move(symbol.name), symbol_kind_name(symbol.kind), location_from_lsp(*location),
                   std::move(symbol.container_name)});
  }
  return out;
}

SelectionRange convert_selection_range(const types::SelectionRange& range) {
  SelectionRange out;
  out.range = range_from_lsp(range.range);
  // `tail` is the last node built so far. Appending there copies the chain in a loop, without
  // recursion, and keeps its order: A inside B inside C gives A, then B, then C.
  SelectionRange* tail = &out;
  for (const auto* parent = range.parent.get(); parent; parent = parent->parent.get()) {
    tail->parent = std::make_unique<SelectionRange>(range_from_lsp(parent->range), nullptr);
    tail = tail->parent.get();
  }
  return out;
}

namespace {

LspResult<std::string> marked_string_text(const Json& marked) {
  if (marked.is_string()) return marked.get<std::string>();
  // The `contains` tests must come first, since `[]` on a const JSON object requires the key to
  // exist.
  const bool language_string = marked.is_object() && marked.contains("language") && marked.contains("value") &&
                               marked["language"].is_string() && marked["value"].is_string();
  if (!language_string) {
    return std::unexpected(
        LspError::json("Failed to deserialize response: data did not match any variant of untagged enum MarkedString"));
  }
  return marked_string_to_string(
      LanguageString{marked["language"].get<std::string>(), marked["value"].get<std::string>()});
}

}  // namespace

LspResult<std::string> hover_text(const std::optional<types::Hover>& hover) {
  if (!hover) return std::string();
  const Json& contents = hover->contents;
  if (contents.is_array()) {
    std::string out;
    for (std::size_t i = 0; i < contents.size(); ++i) {
      auto text = marked_string_text(contents[i]);
      // One unreadable element fails the whole hover, and the text gathered so far is dropped.
      if (!text) return text;
      // The separator depends on the index, not on the text, so an empty element still gets one;
      // an empty array gives an empty text.
      if (i > 0) out += "\n---\n";
      out += *text;
    }
    return out;
  }
  // Markup content has "kind" and "value"; a language string has "language" and "value".
  if (contents.is_object() && contents.contains("kind") && !contents.contains("language")) {
    // An object with both "kind" and "language" skips this branch and is read as a language
    // string.
    const auto value = contents.find("value");
    if (value == contents.end() || !value->is_string()) {
      return std::unexpected(LspError::json("Failed to deserialize response: invalid type: " +
                                            describe_json_kind(contents) + ", expected struct MarkupContent"));
    }
    return value->get<std::string>();
  }
  return marked_string_text(contents);
}

}  // namespace larkspindle::lsp::tools
