// Entities by name: one request (NameQuery) for every way the program looks a name up, one hit
// (NameHit) for what it finds, and the name scores that annotate the hits (their ladders: see
// ranking.hpp).
//
// Every user value is bound to the SQL, never written into it; LIKE patterns are the text through
// utils::escape_like between "%" signs, so "_", "%" and "\" match themselves. LIKE ignores the
// case of ASCII letters only; "=" compares bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/database/connection.hpp"
#include "core/error.hpp"
#include "core/model/entity.hpp"
#include "core/search/ranking.hpp"

namespace larkspindle::search {

// How a lookup tests an entity's name against its text.
enum class NameTest {
  equal,     // the name is the text, byte for byte
  contains,  // the name holds the text (LIKE); every name holds an empty text
  // The name's compute_fuzzy_score against the text reaches kFuzzyThreshold; an empty text resembles
  // nothing. Only the first kFuzzyCandidates entities that pass the filters are scored.
  resembles,
};

// The order of a lookup's hits, for the tests equal and contains; resembles ranks them instead: best
// score first, equal scores in table order.
enum class NameOrder {
  stored,              // as the table is read: nothing is sorted
  name,                // by name, ascending
  name_descending,     // by name, descending
  created,             // by creation time, oldest first
  created_descending,  // by creation time, newest first
};

// One name lookup. The default: the entities named exactly `text`, by name.
struct NameQuery {
  std::string text{};
  NameTest test = NameTest::equal;
  std::vector<std::string> entity_types{};  // type tags the entity must have one of, e.g. {"class"}; empty: any
  std::optional<std::string> language{};    // language it must have, e.g. "python"
  std::optional<std::string> file_path{};   // fragment its file path must contain
  NameOrder order = NameOrder::name;
  // The hits named `text` byte for byte before the others, those in the order of what they stand
  // for (standing_of), then each group in `order`; paging counts over the whole. Only the test
  // contains, with a text, has other hits; the test resembles ranks its hits instead.
  bool exact_first = false;
  std::optional<std::uint64_t> limit{};   // at most this many hits
  std::optional<std::uint64_t> offset{};  // skip this many leading hits (all of them beyond the signed 64-bit range)
};

// One hit. The score only annotates it: hits stay in their lookup's order, whatever their scores.
struct NameHit {
  model::Entity entity;
  // equal: kMatchLadder.equal; contains: compute_match_score(name, text); resembles:
  // compute_fuzzy_score(text, name).
  double score = kMatchLadder.equal;
  // match_type_of(score) on the ladder that gave it: kFuzzyLadder for resembles, else kMatchLadder.
  std::string match_type;
};

// The type tags a search for classes takes in: every kind a type's declaration is stored as, a
// struct of Go, Rust, C, C++ or C# beside the class of other languages, and the interfaces,
// enums, traits, protocols, aliases, unions and contracts a user looks a type up by as well.
inline constexpr std::array<std::string_view, 9> kClassLikeTypes = {
    "class", "struct", "interface", "enum", "trait", "protocol", "type_alias", "union", "contract"};
std::vector<std::string> class_like_types();

// Whether an entity of this type is a definition in code, rather than a file's module entity or a
// Markdown section.
bool stands_for_code(std::string_view type);

// What an entity bearing a name stands for, in the order a user asking for the name means them: a
// definition in the code of a library file, one in a test, example or benchmark file (the test
// files of processing/projects.hpp, by the path below `root`, the index's folder, when the path
// lies in it), a file's module entity, a Markdown section.
enum class Standing : std::uint8_t { library, test, module, section };
Standing standing_of(std::string_view type, std::string_view file_path, std::string_view root);

// The folder standing_of reads paths below: db::indexed_folder, or "" when there is none.
Result<std::string> standing_root(const db::ConnectionPool& pool);

// "Dep.track" -> ({"Dep"}, "track"); "a::B::f" -> ({"a", "B"}, "f"); a name with an empty part, or
// with no separator, has no parents.
std::pair<std::vector<std::string>, std::string> split_qualified(std::string_view name);

// The scopes a definition's head writes before its name, outermost first: {"geo", "Shape"} for
// `double geo::Shape::area() const {` defined outside its class, {"Server"} for Go's
// `func (s *Server) Start()`; none elsewhere.
std::vector<std::string> written_scopes(const model::Entity& entity);

// Whether `outer` spans `inner` and more.
bool encloses(const model::SourceLocation& outer, const model::SourceLocation& inner);

// The entities of `file_entities` (those of `entity`'s file) that enclose it, innermost first.
std::vector<const model::Entity*> enclosing_entities(const model::Entity& entity,
                                                     std::span<const model::Entity> file_entities);

// The names of the scopes `entity` stands in, innermost first: those its definition's head writes,
// then `enclosing`, the names of the entities of its file around it, innermost first. A qualified
// name ("Dep.track", "a::B::f") names an entity whose innermost scopes are the ones it writes.
std::vector<std::string> scope_chain(const model::Entity& entity, const std::vector<std::string>& enclosing);

// Whether `parents`, outermost first as a qualified name writes them, are the innermost scopes of
// `chain` (scope_chain's order).
bool names_scopes(const std::vector<std::string>& chain, const std::vector<std::string>& parents);

// The hits of `query`, in its order. A qualified text that names no entity ("Server::connect",
// "Server.connect", "Api::Sessions.create") gives the entities named as its last part whose
// scope_chain it names. Fails when the index cannot be read or a hit's stored data cannot be
// decoded (rows the tests leave out are never decoded). An exception escaping the work is
// Error::task_join("full-text search", ...).
Result<std::vector<NameHit>> find_by_name(const db::ConnectionPool& pool, const NameQuery& query);

// How many hits `query`, of the test equal or contains, has without its limit and offset (a
// qualified text's as find_by_name finds them), for a page to say what it leaves out.
Result<std::uint64_t> count_by_name(const db::ConnectionPool& pool, const NameQuery& query);

// The entities of `hits`, in order, their scores dropped.
std::vector<model::Entity> entities_of(std::vector<NameHit> hits);

// How well `name` matches `query`: kMatchLadder.equal for an empty query or equal bytes; after
// Unicode lower-casing both, the ladder's case_folded step for equal texts and its prefix and
// contains steps, each with its span (see ranking.hpp), for a prefix and a substring; else
// kNoMatchScore.
double compute_match_score(std::string_view name, std::string_view query);

// The match type a score of `ladder` stands for: "exact", "prefix", "contains" or "fuzzy".
std::string match_type_of(double score, const NameLadder& ladder);

}  // namespace larkspindle::search
