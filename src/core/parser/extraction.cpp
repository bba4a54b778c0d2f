#include "core/parser/extraction.hpp"

#include "core/parser/extract/walk.hpp"

namespace larkspindle::parser {

std::vector<model::Entity> extract_entities(const TSTree& tree, std::string_view text, std::string_view language,
                                            std::string_view path_text, const LanguageNodeConfig& config,
                                            const model::DateTime& now) {
  std::vector<model::Entity> entities;
  traverse_and_extract(ts_tree_root_node(&tree), text, language, path_text, entities, config, now, 0);
  return entities;
}

std::vector<model::Entity> extract_prose_sections(std::string_view text, std::string_view path_text,
                                                  std::string_view language) {
  return extract_sections(text, path_text, language);
}

}  // namespace larkspindle::parser
