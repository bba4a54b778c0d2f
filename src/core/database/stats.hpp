// Row counts of the index, the only reads that run under the settings' time limit.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/database/connection.hpp"
#include "core/error.hpp"

namespace larkspindle::db {

struct DatabaseStats {
  std::uint64_t files = 0;
  std::uint64_t entities = 0;
  std::uint64_t relationships = 0;
  bool operator==(const DatabaseStats&) const = default;
};

// Rows of files, entities and relationships. Each count is its own snapshot, so under a writer
// they need not agree. With a limit (seconds, 0 = none) the call gives up with Error::Timeout
// ("get stats") once it passes; the counting is then interrupted and waited for, so nothing of it
// outlives the call.
Result<DatabaseStats> get_stats(const ConnectionPool& pool, std::uint64_t timeout_secs);

// Counts for the entities whose file path contains `path` (plain text; ASCII case ignored): the
// distinct file paths, the entities, and the relationships whose source is one of them. Label
// "get stats for path".
Result<DatabaseStats> get_stats_for_path(const ConnectionPool& pool, std::string_view path, std::uint64_t timeout_secs);

}  // namespace larkspindle::db
