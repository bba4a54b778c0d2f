#include "core/pipeline/clean_up.hpp"

#include "core/database/edit_scope.hpp"
#include "core/database/manifest.hpp"
#include "core/database/vector_store.hpp"
#include "core/pipeline/run_context.hpp"

namespace larkspindle::pipeline {

Result<bool> CleanUp::remove_files(const std::vector<std::string>& removed,
                                   const std::unordered_set<std::string>& failed, bool incremental) const {
  if (!removed.empty()) {
    const db::RemovedFileRows rows = LS_TRY(db_.delete_removed_files(removed));
    pipeline_logger()->info("{} {} removed files ({} entities, {} relationships)",
                            incremental ? "Incremental: cleaned up" : "Cleaned up", removed.size(), rows.entities,
                            rows.relationships);
  }
  if (failed.empty()) return false;
  const std::vector<std::string> paths(failed.begin(), failed.end());
  const bool had_entities = LS_TRY(db_.delete_removed_files(paths)).entities > 0;
  LS_TRY(db::delete_scan_manifest_entries(db_.pool(), paths));
  return had_entities;
}

Result<void> CleanUp::sweep_edges_of(const std::vector<std::string>& changed_paths) const {
  LS_TRY(db::delete_cross_file_edges_found_by_except(db_.pool(), changed_paths, {}));
  return {};
}

void CleanUp::remove_orphan_vectors() const {
  const auto removed = db::vector::cleanup_orphan_vectors(db_.pool());
  if (!removed)
    pipeline_logger()->warn("Failed to cleanup orphan vectors: {}", removed.error().message());
  else if (*removed > 0)
    pipeline_logger()->warn("Cleaned up {} orphaned embedding vectors left by previous runs", *removed);
}

}  // namespace larkspindle::pipeline
