// The road decision over its facts alone, threshold by threshold, with no index or tree.
#include "core/pipeline/road.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace larkspindle::pipeline {
namespace {

using parser::CrossFileMode;

// Gives distinct paths, /t/f0.py upward, over otherwise equal entries, so a test can vary the
// number of files and still tell which came first.
std::vector<processing::FileEntry> files(std::size_t count) {
  std::vector<processing::FileEntry> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back({fmt::format("/t/f{}.py", i), "py", 10, 1, 1});
  return out;
}

// An edit of one file that renamed a function named in 10 of 100 unchanged files, in a tree of
// 10,000 entities whose stored graph has calls edges: the edit alone.
RoadFacts edit_of_one_file() {
  // The base passes every check with room to spare: 10 of 100 unchanged files name a change, and
  // the edit reads again 20 + 80 = 100 of 10,000 entities. A row that moves one fact past its
  // limit therefore meets that reason and no other.
  return {
      .projects_changed = false,
      .files_changed = 1,
      .scope_not_read = std::nullopt,
      .unvouched_file = std::nullopt,
      .file_without_rows = std::nullopt,
      .files_without_imports = 0,
      .header_with_other_includes = std::nullopt,
      .configured_mode = CrossFileMode::calls_and_type_uses,
      .calls_edges = true,
      .entities = 10'000,
      .changed_names = std::set<std::string>{"helper", "assist"},
      .changed_entities = 20,
      .unchanged_files = 100,
      .naming = NamingFiles{files(10), 80},
  };
}

// Facts cannot be built with one left out, so a reason's fact is given wherever facts are gathered.
template <typename Facts>
constexpr bool builds_with_one_fact = requires {
  Facts{.projects_changed = false};
};
static_assert(!std::is_default_constructible_v<RoadFacts>);
// The check sits in a template so that a failed initialization makes the value false; written out
// directly for RoadFacts it would stop the build instead.
static_assert(!builds_with_one_fact<RoadFacts>);

// Each row applies its change to a fresh copy of the one-file edit and states the road expected.
// Numeric limits get a row at the limit and one just past it, so a limit that shifts by one either
// way fails here.
TEST(RoadTest, EachReasonHoldsPastItsThresholdAndNotAtIt) {
  using enum WholeTreeReason;
  struct Case {
    const char* what;
    std::function<void(RoadFacts&)> change;
    std::optional<WholeTreeReason> reason;  // none: the edit alone
    // Compared for every whole-tree row, so leaving it empty asserts that the reason carries no
    // detail. Rows that expect the edit alone do not use it.
    std::string detail = {};
  };
  // Replaces the naming files and their entity total together. The returned function copies both
  // numbers because it runs after this call has ended, when references to them would dangle.
  const auto naming = [](std::size_t count, std::uint64_t entities) {
    return [=](RoadFacts& f) { f.naming = NamingFiles{files(count), entities}; };
  };
  const Case cases[] = {
      {"the edit of one file", [](RoadFacts&) {}, std::nullopt},
      {"the projects changed", [](RoadFacts& f) { f.projects_changed = true; }, projects_changed},
      {"as many files changed as the edit road takes", [](RoadFacts& f) { f.files_changed = kMaxScopedFiles; },
       std::nullopt},
      {"one file more", [](RoadFacts& f) { f.files_changed = kMaxScopedFiles + 1; }, too_many_changes,
       fmt::format("{} files, more than {}", kMaxScopedFiles + 1, kMaxScopedFiles)},
      {"the stored rows did not read", [](RoadFacts& f) { f.scope_not_read = "disk I/O error"; }, stored_rows_not_read,
       "disk I/O error"},
      {"a changed file's rows are not vouched for", [](RoadFacts& f) { f.unvouched_file = "/t/a.py"; }, unfinished_run,
       "/t/a.py"},
      {"a changed file has no stored rows", [](RoadFacts& f) { f.file_without_rows = "/t/b.py"; }, rows_missing,
       "/t/b.py"},
      {"one stored file holds no imports", [](RoadFacts& f) { f.files_without_imports = 1; }, imports_not_stored,
       "1 files"},
      {"a header includes other files", [](RoadFacts& f) { f.header_with_other_includes = "/t/a.h"; },
       header_includes_changed, "/t/a.h"},
      {"no calls edges stored, calls searched", [](RoadFacts& f) { f.calls_edges = false; }, edges_of_another_mode},
      {"no calls edges stored, none searched",
       [](RoadFacts& f) {
         // No calls edges stored and none searched agree, so the missing edges alone do not force
         // the whole tree.
         f.calls_edges = false;
         f.configured_mode = CrossFileMode::type_uses;
       },
       std::nullopt},
      {"automatic at its entity limit searches calls",
       [](RoadFacts& f) {
         f.configured_mode = CrossFileMode::automatic;
         // At the limit automatic still searches calls, which matches the calls edges the base
         // facts have stored.
         f.entities = parser::CrossFileRelationshipExtractor::auto_mode_limit;
       },
       std::nullopt},
      {"automatic past its limit does not",
       [](RoadFacts& f) {
         f.configured_mode = CrossFileMode::automatic;
         // One entity further automatic stops searching calls while the stored graph still has
         // them. The mismatch counts in this direction too, not only when edges are missing.
         f.entities = parser::CrossFileRelationshipExtractor::auto_mode_limit + 1;
       },
       edges_of_another_mode},
      {"half the unchanged files name a change", naming(50, 80), std::nullopt},
      {"one more than half", naming(51, 80), most_files_name_a_change, "51 of 100 files"},
      {"the edit reads again the whole tree's share", naming(10, 3'980), std::nullopt},
      {"one entity more", naming(10, 3'981), edit_costs_more, "4001 of 10000 entities"},
      {"few entities, all of a small tree",
       [](RoadFacts& f) {
         f.entities = 600;
         // The total is 20 changed plus 480 naming, 500 of 600 entities. That is far over the two
         // fifths allowed in the 10,000-entity rows (4,000 pass, 4,001 do not), yet it passes
         // because the count is still few.
         f.naming = NamingFiles{files(10), kFewEntities - f.changed_entities};
       },
       std::nullopt},
      {"one more than few",
       [](RoadFacts& f) {
         f.entities = 600;
         // Now 20 + 481 = 501, past the few, so the share decides and 501 of 600 is too much.
         f.naming = NamingFiles{files(10), kFewEntities - f.changed_entities + 1};
       },
       edit_costs_more, "501 of 600 entities"},
      {"no name changed: nothing names one, the changed files' entities alone are weighed",
       [](RoadFacts& f) {
         f.changed_names->clear();
         f.naming = NamingFiles{};
         // With no naming files the sum is 4,001 + 0, one over the 4,000 that 10,000 entities
         // allow.
         f.changed_entities = 4'001;
       },
       edit_costs_more, "4001 of 10000 entities"},
      {"every reason holds: the first is given",
       [](RoadFacts& f) {
         // Several facts hold at once from here on, which pins the order of the checks: a
         // reordering in choose_road changes the reason given and fails these rows.
         f.projects_changed = true;
         f.files_changed = kMaxScopedFiles + 1;
         f.scope_not_read = "x";
         f.files_without_imports = 5;
         f.calls_edges = false;
       },
       projects_changed},
      {"every reason after the first holds: the second is given",
       [](RoadFacts& f) {
         f.files_changed = kMaxScopedFiles + 1;
         f.scope_not_read = "x";
         f.unvouched_file = "/t/a.py";
         f.files_without_imports = 5;
       },
       too_many_changes, fmt::format("{} files, more than {}", kMaxScopedFiles + 1, kMaxScopedFiles)},
      {"a missing row before a file without imports",
       [](RoadFacts& f) {
         f.file_without_rows = "/t/b.py";
         f.files_without_imports = 5;
       },
       rows_missing, "/t/b.py"},
      {"the naming files not read: the two reasons weighing them are not checked",
       [](RoadFacts& f) {
         // Empties the value inside the fact, so the fact is still given but says the files were
         // not read. The 9,000 changed entities would otherwise be well past the limit of 4,000.
         f.naming->reset();
         f.changed_entities = 9'000;
       },
       std::nullopt},
  };
  // Gathers the reasons the rows really produced for the loop at the end. A new reason that
  // describe() has words for but no row reaches fails there.
  std::set<WholeTreeReason> reached;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RoadFacts facts = edit_of_one_file();
    c.change(facts);
    const Road road = choose_road(std::move(facts));
    if (!c.reason) {
      EXPECT_TRUE(std::holds_alternative<EditAlone>(road));
      continue;
    }
    const WholeTree* whole_tree = std::get_if<WholeTree>(&road);
    // Ends the test here if the edit alone came back, since the lines below dereference the
    // pointer.
    ASSERT_NE(whole_tree, nullptr);
    EXPECT_EQ(whole_tree->reason, *c.reason) << describe(whole_tree->reason);
    EXPECT_EQ(whole_tree->detail, c.detail);
    reached.insert(whole_tree->reason);
  }
  // Every reason has its rows: describe() has words for each member and none past the last.
  for (auto reason = WholeTreeReason{}; !describe(reason).empty();
       reason = static_cast<WholeTreeReason>(std::to_underlying(reason) + 1))
    EXPECT_TRUE(reached.contains(reason)) << describe(reason);
}

// The edit alone carries what the edit road re-resolves, and the mode a whole-tree table would take.
TEST(RoadTest, TheEditAloneKeepsTheChangedNamesTheNamingFilesAndTheMode) {
  const struct {
    CrossFileMode configured;
    std::uint64_t entities;
    // Has to agree with whether the mode searches calls; otherwise choose_road returns the whole
    // tree and there is no mode to look at.
    bool calls_edges;
    // The mode after automatic is settled by the entity count: calls and type uses at 10,000, type
    // uses alone one past the limit. The other modes come back as configured.
    CrossFileMode mode;
  } cases[] = {
      {CrossFileMode::calls_and_type_uses, 10'000, true, CrossFileMode::calls_and_type_uses},
      {CrossFileMode::type_uses, 10'000, false, CrossFileMode::type_uses},
      {CrossFileMode::automatic, 10'000, true, CrossFileMode::calls_and_type_uses},
      {CrossFileMode::automatic, parser::CrossFileRelationshipExtractor::auto_mode_limit + 1, false,
       CrossFileMode::type_uses},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entities);
    RoadFacts facts = edit_of_one_file();
    facts.configured_mode = c.configured;
    facts.entities = c.entities;
    facts.calls_edges = c.calls_edges;
    const Road road = choose_road(std::move(facts));
    const EditAlone* alone = std::get_if<EditAlone>(&road);
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(alone->changed_names, (std::set<std::string>{"assist", "helper"}));
    // An assertion rather than an expectation, because front() on an empty list is undefined.
    ASSERT_EQ(alone->naming.size(), 10u);
    EXPECT_EQ(alone->naming.front().path, "/t/f0.py");
    EXPECT_EQ(alone->mode, c.mode);
  }
}

}  // namespace
}  // namespace larkspindle::pipeline
