// analyze: the kind table, the text listing, and the built program on scanned trees: the listing
// and JSON forms, --severity on both, the scope without a path, and the entry-point
// path rule read below the project folder. The JSON is checked with jq and Python.
#include "cli/commands/analyze.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "cli/cli_run.hpp"
#include "support/test_support.hpp"

namespace larkspindle::testing {
namespace {

namespace fs = std::filesystem;
namespace analyze = cli::commands::analyze;
using analysis::AnalysisType;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(AnalyzeKindTest, KindsAndTheMinimumHandedToTheAnalysis) {
  using K = cli::AnalysisKind;
  using S = analysis::Severity;
  struct Case {
    K kind;
    AnalysisType type;
    S minimum;  // with --severity high
  };
  for (const auto& c : std::vector<Case>{{K::dead_code, AnalysisType::DeadCode, S::Low},
                                         {K::complexity, AnalysisType::Complexity, S::Low},
                                         {K::clones, AnalysisType::CloneDetection, S::High},
                                         {K::cross_reference, AnalysisType::CrossReference, S::Low},
                                         {K::call_graph, AnalysisType::CallGraph, S::Low},
                                         {K::code_smells, AnalysisType::CodeSmells, S::High},
                                         {K::cross_file, AnalysisType::CrossFile, S::High},
                                         {K::all, AnalysisType::All, S::Low}}) {
    const auto plan = analyze::plan_for(c.kind, cli::Severity::high);
    EXPECT_EQ(plan.type, c.type);
    EXPECT_EQ(plan.minimum, c.minimum);
  }
  EXPECT_EQ(analyze::to_analysis(cli::Severity::info), S::Info);
  EXPECT_EQ(analyze::to_analysis(cli::Severity::critical), S::Critical);
}

TEST(AnalyzeListingTest, LocationsAndTheSeverityCut) {
  analysis::AnalysisResults r;
  r.summary.entities_analyzed = 7;
  auto add = [&](analysis::Severity s, std::optional<std::string> file, std::optional<std::uint32_t> line,
                 std::string title) {
    auto f = analysis::AnalysisFinding::make(AnalysisType::DeadCode, s, std::move(title), "");
    f.file_path = std::move(file);
    f.line_number = line;
    r.add_arc_finding(std::make_shared<const analysis::AnalysisFinding>(std::move(f)));
  };
  add(analysis::Severity::High, "src/a.py", 3, "With both");
  add(analysis::Severity::Critical, std::nullopt, 9, "No file");
  add(analysis::Severity::High, "src/b.py", std::nullopt, "No line");
  add(analysis::Severity::Low, "src/c.py", 1, "Too low");
  EXPECT_EQ(analyze::listing_text(r, analysis::Severity::High),
            "Analysis complete: 4 findings, 7 entities analyzed\n"
            "  [high] src/a.py:3 With both\n"
            "  [critical] No file\n"
            "  [high] src/b.py:0 No line\n");
}

// A small Python project: two unused helpers (one in a folder whose name looks like an entry
// point), one called function and a main.
void write_python_project(const fs::path& root) {
  fs::create_directories(root / "lib");
  std::ofstream(root / "lib" / "util.py") << "def used():\n    return 1\n\n\ndef unused_helper():\n    return used()\n";
  std::ofstream(root / "cli.py") << "from lib.util import used\n\n\ndef main():\n    used()\n";
}

std::string sql(const fs::path& database, const std::string& query) {
  return run_process({"sqlite3", database.string(), query}).out;
}

// The run's output after the "Analyzing:" line, which is checked on the way.
std::string body(const ProcessResult& r, const std::string& shown_path) {
  const std::string head = "Analyzing: " + shown_path + "\n";
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  return r.out.substr(std::min(head.size(), r.out.size()));
}

// The JSON on standard output: the banner and the "Analyzing:" line keep to standard error.
nlohmann::json json_output(const ProcessResult& r, const std::string& shown_path) {
  EXPECT_EQ(r.err, kBanner + "Analyzing: " + shown_path + "\n");
  return nlohmann::json::parse(r.out);
}

TEST(CliAnalyzeTest, DeadCodeListingJsonAndSeverity) {
  const TempDir dir;
  write_python_project(dir.path() / "proj");
  ASSERT_EQ(run_cli(dir.path(), {"scan", "proj"}).status, 0);
  const auto entities =
      sql(dir.path() / "larkspindle.db", "SELECT count(*) FROM entities WHERE type IN ('function','class');");

  const auto text = run_cli(dir.path(), {"analyze", "-p", "proj", "-k", "dead-code"});
  ASSERT_EQ(text.status, 0) << text.err;
  const std::string listing = body(text, "proj");
  EXPECT_THAT(listing, ::testing::StartsWith("Analysis complete: "));
  EXPECT_THAT(listing, HasSubstr(" entities analyzed\n"));
  EXPECT_THAT(listing, HasSubstr(std::to_string(std::stoull(entities)) + " entities analyzed\n"));
  EXPECT_TRUE(std::regex_search(
      listing, std::regex(R"(\n  \[medium\] [^\n]*proj/lib/util\.py:5 Unused function: unused_helper\n)")))
      << listing;
  EXPECT_THAT(listing, Not(HasSubstr("Unused function: main")));

  // markdown prints what text prints.
  const auto markdown = run_cli(dir.path(), {"analyze", "-p", "proj", "-k", "dead-code", "-o", "markdown"});
  EXPECT_EQ(body(markdown, "proj"), listing);

  // --severity high: the listing's first line still counts everything, and the JSON keeps every
  // finding that line counts.
  const auto high = run_cli(dir.path(), {"analyze", "-p", "proj", "-k", "dead-code", "--severity", "high"});
  const std::string high_listing = body(high, "proj");
  EXPECT_EQ(high_listing, listing.substr(0, listing.find('\n') + 1));
  const auto counted = std::stoull(high_listing.substr(std::string("Analysis complete: ").size()));
  EXPECT_GT(counted, 0u);
  const auto high_json =
      run_cli(dir.path(), {"analyze", "-p", "proj", "-k", "dead-code", "--severity", "high", "-o", "json"});
  ASSERT_EQ(high_json.status, 0) << high_json.err;
  const auto json = json_output(high_json, "proj");
  EXPECT_EQ(json["findings"].size(), counted);
  EXPECT_EQ(json["summary"]["total_findings"], counted);
  EXPECT_EQ(json["summary"]["entities_analyzed"], std::stoull(entities));
}

// 2001 copies of one five-line function are two million clone pairs: the run lists the first
// 10000, counts the rest, and needs less than 2 GiB of address space for it.
TEST(CliAnalyzeTest, TwoThousandCopiesOfAFunctionFitInTwoGibOfAddressSpace) {
  const TempDir dir;
  std::string copies;
  for (int i = 0; i < 2001; ++i) {
    copies += fmt::format(
        "def f{}(items):\n    total = 0\n    for item in items:\n        total += item\n"
        "    return total\n\n\n",
        i);
  }
  dir.write("proj/copies.py", copies);
  ASSERT_EQ(run_cli(dir.path(), {"scan", "proj"}).status, 0);
  const auto r =
      run_shell(fmt::format("cd {} && prlimit --as={} {} analyze -p proj -k clones -o json",
                            shell_quote(dir.path().string()), 2ULL << 30, shell_quote(program_path().string())));
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 4000);
  const auto json = nlohmann::json::parse(r.out);  // standard output is the JSON alone
  ASSERT_EQ(json["findings"].size(), 10001u);
  std::size_t left_out = 0;
  for (const auto& finding : json["findings"]) {
    if (finding["title"] == "Clone pairs left out: 1989000 beyond the 10000 listed") ++left_out;
  }
  EXPECT_EQ(left_out, 1u);
}

// Without --path the analyses read the folder that holds the indexed files, wherever the command
// runs; reading the source files of cross-file from a folder outside it used to fail them all.
TEST(CliAnalyzeTest, WithoutAPathTheIndexedFolderIsAnalysedFromAnyFolder) {
  const TempDir dir;
  write_python_project(dir.path() / "proj");
  ASSERT_EQ(run_cli(dir.path(), {"scan", "proj"}).status, 0);
  fs::create_directories(dir.path() / "elsewhere");
  const std::string database = (dir.path() / "larkspindle.db").string();
  const std::string project = fs::canonical(dir.path() / "proj").string();
  for (const fs::path& cwd : {dir.path() / "proj", dir.path(), dir.path() / "elsewhere", fs::path("/")}) {
    SCOPED_TRACE(cwd.string());
    const auto dead = run_cli(cwd, {"-d", database, "analyze", "-k", "dead-code"});
    ASSERT_EQ(dead.status, 0) << dead.err;
    EXPECT_THAT(body(dead, project), HasSubstr("Unused function: unused_helper"));
    for (const char* kind : {"cross-file", "all"}) {
      const auto r = run_cli(cwd, {"-d", database, "analyze", "-k", kind});
      EXPECT_EQ(r.status, 0) << kind << r.err;
      EXPECT_THAT(body(r, project), HasSubstr("Analysis complete: ")) << kind;
      EXPECT_EQ(r.err, kBanner) << kind;
    }
  }
}

TEST(CliAnalyzeTest, PathErrorsComeBeforeAnyOutputOfTheCommand) {
  const TempDir dir;
  write_python_project(dir.path());
  ASSERT_EQ(run_cli(dir.path(), {"scan", "."}).status, 0);
  const auto file = run_cli(dir.path(), {"analyze", "-p", "cli.py", "-k", "dead-code"});
  EXPECT_EQ(file.status, 1);
  EXPECT_EQ(file.out, "");
  EXPECT_EQ(file.err, kBanner + "Error: Validation error: Path is not a directory: [PATH]\n");
  const auto missing = run_cli(dir.path(), {"analyze", "-p", "gone", "-k", "dead-code"});
  EXPECT_EQ(missing.err, kBanner + "Error: Validation error: Path does not exist: [PATH]\n");
}

TEST(CliAnalyzeTest, AllRunsEveryAnalysis) {
  const TempDir dir;
  write_python_project(dir.path() / "proj");
  ASSERT_EQ(run_cli(dir.path(), {"scan", "proj"}).status, 0);
  const auto r = run_cli(dir.path(), {"analyze", "-p", "proj", "-k", "all"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string listing = body(r, "proj");
  EXPECT_THAT(listing, HasSubstr("Unused function: unused_helper\n"));
  EXPECT_THAT(listing, Not(HasSubstr("Analysis failed")));
  EXPECT_THAT(r.err, Not(HasSubstr("failed")));
}

// A folder holding none of the indexed files fails cross-file (it reads the sources there); the
// other analyses read the index, and their findings are printed before the failure is reported.
TEST(CliAnalyzeTest, AFailedAnalysisOfAllFailsTheCommandAndKeepsTheOthersFindings) {
  const TempDir dir;
  write_python_project(dir.path() / "proj");
  fs::create_directories(dir.path() / "elsewhere");
  ASSERT_EQ(run_cli(dir.path(), {"scan", "proj"}).status, 0);
  const auto r = run_cli(dir.path(), {"analyze", "-p", "elsewhere", "-k", "all"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(body(r, "elsewhere"), HasSubstr("Unused function: unused_helper\n"));
  EXPECT_THAT(r.err, HasSubstr("Analysis 'cross_file' failed: "));
  EXPECT_THAT(r.err, HasSubstr("Error: Analysis error: Cross-file analysis could not read any of the "));
}

// The project folder's own name ("server-app") contains two of the path rule's words; only the
// path below it counts, so a public unused method in lib/ is reported and one under api/ is not.
TEST(CliAnalyzeTest, ThePathRuleReadsThePathBelowTheProject) {
  const TempDir dir;
  const auto project = dir.path() / "server-app";
  fs::create_directories(project / "lib");
  fs::create_directories(project / "api");
  std::ofstream(project / "lib" / "Util.java") << "public class Util {\n  public int helper() { return 1; }\n}\n";
  std::ofstream(project / "api" / "Users.java") << "public class Users {\n  public int list() { return 2; }\n}\n";
  ASSERT_EQ(run_cli(dir.path(), {"scan", "server-app"}).status, 0);
  EXPECT_EQ(sql(dir.path() / "larkspindle.db",
                "SELECT name, json_extract(data, '$.access_modifiers') FROM entities WHERE type = 'function' "
                "ORDER BY name;"),
            "helper|public\nlist|public\n");
  const auto r = run_cli(dir.path(), {"analyze", "-p", "server-app", "-k", "dead-code", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> titles;
  const auto json = json_output(r, "server-app");
  for (const auto& f : json["findings"]) titles.push_back(f["title"]);
  EXPECT_THAT(titles, ::testing::Contains("Unused function: helper"));
  EXPECT_THAT(titles, Not(::testing::Contains("Unused function: list")));
}

}  // namespace
}  // namespace larkspindle::testing
