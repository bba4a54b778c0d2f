// What the name searches of the command line and of the MCP tools list first, on a small index:
// the entities named exactly as asked ahead of the longer names that sort or are stored before
// them, the other names in each search's own order, and structs found by the searches for classes.
#include <gmock/gmock.h>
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

// The names a command run in `dir` lists ("  1. name (type)" lines, as the search printers and the
// shell write them), each with its type when `with_types`.
std::vector<std::string> listed_in(TempDir& dir, const std::vector<std::string>& args, const std::string& input = "",
                                   bool with_types = false) {
  const auto r = input.empty() ? run_cli(dir.path(), args)
                               : run_cli(dir.path(), args, "< " + shell_quote(dir.write("in.txt", input).string()));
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

// The answers of the tools called in one MCP session in `dir`, in call order; no language server
// starts.
std::vector<json> answers_in(TempDir& dir, const std::vector<std::pair<std::string, json>>& calls) {
  const std::string input = mcp_tool_calls(calls);
  const auto r =
      run_cli(dir.path(), {"-d", "larkspindle.db", "mcp"},
              "LARKSPINDLE_LSP_CONFIG=no-servers.toml < " + shell_quote(dir.write("session.jsonl", input).string()));
  EXPECT_EQ(r.status, 0) << r.err;
  auto answers = mcp_tool_answers(r.out, calls.size());
  for (auto& answer : answers) {
    EXPECT_FALSE(answer["result"]["isError"].get<bool>()) << answer.dump();
    answer = json::parse(mcp_answer_text(answer));
  }
  return answers;
}

std::vector<std::string> names_in(const json& answer) {
  std::vector<std::string> names;
  for (const auto* key : {"entities", "functions", "classes", "results"}) {
    if (answer.contains(key))
      for (const auto& row : answer[key]) names.push_back(row["name"]);
  }
  return names;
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
    // A method defined outside its class, beside a function of its name.
    dir_->write("tree/reporter.cc", "void ns::Reporter::Print(int x) {\n}\nvoid Print(int x) {\n}\n");
    dir_->write("no-servers.toml", "lsp_servers = []\n[workspace]\n");
    ASSERT_EQ(run_cli(dir_->path(), {"scan", "tree"}).status, 0);
  }
  static void TearDownTestSuite() { delete dir_; }

  static std::vector<std::string> listed(const std::vector<std::string>& args, const std::string& input = "",
                                         bool with_types = false) {
    return listed_in(*dir_, args, input, with_types);
  }
  static std::vector<json> tool_answers(const std::vector<std::pair<std::string, json>>& calls) {
    return answers_in(*dir_, calls);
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
      // The header counts every class holding the name ("showing 1 of 6" for Command).
      EXPECT_TRUE(r.out.starts_with("Found ")) << r.out;
      EXPECT_THAT(r.out, ::testing::HasSubstr("\n\n  1. " + name + " (struct)\n")) << r.out;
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

// A method defined outside its class is found by the scopes its definition's head writes before
// its name, as "Class::method" or "Class.method", from the command line and the tools alike.
TEST_F(NameSearchOrderTest, AQualifiedNameFindsAMethodDefinedOutsideItsClass) {
  const struct {
    std::string query;
    std::vector<std::string> listed;
  } rows[] = {
      {"Reporter::Print", {"Print"}},
      {"Reporter.Print", {"Print"}},
      {"ns::Reporter::Print", {"Print"}},
      {"Other::Print", {}},
      {"other::Reporter::Print", {}},
  };
  std::vector<std::pair<std::string, json>> calls;
  for (const auto& row : rows) calls.emplace_back("search_functions", json{{"query", row.query}});
  const auto answers = tool_answers(calls);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].query);
    EXPECT_EQ(listed({"search-function", rows[i].query}), rows[i].listed);
    EXPECT_EQ(names_in(answers[i]), rows[i].listed);
  }
}

// A tree of a query library's shape: the hook useQuery in useQuery.ts (whose module entity bears
// its name), a test file's local useQuery, a docs page whose section is named useQuery; many names
// holding "Query"; and methods of Python, Ruby and C++ classes.
class NameMeaningTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    dir_->write("tree/docs/reference/useQuery.md", "# useQuery\n\nFetches a query.\n\n## Returns\n\nThe result.\n");
    dir_->write("tree/docs/reference/QueryClient.md", "# QueryClient\n\nHolds the cache.\n");
    dir_->write("tree/packages/react-query/src/__tests__/mock.test.ts",
                "function useQuery() {\n  return null;\n}\ntest('mocks', () => useQuery());\n");
    dir_->write("tree/packages/react-query/src/useQuery.ts",
                "export function useQuery(options) {\n  return useBaseQuery(options);\n}\n");
    dir_->write("tree/packages/react-query/src/useBaseQuery.ts",
                "export function useBaseQuery(options) {\n  return options;\n}\n");
    std::string client = "export class QueryClient {\n  fetchQuery() {}\n}\n";
    for (int i = 0; i < 30; ++i) client += fmt::format("export function prefetchQuery{}() {{}}\n", i);
    dir_->write("tree/packages/query-core/src/queryClient.ts", client);
    dir_->write("tree/app.py",
                "class Flask:\n    def make_response(self, rv):\n        return rv\n\n\n"
                "def make_response(rv):\n    return rv\n");
    dir_->write("tree/sessions.rb",
                "module Api\n  class SessionsController\n    def create\n    end\n  end\nend\n"
                "class SessionsController\n  def create\n  end\nend\n");
    dir_->write("tree/document.hpp",
                "template <typename Encoding>\nclass GenericDocument {\n public:\n"
                "  GenericDocument& Parse(const char* json) { return *this; }\n};\n"
                "void Parse(const char* json) {}\n");
    dir_->write("no-servers.toml", "lsp_servers = []\n[workspace]\n");
    ASSERT_EQ(run_cli(dir_->path(), {"scan", "tree"}).status, 0);
  }
  static void TearDownTestSuite() { delete dir_; }

  // The output of a command run in the fixture's folder, the stored paths written below it.
  static std::string output_of(const std::vector<std::string>& args) {
    auto out = run_cli(dir_->path(), args).out;
    const std::string folder = dir_->path().string() + "/";
    for (auto at = out.find(folder); at != std::string::npos; at = out.find(folder, at)) out.erase(at, folder.size());
    return out;
  }

  static TempDir* dir_;
};

TempDir* NameMeaningTest::dir_ = nullptr;

// Among the entities named as asked, a definition in code comes before a Markdown section and a
// module entity, a library file's before a test's, in every search and in call-graph's start.
TEST_F(NameMeaningTest, ADefinitionInALibrarysCodeComesFirst) {
  const std::vector<std::string> use_query = {"useQuery (function)", "useQuery (function)", "useQuery (module)",
                                              "useQuery (section)"};
  const auto listed = listed_in(*dir_, {"search", "useQuery"}, "", true);
  ASSERT_GE(listed.size(), use_query.size());
  EXPECT_EQ(std::vector(listed.begin(), listed.begin() + 4), use_query);
  EXPECT_EQ(listed_in(*dir_, {"search-class", "QueryClient"}, "", true).front(), "QueryClient (class)");
  EXPECT_THAT(output_of({"search", "useQuery"}),
              ::testing::HasSubstr("1. useQuery (function)\n     File: tree/packages/react-query/src/useQuery.ts:1"));
  const auto answers = answers_in(*dir_, {{"search_entities", json{{"query", "useQuery"}}}});
  const auto tool_names = names_in(answers[0]);
  ASSERT_GE(tool_names.size(), 4u);
  EXPECT_EQ(std::vector(tool_names.begin(), tool_names.begin() + 4),
            (std::vector<std::string>{"useQuery", "useQuery", "useQuery", "useQuery"}));
  EXPECT_EQ(answers[0]["entities"][0]["file_path"],
            (dir_->path() / "tree/packages/react-query/src/useQuery.ts").string());

  const auto graph = output_of({"call-graph", "-e", "useQuery"});
  EXPECT_THAT(graph,
              ::testing::HasSubstr("Call Graph for: useQuery (function)\nMax depth: 3\nDirection: both\n"
                                   "Started at tree/packages/react-query/src/useQuery.ts:1; 3 other entities are named "
                                   "'useQuery' too:\n  tree/packages/react-query/src/__tests__/mock.test.ts:1 useQuery "
                                   "(function)\n  tree/packages/react-query/src/useQuery.ts:1 useQuery (module)\n"
                                   "  tree/docs/reference/useQuery.md:0 useQuery (section)\n"));
  EXPECT_THAT(graph, ::testing::Not(::testing::HasSubstr("Relationships found: 0")));
}

// `call-graph -e` takes the places it lists the others at, FILE:LINE, and FILE:NAME, FILE a path's
// end; a text that names no indexed file is a name.
TEST_F(NameMeaningTest, CallGraphStartsAtAFileAndLineOrAFileAndName) {
  const struct {
    std::string entity;
    std::string started;      // "name (type)" of the start
    std::string named_alike;  // the start's line of others, or nothing
  } rows[] = {
      {"tree/packages/react-query/src/__tests__/mock.test.ts:1", "useQuery (function)", ""},
      {"tree/docs/reference/useQuery.md:0", "useQuery (section)", ""},
      {"mock.test.ts:2", "useQuery (function)", ""},  // inside its body
      {"src/useQuery.ts:useQuery", "useQuery (function)",
       "Started at tree/packages/react-query/src/useQuery.ts:1; 1 other entity is named 'useQuery' too:"},
      {"queryClient.ts:fetchQuery", "fetchQuery (function)", ""},
      {"document.hpp:GenericDocument::Parse", "Parse (function)", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.entity);
    ASSERT_EQ(run_cli(dir_->path(), {"call-graph", "-e", row.entity}).status, 0);
    const auto out = output_of({"call-graph", "-e", row.entity});
    EXPECT_THAT(out, ::testing::HasSubstr("Call Graph for: " + row.started + "\n"));
    if (!row.named_alike.empty()) {
      EXPECT_THAT(out, ::testing::HasSubstr(row.named_alike));
    }
  }
  for (const std::string entity : {"mock.test.ts:40", "mock.test.ts:nothing"}) {
    const auto r = run_cli(dir_->path(), {"call-graph", "-e", entity});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, ::testing::HasSubstr("Entity '" + entity + "' not found in database"));
  }
}

// A search that stops at its limit says how many it found: as many as a search with room lists.
TEST_F(NameMeaningTest, ASearchCutByItsLimitSaysHowManyItFound) {
  const auto all = listed_in(*dir_, {"search", "Query", "-l", "1000"});
  ASSERT_GT(all.size(), 5u);
  const auto cut = run_cli(dir_->path(), {"search", "Query", "-l", "5"});
  EXPECT_THAT(cut.out, ::testing::HasSubstr(fmt::format(
                           "Found {0} result(s), showing 5 of {0} (--limit shows more):\n\n  1. ", all.size())));
  const auto whole = run_cli(dir_->path(), {"search-function", "prefetchQuery", "-l", "30"});
  EXPECT_THAT(whole.out, ::testing::HasSubstr("Found 30 result(s):\n\n"));
  const auto one_more = run_cli(dir_->path(), {"search-function", "prefetchQuery2", "-l", "10"});
  EXPECT_THAT(one_more.out, ::testing::HasSubstr("Found 11 result(s), showing 10 of 11 (--limit shows more):"));
}

// A method is named by the scopes it stands in, from the command line and the tools alike: its
// class, the module around that, whatever separates them.
TEST_F(NameMeaningTest, AQualifiedNameFindsAMethodInItsClassesBody) {
  const struct {
    std::string query;
    std::vector<std::string> listed;  // "file:line" of each
  } rows[] = {
      {"Flask.make_response", {"tree/app.py:2"}},
      {"Flask::make_response", {"tree/app.py:2"}},
      {"Api::SessionsController.create", {"tree/sessions.rb:3"}},
      {"SessionsController.create", {"tree/sessions.rb:3", "tree/sessions.rb:8"}},
      {"GenericDocument::Parse", {"tree/document.hpp:4"}},
      {"QueryClient.fetchQuery", {"tree/packages/query-core/src/queryClient.ts:2"}},
      {"Other.make_response", {}},
  };
  std::vector<std::pair<std::string, json>> calls;
  for (const auto& row : rows) calls.emplace_back("search_functions", json{{"query", row.query}});
  const auto answers = answers_in(*dir_, calls);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].query);
    std::vector<std::string> places;
    static const std::regex file(R"(^     File: (.+)$)");
    std::istringstream lines(output_of({"search-function", rows[i].query}));
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (std::regex_match(line, m, file)) places.push_back(m[1]);
    }
    EXPECT_EQ(places, rows[i].listed);
    EXPECT_EQ(answers[i]["functions"].size(), rows[i].listed.size());
  }
}

}  // namespace
}  // namespace larkspindle::testing
