// What is known of the rows stored under each root, kept in the metadata table under
// "{kind}:{root}" (the root as the run spells it, with a trailing "/"):
//   project_layout:{root}      the digest of the project layout its cross-file edges were resolved
//                              under;
//   parse_facts_format:{root}  the format of the parse facts its files rows hold for later runs to
//                              read back (call sites, imports, left-out lines: kStoredFactsFormat).
//
// Invariant: a root's record of a kind holds for every row under the root. A run records its root's
// with its last writes and drops the records of the roots above and below it, whose files it may
// have written otherwise; a root without a record has rows of no known layout or format.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/database/connection.hpp"
#include "core/error.hpp"

namespace larkspindle::db {

enum class RootRecord { project_layout, parse_facts_format };

// The value recorded of `kind` for `root_prefix`, if any.
Result<std::optional<std::string>> stored_root_record(const ConnectionPool& pool, RootRecord kind,
                                                      std::string_view root_prefix);
// Records `value` of `kind` for `root_prefix` and drops the records of that kind of the roots above
// or below it.
Result<void> store_root_record(const ConnectionPool& pool, RootRecord kind, std::string_view root_prefix,
                               std::string_view value);

}  // namespace larkspindle::db
