// The code analysis tools through CoreModule over a real index of a small Python tree.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "mcp/tool_call_fixture.hpp"

namespace larkspindle::mcp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A function of `branches` chained ifs: cyclomatic complexity branches + 1.
std::string branchy(std::string_view name, int branches) {
  std::string text = fmt::format("def {}(x):\n    y = 0\n", name);
  // Each round writes an outer if on x and a second if on y nested inside it, so 14 rounds write
  // 28 ifs and 6 rounds write 12. The expected scores further down rest on these numbers.
  for (int i = 0; i < branches; ++i)
    text += fmt::format("    if x == {0}:\n        if y > {0}:\n            y += {0}\n", i);
  return text + "    return y\n\n\n";
}

// Indexing is left to each test instead of being part of the setup, so that a test can also query
// an index that holds nothing.
struct AnalysisTools : testing_tools::ToolCallFixture {
  // The base class is constructed before this member, so dir is ready when the path is formed.
  fs::path tree = dir.path() / "tree";

  // Writes the three source files and then scans them; the files must exist before the scan.
  // Names, counts and line positions here are what the tests expect, so a change to the text
  // changes their numbers.
  void index() {
    // main calls used, which gives used an incoming call and keeps it out of the dead code
    // results.
    std::string app = "def main():\n    return used(1)\n\n\n";
    app += "def used(x):\n    return x\n\n\n";
    // 25 functions are more than the default limit of 20, so the list of functions gets cut. The
    // names are padded to two digits, unused_00 to unused_24.
    for (int i = 0; i < 25; ++i) app += fmt::format("def unused_{:02}():\n    return {}\n\n\n", i, i);
    app += "class Lonely:\n    pass\n\n\nclass Shunned:\n    pass\n";
    dir.write("tree/src/app.py", app);
    dir.write("tree/src/tangled.py", branchy("tangled", 14));
    dir.write("tree/lib/knotted.py", branchy("knotted", 6));
    ok("scan_codebase", json{{"path", tree.string()}});
  }

  // Keeps the order of the rows, so comparing the result with a vector checks the order too. Each
  // row must have a "name" member, as operator[] on a const json does not add a missing key.
  std::vector<std::string> names(const json& rows) {
    std::vector<std::string> out;
    for (const json& row : rows) out.push_back(row["name"]);
    return out;
  }
};

TEST_F(AnalysisTools, AnalyzeCodeChecksItsArgumentsInOrder) {
  const std::string valid =
      "Valid values: dead_code, complexity, cross_reference, call_graph, code_smells, cross_file, clones, all";
  const struct {
    // nullopt is a call without arguments, which has its own error, apart from an empty object.
    std::optional<json> arguments;
    std::string error;
  } cases[] = {
      {std::nullopt, "Invalid parameters: Missing arguments"},
      {json::object(), "Invalid parameters: Missing 'analysis_type' argument"},
      {json{{"analysis_type", true}}, "Invalid parameters: Missing 'analysis_type' argument"},
      {json{{"analysis_type", "Dead_Code"}}, "Invalid parameters: Invalid analysis_type: 'Dead_Code'. " + valid},
      {json{{"analysis_type", "clone_detection"}},
       "Invalid parameters: Invalid analysis_type: 'clone_detection'. " + valid},
  };
  // A value of the wrong type, such as true, gets the same error as a missing one, and the match
  // is case-sensitive: 'Dead_Code' is refused.
  for (const auto& c : cases) EXPECT_EQ(error("analyze_code", c.arguments), c.error);
  // The path is checked before the type.
  EXPECT_EQ(error("analyze_code", json{{"path", "../up"}, {"analysis_type", "bogus"}}).rfind("Validation error", 0),
            0u);
}

TEST_F(AnalysisTools, AnalyzeCodeOnAnEmptyIndexFindsNothing) {
  EXPECT_EQ(ok("analyze_code", json{{"analysis_type", "dead_code"}}),
            (json{{"analysis_type", "dead_code"}, {"findings", json::array()}, {"total_findings", 0}}));
}

// Every analysis call becomes a job with its findings; a long session keeps a few of them, not
// one per call, and each call still answers with its own findings.
TEST_F(AnalysisTools, ALongSessionKeepsAFewFinishedAnalyses) {
  index();
  const std::pair<const char*, json> calls[] = {
      {"analyze_code", json{{"analysis_type", "dead_code"}}},
      {"find_dead_code", json{{"limit", 5}}},
      {"analyze_complexity", json{{"top_n", 3}}},
  };
  // 40 calls take the three tools in turn, far more than the 16 jobs allowed below.
  for (int i = 0; i < 40; ++i) {
    const auto& [tool, arguments] = calls[i % 3];
    EXPECT_FALSE(ok(tool, arguments).empty()) << tool;
  }
  EXPECT_LE(state->analysis_api->job_manager().job_count(), 16u);
  // The lower bound shows that finished jobs are kept at all; without it a manager that holds none
  // would pass.
  EXPECT_GE(state->analysis_api->job_manager().job_count(), 1u);
}

TEST_F(AnalysisTools, AnalyzeCodeShowsFindingsOfSeverityLowAndAbove) {
  index();
  for (const std::string type : {"clones", "dead_code", "complexity", "all"}) {
    const json result = ok("analyze_code", json{{"analysis_type", type}, {"path", tree.string()}});
    EXPECT_EQ(result["analysis_type"], type);
    // The total counts the findings that are shown, not those left out for their severity.
    EXPECT_EQ(result["total_findings"], result["findings"].size()) << type;
    for (const json& finding : result["findings"]) {
      EXPECT_EQ(finding.size(), 3u) << finding;
      EXPECT_NE(finding["severity"], "info") << finding;
    }
  }
  // Without a path the call still reports on the tree indexed above.
  const json dead = ok("analyze_code", json{{"analysis_type", "dead_code"}});
  std::set<std::string> titles;
  for (const json& finding : dead["findings"]) titles.insert(finding["title"]);
  EXPECT_TRUE(titles.contains("Unused function: unused_00")) << dead;
  EXPECT_TRUE(titles.contains("Unused class: Lonely")) << dead;
  EXPECT_FALSE(titles.contains("Unused function: used")) << dead;
}

TEST_F(AnalysisTools, FindDeadCodeFillsTheLimitWithFunctionsFirst) {
  index();
  // 25 unused_ functions and the two complex ones, which nothing calls.
  const json all = ok("find_dead_code", std::nullopt);
  // 25 unused_ functions plus tangled and knotted make 27; main is not counted although nothing
  // calls it.
  EXPECT_EQ(all["total_unused_functions"], 27);
  EXPECT_EQ(all["total_unused_classes"], 2);
  // One default limit of 20 covers both lists. The 27 functions use it up, so no class is listed,
  // while the totals still give the full counts.
  EXPECT_EQ(all["unused_functions"].size(), 20u);
  EXPECT_TRUE(all["unused_classes"].empty());
  const auto names_found = names(all["unused_functions"]);
  const auto at = std::find(names_found.begin(), names_found.end(), "unused_00");
  // Must stop the test here, because the next line would index past the end if the name was not
  // found.
  ASSERT_NE(at, names_found.end()) << all;
  const json row = all["unused_functions"][at - names_found.begin()];
  EXPECT_EQ(row, (json{{"name", "unused_00"},
                       {"file_path", fs::canonical(tree / "src/app.py").string()},
                       {"line", 9},
                       {"confidence", 0.9},
                       {"reason", "No incoming calls or references"}}));

  // A limit that is no non-negative integer falls back to 20 instead of failing; 5.0 counts as a
  // fraction type and "5" as text.
  for (const json& limit : {json(-5), json(2.5), json(5.0), json("5")}) {
    EXPECT_EQ(ok("find_dead_code", json{{"limit", limit}})["unused_functions"].size(), 20u) << limit;
  }
  // 28 leaves one place after the 27 functions, which goes to Lonely; Shunned is cut.
  const json wide = ok("find_dead_code", json{{"limit", 28}});
  EXPECT_EQ(wide["unused_functions"].size(), 27u);
  EXPECT_EQ(names(wide["unused_classes"]), (std::vector<std::string>{"Lonely"}));
  // Zero is a real limit, not a request for the default: the lists are empty but the totals stay.
  const json none = ok("find_dead_code", json{{"limit", 0}});
  EXPECT_TRUE(none["unused_functions"].empty() && none["unused_classes"].empty());
  EXPECT_EQ(none["total_unused_functions"], 27);
  EXPECT_EQ(none["total_unused_classes"], 2);
  // Unlike the limit, the confidence bound changes the totals. The functions have 0.9, so 0.95
  // drops them, and 0.9 itself keeps them because the bound is inclusive.
  const json strict = ok("find_dead_code", json{{"min_confidence", 0.95}});
  EXPECT_EQ(strict["total_unused_functions"], 0);
  EXPECT_EQ(strict["total_unused_classes"], 0);
  EXPECT_EQ(ok("find_dead_code", json{{"min_confidence", 0.9}})["total_unused_functions"], 27);
}

TEST_F(AnalysisTools, AnalyzeComplexityRanksRowsAndCountsWithAndWithoutAFileFilter) {
  index();
  const json all = ok("analyze_complexity", std::nullopt);
  const auto& rows = all["most_complex_functions"];
  ASSERT_GE(rows.size(), 2u) << all;
  EXPECT_EQ(rows[0]["name"], "tangled");
  // 28 ifs plus 1 for the function itself.
  EXPECT_EQ(rows[0]["complexity_score"], 29);
  EXPECT_EQ(rows[0]["risk_level"], "high");
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_GE(rows[i - 1]["complexity_score"], rows[i]["complexity_score"]);
  // Every measured function and class, complex or not.
  EXPECT_EQ(all["total_functions_analyzed"],
            count("SELECT COUNT(*) FROM entities WHERE type IN ('function', 'class')"));
  EXPECT_GT(all["average_complexity"].get<double>(), 1.0);

  // Part of a path is enough as a filter. Only knotted matches, with 12 ifs plus 1 = 13, and the
  // average over one row is its own score.
  const json lib = ok("analyze_complexity", json{{"file_path", "lib/"}});
  EXPECT_EQ(names(lib["most_complex_functions"]), (std::vector<std::string>{"knotted"}));
  EXPECT_EQ(lib["total_functions_analyzed"], 1);
  EXPECT_EQ(lib["average_complexity"], 13.0);
  EXPECT_EQ(lib["most_complex_functions"][0]["risk_level"], "medium");

  // A filter that matches nothing is a success with an average of 0.0, not an error.
  const json nothing = ok("analyze_complexity", json{{"file_path", "no/such/file"}});
  EXPECT_EQ(
      nothing,
      (json{{"average_complexity", 0.0}, {"most_complex_functions", json::array()}, {"total_functions_analyzed", 0}}));
  const json top = ok("analyze_complexity", json{{"top_n", 1}});
  EXPECT_EQ(names(top["most_complex_functions"]), (std::vector<std::string>{"tangled"}));
  // top_n cuts only the rows; the count of analyzed entities stays the same with none shown.
  const json zero = ok("analyze_complexity", json{{"top_n", 0}});
  EXPECT_TRUE(zero["most_complex_functions"].empty());
  EXPECT_EQ(zero["total_functions_analyzed"], all["total_functions_analyzed"]);
}

}  // namespace
}  // namespace larkspindle::mcp
