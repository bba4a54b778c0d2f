// Directed, typed edges between entities.
//
// The metadata of an edge is a JSON object whose keys depend on who made it. The keys, and the
// places that write and read them (when adding a key or a writer, update this list):
//   calls, in-file (parser/relations/in_file.cpp) and cross-file (parser/relations/cross_file.cpp),
//   one shape (call_metadata): "called_name": "load"; "source_location": "12:4-12:20" (start
//   line:column-end line:column, lines from 1, byte columns from 0) where the maker knows the
//   call's place, which the cross-file phase does not (its sites are stored without it);
//   "cross_file": true for the cross-file phase's. An older index's cross-file calls hold
//   "call_target" in place of "called_name", and "resolved": true.
//   inherits / implements (in_file.cpp, build_hierarchy_rel): "child": "Circle", "parent": "Shape"
//   uses between SQL tables by a foreign key (in_file.cpp, sql_foreign_keys):
//     "from": "orders", "to": "users"
//   has_method (in_file.cpp, membership_pairs):
//     "container_name": "Shape", "contained_name": "area", "contained_type": "function"
//   method_of (same place): "member_name": "area", "parent_name": "Shape"
//   uses from an import statement to an entity of the same file
//   (parser/relations/import_relationships.cpp): "import_type", one of "rust_use" (with "name"),
//     "import" (with "module"), "es_module" (with "module" or "imported_name"), "java_import"
//     (with "class"), "from_import" (with "module", JSON null when absent, and "imported_name"),
//     "generic" (with "name" and "node_type")
//   cross-file references and uses (parser/relations/cross_file.cpp): "cross_file": true,
//     "resolved": true, and "reference_target": "on_error" (references) or "type_reference":
//     "Config" (uses)
// The reverse edge of a forward edge carries a copy of the forward edge's metadata (reverse_edge).
// Readers: database/store.cpp and database/edit_scope.cpp select the edges of the cross-file phase
// by "cross_file" = true (the store refreshes and sweeps only those, an older index's too, whose
// metadata the next resolution of their caller writes anew); parser/tree_sitter_parser.cpp refuses
// metadata that is a bare scalar; bench/call_oracle.py reads the called name under either key;
// nothing in src reads the other keys yet.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "core/model/date_time.hpp"
#include "core/model/ids.hpp"

namespace larkspindle::model {

// Declaration order is fixed; the stored name is the only text form. Each line reads
// "source <verb> target". The inverse kinds (..._by) are only made as the reverse edges of their
// forward kind: same ends swapped, same metadata.
enum class RelationshipType : std::uint8_t {
  Calls,          // the source (the entity enclosing the call) calls the target, the entity the name resolves to
  CalledBy,       // the source is called by the target
  Inherits,       // the source type extends the target type: class Circle(Shape) gives Circle -> Shape
  InheritedBy,    // the source type is extended by the target type
  Implements,     // the source type extends the target, an interface, trait or protocol
  ImplementedBy,  // the source interface, trait or protocol is implemented by the target type
  MethodOf,       // the source lies inside the target, the latest-starting entity whose lines cover it
  HasMethod,      // the source contains the target (any kind, not only methods); made beside MethodOf
  Uses,           // the source names the target in an import, its signature or fields, or a foreign key
  UsedBy,         // the source is used by the target
  References,     // the source names the target function as a value: passed, stored, returned, a decorator
  ReferencedBy,   // the source is named as a value by the target
  Overrides,      // the source method overrides the target method; nothing makes these edges yet
  OverriddenBy,   // the source method is overridden by the target; nothing makes these edges yet
  RelatedTo,      // no more precise kind; also what a stored name this build does not know reads as
};

inline constexpr std::size_t relationship_type_count = 15;
// The name table in relationship.cpp has one row per enumerator, in declaration order.
static_assert(static_cast<std::size_t>(RelationshipType::RelatedTo) + 1 == relationship_type_count);

// "calls", "called_by", ... as stored in the database and printed.
std::string_view to_string(RelationshipType type);

// Case-insensitive in ASCII only; accepts each stored name and, for names with an underscore, the
// name without it. Fails with Error::analysis("Invalid relationship type: {text}").
Result<RelationshipType> parse_relationship_type(std::string_view text);

// The kind of the reverse edge added for a forward edge; none for inverse kinds, MethodOf,
// HasMethod and RelatedTo.
std::optional<RelationshipType> inverse(RelationshipType type);

// The forward kind whose edges an edge of `type` mirrors with its ends swapped: calls for
// called_by (and each inverse kind's forward kind), method_of for has_method, made beside it; none
// for a forward kind and RelatedTo.
std::optional<RelationshipType> mirrored_kind(RelationshipType type);

struct Relationship {
  Uuid id{};         // random, new for every edge made (a reverse edge gets its own)
  Uuid source_id{};  // the entity the edge starts at (Entity::id)
  Uuid target_id{};  // the entity the edge points to (Entity::id)
  RelationshipType relationship_type = RelationshipType::RelatedTo;  // stored as its name: "calls"
  // An object whose keys depend on the maker (listed at the top): {"called_name": "load", ...}.
  std::optional<nlohmann::json> metadata;
  DateTime created_at;  // when the edge was made; one time for a batch of edges

  bool operator==(const Relationship&) const = default;
};

// An edge's metadata object with text members, built in place: an initializer list of JSON values
// builds each member twice, the second time from a temporary array of key and value.
nlohmann::json text_metadata(std::initializer_list<std::pair<std::string_view, std::string_view>> members);

// The metadata of a calls edge, wherever it was resolved (the shape listed at the top); an empty
// `source_location` is left out.
nlohmann::json call_metadata(std::string_view called_name, std::string_view source_location, bool cross_file);

// The reverse edge of `edge` when its kind has an inverse: ends swapped, a new random id, the
// metadata copied, `created_at` as given (one time for all edges added in one step).
std::optional<Relationship> reverse_edge(const Relationship& edge, DateTime created_at);

}  // namespace larkspindle::model
