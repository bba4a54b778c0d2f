// The call graph against outside tools, on indexes of real code: networkx over the stored calls
// (roots, leaves, distinct edges, deepest chain, cycles against strongly connected components) for
// the graph and its report, and GNU cflow's direct callees against the command's depth-1 outgoing
// walks.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "cli/cli_run.hpp"
#include "cli/commands/call_graph.hpp"
#include "core/analysis/call_graph.hpp"
#include "core/database/reads.hpp"
#include "support/test_support.hpp"

namespace larkspindle::testing {
namespace {

namespace fs = std::filesystem;
using analysis::CallGraph;

const fs::path kPythonLib = "/usr/lib/python3.11";
const fs::path kTreeSitterSrc =
    larkspindle::testing::source_dir() / "third_party/node_modules/tree-sitter/vendor/tree-sitter/lib/src";

db::Database open_index(const fs::path& file) {
  db::DatabaseConfig config;
  config.path = file.string();
  auto database = db::Database::open(config);
  EXPECT_TRUE(database.has_value()) << database.error().message();
  return std::move(*database);
}

CallGraph call_graph_of(const db::Database& database) {
  const auto functions = database.get_all_functions();
  const auto classes = database.get_all_classes();
  const auto relationships = db::get_all_relationships(database.pool());
  EXPECT_TRUE(functions && classes && relationships);
  auto graph = analysis::CallGraphGenerator(analysis::AnalysisLimits{})
                   .generate_call_graph(*functions, *classes, *relationships);
  EXPECT_TRUE(graph.has_value()) << graph.error().message();
  return std::move(*graph);
}

std::set<std::string> id_texts(const analysis::NodeIdSet& ids) {
  std::set<std::string> out;
  for (const auto& id : ids) out.insert(model::uuid_to_text(id));
  return out;
}

std::set<std::string> json_texts(const nlohmann::json& list) { return {list.begin(), list.end()}; }

void expect_agrees_with_networkx(const fs::path& dir, const std::string& project) {
  SCOPED_TRACE(project);
  ASSERT_EQ(run_cli(dir, {"scan", project}).status, 0);
  const auto index = dir / "larkspindle.db";
  const auto oracle = run_process(
      {"/usr/bin/python3", larkspindle::testing::source_dir() / "tests/cli/commands/call_graph_oracle.py", index});
  ASSERT_EQ(oracle.status, 0) << oracle.err;
  const auto theirs = nlohmann::json::parse(oracle.out);
  const auto database = open_index(index);
  const auto graph = call_graph_of(database);

  EXPECT_EQ(graph.node_count, theirs["nodes"].get<std::uint64_t>());
  EXPECT_EQ(graph.edge_count, theirs["edges"].get<std::uint64_t>());
  EXPECT_EQ(id_texts(graph.roots), json_texts(theirs["roots"]));
  EXPECT_EQ(id_texts(graph.leaves), json_texts(theirs["leaves"]));
  EXPECT_EQ(graph.max_depth, theirs["max_depth"].get<std::uint32_t>());

  // Each listed cycle closes along stored edges inside one cyclic component, and each cyclic
  // component holds at least one listed cycle.
  std::map<std::string, std::size_t> component_of;
  const auto& components = theirs["cyclic_components"];
  for (std::size_t c = 0; c < components.size(); ++c) {
    for (const auto& id : components[c]) component_of[id.get<std::string>()] = c;
  }
  std::set<std::size_t> covered;
  for (const auto& cycle : graph.cycles) {
    ASSERT_FALSE(cycle.empty());
    const auto first = component_of.find(model::uuid_to_text(cycle.front()));
    ASSERT_NE(first, component_of.end()) << "a cycle outside every cyclic component";
    for (std::size_t i = 0; i < cycle.size(); ++i) {
      EXPECT_EQ(component_of[model::uuid_to_text(cycle[i])], first->second);
      EXPECT_TRUE(graph.edges.contains({cycle[i], cycle[(i + 1) % cycle.size()]}));
    }
    covered.insert(first->second);
  }
  EXPECT_EQ(covered.size(), components.size());

  const auto stats = analysis::CallGraphGenerator(analysis::AnalysisLimits{}).generate_report(graph).statistics;
  EXPECT_EQ(stats.total_calls, theirs["edges"].get<std::uint64_t>());
  EXPECT_EQ(stats.root_functions, theirs["roots"].size());
  EXPECT_EQ(stats.leaf_functions, theirs["leaves"].size());
  EXPECT_EQ(stats.max_call_depth, theirs["max_depth"].get<std::uint32_t>());
  std::cout << fmt::format("{}: {} nodes, {} edges, {} roots, {} leaves, depth {}, {} cyclic components, {} cycles\n",
                           project, graph.node_count, graph.edge_count, graph.roots.size(), graph.leaves.size(),
                           graph.max_depth, components.size(), graph.cycles.size());
}

TEST(CallGraphOracleTest, PythonPackagesAgreeWithNetworkx) {
  const TempDir dir;
  fs::create_directories(dir.path() / "stdlib");
  for (const auto* package : {"json", "email", "asyncio"}) {
    fs::copy(kPythonLib / package, dir.path() / "stdlib" / package, fs::copy_options::recursive);
  }
  expect_agrees_with_networkx(dir.path(), "stdlib");
}

TEST(CallGraphOracleTest, TreeSitterRuntimeAgreesWithNetworkx) {
  const TempDir dir;
  fs::copy(kTreeSitterSrc, dir.path() / "src", fs::copy_options::recursive);
  fs::remove(dir.path() / "src" / "lib.c");  // the unity file would define everything twice
  expect_agrees_with_networkx(dir.path(), "src");
}

// cflow, asked for every function (static ones too) to depth 2: each function with its direct
// callees, those defined in the tree marked by their location.
std::map<std::string, std::set<std::string>> cflow_defined_callees(const fs::path& folder) {
  std::vector<std::string> argv = {"cflow", "-A", "-A", "-d", "2"};
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto ext = entry.path().extension();
    if (entry.is_regular_file() && (ext == ".c" || ext == ".h")) argv.push_back(entry.path().string());
  }
  const auto r = run_process(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::set<std::string>> out;
  std::map<std::string, int> definitions;
  const std::regex line_form(R"(^( *)(\w+)\(\)(.*)$)");
  std::istringstream lines(r.out);
  std::string line, caller;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (!std::regex_match(line, m, line_form)) continue;
    if (m[1].length() == 0) {
      caller = m[2];
      ++definitions[caller];
      out[caller];
    } else if (m[3].str().find(" at ") != std::string::npos) {
      out[caller].insert(m[2]);
    }
  }
  // A name defined twice (static functions of two files) cannot be told apart by name.
  std::erase_if(out, [&](const auto& entry) { return definitions[entry.first] > 1; });
  return out;
}

TEST(CallGraphOracleTest, DirectCalleesOfCFunctionsAgreeWithCflow) {
  const TempDir dir;
  fs::copy(kTreeSitterSrc, dir.path() / "src", fs::copy_options::recursive);
  fs::remove(dir.path() / "src" / "lib.c");
  ASSERT_EQ(run_cli(dir.path(), {"scan", "src"}).status, 0);
  const auto database = open_index(dir.path() / "larkspindle.db");
  const auto functions = database.get_all_functions();
  ASSERT_TRUE(functions.has_value());
  std::map<model::Uuid, std::string> function_names;
  std::map<std::string, std::vector<model::Uuid>> function_ids;
  for (const auto& f : *functions) {
    function_names[f.id] = f.name;
    function_ids[f.name].push_back(f.id);
  }

  std::size_t compared = 0, agree = 0, only_cflow = 0, only_ours = 0;
  for (const auto& [caller, theirs] : cflow_defined_callees(dir.path() / "src")) {
    const auto& ids = function_ids[caller];
    if (theirs.empty() || ids.size() != 1) continue;
    const auto walked = cli::commands::call_graph::walk(database, {.id = ids.front(), .name = caller, .type = "function"}, 1,
                                                        "outgoing");
    ASSERT_TRUE(walked.has_value()) << caller;
    std::set<std::string> ours;
    for (const auto& r : walked->relationships) {
      const auto callee = function_names.find(r.target_id);
      if (r.relationship_type == model::RelationshipType::Calls && callee != function_names.end()) {
        ours.insert(callee->second);
      }
    }
    ++compared;
    for (const auto& name : theirs) (ours.contains(name) ? agree : only_cflow)++;
    for (const auto& name : ours) only_ours += theirs.contains(name) ? 0 : 1;
  }
  std::cout << fmt::format("depth-1 callees of {} C functions: {} agree, {} only cflow's, {} only ours\n", compared,
                           agree, only_cflow, only_ours);
  // On the pinned runtime: 295 functions, 1,032 callees agree, 46 only cflow's, 83 only ours.
  // cflow counts a function named where a pointer is taken (the lexer's callbacks) as called and
  // misreads a few bodies full of macros (the tree-diff iterators), where the index finds the calls.
  EXPECT_GE(compared, 250u);
  EXPECT_GE(static_cast<double>(agree) / static_cast<double>(agree + only_cflow), 0.9);
  EXPECT_GE(static_cast<double>(agree) / static_cast<double>(agree + only_ours), 0.88);
}

}  // namespace
}  // namespace larkspindle::testing
