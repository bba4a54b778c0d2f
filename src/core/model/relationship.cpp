/*
 * Looks up edge kinds in one constant table and builds edge metadata and reverse edges. An
 * enumerator's value is its row number: lookups cast the kind to an index, and parsing casts a
 * matching index back to a kind, so a row out of order would break both directions. The reverse
 * edge takes its kind from the same table, which decides whether one is made at all.
 */
#include "core/model/relationship.hpp"

#include <fmt/format.h>

#include <array>
#include <string>

namespace larkspindle::model {

namespace {

struct TypeRow {
  std::string_view name;
  std::optional<RelationshipType> inverse;
  // Not always the inverse column read backwards: has_method mirrors method_of, yet method_of has
  // no inverse, so reverse_edge returns nothing for it.
  std::optional<RelationshipType> mirrored;  // the forward kind an edge of this kind mirrors
};

using enum RelationshipType;

// By declaration order.
constexpr std::array<TypeRow, relationship_type_count> type_table{{
    {"calls", CalledBy, std::nullopt},
    {"called_by", std::nullopt, Calls},
    {"inherits", InheritedBy, std::nullopt},
    {"inherited_by", std::nullopt, Inherits},
    {"implements", ImplementedBy, std::nullopt},
    {"implemented_by", std::nullopt, Implements},
    {"method_of", std::nullopt, std::nullopt},
    {"has_method", std::nullopt, MethodOf},
    {"uses", UsedBy, std::nullopt},
    {"used_by", std::nullopt, Uses},
    {"references", ReferencedBy, std::nullopt},
    {"referenced_by", std::nullopt, References},
    {"overrides", OverriddenBy, std::nullopt},
    {"overridden_by", std::nullopt, Overrides},
    {"related_to", std::nullopt, std::nullopt},
}};

// The index is unchecked, so the type must be a declared enumerator.
const TypeRow& row(RelationshipType type) { return type_table[static_cast<std::size_t>(type)]; }

}  // namespace

std::string_view to_string(RelationshipType type) { return row(type).name; }

Result<RelationshipType> parse_relationship_type(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::size_t i = 0; i < type_table.size(); ++i) {
    const std::string_view name = type_table[i].name;
    std::string joined(name);
    // "CalledBy" is lowered to "calledby" and matches "called_by" without its underscore; the
    // input's own underscores stay, so "call_edby" matches neither form.
    std::erase(joined, '_');
    if (lowered == name || lowered == joined) return static_cast<RelationshipType>(i);
  }
  return std::unexpected(Error::analysis(fmt::format("Invalid relationship type: {}", text)));
}

std::optional<RelationshipType> inverse(RelationshipType type) { return row(type).inverse; }

std::optional<RelationshipType> mirrored_kind(RelationshipType type) { return row(type).mirrored; }

nlohmann::json text_metadata(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  nlohmann::json metadata(nlohmann::json::value_t::object);
  auto& object = metadata.get_ref<nlohmann::json::object_t&>();
  // On a repeated key emplace keeps the first value.
  for (const auto& [key, value] : members) object.emplace(key, value);
  return metadata;
}

nlohmann::json call_metadata(std::string_view called_name, std::string_view source_location, bool cross_file) {
  nlohmann::json metadata = text_metadata({{"called_name", called_name}});
  if (!source_location.empty()) metadata.emplace("source_location", source_location);
  if (cross_file) metadata.emplace("cross_file", true);
  return metadata;
}

std::optional<Relationship> reverse_edge(const Relationship& edge, DateTime created_at) {
  // Calls gives CalledBy, but CalledBy gives none, so reversing a reverse edge stops here.
  const auto kind = inverse(edge.relationship_type);
  if (!kind) return std::nullopt;
  return Relationship{new_uuid_v4(), edge.target_id, edge.source_id, *kind, edge.metadata, created_at};
}

}  // namespace larkspindle::model
