/*
 * Deletes index rows that no longer have a source behind them, through three separate steps the
 * run calls at different moments. The first two pass a database error to the caller, while the
 * vector sweep only logs it.
 */
#include "core/pipeline/clean_up.hpp"

#include "core/database/edit_scope.hpp"
#include "core/database/manifest.hpp"
#include "core/database/vector_store.hpp"
#include "core/pipeline/run_context.hpp"

namespace larkspindle::pipeline::clean_up {

Result<bool> remove_files(const db::Database& db, const std::vector<std::string>& removed,
                          const std::unordered_set<std::string>& failed, bool incremental) {
  if (!removed.empty()) {
    const db::RemovedFileRows rows = LS_TRY(db.delete_removed_files(removed));
    pipeline_logger()->info("{} {} removed files ({} entities, {} relationships)",
                            incremental ? "Incremental: cleaned up" : "Cleaned up", removed.size(), rows.entities,
                            rows.relationships);
  }
  // Without failed files there is nothing more to delete, and the answer is no.
  if (failed.empty()) return false;
  const std::vector<std::string> paths(failed.begin(), failed.end());
  // The answer comes from the delete's own count, as the rows are gone afterwards.
  const bool had_entities = LS_TRY(db.delete_removed_files(paths)).entities > 0;
  // Only the failed paths are given here; the manifest rows of `removed` are left alone.
  LS_TRY(db::delete_scan_manifest_entries(db.pool(), paths));
  return had_entities;
}

Result<void> sweep_edges_of(const db::Database& db, const std::vector<std::string>& changed_paths) {
  LS_TRY(db::delete_cross_file_edges_found_by_except(db.pool(), changed_paths, {}));
  return {};
}

void remove_orphan_vectors(const db::Database& db) {
  const auto removed = db::vector::cleanup_orphan_vectors(db.pool());
  if (!removed)
    pipeline_logger()->warn("Failed to cleanup orphan vectors: {}", removed.error().message());
  else if (*removed > 0)
    pipeline_logger()->warn("Cleaned up {} orphaned embedding vectors left by previous runs", *removed);
}

}  // namespace larkspindle::pipeline::clean_up
