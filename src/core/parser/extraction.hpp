// The extraction steps the parser front runs: entities and in-file relationships of a syntax tree,
// prose sections, cleaning and validation. This is where the extractors plug in; until they do, a
// file yields no entities and cleaning and validation have nothing to change.
#pragma once

#include <tree_sitter/api.h>

#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/model/date_time.hpp"
#include "core/model/entity.hpp"
#include "core/model/relationship.hpp"
#include "core/parser/language_config.hpp"

namespace larkspindle::parser {

struct TreeExtraction {
  std::vector<model::Entity> entities;  // in extraction order
  std::vector<model::Relationship> relationships;
};

// Everything one syntax tree holds; `text` is the parsed text, `path_text` labels the entities,
// `now` stamps them.
Result<TreeExtraction> extract_tree(const TSTree& tree, std::string_view text, std::string_view language,
                                    std::string_view path_text, const LanguageNodeConfig& config,
                                    const model::DateTime& now);

// The heading sections of a prose file, with random ids.
std::vector<model::Entity> extract_prose_sections(std::string_view text, std::string_view path_text,
                                                  std::string_view language);

// Tidies extracted entities in place (names, bodies, duplicates).
void clean_entities(std::vector<model::Entity>& entities);

// Succeeds for an entity fit to be stored; otherwise the reason as Error::Validation.
Result<void> validate_entity(const model::Entity& entity);

}  // namespace larkspindle::parser
