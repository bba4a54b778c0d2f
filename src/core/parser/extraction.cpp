#include "core/parser/extraction.hpp"

#include "core/parser/relations/in_file.hpp"

#include "core/parser/extract/walk.hpp"

namespace larkspindle::parser {

Result<TreeExtraction> extract_tree(const TSTree& tree, std::string_view text, std::string_view language,
                                    std::string_view path_text, const LanguageNodeConfig& config,
                                    const model::DateTime& now) {
  TreeExtraction found;
  traverse_and_extract(ts_tree_root_node(&tree), text, language, path_text, found.entities, config, now, 0);
  found.relationships = LS_TRY(extract_relationships(tree, text, found.entities));
  return found;
}

std::vector<model::Entity> extract_prose_sections(std::string_view text, std::string_view path_text,
                                                  std::string_view language) {
  return extract_sections(text, path_text, language);
}

}  // namespace larkspindle::parser
