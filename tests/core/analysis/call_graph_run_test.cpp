// The call-graph run on a real database: the findings in their order and form, the summary's
// metadata, and a failing construction that adds nothing.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "core/analysis/analysis_fixture.hpp"
#include "core/analysis/job_manager.hpp"

namespace larkspindle::analysis {
namespace {

using testing::ok;

// Adds a call-graph run to the shared database fixture; tests fill the index first and then call
// run.
class CallGraphRunTest : public testing::AnalysisDb {
 protected:
  // Each call makes a new job manager over the fixture's database, so runs share the index but no
  // jobs. Info is requested so that the summary, itself of that severity, is among the findings.
  Result<AnalysisResults> run(AnalysisLimits limits = {}) const {
    return AnalysisApi(JobManager::with_config(database(), limits))
        .analyze("/proj", AnalysisType::CallGraph, Severity::Info);
  }
};

TEST_F(CallGraphRunTest, AnEmptyIndexGivesOnlyTheSummary) {
  const auto r = ok(run());
  // An ASSERT, because the next line reads the first finding.
  ASSERT_EQ(r.findings.size(), 1u);
  const auto& summary = *r.findings[0];
  EXPECT_EQ(summary.title, "Call graph analysis summary");
  EXPECT_EQ(summary.severity, Severity::Info);
  EXPECT_EQ(summary.description,
            "Total functions: 0, Total calls: 0, Root functions: 0, Max depth: 0, Circular dependencies: 0");
  ASSERT_TRUE(summary.metadata.has_value());
  EXPECT_EQ((*summary.metadata)["summary"]["total_classes"], 0);
  // Even an empty graph yields one recommendation, so the list is not empty.
  EXPECT_EQ((*summary.metadata)["recommendations"].size(), 1u);
}

TEST_F(CallGraphRunTest, CyclesThenIsolatedFunctionsThenTheSummary) {
  // Fourteen self-calling functions, two isolated ones and a class that is never reported.
  for (int i = 0; i < 14; ++i) {
    // A call to itself makes a cycle of one function. It also gives the function calls in and out,
    // which keeps it from being reported as isolated.
    const auto id = add("loop" + std::to_string(i));
    relate(id, id);
  }
  add("alone_a", "function", 7);
  add("alone_b", "function", 9);
  add("Widget", "class");
  const auto r = ok(run());
  // Ten cycles, two isolated functions and the summary. The other four cycles get no finding of
  // their own but are still in the summary's count of 14.
  ASSERT_EQ(r.findings.size(), 13u);
  for (std::size_t i = 0; i < 10; ++i) {
    const auto& f = *r.findings[i];
    EXPECT_EQ(f.title, "Circular dependency detected");
    EXPECT_EQ(f.severity, Severity::Medium);
    // Cycles are numbered from 1, but which loop comes first is left open, so the text is checked
    // up to "loop".
    EXPECT_TRUE(f.description.starts_with(fmt::format("Cycle {}: loop", i + 1))) << f.description;
    EXPECT_TRUE(f.description.ends_with(" (src/app.py)")) << f.description;
    EXPECT_FALSE(f.file_path.has_value());
  }
  // A set, because the order of the two isolated functions is not fixed.
  std::set<std::string> isolated;
  for (std::size_t i = 10; i < 12; ++i) {
    const auto& f = *r.findings[i];
    EXPECT_EQ(f.severity, Severity::Low);
    EXPECT_EQ(f.file_path, "src/app.py");
    // A missing line number would show as 0 and fail against the expected 7 and 9.
    isolated.insert(f.title + "|" + f.description + "|" + std::to_string(f.line_number.value_or(0)));
  }
  EXPECT_EQ(isolated, (std::set<std::string>{
                          "Isolated function: alone_a|Function 'alone_a' in 'src/app.py' has no calls in or out|7",
                          "Isolated function: alone_b|Function 'alone_b' in 'src/app.py' has no calls in or out|9"}));
  const auto& summary = *r.findings[12];
  // The 16 functions are 14 loops and 2 isolated ones; the class is counted apart, in the
  // metadata. No function has calls out without calls in, so there are no roots, and without roots
  // the depth stays 0.
  EXPECT_EQ(summary.description,
            "Total functions: 16, Total calls: 14, Root functions: 0, Max depth: 0, Circular dependencies: 14");
  EXPECT_EQ((*summary.metadata)["summary"]["total_classes"], 1);
  EXPECT_EQ((*summary.metadata)["recommendations"][0],
            "⚠️ Found 14 circular dependencies. Consider refactoring to eliminate cycles.");
}

TEST_F(CallGraphRunTest, OneEntityOverTheLimitFailsTheJobWithoutFindings) {
  add("a");
  add("B", "class");
  // One function and one class make two entities, equal to the limit, which is still allowed.
  EXPECT_TRUE(run({.max_call_graph_entities = 2}).has_value());
  add("c");
  auto jobs = JobManager::with_config(database(), {.max_call_graph_entities = 2});
  // The job is created and executed in separate steps because its id is needed to inspect it after
  // the failure.
  const auto id = jobs->create_job("/proj", AnalysisType::CallGraph, Severity::Info);
  const auto failed = jobs->execute_job(id);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "Resource exhausted: call graph entities exceeds limit (3 > 2)");
  EXPECT_FALSE(jobs->get_results(id).has_value());
  // Progress stays at the value reached before the graph was built.
  EXPECT_DOUBLE_EQ(jobs->get_job(id)->progress, 0.1);
}

}  // namespace
}  // namespace larkspindle::analysis
