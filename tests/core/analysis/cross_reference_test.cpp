// Cross-reference on a real database: which rows count as uses (forward kinds only, since every
// edge is stored with its reverse), the line numbers of findings, hotspots and the row reading.
#include "core/analysis/cross_reference.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "core/analysis/analysis_fixture.hpp"
#include "core/analysis/job_manager.hpp"

namespace larkspindle::analysis {
namespace {

using testing::AnalysisDb;
using ::testing::ElementsAre;
using testing::ok;
using ::testing::UnorderedElementsAre;

// The tests fill the tables with entities and edges and then look at them in two ways: run() goes
// through the public interface and yields findings with their summary, while report() asks the
// analyzer directly and shows the counts behind them. Both read the same database, so one test can
// compare the two.
class CrossReferenceTest : public AnalysisDb {
 protected:
  // Severity::Info is passed so that the findings on unused entities, which are only Low, come
  // through.
  AnalysisResults run() const {
    const AnalysisApi api(database());
    return ok(api.analyze("/proj", AnalysisType::CrossReference, Severity::Info));
  }
  CrossReferenceReport report() const { return ok(CrossReferenceAnalyzer(database().pool()).analyze()); }
  // A forward edge and the reverse row the index stores beside it.
  void both_ways(std::string_view source, std::string_view target, std::string_view forward,
                 std::string_view reverse) const {
    // The ends are swapped in the second row. If both rows counted, a single call would look like
    // a use in each direction.
    edge(source, target, forward);
    edge(target, source, reverse);
  }
  // The metadata is part of the row's id, so two calls between the same entities get different ids
  // as long as their metadata differ. The type is fixed to "calls", which counts as a use.
  void edge_with_metadata(std::string_view source, std::string_view target, std::string_view metadata) const {
    auto conn = ok(database().pool().get());
    ok(
        conn->execute("INSERT INTO relationships (id, source_id, target_id, relationship_type, metadata, created_at) "
                      "VALUES (?1 || '>' || ?2 || ':' || ?3, ?1, ?2, 'calls', ?3, 't')",
                      source, target, metadata));
  }
  static std::vector<std::string> titles(const AnalysisResults& r) {
    std::vector<std::string> out;
    for (const auto& f : r.findings) out.push_back(f->title);
    return out;
  }
};

TEST_F(CrossReferenceTest, AnEmptyIndexHasNothingToReport) {
  const auto r = run();
  EXPECT_EQ(r.summary.total_findings, 0u);
  EXPECT_EQ(r.summary.entities_analyzed, 0u);
  const auto rep = report();
  EXPECT_EQ(rep.total_references, 0u);
  // The recommendations are not empty even when there is nothing to report; the closing message
  // takes their place.
  EXPECT_EQ(rep.recommendations,
            std::vector<std::string>{"Cross-reference analysis complete - no major issues found."});
}

TEST_F(CrossReferenceTest, OnlyForwardRowsCountAsUses) {
  insert({.id = "a", .name = "main", .line = 7});
  insert({.id = "b", .name = "helper", .line = 20});
  // The reverse row has main as its target. Counted as a use, it would give main an incoming
  // reference and hide it from the unused entities.
  both_ways("a", "b", "calls", "called_by");
  const auto rep = report();
  EXPECT_EQ(rep.total_references, 2u);  // both rows are kept
  ASSERT_EQ(rep.usage_statistics.size(), 2u);
  const auto& main = rep.usage_statistics.at("/proj/lib/util.py::main:: function");
  const auto& helper = rep.usage_statistics.at("/proj/lib/util.py::helper:: function");
  EXPECT_EQ(main.incoming_count, 0u);
  EXPECT_EQ(main.outgoing_count, 1u);
  EXPECT_THAT(main.outgoing_references, ElementsAre("/proj/lib/util.py:: helper"));
  EXPECT_EQ(helper.incoming_count, 1u);
  EXPECT_THAT(helper.incoming_references, ElementsAre("/proj/lib/util.py:: main"));
  EXPECT_EQ(helper.outgoing_count, 0u);  // its called_by row is no use

  // Only main is reported: an entity is unused when nothing refers to it, whatever it refers to
  // itself. The helper has one incoming call and stays out.
  const auto r = run();
  ASSERT_EQ(r.summary.total_findings, 1u);
  const auto& f = *r.findings[0];
  EXPECT_EQ(f.title, "Unused entity: main");
  EXPECT_EQ(f.description, "Entity is not referenced by any other code");
  EXPECT_EQ(f.severity, Severity::Low);
  EXPECT_EQ(f.analysis_type, AnalysisType::CrossReference);
  EXPECT_EQ(f.file_path, "/proj/lib/util.py");
  EXPECT_EQ(f.line_number, 7u);  // the entity's own start line
  EXPECT_FALSE(f.metadata || f.entity_id);
  EXPECT_EQ(r.summary.entities_analyzed, 2u);
}

TEST_F(CrossReferenceTest, WhichRelationshipTypesAreUsesAndTheirKinds) {
  using K = ReferenceKind;
  struct Case {
    std::string type;
    bool use;
    ReferenceKind kind;
  };
  // The kind and the question of use are decided apart from each other. A reverse row keeps the
  // kind of its forward partner and is merely not counted, while "overrides" and "related_to" have
  // no kind of their own and still count. Case does not matter, and a type that is not known is no
  // use.
  const std::vector<Case> cases = {
      {"calls", true, K::Call},
      {"inherits", true, K::Inheritance},
      {"implements", true, K::Implementation},
      {"uses", true, K::Usage},
      {"references", true, K::Reference},
      {"overrides", true, K::Other},
      {"related_to", true, K::Other},
      {"CALLS", true, K::Call},
      {"called_by", false, K::Call},
      {"calledby", false, K::Call},
      {"inherited_by", false, K::Inheritance},
      {"implemented_by", false, K::Implementation},
      {"used_by", false, K::Usage},
      {"referenced_by", false, K::Reference},
      {"overridden_by", false, K::Other},
      {"has_method", false, K::Other},
      {"method_of", false, K::Other},
      {"no_such_type", false, K::Other},
  };
  insert({.id = "src", .name = "source"});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Every target has its own start line, so the check below can tell whether the line belongs to
    // the right entity.
    insert({.id = "t" + std::to_string(i), .name = "target_" + std::to_string(i), .line = 100 + unsigned(i)});
    edge("src", "t" + std::to_string(i), cases[i].type);
  }
  const auto rep = report();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "target_" + std::to_string(i);
    const auto& stats = rep.usage_statistics.at(usage_key("/proj/lib/util.py", name, "function"));
    // A target whose only row is not a use still has an entry, with a count of zero. Without that
    // entry at() would throw.
    EXPECT_EQ(stats.incoming_count, cases[i].use ? 1u : 0u) << cases[i].type;
    EXPECT_EQ(stats.start_line, 100 + i) << "made through its target role";
    const auto ref = std::ranges::find(rep.references, name, &CrossReference::target_name);
    // The check has to stop the test here, since the lines below read through the iterator.
    ASSERT_NE(ref, rep.references.end());
    EXPECT_EQ(ref->reference_kind, cases[i].kind) << cases[i].type;
    EXPECT_EQ(ref->counts_as_use, cases[i].use) << cases[i].type;
  }
}

TEST_F(CrossReferenceTest, ContainmentAloneLeavesBothEndsUnusedAndSelfCallsAreUses) {
  insert({.id = "cls", .name = "Widget", .type = "class", .line = 3});
  insert({.id = "m", .name = "Widget::draw", .line = 5});
  // A class and its method are tied to each other only by containment. Neither of the two rows
  // counts as a use, so both ends are reported.
  both_ways("cls", "m", "has_method", "method_of");
  insert({.id = "loop", .name = "spin", .line = 30});
  edge("loop", "loop", "calls");
  const auto r = run();
  EXPECT_THAT(titles(r), UnorderedElementsAre("Unused entity: Widget", "Unused entity: Widget::draw"));
  // The order of the findings is not fixed, so the title tells which line number to expect: 5 for
  // the method and 3 for the class.
  for (const auto& f : r.findings) EXPECT_EQ(f->line_number, f->title.ends_with("draw") ? 5u : 3u);
  const auto& spin = report().usage_statistics.at(usage_key("/proj/lib/util.py", "spin", "function"));
  EXPECT_EQ(spin.incoming_count, 1u);
  EXPECT_EQ(spin.outgoing_count, 1u);
}

TEST_F(CrossReferenceTest, RowsAreReadWithTheirLineNumbersAndKinds) {
  insert({.id = "a", .name = "a"});
  insert({.id = "b", .name = "b", .type = "class", .file_path = "/proj/b.py"});
  // A fractional line number is cut off, not rounded: 12.7 is read as 12. The next row has
  // metadata without a line number and is read as 0.
  edge_with_metadata("a", "b", R"({"line_number": 12.7})");
  edge_with_metadata("b", "a", R"({"other": 1})");
  // With foreign keys enforced, SQLite would refuse a row whose target does not exist. Turning the
  // check on again leaves the row in place, because SQLite checks rows when they change and not
  // when the setting does.
  sql("PRAGMA foreign_keys = OFF");
  edge("a", "gone", "calls");  // its target is no stored entity
  sql("PRAGMA foreign_keys = ON");
  edge("b", "a", "inherited_by");
  const auto refs = ok(CrossReferenceAnalyzer(database().pool()).build_references());
  // Four rows were stored and three come back: the one that leads to the unknown entity is left
  // out.
  ASSERT_EQ(refs.size(), 3u);
  std::vector<std::uint32_t> lines;
  for (const auto& ref : refs) lines.push_back(ref.line_number);
  EXPECT_THAT(lines, UnorderedElementsAre(12u, 0u, 0u));
  const auto it = std::ranges::find(refs, ReferenceKind::Inheritance, &CrossReference::reference_kind);
  ASSERT_NE(it, refs.end());
  EXPECT_EQ(it->source_type, "class");
  EXPECT_EQ(it->source_path, "/proj/b.py");

  // The grouping goes by the file of the source. Two rows start at b and one at a; by target the
  // numbers would be the other way round.
  const auto by_file = group_by_file(refs);
  EXPECT_EQ(by_file.at("/proj/b.py").size(), 2u);
  EXPECT_EQ(by_file.at("/proj/lib/util.py").size(), 1u);
}

TEST_F(CrossReferenceTest, ANegativeLineNumberFailsTheWholeRun) {
  insert({.id = "a", .name = "a"});
  insert({.id = "b", .name = "b"});
  edge("a", "b", "calls");
  // The first edge is in order, so a result with that row alone would be possible. One line number
  // below zero makes the whole analysis return a database error instead.
  edge_with_metadata("b", "a", R"({"line_number": -1})");
  const AnalysisApi api(database());
  const auto failed = api.analyze("/proj", AnalysisType::CrossReference, Severity::Info);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Error::Kind::Database);
}

// `count` callers of each target, all in file f.py.
std::vector<CrossReference> calls_into(const std::vector<std::pair<std::string, int>>& targets) {
  // The numbering of the callers starts again for every target, so caller0 refers to all of them.
  // The number of distinct callers is thus the largest count and not the sum.
  std::vector<CrossReference> refs;
  for (const auto& [target, count] : targets) {
    for (int i = 0; i < count; ++i) {
      refs.push_back({.source_name = "caller" + std::to_string(i),
                      .source_type = "function",
                      .source_path = "f.py",
                      .target_name = target,
                      .target_type = "function",
                      .target_path = "f.py",
                      .reference_kind = ReferenceKind::Call,
                      .counts_as_use = true});
    }
  }
  return refs;
}

TEST(Hotspots, TenUsesQualifyTheMostUsedTwentyAreKept) {
  // The limit includes ten itself: the target with ten uses is kept and the one with nine is not.
  const auto small = find_highly_used(build_usage_statistics(calls_into({{"ten", 10}, {"nine", 9}})));
  ASSERT_EQ(small.entries.size(), 1u);
  EXPECT_EQ(small.entries[0].name, "ten");
  EXPECT_FALSE(small.truncated);

  std::vector<std::pair<std::string, int>> targets;
  // The counts run from 10 for t0 to 34 for t24, so all 25 targets qualify and five have to be
  // cut. The twenty that remain range from 34 down to 15, which is the count of t5.
  for (int i = 0; i < 25; ++i) targets.emplace_back("t" + std::to_string(i), 10 + i);
  CrossReferenceReport report;
  report.usage_statistics = build_usage_statistics(calls_into(targets));
  auto hot = find_highly_used(report.usage_statistics);
  ASSERT_EQ(hot.entries.size(), 20u);
  EXPECT_TRUE(hot.truncated);
  EXPECT_EQ(hot.entries.front().incoming_count, 34u);
  EXPECT_EQ(hot.entries.back().incoming_count, 15u);
  EXPECT_TRUE(std::ranges::is_sorted(hot.entries, std::ranges::greater{}, &UsageStatistics::incoming_count));
  report.highly_used = std::move(hot.entries);
  // The unused entities are the callers: caller0 to caller33 make 34, since the target with the
  // most uses has that many and the others share them. Both lists must be filled before the
  // recommendations are made from them, and the number of hotspots given there is that of the
  // twenty kept.
  report.unused_entities = find_unused_entities(report.usage_statistics);
  report.generate_recommendations();
  EXPECT_THAT(report.recommendations,
              ElementsAre("Found 34 potentially unused entities. Consider reviewing for dead code elimination.",
                          "Found 20 highly-used entities (hotspots). Consider monitoring for performance impact."));
}

TEST(UsageStatistics, TwoRowsBetweenTheSameEntitiesCountTwice) {
  auto refs = calls_into({{"b", 1}});
  refs.push_back(refs[0]);
  // The two rows now differ in nothing but their kind. Both add to the counts at either end, since
  // uses are counted by row and not by distinct pairs of entities.
  refs[1].reference_kind = ReferenceKind::Usage;
  const auto usage = build_usage_statistics(refs);
  EXPECT_EQ(usage.at("f.py::b:: function").incoming_count, 2u);
  EXPECT_EQ(usage.at("f.py::caller0:: function").outgoing_count, 2u);
}

}  // namespace
}  // namespace larkspindle::analysis
