// Svelte and Vue components: their grammars leave script code as raw text, so the file is parsed
// again with a script grammar that reads only the scripts' bytes (tree-sitter's included ranges):
// offsets, lines and columns are the component file's, so nothing needs translating. Svelte's
// scripts are read as JavaScript whatever lang they declare; Vue's as TypeScript when the element
// says lang="ts" (TSX for "tsx"), else as JavaScript.
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/parser/extraction.hpp"
#include "core/parser/parser_cache.hpp"

namespace larkspindle::parser {

// The code of a component's scripts read with one grammar, in document order.
struct ComponentScripts {
  std::string_view grammar;  // "javascript", "typescript" or "tsx"
  std::vector<TSRange> code;
};

// The scripts of the component of `language` whose tree is `tree`, by grammar, grammars in the
// order their first script comes. Walks with a cursor, so any nesting depth is safe on any stack.
std::vector<ComponentScripts> component_scripts(const TSTree& tree, std::string_view text, std::string_view language);

// Whether the parser front reads the scripts of a file of `language` ("svelte", "vue").
bool has_component_scripts(std::string_view language);

// The script entities (the component's language, the file's path and positions), their
// relationships but calls, and the scripts' call sites, of a component of `language` whose own
// entities are `component`: a site's caller is its place among those followed by the script
// entities, in order, so that code outside the scripts' functions belongs to the component's
// script module. No script, or no tree of a script grammar (the parse over `budget_base_micros`,
// as parse_within_budget): nothing of that grammar's scripts.
Result<TreeExtraction> extract_component_scripts(ParserCache& cache, const TSTree& tree, std::string_view text,
                                                 const std::filesystem::path& path, std::string_view language,
                                                 std::uint64_t budget_base_micros,
                                                 std::span<const model::Entity> component);

}  // namespace larkspindle::parser
