/*
 * Turns a name into entities, gathers the edges of each, and then names both ends of the edges it
 * keeps. A map from id to name carries the work: it starts with the entities found, add_end_names
 * fills in the other ends, and the last loop copies from it into the edges. The edges are cut to
 * the limit before that fill, so no name is read for an edge that is dropped. A failed read of
 * entities or edges ends the call, while a failed read of names is only recorded beside the edges.
 */
#include "core/search/relationship_lookup.hpp"

#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/database/reads.hpp"
#include "core/search/name_lookup.hpp"

namespace larkspindle::search {

namespace {

// Texts of different length are unequal, and bytes outside A to Z must match as they are, so the
// result depends on no locale.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

using Names = std::unordered_map<model::Uuid, NameAndType, model::UuidHash>;

// The names of the edges' ends that `names` lacks, added to it; the error when they cannot be read.
std::optional<Error> add_end_names(const db::ConnectionPool& pool, const std::vector<RelationshipEdge>& edges,
                                   Names& names) {
  // Holds each missing id once, in order of first need: with A known, the edges A to B and C to B
  // ask for B and C.
  std::vector<model::Uuid> unknown;
  std::unordered_set<model::Uuid, model::UuidHash> asked;
  for (const RelationshipEdge& edge : edges) {
    for (const model::Uuid* end : {&edge.source_id, &edge.target_id}) {
      if (!names.contains(*end) && asked.insert(*end).second) unknown.push_back(*end);
    }
  }
  if (unknown.empty()) return std::nullopt;
  auto resolved = db::get_entity_names_by_ids(pool, unknown);
  if (!resolved) return std::move(resolved.error());
  for (db::EntityName& row : *resolved)
    names.insert_or_assign(row.id, NameAndType{std::move(row.name), std::move(row.type)});
  return std::nullopt;
}

}  // namespace

std::expected<RelationshipLookup, RelationshipLookupError> find_relationships(const db::ConnectionPool& pool,
                                                                              const RelationshipQuery& query) {
  NameQuery named{.text = std::string(query.entity_name), .order = NameOrder::stored, .limit = kLookupEntities};
  auto hits = find_by_name(pool, named);
  // A failed exact read counts as no hits, and its error is dropped: only the second read's error
  // can reach the caller.
  if (!hits || hits->empty()) {
    named.test = NameTest::contains;
    hits = find_by_name(pool, named);
    if (!hits) return std::unexpected(RelationshipLookupError{std::move(hits.error()), std::nullopt});
  }
  auto entities = entities_of(std::move(*hits));
  // This runs after the limit and the choice of name test, so 100 hits with 3 functions leave 3,
  // and no more are fetched.
  if (query.entity_type) {
    std::erase_if(entities, [&](const model::Entity& entity) { return entity.type_name() != *query.entity_type; });
  }

  Names names;
  for (const model::Entity& entity : entities)
    names.insert_or_assign(entity.id(), NameAndType{entity.name(), std::string(entity.type_name())});

  RelationshipLookup lookup;
  // An edge between two found entities can turn up under both; the triple keeps it once, while
  // edges of different types between the same ends all stay.
  std::set<std::tuple<model::Uuid, model::Uuid, model::RelationshipType>> seen;
  for (const model::Entity& entity : entities) {
    auto relationships = db::get_relationships(pool, entity.id());
    if (!relationships) return std::unexpected(RelationshipLookupError{std::move(relationships.error()), entity.id()});
    for (const model::Relationship& relationship : *relationships) {
      const model::RelationshipType type = relationship.relationship_type;
      if (query.relationship_type && !equals_ignoring_ascii_case(model::to_string(type), *query.relationship_type))
        continue;
      if (seen.emplace(relationship.source_id, relationship.target_id, type).second)
        lookup.edges.push_back({relationship.source_id, relationship.target_id, type, std::nullopt, std::nullopt});
    }
  }
  if (lookup.edges.size() > kLookupEdges) lookup.edges.resize(kLookupEdges);

  // Ends whose ids yield no row, or whose read failed, stay without a name in the loop below.
  lookup.names_unread = add_end_names(pool, lookup.edges, names);
  for (RelationshipEdge& edge : lookup.edges) {
    if (const auto source = names.find(edge.source_id); source != names.end()) edge.source = source->second;
    if (const auto target = names.find(edge.target_id); target != names.end()) edge.target = target->second;
  }
  return lookup;
}

}  // namespace larkspindle::search
