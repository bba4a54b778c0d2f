// The project layout under which each root's cross-file edges were last resolved, kept in the
// metadata table under "project_layout:{root}" (the root as the run spells it, with a trailing
// "/"), as the layout's digest.
//
// Invariant: a root's record names the layout its stored edges were resolved under. A run records
// its root's layout with its last writes and drops the records of the roots above and below it,
// whose files it may have resolved under another layout; a root without a record has edges of no
// known layout.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/database/connection.hpp"
#include "core/error.hpp"

namespace larkspindle::db {

// The digest recorded for `root_prefix`, if any.
Result<std::optional<std::string>> stored_project_layout(const ConnectionPool& pool, std::string_view root_prefix);
// Records `digest` for `root_prefix` and drops the records of roots above or below it.
Result<void> store_project_layout(const ConnectionPool& pool, std::string_view root_prefix, std::string_view digest);

}  // namespace larkspindle::db
