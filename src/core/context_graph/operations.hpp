// Reading, deleting and pruning stored notes, and deleting a note's links. Every operation is a
// synchronous, thread-safe call that holds one pooled connection of the shared database for its
// whole work; the writes here are single statements, each committed by itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/context_graph/models.hpp"
#include "core/database/database.hpp"
#include "core/error.hpp"

namespace larkspindle::context_graph {

// The two cut-offs of a maximum age, in the text form of updated_at ("2024-05-01 10:20:30", UTC,
// whole seconds) so that text order is time order; never before "0000-01-01 00:00:00".
struct PruneCutoffs {
  std::string stale;     // now - N days: active notes updated before it get archived
  std::string deletion;  // now - 2N days: archived notes updated before it get deleted
};

// The counts of one prune: notes archived (for age and over the cap) and notes deleted.
struct PruneResult {
  std::uint64_t archived = 0;
  std::uint64_t deleted = 0;
  bool operator==(const PruneResult&) const = default;
};

class ContextOperations {
 public:
  explicit ContextOperations(db::Database database) : database_(std::move(database)) {}

  // Notes of every status, by priority (highest first) then created_at (newest first).
  Result<std::vector<ContextNote>> list_notes(std::uint64_t limit, std::uint64_t offset) const;
  // The note with `id`; no such row fails with the database error "Query returned no rows".
  Result<ContextNote> get_note(std::int64_t id) const;
  // 1 when the note was deleted (its links and full-text entry go with it), 0 when there was none.
  Result<std::uint64_t> delete_note(std::int64_t id) const;

  // The cut-offs of `max_age_days` from the current time.
  static PruneCutoffs compute_prune_cutoffs(std::uint32_t max_age_days);
  // A real run archives the stale active notes, then (with a cap) the active notes beyond the cap
  // of the highest priority and most recently updated, then deletes the archived notes older than
  // the deletion cut-off; archiving resets updated_at, so a run never deletes what it archived.
  // A dry run changes nothing and counts what a real run at this moment would archive and delete.
  Result<PruneResult> prune_notes_capped(std::uint32_t max_age_days, std::optional<std::uint64_t> max_active,
                                         bool dry_run) const;
  Result<PruneStatistics> get_prune_statistics(std::uint32_t max_age_days) const;

 private:
  db::Database database_;
};

class NoteLinker {
 public:
  explicit NoteLinker(db::Database database) : database_(std::move(database)) {}

  // Deletes the note's entity links, then its concept links (two statements, no transaction);
  // returns how many rows went. The note itself stays.
  Result<std::uint64_t> delete_all_links(std::int64_t note_id) const;

 private:
  db::Database database_;
};

}  // namespace larkspindle::context_graph
