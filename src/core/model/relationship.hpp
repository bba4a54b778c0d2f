// Directed, typed edges between entities.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "core/model/date_time.hpp"
#include "core/model/ids.hpp"

namespace larkspindle::model {

// Declaration order is fixed; the stored name is the only text form.
enum class RelationshipType : std::uint8_t {
  Calls,
  CalledBy,
  Inherits,
  InheritedBy,
  Implements,
  ImplementedBy,
  MethodOf,
  HasMethod,
  Uses,
  UsedBy,
  References,
  ReferencedBy,
  Overrides,
  OverriddenBy,
  RelatedTo,
};

inline constexpr std::size_t relationship_type_count = 15;

// "calls", "called_by", ... as stored in the database and printed.
std::string_view to_string(RelationshipType type);

// Case-insensitive in ASCII only; accepts each stored name and, for names with an underscore, the
// name without it. Fails with Error::analysis("Invalid relationship type: {text}").
Result<RelationshipType> parse_relationship_type(std::string_view text);

// The kind of the reverse edge added for a forward edge; none for inverse kinds, MethodOf,
// HasMethod and RelatedTo.
std::optional<RelationshipType> inverse(RelationshipType type);

struct Relationship {
  Uuid id{};
  Uuid source_id{};
  Uuid target_id{};
  RelationshipType relationship_type = RelationshipType::RelatedTo;
  std::optional<nlohmann::json> metadata;
  DateTime created_at;

  bool operator==(const Relationship&) const = default;
};

// The reverse edge of `edge` when its kind has an inverse: ends swapped, a new random id, the
// metadata copied, `created_at` as given (one time for all edges added in one step).
std::optional<Relationship> reverse_edge(const Relationship& edge, DateTime created_at);

}  // namespace larkspindle::model
