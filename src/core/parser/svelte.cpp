#include "core/parser/svelte.hpp"

#include <cstring>

#include "core/parser/ts_handles.hpp"
#include "core/parser/utf8.hpp"
#include "core/utils/utf8.hpp"

namespace larkspindle::parser {

void collect_svelte_script_ranges(TSNode node, std::vector<ByteRange>& ranges) {
  for_each_node(node, [&](TSNode current) {
    if (std::strcmp(ts_node_type(current), "raw_text") != 0) return;
    const TSNode parent = ts_node_parent(current);
    if (!ts_node_is_null(parent) && std::strcmp(ts_node_type(parent), "script_element") == 0)
      ranges.emplace_back(ts_node_start_byte(current), ts_node_end_byte(current));
  });
}

std::string mask_svelte_text(std::string_view text, const std::vector<ByteRange>& ranges) {
  std::string masked(text.size(), ' ');
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') masked[i] = '\n';
  for (const auto& [start, end] : ranges)
    if (start <= end && end <= text.size()) masked.replace(start, end - start, text.substr(start, end - start));
  return utils::to_valid_utf8(masked);
}

Result<TreeExtraction> extract_svelte_script(ParserCache& cache, const TSTree& tree, std::string_view text,
                                             const std::filesystem::path& path, std::uint64_t budget_base_micros) {
  std::vector<ByteRange> ranges;
  collect_svelte_script_ranges(ts_tree_root_node(&tree), ranges);
  if (ranges.empty()) return TreeExtraction{};
  const std::string masked = mask_svelte_text(text, ranges);
  const TsParserPtr parser = LS_TRY(cache.get_parser("javascript"));
  const auto parsed = parse_within_budget(*parser, masked, budget_base_micros);
  if (!parsed) return TreeExtraction{};
  const TsTreePtr& script_tree = *parsed;
  TreeExtraction script;
  script.entities = extract_entities(*script_tree, masked, "javascript", path_text(path),
                                     get_language_config("javascript"), model::DateTime::now());
  // The language first: it chooses the node lists the relationships are sought with.
  for (auto& entity : script.entities)
    std::visit([](auto& record) { record.language = "svelte"; }, static_cast<model::EntityVariant&>(entity));
  script.relationships = LS_TRY(extract_relationships(*script_tree, masked, script.entities));
  return script;
}

}  // namespace larkspindle::parser
