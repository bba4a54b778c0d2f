// Relationships found inside one file: calls, inheritance and implementation, SQL foreign keys,
// uses from import statements, and a has_method / method_of pair for every entity lying inside
// another; reverse edges added, self-edges removed. Both ends of every edge are entities of the
// file: names resolve only against the file's own entities (the first entity bearing a name; a
// call by the rules of the cross-file phase, with what the file alone decides).
#pragma once

#include <tree_sitter/api.h>

#include <boost/functional/hash.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/model/entity.hpp"
#include "core/model/relationship.hpp"
#include "core/parser/language_node_config.hpp"
#include "core/parser/node_type_memo.hpp"
#include "core/parser/relations/left_out_lines.hpp"
#include "core/parser/relations/site_reader.hpp"

namespace larkspindle::parser {

// Name to the first entity of the file bearing it; later namesakes are never targets.
using NameIndex = std::unordered_map<std::string_view, const model::Entity*>;

struct LineEntry {
  std::uint32_t start_line = 0;  // from 1
  std::uint32_t end_line = 0;
  model::Uuid entity_id{};
};

// The entities' line spans, built once per file so that each call or import finds its enclosing
// entity in logarithmic time, however many entities the file has.
struct LineIndex {
  static constexpr std::uint32_t kNoEntry = UINT32_MAX;
  std::vector<LineEntry> entries;  // sorted by start_line, ties in entity order
  // One row per run of lines with the same enclosing entity: the run's first line and the position
  // in `entries` of that entity (kNoEntry where none covers the run). Sorted by line.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> innermost;
};

// A node that may give in-file edges other than calls, and by which of its kinds (any number of
// them). The calls come from the file's call sites (site_reader.hpp).
struct EdgeSite {
  TSNode node{};
  bool class_node = false;  // on its class list: inheritance and implementation
  bool rust_impl = false;   // an impl_item: a trait implemented for a type
  bool sql_table = false;   // an SQL create_table: its foreign keys
  bool import = false;      // on its import list: uses of the file's entities
};

// Nodes deeper than this below the root give no edges.
inline constexpr std::size_t kMaxEdgeSiteDepth = 128;

// The edge sites of one tree in pre-order, found with the node lists of `language`.
struct EdgeSites {
  std::string language;
  std::vector<EdgeSite> sites;
};

// Gathers the edge sites of a tree one node at a time, for a walk that does other work on the same
// nodes (the parser's single walk of each tree); the edges themselves wait for the final entities.
class EdgeSiteCollector {
 public:
  explicit EdgeSiteCollector(std::string_view language);

  // `node` at `depth` below the root, met in pre-order.
  void visit(TSNode node, std::size_t depth);
  EdgeSites& sites() { return sites_; }

 private:
  EdgeSites sites_;
  const LanguageNodeConfig& config_;
  NodeTypeMemo<EdgeSite> kinds_;
};

// The in-file edges but calls the sites give between `entities`, reverse edges included; the sites'
// language is the language of the entities. The parser runs this once the entities are final.
Result<std::vector<model::Relationship>> extract_relationships(const EdgeSites& sites, std::string_view source,
                                                               const std::vector<model::Entity>& entities);

// The calls edges (and their reverses) of the call sites `calls` found between `entities`, each
// call resolved by what the file alone decides: one edge per call written. `left_out`: the file's
// left-out lines.
std::vector<model::Relationship> call_edges(std::span<const FoundSite> calls,
                                            const std::vector<model::Entity>& entities, const LeftOutLines& left_out);

// Both over a walk of its own of `tree`, with the node lists of the first entity's language.
Result<std::vector<model::Relationship>> extract_relationships(const TSTree& tree, std::string_view source,
                                                               const std::vector<model::Entity>& entities);

LineIndex build_line_index(const std::vector<model::Entity>& entities);

// Per entity, the one holding it: the latest-starting other entity whose lines cover its own (on
// equal starts the later in entity order), by its place in `entities`; the container of its
// membership pair.
std::vector<std::optional<std::size_t>> holders_of(const std::vector<model::Entity>& entities);

// The entity with the smallest line span covering `line`; on equal spans the later-starting one.
std::optional<model::Uuid> find_enclosing_entity(const LineIndex& index, std::uint32_t line);

// The name a call or import node names ("save" for obj.save); may be empty.
std::string_view extract_identifier_name(TSNode node, std::string_view source);

// Type names under a node, argument lists and type parameters skipped.
void collect_type_names(TSNode node, std::string_view source, std::vector<std::string>& names);

// An inherits edge, or implements when the parent is an interface, trait or protocol; none for
// unknown names, the same entity, or the universal bases (Object, object, Any, AnyObject,
// Exception).
std::optional<model::Relationship> build_hierarchy_rel(std::string_view child, std::string_view parent,
                                                       const NameIndex& names);

// The name of an SQL object reference at or directly below the node.
std::optional<std::string> sql_object_ref_name(TSNode node, std::string_view source);

// Uses edges from the entity enclosing an import statement to the file's entities it names.
Result<std::vector<model::Relationship>> extract_import_relationship(TSNode node, std::string_view source,
                                                                     std::string_view language, const NameIndex& names,
                                                                     const LineIndex& lines);

}  // namespace larkspindle::parser
