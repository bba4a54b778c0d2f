/*
 * Cuts source text into lines, takes a window of lines around each entity's start, and turns
 * context search hits into code pointers. The lines are views into the caller's text, so that text
 * must outlive them; the finished snippets are strings of their own. Entities and hits that lack
 * usable data are skipped or give an empty result, not an error.
 */
#include "mcp/core_module/snippets.hpp"

#include <algorithm>
#include <cmath>

#include "core/utils/validation.hpp"

namespace larkspindle::mcp {

using nlohmann::json;

namespace {

constexpr std::size_t kNotePreviewChars = 200;

}  // namespace

void to_json(json& out, const EntityContext& context) {
  out = json{{"name", context.name},
             {"entity_type", context.entity_type},
             {"line", context.line},
             {"snippet_start_line", context.snippet_start_line},
             {"snippet", context.snippet}};
}

// A closing newline adds no empty last line: "a\nb\n" gives "a" and "b", while "a\n\n" gives "a"
// and an empty line. A carriage return is dropped only in front of a newline.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<EntityContext> build_entity_contexts(const std::vector<std::string_view>& lines,
                                                 std::uint64_t context_lines,
                                                 const std::vector<model::Entity>& entities) {
  std::vector<EntityContext> contexts;
  // The limit applies to the entities looked at, so one skipped below still uses up a place.
  const std::size_t considered = std::min(entities.size(), kMaxContextEntities);
  for (std::size_t i = 0; i < considered; ++i) {
    const model::Entity& entity = entities[i];
    const std::uint64_t start = entity.location().start_line;
    // Skips an unset line or one past the end of the text, for instance when the file has become
    // shorter since it was indexed. It also guarantees that `lines` is not empty below.
    if (start == 0 || start > lines.size()) continue;
    // 0-based bounds; the subtraction and addition are kept from wrapping.
    const std::uint64_t at = start - 1;
    const std::uint64_t lo = at > context_lines ? at - context_lines : 0;
    const std::uint64_t last = lines.size() - 1;
    const std::uint64_t hi = last - at > context_lines ? at + context_lines : last;
    std::string snippet;
    for (std::uint64_t n = lo; n <= hi; ++n) {
      if (n > lo) snippet += '\n';
      snippet += lines[n];
    }
    contexts.push_back(EntityContext{.name = entity.name(),
                                     .entity_type = std::string(entity.type_name()),
                                     .line = static_cast<std::uint32_t>(start),
                                     .snippet_start_line = static_cast<std::uint32_t>(lo + 1),
                                     .snippet = std::move(snippet)});
  }
  return contexts;
}

// Gives a pointer only for a note whose structured data is an object with a text file_path; a
// missing or non-text entity_type becomes "unknown".
std::optional<json> make_code_pointer(const context_graph::ContextSearchResult& result) {
  const json& data = result.note.structured_data;
  if (!data.is_object()) return std::nullopt;
  const auto file_path = data.find("file_path");
  if (file_path == data.end() || !file_path->is_string()) return std::nullopt;
  const auto entity_type = data.find("entity_type");
  // JSON has no form for NaN or infinity, so such a score is written as null. The dots follow the
  // preview whatever its length.
  return json{
      {"file_path", *file_path},
      {"entity_name", result.note.title},
      {"entity_type", entity_type != data.end() && entity_type->is_string() ? *entity_type : json("unknown")},
      {"relevance_score", std::isfinite(result.score) ? json(result.score) : json(nullptr)},
      {"note_content", utils::truncate_for_display(result.note.content, kNotePreviewChars) + "..."},
  };
}

}  // namespace larkspindle::mcp
