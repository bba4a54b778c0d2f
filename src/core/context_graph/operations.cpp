/*
 * Turns operations on stored notes into SQL statements run on one connection borrowed from the
 * pool. Pruning is the involved part: compute_prune_cutoffs turns an age into two text cut-offs,
 * and the dry run, the real run and the statistics compare updated_at with them. The dry run and
 * the statistics share their counting statements, whose conditions must stay equal to those of the
 * UPDATE and DELETE in the real run. A failing statement ends the call at once with its error.
 */
#include "core/context_graph/operations.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "core/context_graph/note_sql.hpp"

namespace larkspindle::context_graph {

namespace {

namespace ch = std::chrono;

// The form of CURRENT_TIMESTAMP, floored at the year 0 (which the text order cannot go below).
std::string cutoff_text(ch::sys_seconds now, std::int64_t seconds_back) {
  // Ages can reach 2^32 - 1 days, over 11 million years, far outside what std::chrono::year can
  // hold, so anything past the floor returns the fixed text before any calendar conversion.
  constexpr ch::sys_seconds kFloor = ch::sys_days(ch::year(0) / 1 / 1);
  const auto floor_gap = (now - kFloor).count();
  if (seconds_back > floor_gap) return "0000-01-01 00:00:00";
  const auto at = now - ch::seconds(seconds_back);
  const auto day = ch::floor<ch::days>(at);
  const ch::year_month_day ymd{day};
  const ch::hh_mm_ss tod{at - day};
  // Zero padding to fixed widths keeps text order equal to time order: 5 March 2024, 7:04:09 gives
  // "2024-03-05 07:04:09".
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), tod.hours().count(),
                     tod.minutes().count(), tod.seconds().count());
}

// A COUNT(*) as an unsigned count.
template <class... Args>
Result<std::uint64_t> count(db::Connection& conn, std::string_view sql, const Args&... args) {
  // The clamp keeps a negative value from becoming a huge count in the cast.
  const auto n = LS_TRY(conn.query_value<std::int64_t>(sql, args...));
  return static_cast<std::uint64_t>(std::max<std::int64_t>(n, 0));
}

// The comparison is strict, so a note updated exactly at the cut-off second is not stale; the dry
// run counts the remaining active notes with >= to match.
constexpr std::string_view kCountStale =
    "SELECT COUNT(*) FROM context_notes WHERE updated_at < ?1 AND status = 'active'";
constexpr std::string_view kCountOldArchived =
    "SELECT COUNT(*) FROM context_notes WHERE updated_at < ?1 AND status = 'archived'";

}  // namespace

Result<std::vector<ContextNote>> ContextOperations::list_notes(std::uint64_t limit, std::uint64_t offset) const {
  auto conn = LS_TRY(database_.pool().get());
  // Built on the first call and reused afterwards. Both numbers are bound as decimal text, which
  // SQLite converts to integers for LIMIT and OFFSET.
  static const std::string sql = fmt::format(
      "{}\nFROM context_notes n\nORDER BY priority DESC, created_at DESC\nLIMIT ?1 OFFSET ?2", kNoteColumnList);
  return conn->query_map(sql, &ContextNote::from_row, std::to_string(limit), std::to_string(offset));
}

Result<ContextNote> ContextOperations::get_note(std::int64_t id) const {
  auto conn = LS_TRY(database_.pool().get());
  static const std::string sql = fmt::format("{}\nFROM context_notes n\nWHERE id = ?1", kNoteColumnList);
  auto stmt = LS_TRY(conn->prepare_cached(sql));
  LS_TRY(stmt.bind_all(std::to_string(id)));
  // Finding no row is not an error to SQLite, so the missing note is turned into one here.
  if (!LS_TRY(stmt.step())) return std::unexpected(Error(SqliteError{SQLITE_DONE, "Query returned no rows"}));
  return ContextNote::from_row(stmt.row());
}

Result<std::uint64_t> ContextOperations::delete_note(std::int64_t id) const {
  auto conn = LS_TRY(database_.pool().get());
  return static_cast<std::uint64_t>(
      LS_TRY(conn->execute("DELETE FROM context_notes WHERE id = ?1", std::to_string(id))));
}

PruneCutoffs ContextOperations::compute_prune_cutoffs(std::uint32_t max_age_days) {
  const auto now = model::DateTime::now().seconds();
  // Widened before multiplying: in 32 bits the doubled age would wrap from 24,856 days on. With 30
  // days the cut-offs lie 2,592,000 and 5,184,000 seconds before the same `now`.
  const auto days = static_cast<std::int64_t>(max_age_days);
  return {cutoff_text(now, days * 86'400), cutoff_text(now, days * 172'800)};
}

Result<PruneResult> ContextOperations::prune_notes_capped(std::uint32_t max_age_days,
                                                          std::optional<std::uint64_t> max_active, bool dry_run) const {
  const auto cutoffs = compute_prune_cutoffs(max_age_days);
  // The cap is bound as an OFFSET, and SQLite treats a negative OFFSET as 0. A plain cast of a
  // value above the signed maximum would go negative and archive every active note, so the value
  // is clamped.
  const auto cap = max_active ? std::optional<std::int64_t>(static_cast<std::int64_t>(
                                    std::min<std::uint64_t>(*max_active, std::numeric_limits<std::int64_t>::max())))
                              : std::nullopt;
  auto conn = LS_TRY(database_.pool().get());
  PruneResult result;
  if (dry_run) {
    result.archived = LS_TRY(count(*conn, kCountStale, cutoffs.stale));
    if (cap) {
      // Only notes the age step would leave active count against the cap. With 4 stale notes, 12
      // recent ones and a cap of 10, the result is 4 + 2 = 6. The test before the subtraction
      // keeps the unsigned difference from wrapping.
      const auto recent = LS_TRY(count(
          *conn, "SELECT COUNT(*) FROM context_notes WHERE status = 'active' AND updated_at >= ?1", cutoffs.stale));
      result.archived += recent > static_cast<std::uint64_t>(*cap) ? recent - static_cast<std::uint64_t>(*cap) : 0;
    }
    // What the deletion step of a real run would remove now.
    result.deleted = LS_TRY(count(*conn, kCountOldArchived, cutoffs.deletion));
    return result;
  }
  // Age comes first, so that stale notes no longer take up places under the cap in the next
  // statement.
  result.archived = static_cast<std::uint64_t>(
      LS_TRY(conn->execute("UPDATE context_notes SET status = 'archived', updated_at = datetime('now') "
                           "WHERE updated_at < ?1 AND status = 'active'",
                           cutoffs.stale)));
  if (cap) {
    // The subquery skips the notes to keep and returns the rest: with a cap of 2 and priorities 9,
    // 7, 5 and 3, the notes at 5 and 3 are archived. A cap of 0 takes every active note. LIMIT -1
    // means no limit and is needed because SQLite accepts OFFSET only after a LIMIT.
    result.archived += static_cast<std::uint64_t>(
        LS_TRY(conn->execute("UPDATE context_notes SET status = 'archived', updated_at = datetime('now') "
                             "WHERE id IN (SELECT id FROM context_notes WHERE status = 'active' "
                             "ORDER BY priority DESC, updated_at DESC LIMIT -1 OFFSET ?1)",
                             *cap)));
  }
  // If this fails, the archiving above stays committed, though the caller gets an error instead of
  // the counts.
  result.deleted = static_cast<std::uint64_t>(LS_TRY(
      conn->execute("DELETE FROM context_notes WHERE updated_at < ?1 AND status = 'archived'", cutoffs.deletion)));
  return result;
}

Result<PruneStatistics> ContextOperations::get_prune_statistics(std::uint32_t max_age_days) const {
  const auto cutoffs = compute_prune_cutoffs(max_age_days);
  auto conn = LS_TRY(database_.pool().get());
  // Separate statements supply the figures, so they need not add up while another connection
  // writes. The total is counted without a status test, not summed from the parts.
  PruneStatistics stats;
  stats.total_notes = LS_TRY(count(*conn, "SELECT COUNT(*) FROM context_notes"));
  stats.old_active_notes = LS_TRY(count(*conn, kCountStale, cutoffs.stale));
  stats.old_archived_notes = LS_TRY(count(*conn, kCountOldArchived, cutoffs.deletion));
  stats.active_notes = LS_TRY(count(*conn, "SELECT COUNT(*) FROM context_notes WHERE status = 'active'"));
  stats.archived_notes = LS_TRY(count(*conn, "SELECT COUNT(*) FROM context_notes WHERE status = 'archived'"));
  stats.superseded_notes = LS_TRY(count(*conn, "SELECT COUNT(*) FROM context_notes WHERE status = 'superseded'"));
  stats.max_age_days = max_age_days;
  return stats;
}

Result<std::uint64_t> NoteLinker::delete_all_links(std::int64_t note_id) const {
  auto conn = LS_TRY(database_.pool().get());
  const auto id = std::to_string(note_id);
  // If the second statement fails, the entity links are already gone; a repeated call then removes
  // only what is left.
  const auto entities = LS_TRY(conn->execute("DELETE FROM context_entity_links WHERE context_note_id = ?1", id));
  const auto concepts = LS_TRY(conn->execute("DELETE FROM context_concept_links WHERE context_note_id = ?1", id));
  return static_cast<std::uint64_t>(entities + concepts);
}

}  // namespace larkspindle::context_graph
