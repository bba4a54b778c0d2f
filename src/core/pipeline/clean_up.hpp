// Clean-up: what the tree no longer has leaves the index. The rows of files removed since the
// last run; the rows and manifest rows of files whose parse fails now (a fresh run would store
// them not at all; the manifest rows that remember such a failure are written after); the
// cross-file edges the changed files found, when no cross-file phase runs to resolve them again;
// and, once the run has written all it writes, the vectors whose entity is gone.
//
// Reads: the removed paths (from discovery), the failed and changed paths (from the parse phase
// and discovery), all given as values.
// Writes: deletes those rows, in the database each call is given: the one the run writes to.
// Gives: whether failed files had entities stored, which the cross-file phase needs to know.
//
// Invariants: every step deletes and nothing else, and each asks for no rows to be there: a
// removed file whose rows an interrupted run deleted already is no error, and its manifest row,
// which discovery deletes last, has the next run remove it again. A removed file leaves with its
// files row; a failed one too, in every run, whose manifest row is written again after to remember
// the failure. Orphaned vectors go only once the run has written all it writes.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "core/database/database.hpp"
#include "core/error.hpp"

namespace larkspindle::pipeline {

namespace clean_up {

// Deletes from `db` the rows of the `removed` files, and of the `failed` ones with their manifest
// rows (`incremental` words the log). Says whether entities of failed files were stored.
Result<bool> remove_files(const db::Database& db, const std::vector<std::string>& removed,
                          const std::unordered_set<std::string>& failed, bool incremental);
// The changed files' cross-file edges, when the run resolves none. A changed file is stored over
// its rows, so its edges stay until here.
Result<void> sweep_edges_of(const db::Database& db, const std::vector<std::string>& changed_paths);
// Vectors left by earlier runs whose entity is gone; a failure is only logged.
void remove_orphan_vectors(const db::Database& db);

}  // namespace clean_up

}  // namespace larkspindle::pipeline
