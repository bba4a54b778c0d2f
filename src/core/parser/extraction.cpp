#include "core/parser/extraction.hpp"

namespace larkspindle::parser {

Result<TreeExtraction> extract_tree(const TSTree&, std::string_view, std::string_view, std::string_view,
                                    const LanguageNodeConfig&, const model::DateTime&) {
  return TreeExtraction{};
}

std::vector<model::Entity> extract_prose_sections(std::string_view, std::string_view, std::string_view) { return {}; }

void clean_entities(std::vector<model::Entity>&) {}

Result<void> validate_entity(const model::Entity&) { return {}; }

}  // namespace larkspindle::parser
