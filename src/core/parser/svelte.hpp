// Svelte components: the Svelte grammar leaves script code as raw text, so the scripts are parsed
// again as JavaScript (whatever lang they declare) over a masked copy of the file, in which every
// byte outside the scripts is a space and line feeds stay. Offsets, lines and columns of the
// masked text are those of the Svelte file, so nothing needs translating.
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

// The script entities (language "svelte", the Svelte file's path and positions) and relationships.
// No script, or no JavaScript tree (the parse over `budget_base_micros`, as parse_within_budget):
// two empty lists.
Result<TreeExtraction> extract_svelte_script(ParserCache& cache, const TSTree& tree, std::string_view text,
                                             const std::filesystem::path& path, std::uint64_t budget_base_micros);

}  // namespace larkspindle::parser
