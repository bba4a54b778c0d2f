// What the language registry's rows must add up to, and the tables above this layer that hold a row
// per language. A new language is a row in language_registry.cpp (its family among its columns), a
// row in every table below that it needs (or its name in that table's `without`, which says why it
// needs none), a fixture, and its name in every rule of language_rules.hpp that touches its family
// (or in the rule's `without`).
// tests/mcp/language_tables_test.cpp walks the registry against every place listed here and every
// rule there, and names each one a language is missing from; it lives in a test since the tables
// sit in higher layers.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/model/language_registry.hpp"
#include "core/model/language_rules.hpp"

namespace larkspindle::model {

// The rows read with a grammar.
inline constexpr std::size_t kParsedLanguageCount = 27;
// The grammars those rows read: fewer when a dialect reads another language's grammar.
inline constexpr std::size_t kGrammarCount = 27;
// The node-type vocabularies: one per grammar, and Objective-C's once more as "objective_c".
inline constexpr std::size_t kConfiguredLanguageCount = 28;
// The distinct extensions of all rows together, the keys of detection's extension table.
inline constexpr std::size_t kExtensionCount = 60;
// The special file names of all rows together, the keys of detection's file-name table.
inline constexpr std::size_t kFileNameCount = 15;

struct LanguageTable {
  std::string_view place;                 // the file under src/ (or tests/) that holds it
  std::vector<LanguageKind> kinds;        // the kinds it is read for; languages of other kinds need no row
  std::vector<std::string_view> without;  // stored names it leaves to its generic behaviour
  std::string_view why_without;
};

// Every per-language table, lowest layer first. The LSP tables keyed by server id (the catalogue
// document, manager/detection.cpp, manager/prerequisites.cpp) follow a server, not a language.
inline const std::vector<LanguageTable>& language_tables() {
  using enum LanguageKind;
  static const std::vector<LanguageTable> tables = {
      {"core/config/profiles.cpp",
       {parsed, whole_file, prose, detected_only},
       {"gomod", "gosum", "php", "solidity", "fsharp", "graphql", "cuda", "vb_net", "cmake", "dockerfile",
        "gitignore", "ini"},
       "no built-in template is for them; a project's own configuration lists them"},
      {"core/parser/compiled_grammars.cpp", {parsed}, {}, ""},
      {"core/parser/language_node_config.cpp", {parsed}, {}, ""},
      {"core/parser/extract/modifiers.cpp",
       {parsed},
       {"javascript", "typescript", "tsx", "go", "c", "ruby", "php", "scala", "dart", "bash", "html", "sql",
        "solidity", "fsharp", "graphql", "objc", "cuda", "svelte", "vue"},
       "their entities keep no modifier words"},
      {"core/parser/extract/names.cpp",
       {parsed},
       {"javascript", "typescript", "tsx", "python", "rust", "go", "java", "c", "cpp", "c_sharp", "ruby", "php",
        "swift", "kotlin", "scala", "dart", "html", "solidity", "objc", "cuda"},
       "the generic name rules name their nodes"},
      {"core/parser/extract/builders.cpp",
       {parsed},
       {"javascript", "typescript", "tsx", "go", "java", "c", "cpp", "c_sharp", "ruby", "php", "swift", "kotlin",
        "scala", "dart", "bash", "html", "sql", "solidity", "fsharp", "graphql", "objc", "cuda", "svelte", "vue",
        "vb_net"},
       "none of their keywords is a name outside its own construct"},
      {"core/parser/reserved_words.cpp",
       {parsed},
       {"c_sharp", "php", "swift", "kotlin", "scala", "dart", "bash", "html", "sql", "solidity", "fsharp", "graphql",
        "objc", "cuda", "svelte", "vue", "vb_net"},
       "no reserved words listed: any word may be a name"},
      {"core/parser/relations/imports.cpp",
       {parsed},
       {"scala", "bash", "html", "sql", "solidity", "fsharp", "graphql", "svelte", "vue", "vb_net"},
       "their names resolve as themselves, with no imports read"},
      {"core/parser/relations/site_reader.cpp",
       {parsed},
       {"dart", "bash", "html", "sql", "solidity", "fsharp", "graphql", "svelte", "vue", "vb_net"},
       "their calls alone are read, with no bindings, names as values or lambdas; Svelte's and Vue's scripts "
       "in their scripts' own languages"},
      {"core/parser/relations/filters.cpp",
       {parsed},
       {"bash", "html", "sql", "solidity", "fsharp", "graphql"},
       "no builtin set: a name they do not define is unknown"},
      {"core/analysis/cross_file_imports.cpp",
       {parsed},
       {"bash", "html", "sql", "solidity", "fsharp", "graphql", "objc", "cuda", "svelte", "vue", "vb_net"},
       "the cross-file analysis reads no imports of theirs"},
      {"core/analysis/language_analysis_config.cpp",
       {parsed},
       {"go", "c", "c_sharp", "ruby", "php", "swift", "kotlin", "scala", "dart", "bash", "html", "sql", "solidity",
        "fsharp", "graphql", "objc", "cuda", "svelte", "vue", "vb_net"},
       "the generic complexity keywords"},
      {"core/analysis/code_smells.cpp",
       {parsed},
       {"tsx", "rust", "go", "c", "cpp", "c_sharp", "ruby", "php", "swift", "kotlin", "scala", "dart", "bash",
        "html", "sql", "solidity", "fsharp", "graphql", "objc", "cuda", "svelte", "vue", "vb_net"},
       "the generic smell thresholds"},
      {"lsp/manager/server_tables.cpp",
       {parsed, whole_file, prose},
       {"make", "objc", "json", "yaml", "toml", "xml", "css", "scss", "cmake", "markdown", "dockerfile",
        "gitignore", "ini"},
       "no catalogue server reads them"},
      {"lsp/config/presets.cpp",
       {parsed, whole_file, prose},
       {"go", "java", "c", "cpp", "c_sharp", "ruby", "php", "swift", "kotlin", "scala", "dart", "bash", "html",
        "sql", "make", "solidity", "fsharp", "graphql", "objc", "cuda", "svelte", "vue", "vb_net", "json", "yaml",
        "toml", "xml", "css", "scss", "cmake", "markdown", "dockerfile", "gitignore", "ini"},
       "the built-in configuration has three servers; the catalogue's serve the others"},
      {"lsp/architecture/architecture.cpp",
       {parsed, whole_file, prose},
       {"bash", "html", "sql", "make", "objc", "vb_net", "json", "yaml", "toml", "xml", "css", "scss", "cmake",
        "markdown", "dockerfile", "gitignore", "ini"},
       "no project detection: their servers start on first use"},
      {"mcp/core_module/modification_diff.cpp",
       {parsed},
       {"tsx", "c_sharp", "ruby", "php", "swift", "kotlin", "scala", "dart", "bash", "html", "sql", "solidity",
        "fsharp", "graphql", "objc", "cuda", "svelte", "vue", "vb_net"},
       "an edit's entities are found by the line scan alone"},
      {"tests/fixtures/extract/languages", {parsed, prose}, {}, ""},
  };
  return tables;
}

}  // namespace larkspindle::model
