// Substring searches of entity names through entity_names_fts, the trigram index over names: it
// narrows a name LIKE '%text%' test to the rows holding every three characters of the text, so a
// search reads those rows instead of every name. The LIKE test itself still decides which rows
// match, and the statement's ORDER BY and LIMIT their order and number, so results are those of
// the test alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/connection.hpp"
#include "core/database/sqlite.hpp"
#include "core/error.hpp"

namespace larkspindle::db {

// Appended to a statement over entities (unqualified rowid) beside its name LIKE test; parameter
// ?`parameter` takes the expression of name_index_query.
std::string name_index_clause(int parameter);

// The index expression whose rows include every name that contains `text` with ASCII letters in
// any case (the AND of trigrams that tile the text); none when the index cannot narrow the search (fewer than three characters, text that
// is not UTF-8 or holds a NUL).
std::optional<std::string> name_index_query(std::string_view text);

// Whether entity_names_fts holds every row of entities in the connection's current snapshot: the
// triggers that keep it are in place (a bulk load drops them; files written by an older program
// have triggers without it). Run it inside the search's read transaction.
Result<bool> name_index_ready(Connection& conn);

// Beyond this many candidate rows a search reads the names in their own order instead: a common
// text (three letters, say) matches so many names that fetching and sorting them all costs more
// than an ordered scan that stops at its limit.
inline constexpr std::int64_t kMaxNameCandidates = 2000;

// The expression to narrow a search of `text` on `conn`, when the index is there, can narrow it,
// the table has rows and the index offers at most kMaxNameCandidates of them.
Result<std::optional<std::string>> name_index_query_on(Connection& conn, std::string_view text);

// What a ranking of names scores of an entity, and the row to read the entity from.
struct NameToRank {
  std::int64_t rowid = 0;
  std::string name;
};

// The names of the first `limit` entities of the table (by rowid, the rows an unfiltered scan
// gives), in no set order, without decoding each entity's stored data.
Result<std::vector<NameToRank>> get_names_to_rank(Connection& conn, std::uint64_t limit);

}  // namespace larkspindle::db
