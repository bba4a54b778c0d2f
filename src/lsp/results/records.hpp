// The records in which language-server answers leave the bridge for the MCP tools and the command
// line. They are not the protocol's types: files are plain paths (not URIs), kinds are names (not
// numbers), and each record has exactly one JSON form (the tool form of codec/codec.hpp), used for
// output and, for the records a client passes back, for input too. Field order is the JSON key
// order: when adding or moving a field, also update the record's `fields()` table.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "lsp/codec/codec.hpp"

namespace larkspindle::lsp::tools {

using codec::field;
using codec::kMayBeMissing;

struct Position2D {
  std::uint32_t line = 0;       // 9: 0-based line
  std::uint32_t character = 0;  // 4: 0-based, in the server's units (UTF-16 code units)
  static constexpr std::string_view kName = "Position2D";
  static constexpr auto fields() {
    return std::tuple{field("line", &Position2D::line), field("character", &Position2D::character)};
  }
  bool operator==(const Position2D&) const = default;
};

struct Range {
  Position2D start;
  Position2D end;  // just after the last character
  static constexpr std::string_view kName = "Range";
  static constexpr auto fields() { return std::tuple{field("start", &Range::start), field("end", &Range::end)}; }
  bool operator==(const Range&) const = default;
};

struct Location {
  std::string file_path;  // "/src/main.py": a file-system path, never a URI
  Range range;
  static constexpr std::string_view kName = "Location";
  static constexpr auto fields() {
    return std::tuple{field("file_path", &Location::file_path), field("range", &Location::range)};
  }
  bool operator==(const Location&) const = default;
};

struct TextEdit {
  Range range;  // the text replaced; an empty range is an insertion point
  std::string new_text;
  static constexpr std::string_view kName = "TextEdit";
  static constexpr auto fields() {
    return std::tuple{field("range", &TextEdit::range), field("new_text", &TextEdit::new_text)};
  }
  bool operator==(const TextEdit&) const = default;
};

// Edits per file, one pair per file, written as [[path, [edit, ...]], ...] (not an object keyed by
// path, so the order of files is kept).
struct WorkspaceEdit {
  std::vector<std::pair<std::string, std::vector<TextEdit>>> changes;
  static constexpr std::string_view kName = "WorkspaceEdit";
  static constexpr auto fields() { return std::tuple{field("changes", &WorkspaceEdit::changes)}; }
  bool operator==(const WorkspaceEdit&) const = default;
};

// One file of a rename result.
struct DocumentChanges {
  std::string file_path;
  std::vector<TextEdit> edits;
  static constexpr std::string_view kName = "DocumentChanges";
  static constexpr auto fields() {
    return std::tuple{field("file_path", &DocumentChanges::file_path), field("edits", &DocumentChanges::edits)};
  }
  bool operator==(const DocumentChanges&) const = default;
};

// The answer of a definition-style lookup: {"locations": [...]}, in the server's order.
struct DefinitionResult {
  std::vector<Location> locations;
  static constexpr std::string_view kName = "DefinitionResult";
  static constexpr auto fields() { return std::tuple{field("locations", &DefinitionResult::locations)}; }
  bool operator==(const DefinitionResult&) const = default;
};

struct PaginationInfo {
  std::uint32_t total = 0;   // items in the whole answer
  std::uint32_t offset = 0;  // index of the page's first item, as requested
  bool has_more = false;     // items follow the page
  static constexpr std::string_view kName = "PaginationInfo";
  static constexpr auto fields() {
    return std::tuple{field("total", &PaginationInfo::total), field("offset", &PaginationInfo::offset),
                      field("has_more", &PaginationInfo::has_more)};
  }
  bool operator==(const PaginationInfo&) const = default;
};

// One document or workspace symbol.
struct Symbol {
  std::string name;  // "Outer::Inner::run" for a nested document symbol
  std::string kind;  // "Method"; "SymbolKind(99)" outside the protocol's table
  Location location;
  std::optional<std::string> container_name;  // "Outer::Inner"; null at the top level
  static constexpr std::string_view kName = "Symbol";
  static constexpr auto fields() {
    return std::tuple{field("name", &Symbol::name), field("kind", &Symbol::kind), field("location", &Symbol::location),
                      field("container_name", &Symbol::container_name)};
  }
  bool operator==(const Symbol&) const = default;
};
using WorkspaceSymbol = Symbol;  // the same fields and form; produced by workspace searches

struct CallHierarchyItem {
  std::string name;
  std::string kind;
  Location location;                          // the item's full range
  std::optional<std::string> container_name;  // absent in every item converted from a server answer
  Json data;                                  // the server's opaque data, null when it gave none
  // The name's range, where servers such as typescript-language-server look the item up again;
  // an item passed back without it is looked up at its full range.
  std::optional<Range> selection_range;
  static constexpr std::string_view kName = "CallHierarchyItem";
  static constexpr auto fields() {
    return std::tuple{field("name", &CallHierarchyItem::name),
                      field("kind", &CallHierarchyItem::kind),
                      field("location", &CallHierarchyItem::location),
                      field("container_name", &CallHierarchyItem::container_name),
                      field("data", &CallHierarchyItem::data, kMayBeMissing),
                      field("selection_range", &CallHierarchyItem::selection_range, kMayBeMissing)};
  }
  bool operator==(const CallHierarchyItem&) const = default;
};

// Like a call hierarchy item without `container_name`; its `data` must be passed back (null allowed).
struct TypeHierarchyItem {
  std::string name;
  std::string kind;
  Location location;
  Json data;
  std::optional<Range> selection_range;  // as in a call hierarchy item
  static constexpr std::string_view kName = "TypeHierarchyItem";
  static constexpr auto fields() {
    return std::tuple{field("name", &TypeHierarchyItem::name), field("kind", &TypeHierarchyItem::kind),
                      field("location", &TypeHierarchyItem::location), field("data", &TypeHierarchyItem::data),
                      field("selection_range", &TypeHierarchyItem::selection_range, kMayBeMissing)};
  }
  bool operator==(const TypeHierarchyItem&) const = default;
};

// A selection range and the chain of its enclosing ranges, innermost first.
struct SelectionRange {
  Range range;
  std::unique_ptr<SelectionRange> parent;  // null at the outermost range

  SelectionRange() = default;
  SelectionRange(Range r, std::unique_ptr<SelectionRange> p) : range(r), parent(std::move(p)) {}
  SelectionRange(const SelectionRange& other)
      : range(other.range), parent(other.parent ? std::make_unique<SelectionRange>(*other.parent) : nullptr) {}
  SelectionRange& operator=(const SelectionRange& other) {
    if (this != &other) *this = SelectionRange(other);
    return *this;
  }
  SelectionRange(SelectionRange&&) noexcept = default;
  SelectionRange& operator=(SelectionRange&&) noexcept = default;

  static constexpr std::string_view kName = "SelectionRange";
  static constexpr auto fields() {
    return std::tuple{field("range", &SelectionRange::range), field("parent", &SelectionRange::parent)};
  }
};

struct Completion {
  std::string label;
  std::optional<std::string> kind;  // "Function"; "CompletionItemKind(99)" outside the table
  std::optional<std::string> detail;
  std::optional<std::string> documentation;  // text, whatever form the server sent it in
  std::optional<std::string> insert_text;
  Json data;  // the server's opaque data, sent back on resolve; null when it gave none
  static constexpr std::string_view kName = "Completion";
  static constexpr auto fields() {
    return std::tuple{field("label", &Completion::label),
                      field("kind", &Completion::kind),
                      field("detail", &Completion::detail),
                      field("documentation", &Completion::documentation),
                      field("insert_text", &Completion::insert_text),
                      field("data", &Completion::data, kMayBeMissing)};
  }
  bool operator==(const Completion&) const = default;
};

struct CodeAction {
  std::string title;
  std::optional<std::string> kind;  // "quickfix"
  std::optional<WorkspaceEdit> edit;
  std::optional<std::string> command;  // the command's identifier, not its title
  // The server's opaque data, sent back on resolve; null when it gave none.
  Json data;
  static constexpr std::string_view kName = "CodeAction";
  static constexpr auto fields() {
    return std::tuple{field("title", &CodeAction::title), field("kind", &CodeAction::kind),
                      field("edit", &CodeAction::edit), field("command", &CodeAction::command),
                      field("data", &CodeAction::data, kMayBeMissing)};
  }
  bool operator==(const CodeAction&) const = default;
};

struct CompletionItems {
  std::vector<Completion> items;
  static constexpr std::string_view kName = "CompletionItems";
  static constexpr auto fields() { return std::tuple{field("items", &CompletionItems::items)}; }
};

struct ResolvedCompletion {
  Completion item;
  static constexpr std::string_view kName = "ResolvedCompletion";
  static constexpr auto fields() { return std::tuple{field("item", &ResolvedCompletion::item)}; }
};

// The tool results that carry the lists above, under the keys every tool uses for them.
struct SymbolList {
  std::vector<Symbol> symbols;
  static constexpr std::string_view kName = "SymbolList";
  static constexpr auto fields() { return std::tuple{field("symbols", &SymbolList::symbols)}; }
};

struct SymbolPage {
  std::vector<Symbol> symbols;
  PaginationInfo pagination;
  static constexpr std::string_view kName = "SymbolPage";
  static constexpr auto fields() {
    return std::tuple{field("symbols", &SymbolPage::symbols), field("pagination", &SymbolPage::pagination)};
  }
};

// One page of a list: the items from `offset`, at most `limit` of them. `has_more` compares
// offset + limit, summed in 32 bits (wrapping), with the total, so a limit of 0 over a non-empty
// list still says more follow.
template <class T>
std::pair<std::vector<T>, PaginationInfo> paginate(std::vector<T> items, std::uint32_t offset, std::uint32_t limit) {
  const auto total = static_cast<std::uint32_t>(items.size());
  PaginationInfo info{total, offset, static_cast<std::uint32_t>(offset + limit) < total};
  if (offset >= items.size()) {
    items.clear();
  } else {
    items.erase(items.begin(), items.begin() + offset);
    if (items.size() > limit) items.erase(items.begin() + limit, items.end());
  }
  return {std::move(items), info};
}

}  // namespace larkspindle::lsp::tools
