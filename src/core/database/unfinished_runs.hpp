// Records of indexing runs that began writing and have not finished, kept in the metadata table
// under "unfinished_run:{root}" (the value is the root, as the run spells it with a trailing "/").
//
// Invariant: while the rows under a root differ from what the last complete run left, a record
// names that root or one above or below it. A run records its root before its first write and
// removes the record after its last; one that dies or fails in between leaves it, and the next run
// over an overlapping root, finding it, must index every file again instead of trusting the scan
// manifest. Runs are one at a time per file (the run lock), so a record another run finds is
// never that of a run still going.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/database/connection.hpp"
#include "core/error.hpp"

namespace larkspindle::db {

// Records a run over `root_prefix` (a root's path text with a trailing "/") as begun.
Result<void> record_run_start(const ConnectionPool& pool, std::string_view root_prefix);
// Removes the records of runs over `root_prefix` and roots under it: a complete run over the root
// rewrote everything under it.
Result<void> record_run_end(const ConnectionPool& pool, std::string_view root_prefix);
// The roots of unfinished runs that lie under `root_prefix` or hold it, sorted.
Result<std::vector<std::string>> unfinished_runs_overlapping(const ConnectionPool& pool, std::string_view root_prefix);

// The paths of the files rows under `root_prefix`, sorted.
Result<std::vector<std::string>> stored_file_paths_under(const ConnectionPool& pool, std::string_view root_prefix);

}  // namespace larkspindle::db
