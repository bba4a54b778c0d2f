// What the name searches of the command line and of the MCP tools list first, on a small index:
// the entities named exactly as asked ahead of the longer names that sort or are stored before
// them, the other names in each search's own order, and structs found by the searches for classes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "cli/cli_run.hpp"

namespace larkspindle::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Twenty names holding "safeParse" that sort before it, in an order of their own (the table's).
const std::vector<std::string> kLongerNames = {
    "checkSafeParse",  "SafeParseError", "SafeParseResult", "SafeParseSuccess", "SafeParseReturnType",
    "ZodSafeParse",    "_safeParse",     "asyncSafeParse",  "SafeParseContext", "doSafeParse",
    "expectSafeParse", "SafeParseInput", "SafeParseOutput", "SafeParseIssue",   "SafeParseOptions",
    "SafeParseState",  "isSafeParse",    "makeSafeParse",   "runSafeParse",     "SafeParseFailure"};

// The functions, then a method and a function named safeParse, then classes around the Go struct
// Command.
std::string schema_source() {
  std::string source;
  for (const auto& name : kLongerNames) source += "export function " + name + "(x: unknown) { return x; }\n";
  source += "export class ZodType {\n  safeParse(x: unknown) { return x; }\n}\n";
  source += "export function safeParse(x: unknown) { return x; }\n";
  for (const auto* name : {"AliasCommand", "BaseCommand", "AsyncCommand", "AbstractCommand", "AppCommand"})
    source += fmt::format("export class {} {{}}\n", name);
  return source;
}

class NameSearchOrderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    dir_->write("tree/schema.ts", schema_source());
    dir_->write("tree/command.go", "package cli\n\ntype Command struct {\n\tName string\n}\n");
    dir_->write("tree/router.rs", "pub struct Router {\n    routes: Vec<String>,\n}\n");
    dir_->write("tree/loop.c", "struct uv_loop_s {\n  int active;\n};\n");
    dir_->write("tree/point.cpp", "struct Point {\n  int x;\n};\n");
    dir_->write("tree/Thing.cs", "public struct Thing {\n  public int Size;\n}\n");
    // Other kinds of type, each beside a class or struct whose longer name holds it and sorts first.
    dir_->write("tree/turbine.ts",
                "export interface Turbine {\n  spin(): void;\n}\nexport class ChannelTurbine implements Turbine {\n"
                "  spin() {}\n}\nexport type StoreApi<T> = { get: () => T };\nexport class BoundStoreApi {}\n");
    dir_->write("tree/value.rs",
                "pub enum Value {\n    Null,\n    Bool(bool),\n}\npub struct RawValue {}\n"
                "pub trait Handler {\n    fn handle(&self);\n}\npub struct AsyncHandler {}\n");
    dir_->write("tree/Delegate.swift", "protocol Delegate {\n    func done()\n}\nclass AppDelegate {}\n");
    dir_->write("tree/cell.c", "union Cell {\n  int i;\n  float f;\n};\nstruct ArenaCell {\n  int x;\n};\n");
    dir_->write("no-servers.toml", "lsp_servers = []\n[workspace]\n");
    ASSERT_EQ(run_cli(dir_->path(), {"scan", "tree"}).status, 0);
  }
  static void TearDownTestSuite() { delete dir_; }

  // The names a command lists ("  1. name (type)" lines, as the search printers and the shell
  // write them), each with its type when `with_types`.
  static std::vector<std::string> listed(const std::vector<std::string>& args, const std::string& input = "",
                                         bool with_types = false) {
    const auto r = input.empty()
                       ? run_cli(dir_->path(), args)
                       : run_cli(dir_->path(), args, "< " + shell_quote(dir_->write("in.txt", input).string()));
    EXPECT_EQ(r.status, 0) << r.err;
    static const std::regex item(R"(^  \d+\. ((.+) \([a-z_]+\))$)");
    std::vector<std::string> names;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (std::regex_match(line, m, item)) names.push_back(m[with_types ? 1 : 2]);
    }
    return names;
  }

  // The answers of the tools called in one MCP session, in call order; no language server starts.
  static std::vector<json> tool_answers(const std::vector<std::pair<std::string, json>>& calls) {
    const std::string input = mcp_tool_calls(calls);
    const auto r = run_cli(
        dir_->path(), {"-d", "larkspindle.db", "mcp"},
        "LARKSPINDLE_LSP_CONFIG=no-servers.toml < " + shell_quote(dir_->write("session.jsonl", input).string()));
    EXPECT_EQ(r.status, 0) << r.err;
    auto answers = mcp_tool_answers(r.out, calls.size());
    for (auto& answer : answers) {
      EXPECT_FALSE(answer["result"]["isError"].get<bool>()) << answer.dump();
      answer = json::parse(mcp_answer_text(answer));
    }
    return answers;
  }

  static std::vector<std::string> names_in(const json& answer) {
    std::vector<std::string> names;
    for (const auto* key : {"entities", "functions", "classes", "results"}) {
      if (answer.contains(key))
        for (const auto& row : answer[key]) names.push_back(row["name"]);
    }
    return names;
  }

  static TempDir* dir_;
};

TempDir* NameSearchOrderTest::dir_ = nullptr;

// The three questions asked of every search: the exact name beyond the limit (it sorts, or is
// stored, after the longer names), a name equal to the query only in another letter case, and no
// name equal to it.
enum Case { beyond_limit, other_case, no_exact, kCases };

struct Row {
  std::string label;
  std::vector<std::string> command;  // "{}" stands for the query; empty for a tool
  std::string tool;
  json arguments;  // "query" is added
  std::array<std::string, kCases> queries;
  std::array<std::vector<std::string>, kCases> first;  // the names listed first, in order
  std::size_t listed = 0;                              // how many are listed whatever the case (0: not checked)
};

const std::array<std::string, kCases> kFunctionQueries = {"safeParse", "safeparse", "afeParse"};
const std::array<std::string, kCases> kClassQueries = {"Command", "command", "ommand"};

// By name: byte order puts the capitals first. In table order: as the file declares them.
const std::array<std::vector<std::string>, kCases> kFunctionsByName = {{
    {"safeParse", "safeParse", "SafeParseContext", "SafeParseError", "SafeParseFailure"},
    {"SafeParseContext", "SafeParseError", "SafeParseFailure", "SafeParseInput", "SafeParseIssue"},
    {"SafeParseContext", "SafeParseError", "SafeParseFailure", "SafeParseInput", "SafeParseIssue"},
}};
const std::array<std::vector<std::string>, kCases> kFunctionsInTableOrder = {{
    {"safeParse", "safeParse", "checkSafeParse", "SafeParseError", "SafeParseResult"},
    {"checkSafeParse", "SafeParseError", "SafeParseResult", "SafeParseSuccess", "SafeParseReturnType"},
    {"checkSafeParse", "SafeParseError", "SafeParseResult", "SafeParseSuccess", "SafeParseReturnType"},
}};
const std::array<std::vector<std::string>, kCases> kClassesByName = {{
    {"Command", "AbstractCommand", "AliasCommand"},
    {"AbstractCommand", "AliasCommand", "AppCommand"},
    {"AbstractCommand", "AliasCommand", "AppCommand"},
}};

TEST_F(NameSearchOrderTest, EverySearchListsTheExactNameFirstThenKeepsItsOrder) {
  const json five = {{"limit", 5}};
  const std::vector<Row> rows = {
      {"search", {"search", "{}", "-l", "5"}, "", {}, kFunctionQueries, kFunctionsByName, 5},
      {"search -s function",
       {"search", "-s", "function", "{}", "-l", "5"},
       "",
       {},
       kFunctionQueries,
       kFunctionsByName,
       5},
      {"search-function", {"search-function", "{}", "-l", "5"}, "", {}, kFunctionQueries, kFunctionsByName, 5},
      {"search-function --fuzzy",
       {"search-function", "{}", "--fuzzy", "-l", "5"},
       "",
       {},
       kFunctionQueries,
       kFunctionsByName,
       5},
      {"search-pattern", {"search-pattern", "{}"}, "", {}, kFunctionQueries, kFunctionsByName, 22},
      {"search -s class", {"search", "-s", "class", "{}", "-l", "3"}, "", {}, kClassQueries, kClassesByName, 3},
      {"search-class", {"search-class", "{}", "-l", "3"}, "", {}, kClassQueries, kClassesByName, 3},
      {"search-class --fuzzy", {"search-class", "{}", "-f", "-l", "3"}, "", {}, kClassQueries, kClassesByName, 3},
      // The shell finds exact names only.
      {"repl search", {"repl"}, "", {}, kFunctionQueries, {{{"safeParse", "safeParse"}, {}, {}}}},
      {"search_entities", {}, "search_entities", five, kFunctionQueries, kFunctionsInTableOrder, 5},
      {"search_entities of a type",
       {},
       "search_entities",
       {{"limit", 5}, {"entity_type", "function"}},
       kFunctionQueries,
       kFunctionsByName,
       5},
      {"search_functions", {}, "search_functions", five, kFunctionQueries, kFunctionsByName, 5},
      {"search_functions in a file",
       {},
       "search_functions",
       {{"limit", 5}, {"file_path", "schema"}},
       kFunctionQueries,
       kFunctionsByName,
       5},
      {"search_classes", {}, "search_classes", {{"limit", 3}}, kClassQueries, kClassesByName, 3},
      // Ranked by score (equal after lower-casing: 0.95, a prefix: 0.85), equal scores in table order.
      {"fuzzy_search",
       {},
       "fuzzy_search",
       five,
       kFunctionQueries,
       {{{"safeParse", "safeParse", "SafeParseError", "SafeParseResult", "SafeParseSuccess"},
         {"safeParse", "safeParse", "SafeParseError", "SafeParseResult", "SafeParseSuccess"},
         {"checkSafeParse", "SafeParseError", "SafeParseResult", "SafeParseSuccess", "SafeParseReturnType"}}},
       5},
  };

  std::vector<std::pair<std::string, json>> calls;
  for (const Row& row : rows) {
    if (!row.tool.empty()) {
      for (const auto& query : row.queries) {
        json arguments = row.arguments;
        arguments["query"] = query;
        calls.emplace_back(row.tool, std::move(arguments));
      }
    }
  }
  const auto answers = tool_answers(calls);

  std::size_t next_answer = 0;
  for (const Row& row : rows) {
    for (int c = 0; c < kCases; ++c) {
      const std::string& query = row.queries[c];
      SCOPED_TRACE(row.label + " " + query);
      std::vector<std::string> names;
      if (!row.tool.empty()) {
        names = names_in(answers[next_answer++]);
      } else if (row.command == std::vector<std::string>{"repl"}) {
        names = listed({"repl"}, "search " + query + "\nquit\n");
      } else {
        std::vector<std::string> args = row.command;
        for (auto& arg : args) arg = arg == "{}" ? query : arg;
        names = listed(args);
      }
      const auto& first = row.first[c];
      ASSERT_GE(names.size(), first.size());
      EXPECT_EQ(std::vector(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(first.size())), first);
      EXPECT_EQ(names.size(), row.listed != 0 ? row.listed : first.size());
    }
  }
}

// The searches for classes take in the structs of Go, Rust, C, C++ and C#; the entity type the
// listings show stays "struct".
TEST_F(NameSearchOrderTest, TheSearchesForClassesFindStructs) {
  const std::vector<std::string> structs = {"Command", "Router", "uv_loop_s", "Point", "Thing"};
  std::vector<std::pair<std::string, json>> calls;
  for (const auto& name : structs) calls.emplace_back("search_classes", json{{"query", name}, {"limit", 1}});
  const auto answers = tool_answers(calls);
  for (std::size_t i = 0; i < structs.size(); ++i) {
    const std::string& name = structs[i];
    SCOPED_TRACE(name);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"search-class", name, "-l", "1"}, {"search", "-s", "class", name, "-l", "1"}}) {
      const auto r = run_cli(dir_->path(), args);
      EXPECT_TRUE(r.out.starts_with("Found 1 result(s):\n\n  1. " + name + " (struct)\n")) << r.out;
    }
    const json& found = answers[i];
    EXPECT_EQ(found["total"], 1);
    ASSERT_EQ(found["classes"].size(), 1u);
    EXPECT_EQ(found["classes"][0]["name"], name);
    EXPECT_EQ(found["classes"][0]["method_count"], 0);
    EXPECT_EQ(found["classes"][0]["methods"], json::array());
  }
  // Classes, structs and the other kinds of type come in one order, by name.
  EXPECT_EQ(names_in(tool_answers({{"search_classes", json{{"query", "o"}}}}).front()),
            (std::vector<std::string>{"AbstractCommand", "AliasCommand", "AppCommand", "AsyncCommand", "BaseCommand",
                                      "BoundStoreApi", "Command", "Point", "Router", "StoreApi", "ZodType",
                                      "uv_loop_s"}));
}

// An interface, an enum, a trait, a protocol, an alias and a union are types too: the searches for
// classes list each, its exact name ahead of the longer name that sorts before it, with the kind
// it is stored as.
TEST_F(NameSearchOrderTest, TheSearchesForClassesFindEveryKindOfType) {
  const struct {
    std::string name;
    std::vector<std::string> listed;  // "name (type)", the exact name first
  } rows[] = {
      {"Turbine", {"Turbine (interface)", "ChannelTurbine (class)"}},  // TypeScript
      {"Value", {"Value (enum)", "RawValue (struct)"}},                // Rust
      {"Handler", {"Handler (interface)", "AsyncHandler (struct)"}},   // a Rust trait
      {"Delegate", {"Delegate (interface)", "AppDelegate (class)"}},   // a Swift protocol
      {"StoreApi", {"StoreApi (type_alias)", "BoundStoreApi (class)"}},
      {"Cell", {"Cell (union)", "ArenaCell (struct)"}},  // C
  };
  std::vector<std::pair<std::string, json>> calls;
  for (const auto& row : rows) calls.emplace_back("search_classes", json{{"query", row.name}});
  const auto answers = tool_answers(calls);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(listed({"search-class", row.name}, "", true), row.listed);
    EXPECT_EQ(listed({"search", "-s", "class", row.name}, "", true), row.listed);
    std::vector<std::string> names;
    for (const auto& item : row.listed) names.push_back(item.substr(0, item.find(' ')));
    EXPECT_EQ(names_in(answers[i]), names);
    EXPECT_EQ(answers[i]["total"], names.size());
    for (const auto& found : answers[i]["classes"]) EXPECT_TRUE(found["method_count"].is_number()) << found;
  }
}

}  // namespace
}  // namespace larkspindle::testing
