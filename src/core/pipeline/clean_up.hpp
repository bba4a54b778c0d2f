// Clean-up: what the tree no longer has leaves the index. The rows of files removed since the
// last run; the rows and manifest rows of files whose parse fails now (a fresh run would store
// them not at all; the manifest rows that remember such a failure are written after); the
// cross-file edges the changed files found, when no cross-file phase runs to resolve them again;
// and, once the run has written all it writes, the vectors whose entity is gone.
//
// Reads: the removed paths (from discovery), the failed and changed paths (from the parse phase
// and discovery).
// Writes: deletes those rows; tells the cross-file phase whether failed files had entities stored.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "core/database/database.hpp"
#include "core/error.hpp"

namespace larkspindle::pipeline {

class CleanUp {
 public:
  // `db`: the database the run writes to (as RunTarget::db).
  explicit CleanUp(const db::Database& db) : db_(db) {}

  // Deletes the rows of the `removed` files, and of the `failed` ones with their manifest rows.
  // `incremental` words the log.
  Result<void> remove_files(const std::vector<std::string>& removed, const std::unordered_set<std::string>& failed,
                            bool incremental);
  // The changed files' cross-file edges, when the run resolves none. A changed file is stored over
  // its rows, so its edges stay until here.
  Result<void> sweep_edges_of(const std::vector<std::string>& changed_paths);
  // Vectors left by earlier runs whose entity is gone; a failure is only logged.
  void remove_orphan_vectors() const;

  // remove_files deleted stored entities of files that failed to parse.
  bool rows_deleted() const { return rows_deleted_; }

 private:
  const db::Database& db_;
  bool rows_deleted_ = false;
};

}  // namespace larkspindle::pipeline
