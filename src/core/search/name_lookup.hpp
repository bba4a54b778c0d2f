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
#include <string>
#include <string_view>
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
  // The hits named `text` byte for byte before the others, each group in `order`; paging counts
  // over the whole. Only the test contains, with a text, has other hits.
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

// The hits of `query`, in its order. Fails when the index cannot be read or a hit's stored data
// cannot be decoded (rows the tests leave out are never decoded). An exception escaping the work
// is Error::task_join("full-text search", ...).
Result<std::vector<NameHit>> find_by_name(const db::ConnectionPool& pool, const NameQuery& query);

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
