// The two steps that turn stored records into the rows of get_file_context and
// query_with_context: source snippets around a file's entities, and code pointers read from
// context notes. Neither fails; records that do not fit are left out.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context_graph/models.hpp"
#include "core/model/entity.hpp"

namespace larkspindle::mcp {

// One entity of a file shown with the lines around its start.
struct EntityContext {
  std::string name;                      // "parse_args"
  std::string entity_type;               // the stored type tag: "function", "class", "struct"
  std::uint32_t line = 0;                // the entity's 1-based start line
  std::uint32_t snippet_start_line = 0;  // 1-based line of the snippet's first line
  std::string snippet;                   // the lines joined with "\n", no trailing line feed
};

// {"entity_type", "line", "name", "snippet", "snippet_start_line"}.
void to_json(nlohmann::json& out, const EntityContext& context);

// A file's text as lines: a line feed ends a line and a carriage return right before it is not
// part of the line; a final line feed starts no further line, so "" has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

// At most this many entities of a file are looked at.
inline constexpr std::size_t kMaxContextEntities = 50;

// For each of the first kMaxContextEntities entities whose start line lies within `lines`, the
// lines from `context_lines` before its start line to `context_lines` after it, clipped to the
// file. An entity at line 0 or past the end gives no row but still uses up one of the places.
std::vector<EntityContext> build_entity_contexts(const std::vector<std::string_view>& lines,
                                                 std::uint64_t context_lines,
                                                 const std::vector<model::Entity>& entities);

// The code pointer a note search hit stands for, when the note's structured data holds a string
// "file_path": {"entity_name": the title, "entity_type": the structured "entity_type" text or
// "unknown", "file_path", "note_content": the first 200 characters of the content and "...",
// "relevance_score": the score, null when not finite}. Nothing for any other note.
std::optional<nlohmann::json> make_code_pointer(const context_graph::ContextSearchResult& result);

}  // namespace larkspindle::mcp
