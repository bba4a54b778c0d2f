// analyze against outside tools: the JSON of a run over part of Python's standard library, read
// by jq and Python (key orders, the creation times as Python's datetime reads them), and the
// unused functions of the tree-sitter runtime's C sources against GNU cflow's cross-reference.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "cli/cli_run.hpp"
#include "support/test_support.hpp"

namespace larkspindle::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kPythonLib = "/usr/lib/python3.11";
const fs::path kTreeSitterSrc =
    larkspindle::testing::source_dir() / "third_party/node_modules/tree-sitter/vendor/tree-sitter/lib/src";

// Scans `project` (inside `dir`) and returns the JSON text `analyze` prints for `kind`.
std::string analyze_json(const fs::path& dir, const std::string& project, const std::string& kind) {
  const auto scan = run_cli(dir, {"scan", project});
  EXPECT_EQ(scan.status, 0) << scan.err;
  const auto r = run_cli(dir, {"analyze", "-p", project, "-k", kind, "--severity", "low", "-o", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Standard output is the JSON alone: the banner and the "Analyzing:" line keep to standard error.
  EXPECT_EQ(r.err, kBanner + "Analyzing: " + project + "\n");
  return r.out;
}

std::string jq(const fs::path& file, const std::string& filter) {
  const auto r = run_process({"jq", "-r", filter, file.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(AnalyzeOracleTest, PythonStandardLibraryJsonReadsAsJqAndPythonSeeIt) {
  const TempDir dir;
  // A bounded part of the library: the json package and four single modules.
  fs::create_directories(dir.path() / "stdlib");
  fs::copy(kPythonLib / "json", dir.path() / "stdlib" / "json", fs::copy_options::recursive);
  for (const auto* module : {"shlex.py", "textwrap.py", "heapq.py", "fractions.py"}) {
    fs::copy(kPythonLib / module, dir.path() / "stdlib" / module);
  }
  const auto before = std::chrono::system_clock::now();
  const std::string text = analyze_json(dir.path(), "stdlib", "all");
  const auto after = std::chrono::system_clock::now();
  const auto file = dir.write("out.json", text);

  // Python's own reader re-indents it to the very same bytes.
  const auto tool =
      run_process({"/usr/bin/python3", "-m", "json.tool", "--indent", "2", "--no-ensure-ascii", file.string()});
  ASSERT_EQ(tool.status, 0) << tool.err;
  EXPECT_EQ(tool.out, text);

  EXPECT_EQ(jq(file, "keys_unsorted | join(\",\")"),
            "job_id,findings,findings_by_severity,findings_by_type,summary,duration\n");
  EXPECT_EQ(jq(file, ".summary | keys_unsorted | join(\",\")"),
            "total_findings,critical_count,high_count,medium_count,low_count,info_count,files_analyzed,"
            "entities_analyzed,average_complexity,duration_ms\n");
  EXPECT_EQ(jq(file, "[.findings[] | keys_unsorted | join(\",\")] | unique | .[]"),
            "id,analysis_type,severity,title,description,file_path,line_number,entity_id,metadata,created_at\n");
  EXPECT_EQ(
      jq(file, "[.findings[] | select(.metadata != null) | .metadata | keys_unsorted | join(\",\")] | unique | .[]"),
      "cognitive,cyclomatic,lines\nconfidence,entity_name,entity_type,language,reason\nentity_name,entity_type,"
      "suggestion\nentity_name,entity_type,suggestions\nsimilarity,source_file,source_lines,target_file,"
      "target_lines\n");
  EXPECT_EQ(jq(file, ".duration | keys_unsorted | join(\",\")"), "secs,nanos\n");
  // Counters agree with the lists; dead code found something, and no analysis failed.
  EXPECT_EQ(jq(file,
               "(.findings | length) == .summary.total_findings and "
               "([.findings_by_type[] | length] | add) == .summary.total_findings"),
            "true\n");
  EXPECT_GT(std::stoi(jq(file, "[.findings[] | select(.analysis_type == \"DeadCode\")] | length")), 10);
  EXPECT_EQ(
      jq(file, "[.findings[] | select(.title | startswith(\"Analysis failed: \")) | .analysis_type] | join(\",\")"),
      "\n");

  // Every creation time, read by Python's datetime, falls within the run.
  const auto times = run_process(
      {"/usr/bin/python3", "-c",
       "import json, sys, datetime as d\n"
       "for f in json.load(open(sys.argv[1]))['findings']:\n"
       "    y, yd, h, m, s, ns, oh, om, os = f['created_at']\n"
       "    t = d.datetime(y, 1, 1, tzinfo=d.timezone.utc) + d.timedelta(days=yd - 1, hours=h, minutes=m, seconds=s)\n"
       "    assert (oh, om, os) == (0, 0, 0) and 0 <= ns < 10**9\n"
       "    print(int(t.timestamp()) * 10**9 + ns)\n",
       file.string()});
  ASSERT_EQ(times.status, 0) << times.err;
  const auto from = std::chrono::duration_cast<std::chrono::nanoseconds>(before.time_since_epoch()).count();
  const auto to = std::chrono::duration_cast<std::chrono::nanoseconds>(after.time_since_epoch()).count();
  std::istringstream lines(times.out);
  std::int64_t nanos = 0;
  std::size_t count = 0;
  while (lines >> nanos) {
    EXPECT_GE(nanos, from);
    EXPECT_LE(nanos, to);
    ++count;
  }
  EXPECT_EQ(std::to_string(count) + "\n", jq(file, ".findings | length"));
}

// cflow -x lists every definition (marked "*") and every reference of each symbol; a function
// defined and never referenced is what the dead-code analysis should call unused.
std::set<std::string> cflow_unreferenced(const fs::path& folder) {
  std::vector<std::string> argv = {"cflow", "-x"};
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto ext = entry.path().extension();
    if (entry.is_regular_file() && (ext == ".c" || ext == ".h")) argv.push_back(entry.path().string());
  }
  const auto r = run_process(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::pair<int, int>> seen;  // name -> (definitions, references)
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name, second;
    words >> name >> second;
    auto& [defined, used] = seen[name];
    (second == "*" ? defined : used)++;
  }
  std::set<std::string> out;
  for (const auto& [name, counts] : seen) {
    if (counts.first > 0 && counts.second == 0) out.insert(name);
  }
  return out;
}

TEST(AnalyzeOracleTest, UnusedCFunctionsAgreeWithCflow) {
  const TempDir dir;
  fs::copy(kTreeSitterSrc, dir.path() / "src", fs::copy_options::recursive);
  fs::remove(dir.path() / "src" / "lib.c");  // the unity file would define everything twice
  const auto json = nlohmann::json::parse(analyze_json(dir.path(), "src", "dead-code"));
  std::set<std::string> ours;
  for (const auto& f : json["findings"]) {
    if (f["metadata"]["entity_type"] == "function") ours.insert(f["metadata"]["entity_name"].get<std::string>());
  }
  const auto theirs = cflow_unreferenced(dir.path() / "src");
  std::vector<std::string> only_ours, only_theirs, both;
  std::ranges::set_difference(ours, theirs, std::back_inserter(only_ours));
  std::ranges::set_difference(theirs, ours, std::back_inserter(only_theirs));
  std::ranges::set_intersection(ours, theirs, std::back_inserter(both));
  std::cout << fmt::format("dead code vs cflow: {} agree, {} only ours, {} only cflow's\n", both.size(),
                           only_ours.size(), only_theirs.size())
            << fmt::format("only ours: {}\nonly cflow's: {}\n", fmt::join(only_ours, " "), fmt::join(only_theirs, " "));
  // On the pinned runtime: 110 agree. cflow alone counts three as unreferenced that the index
  // links by a call (one called inside a macro body, two inside a designated initializer). Ours
  // alone (52) are names with several definitions in preprocessor branches (atomic_inc,
  // clock_now, the wasm stubs), of which only one gets the resolved call while cflow merges them
  // by name, and functions reached only through pointers (callbacks, default allocators), which
  // cflow counts as references and the index holds no call for.
  EXPECT_GE(both.size(), 100u);
  EXPECT_LE(only_theirs.size(), 3u);
}

}  // namespace
}  // namespace larkspindle::testing
