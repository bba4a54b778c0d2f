// The relationship look-up behind get_relationships: the entities of a name, the edges touching
// any of them (each once), and the names of both ends of every edge.
//
// The entities are those named exactly so, or when there are none (or that read fails) those
// whose name contains it, ASCII case ignored; at most kLookupEntities either way, then only those
// of the type asked for (so the type never widens the name match). Edges come entity by entity in
// the store's order, the first of repeated (source, target, type) triples kept, at most
// kLookupEdges. The ends outside the entities found are named by one read of their ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/connection.hpp"
#include "core/error.hpp"
#include "core/model/ids.hpp"
#include "core/model/relationship.hpp"

namespace larkspindle::search {

inline constexpr std::uint64_t kLookupEntities = 100;
inline constexpr std::size_t kLookupEdges = 100;

struct RelationshipQuery {
  std::string_view entity_name;                         // e.g. "parse"
  std::optional<std::string_view> entity_type{};        // a type tag the entities must have, e.g. "function"
  std::optional<std::string_view> relationship_type{};  // the edge type ignoring ASCII case, e.g. "CALLS"
};

// An entity's name and stored type tag, e.g. {"parse", "function"}.
struct NameAndType {
  std::string name;
  std::string type;
  bool operator==(const NameAndType&) const = default;
};

struct RelationshipEdge {
  model::Uuid source_id{};
  model::Uuid target_id{};
  model::RelationshipType type{};
  std::optional<NameAndType> source;  // none when no entity of the id is known
  std::optional<NameAndType> target;
  bool operator==(const RelationshipEdge&) const = default;
};

struct RelationshipLookup {
  std::vector<RelationshipEdge> edges;
  // Why the ends outside the entities found have no names; the edges are complete without them.
  std::optional<Error> names_unread;
};

// A failed read: of the entities, or of the edges of `entity`.
struct RelationshipLookupError {
  Error error;
  std::optional<model::Uuid> entity;  // none when the entities could not be read
};

// The edges of the entities `query` names, as above.
std::expected<RelationshipLookup, RelationshipLookupError> find_relationships(const db::ConnectionPool& pool,
                                                                              const RelationshipQuery& query);

}  // namespace larkspindle::search
