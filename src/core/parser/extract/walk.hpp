// The entity walk: a pre-order traversal of a syntax tree that turns each node the language's
// configuration (or a word of its type) marks as an entity into one entity of a flat list.
//
// Per node the first matching test decides, even when its builder then yields nothing:
//   function, class, struct, enum, interface, trait, module, namespace, type alias, constant,
//   macro and component lists of the configuration, in that order (sql class nodes become table
//   or index entities; a kotlin class with an "interface" keyword child becomes an interface);
//   then, for every language, declaring types containing "union" (not a `T | null` annotation),
//   types containing "contract", "extension", "protocol", and
//   "decorator", "annotation" or exactly "attribute".
// Children are visited whatever the node gave, so nested entities follow their enclosing one.
// Nodes deeper than kMaxWalkDepth below the start are left out.
#pragma once

#include <tree_sitter/api.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/model/date_time.hpp"
#include "core/model/entity.hpp"
#include "core/parser/extract/builders.hpp"
#include "core/parser/language_node_config.hpp"
#include "core/parser/node_type_memo.hpp"

namespace larkspindle::parser {

inline constexpr std::uint32_t kMaxWalkDepth = 128;

// How a node's type decides whether it is an entity.
struct EntityTypeRule {
  MaybeEntity (*builder)(TSNode, const ExtractionContext&) = nullptr;  // none: never an entity
  bool specifier = false;                                              // an entity only with a body
};

// traverse_and_extract one node at a time, for a walk that does other work on the same nodes:
// given every node of a pre-order walk, it appends the same entities in the same order, leaving out
// the decorator entities unless asked for them.
class EntityCollector {
 public:
  EntityCollector(const ExtractionContext& ctx, std::vector<model::Entity>& entities, bool with_decorators = true);

  // `node` at `depth` below the walk's root.
  void visit(TSNode node, std::size_t depth);

 private:
  ExtractionContext ctx_;
  std::vector<model::Entity>& entities_;
  bool with_decorators_;
  NodeTypeMemo<EntityTypeRule> rules_;
};

// Appends the entities of `node` and everything below it; callers pass depth 0.
void traverse_and_extract(TSNode node, std::string_view source, std::string_view language, std::string_view file_path,
                          std::vector<model::Entity>& entities, const LanguageNodeConfig& config,
                          const model::DateTime& now, std::uint32_t depth);

}  // namespace larkspindle::parser
