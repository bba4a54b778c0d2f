// call-graph: the start look-up (exact name first, the others of the name named), the breadth-first
// walk (depth limit, direction forward or backward, each relationship once and forward), the four
// outputs with their escaping, and the built program's DOT rendered by Graphviz.
#include "cli/commands/call_graph.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "cli/cli_run.hpp"
#include "core/analysis/analysis_fixture.hpp"

namespace larkspindle::testing {
namespace {

namespace cg = cli::commands::call_graph;
using cli::CallGraphFormat;
using ::testing::HasSubstr;

// Adds a look-up-then-walk helper to the analysis database fixture. Tests fill the database with
// add, which returns the new entity's id as text, and relate, which stores one directed row and
// takes the kind "calls" when none is named. They then either call the command's functions
// directly or run the whole program on the same database file.
class CallGraphCommandTest : public analysis::testing::AnalysisDb {
 protected:
  // Chains find_start and walk as the command's two steps. The checks are EXPECT because ASSERT
  // cannot be used in a function that returns a value, so the helper dereferences both results
  // regardless: pass only a text that some entity matches.
  cg::Walk walk_from(const std::string& text, std::size_t depth, std::string_view direction = "both") const {
    auto start = cg::find_start(database(), text);
    EXPECT_TRUE(start.has_value());
    auto walked = cg::walk(database(), *start, depth, direction);
    EXPECT_TRUE(walked.has_value());
    return *walked;
  }
};

// domain_main is stored first and contains "main", so a look-up that took the first partial match
// would return it. "domain" equals no stored name and therefore falls through to the partial
// match.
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
  // From alpha, depth 1 meets alpha -> beta and delta -> alpha, depth 2 adds beta -> gamma, and
  // depth 3 adds gamma -> omega, which gives 2, 3 and 4. Outgoing loses delta's edge and keeps 3;
  // incoming keeps only that one. "OUTGOING" collects 4, the same as both, so the direction is
  // matched by case and an unknown word does not narrow the walk. The loop's c hides gamma's id.
  for (const auto& c : std::vector<Case>{{0, "both", 0},
                                         {1, "both", 2},
                                         {2, "both", 3},
                                         {50, "both", 4},
                                         {50, "OUTGOING", 4},
                                         {50, "outgoing", 3},
                                         {50, "incoming", 1}}) {
    const auto w = walk_from("alpha", c.depth, c.direction);
    EXPECT_EQ(w.relationships.size(), c.collected) << c.depth << " " << c.direction;
    // A walk reports the depth it really used: 50 is cut to 20, smaller requests stay as given.
    EXPECT_EQ(w.depth_limit, std::min<std::size_t>(c.depth, 20));
  }
}

TEST_F(CallGraphCommandTest, OutputsReadSourceToTargetAndEscapeNames) {
  const auto a = add(R"(say "hi" \ now)");
  const auto b = add("callee");
  const auto c = add("third");
  relate(a, b);
  // Reaching this edge takes depth 2: the first level goes from the start to callee, the second
  // goes back from callee to third.
  relate(c, b);  // met from b: its source is not the start entity
  const auto w = walk_from("say", 2);
  ASSERT_EQ(w.relationships.size(), 2u);

  // Labels are fetched before rendering because render gets no database; it works from the walk
  // and this map alone.
  const auto labels = cg::node_labels(database(), w);
  ASSERT_TRUE(labels.has_value());
  const std::string text = cg::render(w, CallGraphFormat::text, "both", *labels);
  // The text form prints the name raw, with its quotes and backslash untouched; only the DOT and
  // Mermaid forms below escape it.
  EXPECT_THAT(text, ::testing::StartsWith("Call Graph for: say \"hi\" \\ now (function)\nMax depth: 2\n"
                                          "Direction: both\n\nRelationships found: 2\n"));
  EXPECT_THAT(text, HasSubstr("  " + a + " --> " + b + " (calls)"));
  EXPECT_THAT(text, HasSubstr("  " + c + " --> " + b + " (calls)"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("<--")));

  const auto json = nlohmann::json::parse(cg::render(w, CallGraphFormat::json, "both", *labels));
  EXPECT_EQ(json["entity"], w.start.name);
  EXPECT_EQ(json["entity_id"], a);
  EXPECT_EQ(json["entity_type"], "function");
  EXPECT_EQ(json["max_depth"], 2);
  // The walk is breadth-first, so the start's own edge comes before the one found at the second
  // level, and index 0 is stable.
  EXPECT_EQ(json["relationships"][0], (nlohmann::json{{"source", a}, {"target", b}, {"type", "calls"}}));
  EXPECT_EQ(cg::render(w, CallGraphFormat::json, "both", *labels).find('\n'), std::string::npos);

  const std::string dot = cg::render(w, CallGraphFormat::dot, "both", *labels);
  // DOT puts a backslash before both the quote and the backslash of the name. The raw string needs
  // its x delimiter because the label ends in a parenthesis followed by a quote, which would close
  // a plain raw string early.
  EXPECT_THAT(dot, HasSubstr("    \"" + a + R"x(" [label="say \"hi\" \\ now (function)"];)x"));
  EXPECT_THAT(dot, ::testing::EndsWith("\n}"));

  const std::string mermaid = cg::render(w, CallGraphFormat::mermaid, "both", *labels);
  // Mermaid writes a quote as #quot; and leaves the backslash alone, so the two drawings need
  // separate escaping rules. The start entity also gets a line of its own.
  EXPECT_THAT(mermaid, HasSubstr("    E" + a + R"x(["say #quot;hi#quot; \ now (function)"])x"));
  EXPECT_THAT(mermaid, HasSubstr("    E" + c + "[\"third (function)\"] --> E" + b + "[\"callee (function)\"]"));

  // Depth 0 collects nothing, and the JSON must still hold an empty array, not null or a missing
  // key. No labels are needed for it.
  const auto none = walk_from("say", 0);
  EXPECT_EQ(nlohmann::json::parse(cg::render(none, CallGraphFormat::json, "both", {}))["relationships"],
            nlohmann::json::array());
}

// The edges and node labels a drawing shows, read back from its lines.
struct Drawn {
  // A multiset, so an edge drawn twice is counted twice and fails the comparison; a set would hide
  // the repeat.
  std::multiset<std::string> edges;          // "source -> target" or "source -> target [kind]"
  std::map<std::string, std::string> nodes;  // id to label
};

// Reads strictly: a line that is not a node, an edge or the graph's opening and closing fails the
// test. The comment lines written for entities named alike would fail too, so such drawings cannot
// be read here. Labels are kept in their escaped form.
Drawn read_dot(const std::string& dot) {
  Drawn drawn;
  // The label group is greedy up to the closing bracket, so escaped quotes inside a name stay part
  // of the label.
  const std::regex node(R"x(^    "([^"]+)" \[label="(.*)"\];$)x");
  const std::regex edge(R"x(^    "([^"]+)" -> "([^"]+)"(?: \[xlabel="([a-z_]+)"\])?;$)x");
  std::istringstream lines(dot);
  std::smatch m;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_match(line, m, node)) {
      // DOT declares a node on its own line, so a second declaration of the same id is an error;
      // emplace reports it by returning false.
      EXPECT_TRUE(drawn.nodes.emplace(m[1], m[2]).second) << "node drawn twice: " << line;
    } else if (std::regex_match(line, m, edge)) {
      drawn.edges.insert(m[1].str() + " -> " + m[2].str() + (m[3].matched ? " [" + m[3].str() + "]" : ""));
    } else {
      EXPECT_TRUE(line == "digraph callgraph {" || line == "}") << line;
    }
  }
  return drawn;
}

// Mermaid repeats the label at each end of an edge, so unlike in DOT a node may appear many times,
// provided its label stays the same.
Drawn read_mermaid(const std::string& mermaid) {
  Drawn drawn;
  // This fragment holds two groups, id and label, and occurs twice in the edge pattern. There the
  // source is groups 1 and 2, the optional kind is 3, and the target is 4 and 5. Adding a group
  // here shifts all of those numbers.
  const std::string node = R"x(E([0-9a-f-]+)\["([^"]*)"\])x";
  const std::regex start("^    " + node + "$");
  const std::regex edge("^    " + node + R"x( -->(?:\|([a-z_]+)\|)? )x" + node + "$");
  std::istringstream lines(mermaid);
  std::smatch m;
  // emplace keeps the label seen first, so the check compares each later one with it.
  const auto label = [&](const std::string& id, const std::string& text) {
    const auto [at, added] = drawn.nodes.emplace(id, text);
    EXPECT_EQ(at->second, text) << "one node, two labels: " << id;
  };
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_match(line, m, edge)) {
      label(m[1], m[2]);
      label(m[4], m[5]);
      drawn.edges.insert(m[1].str() + " -> " + m[4].str() + (m[3].matched ? " [" + m[3].str() + "]" : ""));
    } else if (std::regex_match(line, m, start)) {
      label(m[1], m[2]);
    } else {
      EXPECT_TRUE(line == "```mermaid" || line == "graph TD" || line == "```") << line;
    }
  }
  return drawn;
}

// main calls helper, and both are expanded, so their call is met from each end; every forward edge
// is stored with its mirror.
TEST_F(CallGraphCommandTest, DrawingsShowEachRelationshipOnceFromCallerToCalleeWithNamedNodes) {
  const auto main = add("main");
  const auto helper = add("helper");
  const auto config = add("Config", "class");
  const auto load = add("load");
  relate(main, helper);
  relate(helper, main, "called_by");
  relate(helper, load);
  relate(load, helper, "called_by");
  relate(main, config, "uses");
  relate(config, main, "used_by");
  // For this pair the forward side is method_of, so the edge is expected as load -> config even
  // though the walk can get from config to load through this row.
  relate(config, load, "has_method");
  relate(load, config, "method_of");

  // Eight stored rows must come out as four edges. A plain call carries no kind, other
  // relationships show theirs in brackets.
  const std::multiset<std::string> edges = {main + " -> " + helper, helper + " -> " + load,
                                            main + " -> " + config + " [uses]",
                                            load + " -> " + config + " [method_of]"};
  const std::map<std::string, std::string> nodes = {
      {main, "main (function)"}, {helper, "helper (function)"}, {config, "Config (class)"}, {load, "load (function)"}};
  for (const std::string format : {"dot", "mermaid"}) {
    SCOPED_TRACE(format);
    const auto r = run_cli(dir_.path(), {"-d", database_path().string(), "call-graph", "-e", "main", "-f", format});
    ASSERT_EQ(r.status, 0) << r.err;
    // Skips whatever the program prints before the drawing. If the marker is absent, find returns
    // npos and substr throws, which fails the test.
    const std::string drawing = r.out.substr(r.out.find(format == "dot" ? "digraph" : "```mermaid"));
    const Drawn drawn = format == "dot" ? read_dot(drawing) : read_mermaid(drawing);
    EXPECT_EQ(drawn.edges, edges) << drawing;
    EXPECT_EQ(drawn.nodes, nodes) << drawing;
    if (format == "dot") {
      // printf '%s' passes the drawing through unchanged; used as the format itself, its
      // backslashes and percent signs would be interpreted.
      const auto svg = run_shell("printf '%s' " + shell_quote(drawing) + " | dot -Tsvg");
      EXPECT_EQ(svg.status, 0) << svg.err;
      EXPECT_THAT(svg.out, HasSubstr(">helper (function)</text>"));
      EXPECT_THAT(svg.out, HasSubstr(">uses</text>"));
    }
  }
  // The text form lists the same four, forward: no mirror of them.
  const auto text = run_cli(dir_.path(), {"-d", database_path().string(), "call-graph", "-e", "main"});
  // The count of four also rules out the used_by and has_method mirrors, which the check for
  // called_by alone would not.
  EXPECT_THAT(text.out, HasSubstr("Relationships found: 4\n"));
  EXPECT_THAT(text.out, HasSubstr("  " + load + " --> " + config + " (method_of)"));
  EXPECT_THAT(text.out, ::testing::Not(HasSubstr("called_by")));
}

// The edges an output lists, as "source -> target kind", whatever its format.
std::multiset<std::string> listed_edges(const std::string& out, const std::string& format) {
  std::multiset<std::string> edges;
  if (format == "json") {
    const auto parsed = nlohmann::json::parse(out.substr(out.find('{')));
    for (const auto& r : parsed["relationships"])
      edges.insert(r["source"].get<std::string>() + " -> " + r["target"].get<std::string>() + " " +
                   r["type"].get<std::string>());
    return edges;
  }
  if (format == "text") {
    // Only indented lines with two ids and a kind match; headings and other lines are skipped
    // silently, unlike in the drawing readers.
    const std::regex line(R"x(^  ([0-9a-f-]+) --> ([0-9a-f-]+) \(([a-z_]+)\)$)x");
    std::istringstream lines(out);
    std::smatch m;
    for (std::string text; std::getline(lines, text);)
      if (std::regex_match(text, m, line)) edges.insert(m[1].str() + " -> " + m[2].str() + " " + m[3].str());
    return edges;
  }
  const std::string drawing = out.substr(out.find(format == "dot" ? "digraph" : "```mermaid"));
  // Drawings leave the kind off a call, so it is added here to match the text and JSON forms.
  // Other kinds keep their brackets, "a -> b [uses]" against "a -> b uses", so only calls compare
  // equal across all formats.
  for (const auto& edge : (format == "dot" ? read_dot(drawing) : read_mermaid(drawing)).edges)
    edges.insert(edge.find('[') == std::string::npos ? edge + " calls" : edge);
  return edges;
}

// top calls middle and middle_helper, both call leaf; every call is stored with its called_by
// mirror, as a scan stores them. middle_helper comes first in the table and contains "middle".
TEST_F(CallGraphCommandTest, EachDirectionWalksItsWayAndListsEachRelationshipOnceForward) {
  const auto helper = add("middle_helper");
  const auto top = add("top");
  const auto middle = add("middle");
  const auto leaf = add("leaf");
  for (const auto& [caller, callee] : std::vector<std::pair<std::string, std::string>>{
           {top, middle}, {top, helper}, {middle, leaf}, {helper, leaf}}) {
    // Storing both rows means a walk that took called_by for an outgoing step would go the wrong
    // way, which the outgoing cases would expose.
    relate(caller, callee);
    relate(callee, caller, "called_by");
  }
  const auto call = [](const std::string& a, const std::string& b) { return a + " -> " + b + " calls"; };
  struct Case {
    std::string start;
    std::string depth;
    std::string direction;
    std::multiset<std::string> edges;
  };
  // The incoming walk from leaf goes up two levels, yet its four edges are still listed from
  // caller to callee. The outgoing walk from leaf expects none, although two called_by rows have
  // leaf as their source.
  const std::vector<Case> cases = {
      {"middle", "1", "outgoing", {call(middle, leaf)}},
      {"middle", "1", "incoming", {call(top, middle)}},
      {"middle", "1", "both", {call(top, middle), call(middle, leaf)}},
      {"leaf", "2", "incoming", {call(middle, leaf), call(helper, leaf), call(top, middle), call(top, helper)}},
      {"top", "2", "outgoing", {call(top, middle), call(top, helper), call(middle, leaf), call(helper, leaf)}},
      {"leaf", "2", "outgoing", {}},
  };
  for (const auto& c : cases) {
    for (const std::string format : {"text", "json", "dot", "mermaid"}) {
      SCOPED_TRACE(c.start + " " + c.direction + " -m " + c.depth + " -f " + format);
      const auto r = run_cli(dir_.path(), {"-d", database_path().string(), "call-graph", "-e", c.start, "-m", c.depth,
                                           "--direction", c.direction, "-f", format});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(listed_edges(r.out, format), c.edges) << r.out;
      if (format == "text") {
        EXPECT_THAT(r.out, HasSubstr("Call Graph for: " + c.start + " (function)\n"));
        EXPECT_THAT(r.out, HasSubstr(fmt::format("Relationships found: {}\n", c.edges.size())));
      }
    }
  }
}

// Several entities bear the name asked for: the one taken is the first by file and line, and the
// output names it and the others.
TEST_F(CallGraphCommandTest, TheEntitiesNamedAlikeAreNamedBesideTheOneTaken) {
  // The lines are stored out of order, 9 before 3, so taking the first row inserted would pick the
  // wrong entity. ServeHTTPS contains the name without being equal to it and must not be counted
  // among the others.
  add("ServeHTTP", "function", 9);
  const auto first = add("ServeHTTP", "function", 3);
  add("ServeHTTP", "class", 20);
  add("ServeHTTPS");
  const auto r = run_cli(dir_.path(), {"-d", database_path().string(), "call-graph", "-e", "ServeHTTP"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Call Graph for: ServeHTTP (function)\nMax depth: 3\nDirection: both\n"
                               "Started at src/app.py:3; 2 other entities are named 'ServeHTTP' too:\n"
                               "  src/app.py:9 ServeHTTP (function)\n  src/app.py:20 ServeHTTP (class)\n\n"
                               "Relationships found: 0\n"));
  const auto json = run_cli(dir_.path(), {"-d", database_path().string(), "call-graph", "-e", "ServeHTTP", "-f", "json"});
  const auto parsed = nlohmann::json::parse(json.out.substr(json.out.find('{')));
  EXPECT_EQ(parsed["entity_id"], first);
  EXPECT_EQ(parsed["entity_file"], "src/app.py");
  EXPECT_EQ(parsed["entity_line"], 3);
  // The list leaves out the entity taken and keeps the rest in line order.
  EXPECT_EQ(parsed["named_alike"], (nlohmann::json{{{"file_path", "src/app.py"}, {"line", 9}, {"type", "function"}},
                                                   {{"file_path", "src/app.py"}, {"line", 20}, {"type", "class"}}}));
  for (const std::string format : {"dot", "mermaid"}) {
    const auto drawn = run_cli(dir_.path(), {"-d", database_path().string(), "call-graph", "-e", "ServeHTTP", "-f", format});
    // The note goes into each drawing as that language's own comment, so it does not become part
    // of the graph.
    const std::string comment = format == "dot" ? "//" : "%%";
    EXPECT_THAT(drawn.out, HasSubstr("    " + comment + " Started at src/app.py:3; 2 other entities are named "
                                     "'ServeHTTP' too:\n    " + comment + " src/app.py:9 ServeHTTP (function)\n"))
        << format;
  }
  // A name no other entity bears says nothing more.
  const auto alone = run_cli(dir_.path(), {"-d", database_path().string(), "call-graph", "-e", "ServeHTTPS"});
  EXPECT_THAT(alone.out, HasSubstr("Direction: both\n\nRelationships found: 0\n"));
  EXPECT_EQ(model::uuid_to_text(cg::find_start(database(), "ServeHTTP")->id), first);
}

// The two calls between a and b are separate relationships, not mirrors, so both must be drawn.
// With b -> c, all three edges lie within the default depth of 3 from each start.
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
    // Each DOT edge contributes one '>' through its arrow. The count works only while no entity
    // name here contains that character.
    EXPECT_EQ(std::ranges::count(graph, '>'), std::stoi(found[1])) << graph;
    const auto svg = run_shell("printf '%s' " + shell_quote(graph) + " | dot -Tsvg");
    EXPECT_EQ(svg.status, 0) << svg.err;
    EXPECT_THAT(svg.out, HasSubstr("<svg"));
  }
}

}  // namespace
}  // namespace larkspindle::testing
