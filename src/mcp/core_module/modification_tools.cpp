// describe_modification: what an edit of one file changed, from the two texts the client sends.
// Nothing is read from the file and nothing is stored.
#include <fmt/core.h>

#include <algorithm>
#include <unordered_set>

#include "core/utils/utf8.hpp"
#include "mcp/core_module/file_access.hpp"
#include "mcp/core_module/modification_diff.hpp"
#include "mcp/core_module/tool_bodies.hpp"

namespace larkspindle::mcp {

using nlohmann::json;

namespace {

using Names = std::vector<std::string>;

// The names of `from` that `other` lacks, in order, repeats kept.
Names missing_from(const Names& from, const Names& other) {
  const std::unordered_set<std::string> present(other.begin(), other.end());
  Names out;
  std::ranges::copy_if(from, std::back_inserter(out), [&](const std::string& name) { return !present.contains(name); });
  return out;
}

// The names of `before` that `after` also declares, in order, adjacent repeats dropped. Such a
// name is in neither the added nor the removed list, so no further filter is needed.
Names kept_names(const Names& before, const Names& after) {
  const std::unordered_set<std::string> present(after.begin(), after.end());
  Names out;
  for (const std::string& name : before) {
    if (present.contains(name) && (out.empty() || out.back() != name)) out.push_back(name);
  }
  return out;
}

}  // namespace

CoreToolOutcome describe_modification(const LarkspindleServerState&, const Arguments& arguments) {
  const auto args = require_arguments(arguments);
  if (!args) return std::unexpected(args.error());
  const auto file_path = required_string_arg(**args, "file_path");
  if (!file_path) return std::unexpected(file_path.error());
  // Both texts are used in place: each may be as large as the file.
  const auto before_ref = required_string_ref(**args, "original_content");
  if (!before_ref) return std::unexpected(before_ref.error());
  const auto after_ref = required_string_ref(**args, "modified_content");
  if (!after_ref) return std::unexpected(after_ref.error());
  const std::string& before = **before_ref;
  const std::string& after = **after_ref;

  const auto resolved = resolve_readable_path(*file_path);
  if (!resolved) return std::unexpected(resolved.error());
  const std::string display = utils::is_valid_utf8(resolved->native()) ? resolved->native() : *file_path;
  tools_logger()->info("Describing modification: {}", display);

  const LineCounts lines = count_changed_lines(before, after);
  const Names old_names = extract_line_entities(before);
  const Names new_names = extract_line_entities(after);
  Names added = missing_from(new_names, old_names);
  Names removed = missing_from(old_names, new_names);
  const Names modified = before == after ? Names{} : kept_names(old_names, new_names);
  ast_aware_entity_diff(before, after, display, added, removed);

  return json{
      {"file_path", display},
      {"changes_summary", fmt::format("Modified {}: +{} lines, -{} lines", display, lines.added, lines.removed)},
      {"entities_added", std::move(added)},
      {"entities_removed", std::move(removed)},
      {"entities_modified", modified},
      {"lines_added", lines.added},
      {"lines_removed", lines.removed}};
}

}  // namespace larkspindle::mcp
