// The project-wide symbol index of one indexing run: every entity of every parsed file as a
// SymbolEntry, and every file's imports. The cross-file phase resolves called names and type names
// through it: same file first, then the file's imports, then anywhere in the file's own project
// (same language preferred), then the runtime builtins. Nothing of it is stored.
//
// A name used in a file of a known language denotes only symbols of that language's family
// (model::language_family): a Go call never lands in C++, nor a Rust one in a Ruby fixture. A bare
// name that the file neither defines nor imports reaches only its own project (the nearest folder
// with a package manifest, processing/projects.hpp), and from a file that is no test, example or
// benchmark only files that are none either: a library's `ctx.exit()` is not a test's `exit`.
// Imports reach wherever they point. Among several candidates the nearest file wins (same folder,
// then the most leading folders in common, then path order), never the first parsed, so a run's
// edges do not depend on thread timing; within one file the entry that starts first wins, so they
// do not depend on the order in which an incremental run left a file's rows either.
//
// Owned by one task of the run; not thread-safe. Entries are never removed or changed once added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/model/entity.hpp"
#include "core/parser/relations/imports.hpp"
#include "core/processing/projects.hpp"

namespace larkspindle::parser {

struct SymbolEntry {
  std::string name;                           // "apply_tax"
  std::string file_path;                      // "src/billing/tax.py"
  std::string language;                       // "python"
  std::string entity_type;                    // type tag: "function", "struct", ...
  std::vector<std::string> referenced_types;  // type names of signature or fields, first occurrence order
  model::Uuid entity_id{};
  bool has_body = false;  // body has at least one byte
  // The names its body calls, when taken while the body was at hand; else the call search reads
  // the body back from the store.
  std::optional<std::vector<std::string>> called_names;
  // Where it starts in its file. Of several entries of one name in one file, the first to start is
  // the one taken, whatever order the rows were stored or parsed in.
  std::uint32_t start_line = 0;
  std::uint32_t start_column = 0;

  static SymbolEntry from_entity(const model::Entity& entity);
};

// Capitalised names in a text, primitive and wrapper names dropped; repeats kept. A bracketed group
// right after a name is swallowed with it: "HashMap<String, Order>" gives HashMap only.
std::vector<std::string> extract_type_names(std::string_view text);

// extract_type_names of every string inside a JSON value; object members in key order.
std::vector<std::string> extract_types_from_json(const nlohmann::json& value);

struct Resolved {
  model::Uuid entity_id;
  bool operator==(const Resolved&) const = default;
};
struct External {
  std::string module;  // the imported module, or "__builtin__" for a runtime name
  std::string name;
  bool operator==(const External&) const = default;
};
struct Unresolved {
  bool operator==(const Unresolved&) const = default;
};
using SymbolResolution = std::variant<Resolved, External, Unresolved>;

class SymbolTable {
 public:
  void add_entry(SymbolEntry entry);
  // Room for `entries` in all, so that a large table is not copied while it grows.
  void reserve(std::size_t entries);
  // Replaces any earlier list of the same file.
  void add_imports(std::string_view file_path, std::vector<ImportInfo> imports);
  // The projects of the files, and which are tests. Until set, all files are of one project, and
  // tests by their whole paths.
  void set_projects(processing::ProjectLayout projects);

  const SymbolEntry* find_by_name(std::string_view name) const;
  // Same file first, then, among the symbols of the file's project (and, for a file that is no
  // test, of files that are none), the nearest of the language of the file's first entry, then the
  // nearest of its family; a file without entries takes the nearest of any language.
  const SymbolEntry* find_prefer_local(std::string_view name, std::string_view file_path) const;
  // `file_path` is the file in which the name is used.
  SymbolResolution resolve_symbol(std::string_view name, std::string_view file_path) const;

  const std::vector<SymbolEntry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }

 private:
  using Indexes = std::vector<std::size_t>;
  // Looks keys up by string_view without building a string.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  template <typename Value>
  using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

  const Indexes* name_indexes(std::string_view name) const;
  std::optional<std::size_t> file_number(std::string_view file_path) const;
  // The entry of the file bearing the name that starts first, scanning whichever list is shorter.
  const SymbolEntry* in_file(std::string_view name, std::size_t file) const;
  // The folder of the file a name is used in; `scratch` holds it for a file without entries.
  std::string_view folder_of_use(std::optional<std::size_t> file, std::string_view file_path,
                                 std::string& scratch) const;
  // Of the entries of `list` that `keep` accepts, the one whose file is nearest to `folder`.
  template <typename Keep>
  const SymbolEntry* nearest(const Indexes& list, std::string_view folder, Keep keep) const;

  std::vector<SymbolEntry> entries_;
  std::vector<std::size_t> entry_file_;      // per entry, its file number; kept in step with entries_
  std::vector<std::uint16_t> entry_family_;  // per entry, its language family's number
  std::vector<processing::FileScope> entry_scope_;  // per entry, its file's, decided once per file
  TextMap<std::uint16_t> family_numbers_;
  TextMap<Indexes> by_name_;
  TextMap<std::size_t> file_numbers_;         // normalised path to file number
  std::vector<Indexes> by_file_;              // per file number, its entries
  std::vector<std::string> file_keys_;        // per file number, its normalised path
  processing::ProjectLayout projects_;
  TextMap<std::vector<ImportInfo>> imports_;  // keyed by the normalised path
};

// The path compared component by component: doubled and trailing separators and "." components
// dropped; ".." is kept, as it may cross a symbolic link.
std::string normalize_path_key(std::string_view path);

}  // namespace larkspindle::parser
