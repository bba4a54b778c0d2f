// call-graph: the start look-up (exact name first), the breadth-first walk (depth limit, direction,
// each relationship once), the four outputs with their escaping, and the built program's DOT
// rendered by Graphviz.
#include "cli/commands/call_graph.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "cli/cli_run.hpp"
#include "core/analysis/analysis_fixture.hpp"

namespace larkspindle::testing {
namespace {

namespace cg = cli::commands::call_graph;
using cli::CallGraphFormat;
using ::testing::HasSubstr;

class CallGraphCommandTest : public analysis::testing::AnalysisDb {
 protected:
  cg::Walk walk_from(const std::string& text, std::size_t depth, std::string_view direction = "both") const {
    auto start = cg::find_start(database(), text);
    EXPECT_TRUE(start.has_value());
    auto walked = cg::walk(database(), *start, depth, direction);
    EXPECT_TRUE(walked.has_value());
    return *walked;
  }
};

TEST_F(CallGraphCommandTest, AnExactNameWinsOverAnEarlierPartialMatch) {
  add("domain_main");
  const auto main = add("main");
  EXPECT_EQ(model::uuid_to_text(cg::find_start(database(), "main")->id), main);
  EXPECT_EQ(cg::find_start(database(), "domain")->name, "domain_main");
  const auto missing = cg::find_start(database(), "nothing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().report(), "Entity 'nothing' not found in database");
}

TEST_F(CallGraphCommandTest, TheWalkCollectsEachRelationshipOnceWithinTheDepthAndDirection) {
  const auto a = add("alpha");
  const auto b = add("beta");
  const auto c = add("gamma");
  const auto d = add("delta");
  relate(a, b);             // a -> b
  relate(b, c);             // b -> c
  relate(d, a, "uses");     // d -> a: only walked in the incoming direction
  relate(c, add("omega"));  // c -> omega
  struct Case {
    std::size_t depth;
    std::string direction;
    std::size_t collected;
  };
  for (const auto& c : std::vector<Case>{{0, "both", 0},
                                         {1, "both", 2},
                                         {2, "both", 3},
                                         {50, "both", 4},
                                         {50, "OUTGOING", 4},
                                         {50, "outgoing", 3},
                                         {50, "incoming", 1}}) {
    const auto w = walk_from("alpha", c.depth, c.direction);
    EXPECT_EQ(w.relationships.size(), c.collected) << c.depth << " " << c.direction;
    EXPECT_EQ(w.depth_limit, std::min<std::size_t>(c.depth, 20));
  }
}

TEST_F(CallGraphCommandTest, OutputsReadSourceToTargetAndEscapeNames) {
  const auto a = add(R"(say "hi" \ now)");
  const auto b = add("callee");
  const auto c = add("third");
  relate(a, b);
  relate(c, b);  // met from b: its source is not the start entity
  const auto w = walk_from("say", 2);
  ASSERT_EQ(w.relationships.size(), 2u);

  const std::string text = cg::render(w, CallGraphFormat::text, "both");
  EXPECT_THAT(text, ::testing::StartsWith("Call Graph for: say \"hi\" \\ now (function)\nMax depth: 2\n"
                                          "Direction: both\n\nRelationships found: 2\n"));
  EXPECT_THAT(text, HasSubstr("  " + a + " --> " + b + " (calls)"));
  EXPECT_THAT(text, HasSubstr("  " + c + " --> " + b + " (calls)"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("<--")));

  const auto json = nlohmann::json::parse(cg::render(w, CallGraphFormat::json, "both"));
  EXPECT_EQ(json["entity"], w.start.name);
  EXPECT_EQ(json["entity_id"], a);
  EXPECT_EQ(json["entity_type"], "function");
  EXPECT_EQ(json["max_depth"], 2);
  EXPECT_EQ(json["relationships"][0], (nlohmann::json{{"source", a}, {"target", b}, {"type", "calls"}}));
  EXPECT_EQ(cg::render(w, CallGraphFormat::json, "both").find('\n'), std::string::npos);

  const std::string dot = cg::render(w, CallGraphFormat::dot, "both");
  EXPECT_THAT(dot, HasSubstr("    \"" + a + R"x(" [label="say \"hi\" \\ now (function)"];)x"));
  EXPECT_THAT(dot, ::testing::EndsWith("\n}"));

  const std::string mermaid = cg::render(w, CallGraphFormat::mermaid, "both");
  EXPECT_THAT(mermaid, HasSubstr("    E" + a + R"x(["say #quot;hi#quot; \ now (function)"])x"));
  EXPECT_THAT(mermaid, HasSubstr("    E" + c + "[\"" + c + "\"] --> E" + b + "[\"" + b + "\"]"));

  const auto none = walk_from("say", 0);
  EXPECT_EQ(nlohmann::json::parse(cg::render(none, CallGraphFormat::json, "both"))["relationships"],
            nlohmann::json::array());
}

TEST_F(CallGraphCommandTest, TheProgramsDotRendersWithGraphvizAndCountsItsEdges) {
  const auto a = add(R"(quote"d)");
  const auto b = add("b");
  relate(a, b);
  relate(b, a);
  relate(b, add("c"));
  for (const std::string start : {"quote", "b", "c"}) {
    const auto r = run_cli(dir_.path(), {"-d", database_path().string(), "call-graph", "-e", start});
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch found;
    ASSERT_TRUE(std::regex_search(r.out, found, std::regex("Relationships found: (\\d+)")));
    const auto dot = run_cli(dir_.path(), {"-d", database_path().string(), "call-graph", "-e", start, "-f", "dot"});
    ASSERT_EQ(dot.status, 0) << dot.err;
    const std::string graph = dot.out.substr(dot.out.find("digraph"));
    EXPECT_EQ(std::ranges::count(graph, '>'), std::stoi(found[1])) << graph;
    const auto svg = run_shell("printf '%s' " + shell_quote(graph) + " | dot -Tsvg");
    EXPECT_EQ(svg.status, 0) << svg.err;
    EXPECT_THAT(svg.out, HasSubstr("<svg"));
  }
}

}  // namespace
}  // namespace larkspindle::testing
