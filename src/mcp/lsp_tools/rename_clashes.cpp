/*
 * Looks for declarations that already bear a rename's new name: one sharing a scope with a renamed
 * declaration gives an error text, while any in the changed files can be listed in a note. Both
 * paths load a file's declarations from the index and its text from disk, and work out scopes by
 * comparing extents. A file that cannot be loaded is passed over, so an empty answer does not
 * prove that there is no clash.
 */
#include "mcp/lsp_tools/rename_clashes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "mcp/lsp_tools/symbol_addressing.hpp"

namespace larkspindle::mcp::lsp_tools {
namespace {

namespace tools = lsp::tools;

// The kinds of declaration whose members share a scope; a module is the file itself.
constexpr std::string_view kScopeKinds[] = {"class", "struct",   "interface", "trait",    "enum",    "namespace",
                                            "union", "protocol", "extension", "contract", "function"};

// A declaration of an unlisted kind is looked through: what stands inside it gets the next listed
// declaration further out as its scope.
bool makes_scope(const model::Entity& entity) {
  return std::ranges::find(kScopeKinds, entity.type_name()) != std::end(kScopeKinds);
}

// Compares (line, column) pairs, and a shared start or end still counts: 3:0 to 9:1 contains 3:0
// to 5:2. Equal extents contain each other in neither direction.
bool contains(const model::Entity& outer, const model::Entity& inner) {
  const auto& a = outer.location();
  const auto& b = inner.location();
  if (outer.id() == inner.id() || a == b) return false;
  return std::pair(a.start_line, a.start_column) <= std::pair(b.start_line, b.start_column) &&
         std::pair(b.end_line, b.end_column) <= std::pair(a.end_line, a.end_column);
}

// One file's declarations as the index holds them, with the file's text.
struct IndexedFile {
  std::string path;
  std::vector<model::Entity> entities;
  std::vector<std::string_view> lines;
  std::string text;  // what `lines` view

  // The innermost declaration around `entity` that makes a scope; none at the file's top level.
  const model::Entity* scope_of(const model::Entity& entity) const {
    const model::Entity* inner = nullptr;
    for (const auto& other : entities) {
      if (makes_scope(other) && contains(other, entity) && (inner == nullptr || contains(*inner, other))) inner = &other;
    }
    return inner;
  }
  // Where the declaration's name stands, near its first indexed line.
  std::optional<tools::Position2D> name_of(const model::Entity& entity) const {
    const auto start = entity.location().start_line;
    const auto found = locate_identifier(lines, start > 0 ? start - 1 : 0, entity.name());
    if (!found) return std::nullopt;
    // The column is in UTF-16 units, as in the edits it is compared with; a byte offset would
    // differ after a non-ASCII character, since "é" is two bytes in UTF-8 but one unit.
    return tools::Position2D{found->line, utf16_column(lines[found->line], found->byte_offset)};
  }
  // "/w/a.ts "line": 4: the function farewell (at the file's top level)"
  std::string described(const model::Entity& entity) const {
    const auto* scope = scope_of(entity);
    const auto at = name_of(entity);
    // When the name is not found in the text, the indexed first line stands in, shifted to
    // 0-based.
    const auto line = at ? at->line : (entity.location().start_line > 0 ? entity.location().start_line - 1 : 0);
    return fmt::format("{} \"line\": {}: the {} {} ({})", path, line, entity.type_name(), entity.name(),
                       scope == nullptr ? std::string("at the file's top level")
                                        : fmt::format("in {} {}", scope->type_name(), scope->name()));
  }
};

std::optional<IndexedFile> indexed_file(const db::Database& index, const std::string& path) {
  auto entities = index.get_entities_by_file(path);
  auto text = read_source(path);
  // A file without indexed declarations counts as not loaded, as does a failed index lookup or
  // read.
  if (!entities || entities->empty() || !text) return std::nullopt;
  IndexedFile file{path, std::move(*entities), {}, std::move(*text)};
  file.lines = split_source_lines(file.text);
  return file;
}

}  // namespace

// Call it before the edits are written: their positions are matched against the old name's place
// in the text on disk. Only the first clash found is reported.
std::optional<std::string> same_scope_clash(const db::Database& index, std::span<const tools::DocumentChanges> changes,
                                            std::string_view old_name, std::string_view new_name) {
  for (const auto& change : changes) {
    if (change.edits.empty()) continue;
    const auto file = indexed_file(index, change.file_path);
    if (!file) continue;
    // The declarations the rename changes: those of the old name whose name an edit replaces.
    std::vector<const model::Entity*> renamed;
    for (const auto& entity : file->entities) {
      if (entity.name() != old_name) continue;
      const auto at = file->name_of(entity);
      // An edit that merely touches a use does not count; it must start exactly where the
      // declaration's name does. A declaration of the old name that the rename leaves alone is
      // thus ignored.
      if (at && std::ranges::any_of(change.edits, [&](const auto& edit) { return edit.range.start == *at; }))
        renamed.push_back(&entity);
    }
    for (const auto& entity : file->entities) {
      if (entity.name() != new_name) continue;
      const auto* scope = file->scope_of(entity);
      // Scopes compare by address within this file's entities, and null equals null: renaming a
      // top-level greet to farewell clashes with a top-level farewell, but not with one inside a
      // class. With nothing renamed in the file, every candidate is skipped.
      if (std::ranges::none_of(renamed, [&](const auto* declaration) { return file->scope_of(*declaration) == scope; }))
        continue;
      return fmt::format(
          "Error: `new_name` {} is already declared beside the renamed {}: {}. The rename would declare the name twice "
          "there, or have the callers of {} reach the other; choose another name",
          new_name, old_name, file->described(entity), old_name);
    }
  }
  return std::nullopt;
}

// Scope plays no part in the match here, only in the description. Names come from the index, so a
// renamed declaration would list itself once its file is indexed under the new name.
std::optional<std::string> also_declared_note(const db::Database& index, std::span<const std::filesystem::path> changed,
                                              std::string_view new_name) {
  std::vector<std::string> declarations;
  for (const auto& path : changed) {
    const auto file = indexed_file(index, path.string());
    if (!file) continue;
    for (const auto& entity : file->entities) {
      if (entity.name() == new_name) declarations.push_back(file->described(entity));
    }
  }
  if (declarations.empty()) return std::nullopt;
  auto note = fmt::format(
      "'{}' is also declared in the files the rename changed: check that each renamed use still means the renamed "
      "symbol (\"line\" is 0-based):",
      new_name);
  for (const auto& declaration : declarations) note += "\n  " + declaration;
  return note;
}

}  // namespace larkspindle::mcp::lsp_tools
