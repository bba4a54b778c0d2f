// Svelte and Vue components: their grammars leave script code as raw text, so the scripts are
// parsed again over a masked copy of the file, in which every byte outside the scripts is a space
// and line feeds stay. Offsets, lines and columns of the masked text are those of the component
// file, so nothing needs translating. Svelte's scripts are read as JavaScript whatever lang they
// declare; Vue's as TypeScript when the element says lang="ts" (TSX for "tsx"), else as JavaScript.
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/parser/extraction.hpp"
#include "core/parser/parser_cache.hpp"

namespace larkspindle::parser {

using ByteRange = std::pair<std::uint32_t, std::uint32_t>;  // start, end (exclusive)

// Appends the extents of the raw_text nodes whose parent is a script_element, in document order.
// Walks with a cursor, so any nesting depth is safe on any stack.
void collect_svelte_script_ranges(TSNode node, std::vector<ByteRange>& ranges);

// `text` with every byte outside `ranges` replaced by a space, line feeds kept; invalid UTF-8 in
// the result becomes U+FFFD.
std::string mask_svelte_text(std::string_view text, const std::vector<ByteRange>& ranges);

// Whether the parser front reads the scripts of a file of `language` ("svelte", "vue").
bool has_component_scripts(std::string_view language);

// The script entities (the component's language, the file's path and positions) and
// relationships of a component of `language`. No script, or no tree of a script grammar (the parse
// over `budget_base_micros`, as parse_within_budget): nothing of that grammar's scripts.
Result<TreeExtraction> extract_component_scripts(ParserCache& cache, const TSTree& tree, std::string_view text,
                                                 const std::filesystem::path& path, std::string_view language,
                                                 std::uint64_t budget_base_micros);

}  // namespace larkspindle::parser
