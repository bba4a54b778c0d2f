// Import statements of a syntax tree, as the symbol table needs them to resolve names used in one
// file to symbols defined in another. The rules are syntactic and per language; fifteen language
// names are recognised ("c++", "csharp" and "c#" as spellings of two of them); any other yields
// nothing.
//
// import_relationships.cpp reads the same statements for another purpose: the in-file uses edges.
// It dispatches on the node type, not the language, and looks up names this reader does not
// record (a Python module up to its first dot, only the default import of a JavaScript clause,
// every identifier child of other statements), so the two do not share their rules.
#pragma once

#include <tree_sitter/api.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/parser/relations/syntax.hpp"

namespace larkspindle::parser {

// One import of a file; in Go, also the file's package clause (declares_package), which gives the
// name the files importing its folder bind.
struct ImportInfo {
  std::string local_name;                  // name usable in the file: "np", "HashMap", "stdio.h"
  std::string module_path;                 // as written, quotes trimmed: "pkg.views", "./lib/util"
  std::optional<std::string> lookup_name;  // what local_name stands for there: "numpy"; often the path
  bool is_wildcard = false;                // brings in every name of the module

  bool operator==(const ImportInfo&) const = default;
};

// Whether the record is a Go file's package clause ("package redis": local_name "redis", no
// module), not an import.
inline bool declares_package(const ImportInfo& import) {
  return import.module_path.empty() && !import.lookup_name && !import.is_wildcard;
}

// The name a Go import path's package goes by where the tree does not say (its folder's package
// clause): its last part, but of a module's major version, "github.com/go-chi/chi/v5" or
// "gopkg.in/yaml.v3", the part before the version.
std::string_view go_package_name(std::string_view path);

// Appends the imports found at or below `node`, depth 0 being the root. Nodes deeper than 50 are
// not examined; a node that yields an import, or is one of the language's statement types, is not
// descended into.
void traverse_for_imports(TSNode node, std::string_view source, std::string_view language,
                          std::vector<ImportInfo>& imports, std::size_t depth = 0);

struct ImportLanguageRule;

// traverse_for_imports one node at a time, for a walk that does other work on the same nodes:
// given every node of a pre-order walk, it appends the same imports in the same order.
class ImportCollector {
 public:
  ImportCollector(std::string_view source, std::string_view language, std::vector<ImportInfo>& imports);

  // `node` at `depth` below the walk's root. Says whether anything below it can give an import;
  // the collector remembers that itself, so a walk may descend anyway.
  relations::Step visit(TSNode node, std::size_t depth);

 private:
  const ImportLanguageRule* rule_;  // none: the language has no imports
  std::string_view source_;
  std::vector<ImportInfo>& imports_;
  std::optional<std::size_t> passed_over_;  // the depth of the node whose subtree is not examined
};

// The imports as the store keeps them beside their file, a JSON array of objects keyed as the
// fields; none when a text is not UTF-8, which the array cannot hold as it is. Raise
// kStoredFactsFormat (stored_facts.hpp) with any change of what it holds.
std::optional<std::string> imports_to_json(std::span<const ImportInfo> imports);
// The imports of a text imports_to_json made; fails on any other text.
Result<std::vector<ImportInfo>> imports_from_json(std::string_view text);

// Whether the language has import rules at all.
bool has_import_rules(std::string_view language);

// Whether an import of `language` can stand for a name other than its own local name (an alias, or
// a module path as its lookup_name). Where none can, a file's imports resolve a name only as itself.
bool imports_can_rename(std::string_view language);

}  // namespace larkspindle::parser
