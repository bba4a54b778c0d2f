// The extraction steps the parser front runs over one syntax tree: entities, in-file relationships,
// cleaning and validation. This is where the per-node walk plugs in; until it does, a tree yields
// no entities and cleaning and validation have nothing to change.
#pragma once

#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "core/error.hpp"
#include "core/model/date_time.hpp"
#include "core/model/entity.hpp"
#include "core/model/relationship.hpp"
#include "core/parser/language_config.hpp"

namespace larkspindle::parser {

struct TreeExtraction {
  std::vector<model::Entity> entities;             // in extraction order
  std::vector<model::Relationship> relationships;
};

// Everything one syntax tree holds; `text` is the parsed text, `path_text` labels the entities,
// `now` stamps them.
Result<TreeExtraction> extract_tree(const TSTree& tree, std::string_view text, std::string_view language,
                                    std::string_view path_text, const LanguageNodeConfig& config,
                                    const model::DateTime& now);

// Tidies extracted entities in place (names, bodies, duplicates).
void clean_entities(std::vector<model::Entity>& entities);

// Succeeds for an entity fit to be stored; otherwise the reason as Error::Validation.
Result<void> validate_entity(const model::Entity& entity);

}  // namespace larkspindle::parser
