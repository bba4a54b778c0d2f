// The extraction steps the parser front runs: the entities of a syntax tree (extract/walk.hpp),
// their in-file relationships (relations/in_file.hpp) and the tree's imports (relations/imports.hpp),
// all from one walk of the tree; prose sections (extract/prose.hpp), cleaning (extract/cleaning.hpp)
// and validation (extract/validation.hpp).
#pragma once

#include <tree_sitter/api.h>

#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/model/date_time.hpp"
#include "core/model/entity.hpp"
#include "core/model/relationship.hpp"
#include "core/parser/extract/cleaning.hpp"
#include "core/parser/extract/prose.hpp"
#include "core/parser/extract/validation.hpp"
#include "core/parser/language_node_config.hpp"
#include "core/parser/relations/imports.hpp"
#include "core/parser/relations/in_file.hpp"
#include "core/parser/relations/site_reader.hpp"

namespace larkspindle::parser {

struct TreeExtraction {
  std::vector<model::Entity> entities;  // in extraction order
  std::vector<model::Relationship> relationships;
  std::vector<FoundSite> call_sites;  // a component's scripts': see extract_component_scripts
  std::vector<ImportInfo> imports;
};

// The entities of one syntax tree, in extraction order, with random ids; `text` is the parsed
// text, `path_text` labels the entities, `now` stamps them. Their relationships come after the
// entities are final (extract_relationships): an edge to an entity dropped later would dangle.
std::vector<model::Entity> extract_entities(const TSTree& tree, std::string_view text, std::string_view language,
                                            std::string_view path_text, const LanguageNodeConfig& config,
                                            const model::DateTime& now);

// What the parser front takes from its one walk of a tree: extract_entities' entities (decorators
// only when asked for: they are never built when they would be dropped), the sites of their in-file
// edges (found with the node lists of `language`, which the entities carry), the call sites, and
// traverse_for_imports' imports, as if each had walked the tree by itself.
struct TreeScan {
  std::vector<model::Entity> entities;
  EdgeSites edge_sites;  // for extract_relationships once the entities are final
  SiteReader call_sites;  // for its sites() over the final entities, while the tree lives
  std::vector<ImportInfo> imports;
};

TreeScan scan_tree(const TSTree& tree, std::string_view text, std::string_view language, std::string_view path_text,
                   const LanguageNodeConfig& config, const model::DateTime& now, bool with_decorators);

// The heading sections of a prose file, with random ids (extract_sections).
std::vector<model::Entity> extract_prose_sections(std::string_view text, std::string_view path_text,
                                                  std::string_view language);

}  // namespace larkspindle::parser
