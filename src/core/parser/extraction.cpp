/*
 * Turns a parsed syntax tree, or prose text, into flat lists for the parser front. One entry point
 * gathers entities alone; another feeds several collectors from a single pre-order walk and
 * returns their results together. Prose needs no tree and is handed straight to the section
 * extractor.
 */
#include "core/parser/extraction.hpp"

#include <algorithm>
#include <cstddef>

#include "core/parser/extract/walk.hpp"
#include "core/parser/relations/syntax.hpp"

namespace larkspindle::parser {

std::vector<model::Entity> extract_entities(const TSTree& tree, std::string_view text, std::string_view language,
                                            std::string_view path_text, const LanguageNodeConfig& config,
                                            const model::DateTime& now) {
  std::vector<model::Entity> entities;
  traverse_and_extract(ts_tree_root_node(&tree), text, language, path_text, entities, config, now, 0);
  return entities;
}

TreeScan scan_tree(const TSTree& tree, std::string_view text, std::string_view language, std::string_view path_text,
                   const LanguageNodeConfig& config, const model::DateTime& now, bool with_decorators) {
  TreeScan scan{{}, {}, SiteReader(text, language), {}};
  // The collector keeps a reference to scan.entities and appends there directly, so scan must stay
  // in place until the walk ends.
  EntityCollector entities({text, language, path_text, config, now}, scan.entities, with_decorators);
  EdgeSiteCollector edge_sites(language);
  ImportCollector imports(text, language, scan.imports);
  // Each tree walk costs about as much as the work done at its nodes, so the four share one.
  relations::visit_preorder(ts_tree_root_node(&tree), 0, std::max<std::size_t>(kMaxWalkDepth, kMaxEdgeSiteDepth),
                            [&](TSNode node, std::size_t depth) {
                              entities.visit(node, depth);
                              edge_sites.visit(node, depth);
                              // The walk runs to the larger of the two depth limits, so nodes
                              // below kMaxEdgeSiteDepth can arrive here; this test keeps them out
                              // of the call sites.
                              if (depth <= kMaxEdgeSiteDepth) scan.call_sites.visit(node, depth);
                              imports.visit(node, depth);
                              // Descending whatever the node was gives the entity collector the
                              // complete pre-order sequence it relies on.
                              return relations::Step::into;
                            });
  scan.edge_sites = std::move(edge_sites.sites());
  return scan;
}

std::vector<model::Entity> extract_prose_sections(std::string_view text, std::string_view path_text,
                                                  std::string_view language) {
  return extract_sections(text, path_text, language);
}

}  // namespace larkspindle::parser
