// Pruning by age and cap, its dry run and the statistics, with notes aged through the sqlite3 tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "core/context_graph/notes_fixture.hpp"

namespace larkspindle::context_graph::testing {
namespace {

// Adds notes through the service and then sets their age and status directly in the database, so
// no test has to wait for time to pass.
class PruneTest : public NotesTest {
 protected:
  // Adds a note of `status` last updated `age` ago (an SQLite modifier such as "-31 days").
  std::int64_t aged(std::string title, std::string_view age, std::string_view status = "active",
                    std::int32_t priority = 5) {
    // Every note gets one entity link and one concept link, so each link table holds exactly one
    // row per note.
    const auto id = add(std::move(title), "C", priority, NoteType::general, {{.entity_type = "function"}},
                        {{.concept_type = "c", .concept_name = "n"}});
    // Status and age are pasted between SQL quotes, so neither may contain a quote itself.
    sql(fmt::format("UPDATE context_notes SET status = '{}', updated_at = datetime('now', '{}') WHERE id = {};", status,
                    age, id));
    return id;
  }
  // Notes are listed by id, which is the order in which they were added. The trailing line break
  // comes from the sqlite3 tool.
  std::string statuses() const {
    return sql("SELECT group_concat(title || '=' || status, ' ') FROM (SELECT * FROM context_notes ORDER BY id);");
  }
  // Without a cap only age counts. In the results compared below, the first number is the notes
  // archived and the second the notes deleted.
  PruneResult prune(std::uint32_t days, std::optional<std::uint64_t> cap = std::nullopt, bool dry = false) {
    return ok(manager_.operations().prune_notes_capped(days, cap, dry));
  }
};

TEST_F(PruneTest, ArchivesStaleAndDeletesOldArchivedWithTheirRows) {
  aged("stale", "-31 days");
  aged("fresh", "-29 days");
  aged("edge_in", "-30 days", "active");
  // Two seconds inside the limit, so the note stays active provided the prune runs within that
  // margin. Its counterpart edge_out is placed two seconds beyond the limit.
  sql("UPDATE context_notes SET updated_at = datetime('now', '-30 days', '+2 seconds') WHERE title = 'edge_in';");
  aged("edge_out", "-30 days");
  sql("UPDATE context_notes SET updated_at = datetime('now', '-30 days', '-2 seconds') WHERE title = 'edge_out';");
  // Archived notes are deleted after twice the given age. With 30 days the limit is 60, so 61 days
  // goes and 59 stays.
  aged("gone", "-61 days", "archived");
  aged("kept", "-59 days", "archived");
  // Superseded notes are neither archived nor deleted, however old they are.
  aged("super", "-900 days", "superseded");

  EXPECT_EQ(prune(30), (PruneResult{2, 1}));
  EXPECT_EQ(statuses(),
            "stale=archived fresh=active edge_in=active edge_out=archived kept=archived super=superseded\n");
  // Archiving reset the time: the notes archived now are not old.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM context_notes WHERE title IN ('stale', 'edge_out') AND "
                "updated_at >= datetime('now', '-5 seconds');"),
            "2\n");
  // Seven notes were added and one was deleted, which leaves six links of each kind. The deleted
  // note must also be gone from the full-text index.
  EXPECT_EQ(sql("SELECT (SELECT COUNT(*) FROM context_entity_links) || ' ' || (SELECT COUNT(*) FROM "
                "context_concept_links) || ' ' || (SELECT COUNT(*) FROM context_notes_fts WHERE context_notes_fts "
                "MATCH 'gone');"),
            "6 6 0\n");
  auto conn = ok(database_.pool().get());
  db::testing::expect_consistent(*conn);
  EXPECT_EQ(prune(30), (PruneResult{0, 0}));
}

TEST_F(PruneTest, ZeroDaysArchivesEverythingOlderThanThisSecondButDeletesNothingItArchived) {
  aged("a", "-1 seconds");
  aged("b", "-1 days");
  aged("old_archived", "-1 seconds", "archived");
  // With zero days both limits are the current time, so a and b are archived and the older
  // archived note is deleted. The two survive the same run because their new time is not before
  // the limit.
  EXPECT_EQ(prune(0), (PruneResult{2, 1}));
  EXPECT_EQ(statuses(), "a=archived b=archived\n");
}

TEST_F(PruneTest, CapKeepsTheHighestPriorityMostRecentlyUpdated) {
  aged("p9", "-1 hours", "active", 9);
  aged("p5_older", "-3 hours", "active", 5);
  aged("p5_newer", "-2 hours", "active", 5);
  aged("p1", "-1 hours", "active", 1);
  EXPECT_EQ(prune(30, 7), (PruneResult{0, 0}));
  // The order of keeping is p9, p5_newer, p5_older, p1, so a cap of 2 archives the last two
  // although none of them is stale.
  EXPECT_EQ(prune(30, 2), (PruneResult{2, 0}));
  EXPECT_EQ(statuses(), "p9=active p5_older=archived p5_newer=active p1=archived\n");
  // Zero is a real cap, not a way to say "no cap": both remaining active notes are archived.
  EXPECT_EQ(prune(30, 0), (PruneResult{2, 0}));
  // This value does not fit SQLite's signed 64-bit integer. The call must still succeed and report
  // no changes.
  EXPECT_EQ(prune(30, std::numeric_limits<std::uint64_t>::max()), (PruneResult{0, 0}));
}

TEST_F(PruneTest, DryRunChangesNothingAndCountsWhatARealRunWould) {
  for (int i = 0; i < 3; ++i) aged(fmt::format("stale{}", i), "-40 days");
  for (int i = 0; i < 4; ++i) aged(fmt::format("recent{}", i), "-1 days");
  aged("old_archived", "-70 days", "archived");
  const auto before = sql(".dump");
  // Three notes are stale by age. Four active ones remain, two over the cap, which makes 3 + 2 =
  // 5; the note at 70 days is past the 60-day limit. Without a cap only the three stale ones
  // count.
  EXPECT_EQ(prune(30, 2, true), (PruneResult{5, 1}));
  EXPECT_EQ(prune(30, std::nullopt, true), (PruneResult{3, 1}));
  EXPECT_EQ(sql(".dump"), before);
  // The dry run's counts are what the real run then does.
  EXPECT_EQ(prune(30, 2), (PruneResult{5, 1}));
}

TEST_F(PruneTest, StatisticsCountEachStatusAndTheOldOnes) {
  // On an empty database every count is zero, and only the requested age is echoed back.
  EXPECT_EQ(ok(manager_.operations().get_prune_statistics(30)), (PruneStatistics{.max_age_days = 30}));
  EXPECT_EQ(prune(30), (PruneResult{0, 0}));
  aged("stale", "-31 days");
  aged("fresh", "-1 days");
  aged("old_archived", "-61 days", "archived");
  aged("archived", "-59 days", "archived");
  aged("super", "-900 days", "superseded");
  const auto before = sql(".dump");
  // The old counts are subsets and not separate groups: stale is one of the two active notes, and
  // old_archived one of the two archived.
  EXPECT_EQ(ok(manager_.operations().get_prune_statistics(30)), (PruneStatistics{.total_notes = 5,
                                                                                 .active_notes = 2,
                                                                                 .archived_notes = 2,
                                                                                 .superseded_notes = 1,
                                                                                 .old_active_notes = 1,
                                                                                 .old_archived_notes = 1,
                                                                                 .max_age_days = 30}));
  EXPECT_EQ(sql(".dump"), before);
}

TEST_F(PruneTest, CutOffsUseTheStoredFormAndStopAtTheYearZero) {
  // SQLite's own clock, read just before and just after, brackets the cut-offs (a second may tick
  // over in between).
  const auto sqlite_cutoffs = [&] { return sql("SELECT datetime('now', '-30 days'), datetime('now', '-60 days');"); };
  const auto before = sqlite_cutoffs();
  const auto cutoffs = ContextOperations::compute_prune_cutoffs(30);
  const auto after = sqlite_cutoffs();
  // Both times have a fixed width with the largest unit first, so comparing the joined strings
  // compares the times.
  const auto ours = cutoffs.stale + "|" + cutoffs.deletion + "\n";
  EXPECT_LE(before, ours);
  EXPECT_LE(ours, after);
  // Four million days are about 10,950 years, which would reach back before the year zero, so both
  // limits stop there.
  const auto far = ContextOperations::compute_prune_cutoffs(4'000'000);
  EXPECT_EQ(far.stale, "0000-01-01 00:00:00");
  EXPECT_EQ(far.deletion, "0000-01-01 00:00:00");
  // Twice this number of days is 8589934590, more than 32 bits hold; the limit must still end at
  // the year zero.
  const auto huge = ContextOperations::compute_prune_cutoffs(std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(huge.deletion, "0000-01-01 00:00:00");

  aged("ancient", "-1 days");
  aged("archived", "-1 days", "archived");
  // Puts both notes exactly on the limit. Only notes strictly older than it count, so nothing is
  // archived or deleted, and the statistics agree.
  sql("UPDATE context_notes SET updated_at = '0000-01-01 00:00:00';");
  EXPECT_EQ(prune(4'000'000), (PruneResult{0, 0}));
  const auto stats = ok(manager_.operations().get_prune_statistics(4'000'000));
  EXPECT_EQ(stats.old_active_notes, 0u);
  EXPECT_EQ(stats.old_archived_notes, 0u);
}

}  // namespace
}  // namespace larkspindle::context_graph::testing
