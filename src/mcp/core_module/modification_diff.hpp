// What an edit of one file changed: the line counts of a minimal line diff, and the names of the
// entities the edit declared and dropped, found by a scan for declaration keywords and by parsing
// both versions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspindle::mcp {

struct LineCounts {
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
};

// Lines keep their line ending; removed = lines before minus the longest common subsequence of
// lines, added = lines after minus it.
LineCounts count_changed_lines(std::string_view before, std::string_view after);

// The names declared on the lines of `text`, in line order, duplicates kept: after "fn ", "def ",
// "function ", "class ", "struct " or "enum " at the start of the trimmed line, the bare name (the
// run of letters, digits and "_") of the next word; else the third word of a line holding " class ".
std::vector<std::string> extract_line_entities(std::string_view text);

// The language ast_aware_entity_diff parses `path` as, by its extension.
std::optional<std::string_view> parser_language(std::string_view path);

// For the eight languages its extension maps to, parses both texts and appends to `added` the
// entity names only the later text declares and to `removed` those only the earlier one declares,
// skipping names a list already holds. Anything else, or a failed parse, leaves both lists alone.
void ast_aware_entity_diff(std::string_view before, std::string_view after, std::string_view path,
                           std::vector<std::string>& added, std::vector<std::string>& removed);

}  // namespace larkspindle::mcp
