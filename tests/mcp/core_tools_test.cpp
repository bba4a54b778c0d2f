// The core tools' bodies through CoreModule over a real index of a small Python tree, each
// answer checked against what the sqlite3 CLI reads from the same file.
#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "mcp/tool_call_fixture.hpp"
#include "support/loopback_server.hpp"
#include "support/model_cache.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace larkspindle::mcp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The text stops right after the UserRepo header, so by itself it is not valid Python;
// users_module() supplies the body. The method lines must therefore stay the last thing appended.
constexpr std::string_view kUsers = R"(class User:
    def __init__(self, name):
        self.name = name

    def get_user(self):
        return self


class UserRepo:
)";

constexpr std::string_view kParsing = R"(def parse(text):
    return helper(text)


def parse_args(argv):
    return parse(argv)


def reparse(text):
    return parse(text)


def helper(x):
    return x


class AdminUser:
    def run(self):
        return parse_args([])
)";

// Names that trip a careless LIKE: if the underscore in a query for "a_b" were left unescaped it
// would match any character and bring in axb as well. The accented names test non-ASCII text;
// SQLite's LIKE folds case for ASCII letters only, so "CAFÉ" does not find café.
constexpr std::string_view kOdd = R"(def a_b():
    pass


def axb():
    pass


def café():
    return 1


def naïve_Ünïcode():
    return 2


class Parser:
    def run(self):
        return café()
)";

// Gives UserRepo 15 methods, m00 to m14, which is more than the 10 names a class row shows. The
// two-digit padding makes name order equal definition order, and leaves the query "m1" matching
// m10 to m14 but not m01.
std::string users_module() {
  std::string text(kUsers);
  for (int i = 0; i < 15; ++i) text += fmt::format("    def m{:02}(self):\n        return {}\n\n", i, i);
  return text;
}

using testing_tools::contains_pattern;
using testing_tools::sql_literal;

// Starting point of most tests here: four Python files written to a temporary workspace and
// scanned once. The tree member can be built from dir because the base class is constructed before
// it. The tests compare what the tools say with SQL run on the same database, so a new file in the
// tree mostly changes both sides together; the literal counts, lines and names do not follow.
struct Indexed : testing_tools::ToolCalls {
  fs::path tree = dir.path() / "tree";

  Indexed() {
    dir.write("tree/app/users.py", users_module());
    dir.write("tree/app/parsing.py", kParsing);
    dir.write("tree/lib/odd_names.py", kOdd);
    dir.write("tree/lib/empty.py", "");
    const json scanned = ok("scan_codebase", json{{"path", tree.string()}});
    // The answer names the resolved folder, so the expectation is made canonical too; a temporary
    // folder reached through a symlink would otherwise fail here.
    EXPECT_EQ(scanned["scanned_path"], fs::canonical(tree).string());
  }
};

// Joins each row as name|file_path, the same text the SQL in these tests builds with ||, so both
// sides compare as plain string vectors. Row order is kept, which makes every such comparison a
// check of the ordering as well. With another file_key the second half comes from that field, as
// with "language" below.
std::vector<std::string> names_of(const json& rows, std::string_view file_key = "file_path") {
  std::vector<std::string> out;
  for (const json& row : rows) out.push_back(row["name"].get<std::string>() + "|" + row[file_key].get<std::string>());
  return out;
}

// Covers an exact name, other letter case, the two LIKE wildcards as literal text, a name absent
// from the tree, the empty query that matches every name, and accented letters. Each one is run
// through three search tools, so an entry added here multiplies the number of queries.
const std::vector<std::string> kQueries = {"parse", "Parse", "user", "%",   "_",   "a_b", "std::map",
                                           "",      "café",  "CAFÉ", "Ünï", "run", "m1",  "Parser"};

TEST(CoreToolsTest, ScanCountsWhatTheIndexHoldsAndRescansEveryFile) {
  Indexed ix;
  ix.fresh_module();
  // The extensions value is a bare string instead of an array, and the scan still takes the four
  // Python files: a value of the wrong shape counts as no filter. Four files on a second run also
  // shows that unchanged files are scanned again, not skipped.
  const json second = ix.ok("scan_codebase", json{{"path", ix.tree.string()}, {"extensions", "rs"}});
  EXPECT_EQ(second["files_scanned"], ix.count("SELECT COUNT(*) FROM files;"));
  EXPECT_EQ(second["entities_found"], ix.count("SELECT COUNT(*) FROM entities;"));
  EXPECT_EQ(second["files_scanned"], 4u);
  EXPECT_TRUE(second["duration_seconds"].is_number_float());
  // Scanning leaves the vector table empty; rows appear there through generate_embeddings.
  EXPECT_EQ(ix.count("SELECT COUNT(*) FROM entity_vectors;"), 0u);
  // Here the filter is a real array, and the number in it neither fails the call nor cancels the
  // filter: "md" still applies, and the tree has no such file, so the count is 0.
  const json only_md = ix.ok("scan_codebase", json{{"path", ix.tree.string()}, {"extensions", {"md", 3}}});
  EXPECT_EQ(only_md["files_scanned"], 0u);
}

TEST(CoreToolsTest, ScanRefusals) {
  Indexed ix;
  const std::string file = (ix.tree / "app/users.py").string();
  const std::string missing = (ix.tree / "nowhere").string();
  // The optional tells a call with no arguments at all from one with an empty object, since the
  // two give different messages. A path of the wrong type is reported as missing, while an empty
  // string is a value that was given and gets a validation error. A file and an absent path are
  // told apart as well.
  const struct {
    std::optional<json> arguments;
    std::string expected;
  } cases[] = {
      {std::nullopt, "Invalid parameters: Missing arguments"},
      {json::object(), "Invalid parameters: Missing 'path' argument"},
      {json{{"path", 5}}, "Invalid parameters: Missing 'path' argument"},
      {json{{"path", ""}}, "Validation error for 'path': Path cannot be empty"},
      {json{{"path", file}}, "Invalid parameters: Path is not a directory: " + file},
      {json{{"path", missing}}, "Invalid parameters: Path does not exist: " + missing},
  };
  for (const auto& c : cases) EXPECT_EQ(ix.error("scan_codebase", c.arguments), c.expected);
}

// The tools that index or watch take folders of the workspace only, whatever way a path leads out;
// the refusal comes before anything is read, and nothing is stored.
TEST(CoreToolsTest, FoldersOutsideTheWorkspaceAreNotIndexed) {
  Indexed ix;
  larkspindle::testing::TempDir elsewhere;
  elsewhere.write("keys/settings.json", R"({"api_key": "hunter2"})");
  elsewhere.write("keys/leak.py", "def leak():\n    return 1\n");
  // The link itself lies inside the workspace and its target does not, so a check on the spelling
  // of the path alone would let it through.
  fs::create_directory_symlink(elsewhere.path() / "keys", ix.dir.path() / "linked");
  // Taken before the refused calls, to be compared with the count after them.
  const std::uint64_t files = ix.count("SELECT COUNT(*) FROM files;");
  const std::string outside = (elsewhere.path() / "keys").string();
  // The same outside folder is reached in several spellings: directly, through the link by a
  // relative and an absolute path, and through /proc/self/root, which on Linux leads to the root
  // directory. A path has to be resolved before it is compared with the workspace for all of these
  // to be refused.
  const std::vector<std::string> folders = {"/",
                                            "/proc/self",
                                            "/proc/self/root/",
                                            outside,
                                            "linked",
                                            ix.dir.path().string() + "/linked",
                                            "/proc/self/root" + outside};
  // Three tools times seven folders, 21 refusals with one wording. The message repeats the folder
  // as the caller wrote it, not the place it resolves to, but gives the workspace in canonical
  // form.
  for (const std::string tool : {"scan_codebase", "start_analysis", "start_watching"}) {
    for (const auto& folder : folders) {
      EXPECT_EQ(ix.error(tool, json{{"path", folder}}), "Invalid parameters: Path outside workspace: " + folder +
                                                            " (the workspace is " +
                                                            fs::canonical(ix.dir.path()).string() + ")")
          << tool;
    }
  }
  // A refusal leaves no trace: the index has as many files as before, and the refused
  // start_watching calls have not left a watch running.
  EXPECT_EQ(ix.count("SELECT COUNT(*) FROM files;"), files);
  EXPECT_EQ(ix.ok("get_watch_status")["watching"], false);
  EXPECT_EQ(ix.error("describe_file", json{{"file_path", outside + "/leak.py"}}).find("hunter2"), std::string::npos);
}

// The expected rows come from SQL written here, not from literals, so the check covers which rows
// match, their order, the limit and the offset for every query. The ESCAPE clause goes with the
// pattern from contains_pattern, which makes % and _ in a query stand for themselves.
TEST(CoreToolsTest, NameSearchesMatchHandWrittenSql) {
  Indexed ix;
  for (const std::string& q : kQueries) {
    ix.fresh_module();
    const std::string like = contains_pattern(q);
    // The exact name first; then without a type in table order, with one by name.
    const std::string exact_first = fmt::format("CASE WHEN name = {} THEN 0 ELSE 1 END", sql_literal(q));
    // The limit of 50 is passed explicitly because the default is 10. The order after an exact
    // match is rowid, the order of insertion, as no entity type is given.
    EXPECT_EQ(names_of(ix.ok("search_entities", json{{"query", q}, {"limit", 50}})["entities"]),
              ix.lines(fmt::format("SELECT name || '|' || file_path FROM entities WHERE name LIKE {} ESCAPE '\\' "
                                   "ORDER BY {}, rowid LIMIT 50;",
                                   like, exact_first)))
        << q;
    // With a type the rest of the rows are ordered by name instead, and since no limit is passed,
    // LIMIT 10 in the SQL pins the default.
    EXPECT_EQ(names_of(ix.ok("search_entities", json{{"query", q}, {"entity_type", "class"}})["entities"]),
              ix.lines(fmt::format("SELECT name || '|' || file_path FROM entities WHERE type = 'class' AND "
                                   "(name LIKE {} ESCAPE '\\') ORDER BY {}, name LIMIT 10;",
                                   like, exact_first)))
        << q;
    // Classes take in every kind of type.
    const auto* type_kinds = "'class', 'struct', 'interface', 'enum', 'trait', 'protocol', 'type_alias', 'union', "
                             "'contract'";
    // Both tools answer in the same shape under a different key, so one loop body serves both. The
    // elements of the braced list must have one type, which is why type_kinds is held as a
    // pointer, like the literals once they are in a tuple.
    for (const auto& [tool, types, key] : {std::tuple{"search_functions", "'function'", "functions"},
                                           std::tuple{"search_classes", type_kinds, "classes"}}) {
      // The offset counts after the exact match has been moved to the front. For "parse" the
      // functions are parse, parse_args and reparse in that order; offset 1 skips parse and the
      // page holds the other two.
      const json page = ix.ok(tool, json{{"query", q}, {"limit", 4}, {"offset", 1}});
      EXPECT_EQ(
          names_of(page[key]),
          ix.lines(fmt::format("SELECT name || '|' || file_path FROM entities WHERE type IN ({}) AND name LIKE {} "
                               "ESCAPE '\\' ORDER BY {}, name LIMIT 4 OFFSET 1;",
                               types, like, exact_first)))
          << tool << " " << q;
      // In these two tools total is the size of the page, not the number of matches: in the
      // "parse" example it is 2, although three functions match.
      EXPECT_EQ(page["total"], page[key].size());
      EXPECT_EQ(page["returned"], page[key].size());
      // The file_path argument is a fragment looked for anywhere in the stored path, so "lib/"
      // selects the files of that folder though the stored paths are absolute. No limit is passed,
      // so the default of 20 is checked too.
      const json in_lib = ix.ok(tool, json{{"query", q}, {"file_path", "lib/"}});
      EXPECT_EQ(
          names_of(in_lib[key]),
          ix.lines(fmt::format("SELECT name || '|' || file_path FROM entities WHERE type IN ({}) AND name LIKE {} "
                               "ESCAPE '\\' AND file_path LIKE {} ESCAPE '\\' ORDER BY {}, name LIMIT 20;",
                               types, like, contains_pattern("lib/"), exact_first)))
          << tool << " " << q;
    }
  }
}

TEST(CoreToolsTest, NameSearchShapesAndDefaults) {
  Indexed ix;
  // A limit of 0 is a valid request for nothing and is not replaced by the default.
  EXPECT_EQ(ix.ok("search_entities", json{{"query", "parse"}, {"limit", 0}}),
            json({{"entities", json::array()}, {"total_count", 0}}));
  // A fractional or negative limit falls back to the default of 10 without an error. The empty
  // query matches far more than ten entities in this tree, so total_count is again the number of
  // rows returned.
  EXPECT_EQ(ix.ok("search_entities", json{{"query", ""}, {"limit", 5.5}})["total_count"], 10);
  EXPECT_EQ(ix.ok("search_entities", json{{"query", ""}, {"limit", -1}})["total_count"], 10);
  EXPECT_EQ(ix.error("search_entities", std::nullopt), "Invalid parameters: Missing arguments");
  EXPECT_EQ(ix.error("search_entities", json{{"limit", 3}}), "Invalid parameters: Missing 'query' argument");
  const json row = ix.ok("search_entities", json{{"query", "helper"}})["entities"][0];
  EXPECT_EQ(row, json({{"name", "helper"},
                       {"entity_type", "function"},
                       {"file_path", (ix.tree / "app/parsing.py").string()},
                       {"line_number", 13}}));

  // With no arguments at all this tool lists every function from offset 0, 20 at a time, whereas
  // search_entities refuses such a call. "__init__" comes first because the underscore sorts
  // before the lowercase letters that start the other function names.
  const json functions = ix.ok("search_functions", std::nullopt);
  EXPECT_EQ(functions["offset"], 0);
  EXPECT_EQ(functions["limit"], 20);
  EXPECT_EQ(functions["functions"][0]["name"], "__init__");
  // A docstring is cut to 200 characters, not bytes.
  std::string doc;
  // 125 pairs make 250 characters in 375 bytes, as é takes two bytes. A cut at 200 bytes would
  // give a shorter text and could split an é, so the two ways of counting cannot give the same
  // result.
  for (int i = 0; i < 125; ++i) doc += "éa";
  // The docstring is written straight into the entity's stored JSON, which spares the test a
  // source file with a long docstring and a second scan.
  ix.sql("UPDATE entities SET data = json_set(data, '$.docstring', " + sql_literal(doc) + ") WHERE name = 'helper';");
  const json helper = ix.ok("search_functions", json{{"query", "helper"}})["functions"][0];
  EXPECT_EQ(helper["docstring"], doc.substr(0, 300));  // 100 × "éa": 200 characters, 300 bytes
  const json parse = ix.ok("search_functions", json{{"query", "parse"}})["functions"];
  // An entity without a docstring has no docstring key in its row, not a null one; the comparison
  // of the whole object fails if the key turns up.
  EXPECT_EQ(parse[0], json({{"name", "parse"},
                            {"file_path", (ix.tree / "app/parsing.py").string()},
                            {"start_line", 1},
                            {"end_line", 2},
                            {"language", "python"}}));

  // A class with 15 methods shows its first 10.
  const json repo = ix.ok("search_classes", json{{"query", "UserRepo"}})["classes"][0];
  // The count is taken from the full list before it is cut, so it stays 15 while ten names are
  // shown.
  EXPECT_EQ(repo["method_count"], 15);
  EXPECT_EQ(repo["methods"], json({"m00", "m01", "m02", "m03", "m04", "m05", "m06", "m07", "m08", "m09"}));
  // User does not come first here: the exact match is case-sensitive, "user" equals none of the
  // names, and so plain name order puts AdminUser ahead.
  const json classes = ix.ok("search_classes", json{{"query", "user"}})["classes"];
  EXPECT_EQ(names_of(classes, "language"),
            (std::vector<std::string>{"AdminUser|python", "User|python", "UserRepo|python"}));
}

TEST(CoreToolsTest, FuzzySearchRanksAndCuts) {
  Indexed ix;
  // The limit of 100 is there to see every match, so that the checks on order and lowest score
  // below cover the tail of the list.
  const json result = ix.ok("fuzzy_search", json{{"query", "parse"}, {"limit", 100}});
  EXPECT_EQ(result["query"], "parse");
  std::vector<std::pair<std::string, double>> rows;
  for (const json& row : result["results"]) rows.emplace_back(row["name"], row["match_score"]);
  // Stops the test before rows is indexed. The tree has at least four names near the query: parse,
  // parse_args, Parser and reparse.
  ASSERT_GE(rows.size(), 4u);
  EXPECT_EQ(rows[0].first, "parse");
  EXPECT_EQ(rows[0].second, 1.0);
  EXPECT_EQ(rows[1].second, 0.85);  // parse_args and Parser
  // Scores may not rise from one row to the next, but equal scores are allowed: two names share
  // 0.85. The order among equals is left open, which is why only the score of the second row is
  // checked above.
  EXPECT_TRUE(std::ranges::is_sorted(rows, std::greater<>(), &std::pair<std::string, double>::second));
  EXPECT_TRUE(std::ranges::all_of(rows, [](const auto& r) { return r.second >= 0.3; }));
  // The total counts the rows left after the limit, so with a limit of 2 it is 2, however many
  // names pass the lowest score.
  EXPECT_EQ(result["total"], rows.size());
  EXPECT_EQ(ix.ok("fuzzy_search", json{{"query", "parse"}, {"limit", 2}})["total"], 2);
  EXPECT_EQ(ix.ok("fuzzy_search", json{{"query", "qqqq"}})["results"], json::array());
  EXPECT_EQ(ix.error("fuzzy_search", json::object()), "Invalid parameters: Missing 'query' argument");
}

TEST(CoreToolsTest, StatisticsCountWholeAndByFragment) {
  Indexed ix;
  EXPECT_EQ(ix.ok("get_statistics", std::nullopt),
            json({{"total_files", ix.count("SELECT COUNT(*) FROM files;")},
                  {"total_entities", ix.count("SELECT COUNT(*) FROM entities;")},
                  {"total_relationships", ix.count("SELECT COUNT(*) FROM relationships;")}}));
  // A path that is not a string is ignored and the answer is the one for the whole index, without
  // a path key.
  EXPECT_FALSE(ix.ok("get_statistics", json{{"path", 3}}).contains("path"));
  // With a fragment, files are counted through their entities, so a file without any is in the
  // overall total but not in this one. A relationship belongs to the file of its source; the file
  // of its target plays no part. The fragments % and _ show that wildcards are taken literally
  // here too.
  for (const std::string fragment : {"app/", "lib/", "%", "_", "odd_names"}) {
    const std::string like = contains_pattern(fragment);
    EXPECT_EQ(ix.ok("get_statistics", json{{"path", fragment}}),
              json({{"path", fragment},
                    {"total_files",
                     ix.count(fmt::format("SELECT COUNT(DISTINCT file_path) FROM entities WHERE file_path LIKE {} "
                                          "ESCAPE '\\';",
                                          like))},
                    {"total_entities",
                     ix.count(fmt::format("SELECT COUNT(*) FROM entities WHERE file_path LIKE {} ESCAPE '\\';", like))},
                    {"total_relationships",
                     ix.count(fmt::format("SELECT COUNT(*) FROM relationships r JOIN entities e ON e.id = r.source_id "
                                          "WHERE e.file_path LIKE {} ESCAPE '\\';",
                                          like))}}))
        << fragment;
  }
}

TEST(CoreToolsTest, EntityDetailsByKind) {
  Indexed ix;
  const json user = ix.ok("get_entity_details", json{{"entity_type", "class"}, {"name", "User"}});
  EXPECT_EQ(user["name"], "User");
  // Method names alone are listed, in source order; fields and extends are null, not absent, when
  // the class has none recorded.
  EXPECT_EQ(user["methods"], json({"__init__", "get_user"}));
  EXPECT_EQ(user["fields"], nullptr);
  EXPECT_EQ(user["extends"], nullptr);
  EXPECT_EQ(user["entity_type"], "class");
  // Nothing is named exactly "Repo", so the lookup goes on to names containing it.
  const json repo = ix.ok("get_entity_details", json{{"entity_type", "class"}, {"name", "Repo"}});
  EXPECT_EQ(repo["name"], "UserRepo");
  const json parse = ix.ok("get_entity_details", json{{"entity_type", "function"}, {"name", "parse"}});
  EXPECT_EQ(parse, json({{"entity_type", "function"},
                         {"name", "parse"},
                         {"file_path", (ix.tree / "app/parsing.py").string()},
                         {"start_line", 1},
                         {"end_line", 2},
                         {"language", "python"},
                         {"docstring", nullptr},
                         {"parameters", "(text)"},
                         {"return_type", nullptr},
                         {"parent_class", nullptr},
                         {"modifiers", nullptr}}));
  // An empty name is accepted and contained in every name, so the answer is the first module by
  // name. The kinds without a layout of their own get a general message.
  const json module = ix.ok("get_entity_details", json{{"entity_type", "module"}, {"name", ""}});
  EXPECT_EQ(module["message"], "Entity details retrieved");
  EXPECT_EQ(module["entity_type"], "module");
  EXPECT_EQ(module["name"], ix.lines("SELECT name FROM entities WHERE type = 'module' ORDER BY name LIMIT 1;")[0]);

  // Finding nothing is a successful call whose body has an error text and a suggestion, hence ok()
  // here and error() for missing arguments below. The text mentions the file fragment when one was
  // given, since the name may well exist in another file, as parse does.
  EXPECT_EQ(ix.ok("get_entity_details", json{{"entity_type", "function"}, {"name", "parse"}, {"file_path", "cli/"}}),
            json({{"error", "No function found with name 'parse' in a file matching 'cli/'"},
                  {"suggestion", "Try a broader search or check the name spelling"}}));
  // A function of that name exists, but the requested type has to match as well.
  EXPECT_EQ(ix.ok("get_entity_details", json{{"entity_type", "struct"}, {"name", "parse"}})["error"],
            "No struct found with name: parse");
  EXPECT_EQ(ix.error("get_entity_details", json{{"name", "x"}}), "Invalid parameters: Missing 'entity_type' argument");
  EXPECT_EQ(ix.error("get_entity_details", json{{"entity_type", "class"}}),
            "Invalid parameters: Missing 'name' argument");
}

TEST(CoreToolsTest, AFailedDetailsSearchIsAnErrorNotANotFoundAnswer) {
  Indexed ix;
  // Breaking the schema under a running module makes the query itself fail. Without a separate
  // path for that, the caller would be told that User does not exist, which is a different thing
  // from not being able to look.
  ix.sql("DROP TABLE entities;");
  for (const std::string type : {"class", "struct"}) {
    const std::string text = ix.error("get_entity_details", json{{"entity_type", type}, {"name", "User"}});
    // rfind with position 0 can match at the start only, so this is a test for the prefix.
    EXPECT_EQ(text.rfind("Database error: ", 0), 0u) << text;
    EXPECT_NE(text.find("no such table"), std::string::npos) << text;
  }
}

TEST(CoreToolsTest, RelationshipsMatchASqlJoin) {
  Indexed ix;
  for (const std::string name : {"parse", "helper", "User", "run", "café"}) {
    ix.fresh_module();
    const json result = ix.ok("get_relationships", json{{"entity_name", name}});
    // A multiset, because the order of the edges is not fixed but their number is: an edge
    // reported twice or left out once makes the two sides differ.
    std::multiset<std::string> ours;
    for (const json& edge : result["relationships"]) {
      ours.insert(edge["source"].get<std::string>() + "|" + edge["source_type"].get<std::string>() + "|" +
                  edge["type"].get<std::string>() + "|" + edge["target"].get<std::string>() + "|" +
                  edge["target_type"].get<std::string>());
    }
    // Used as a subquery, so a name carried by several entities takes in the edges of them all;
    // "run", for one, is a method of both AdminUser and Parser.
    const std::string found = fmt::format("SELECT id FROM entities WHERE name = {}", sql_literal(name));
    // DISTINCT folds repeated edges of one kind between the same two ends into one. The left joins
    // keep an edge whose end is not in the index; such an end shows its raw id as the name and
    // "unknown" as the type, which is what the tool is expected to answer.
    const auto rows = ix.lines(fmt::format(
        "SELECT COALESCE(s.name, r.source_id) || '|' || COALESCE(s.type, 'unknown') || '|' || r.relationship_type || "
        "'|' || COALESCE(t.name, r.target_id) || '|' || COALESCE(t.type, 'unknown') FROM (SELECT DISTINCT source_id, "
        "target_id, relationship_type FROM relationships WHERE source_id IN ({0}) OR target_id IN ({0})) r LEFT JOIN "
        "entities s ON s.id = r.source_id LEFT JOIN entities t ON t.id = r.target_id;",
        found));
    EXPECT_EQ(ours, std::multiset<std::string>(rows.begin(), rows.end())) << name;
    EXPECT_EQ(result["total_relationships"], result["relationships"].size());
    EXPECT_EQ(result["entity_type"], "any");
  }
  // The relationship type is matched without regard to case: "CALLS" finds edges stored as
  // "calls". The check for a non-empty list comes first because the loop after it would pass on an
  // empty one.
  const json calls = ix.ok("get_relationships", json{{"entity_name", "parse"}, {"relationship_type", "CALLS"}});
  EXPECT_FALSE(calls["relationships"].empty());
  for (const json& edge : calls["relationships"]) EXPECT_EQ(edge["type"], "calls");
  // An empty relationship type is a filter that nothing satisfies, not the absence of a filter.
  EXPECT_EQ(ix.ok("get_relationships", json{{"entity_name", "parse"}, {"relationship_type", ""}})["relationships"],
            json::array());
  // User is a class, so asking for a function of that name leaves nothing to start from; the
  // answer keeps its usual shape with zero edges and is not an error.
  EXPECT_EQ(ix.ok("get_relationships", json{{"entity_name", "User"}, {"entity_type", "function"}}),
            json({{"entity", "User"},
                  {"entity_type", "function"},
                  {"total_relationships", 0},
                  {"relationships", json::array()}}));
  // No entity named exactly "pars": the names containing it.
  EXPECT_FALSE(ix.ok("get_relationships", json{{"entity_name", "pars"}})["relationships"].empty());
  EXPECT_EQ(ix.error("get_relationships", json{{"name", "x"}}), "Invalid parameters: Missing 'entity_name' argument");
}

// The server's provider on the tiny test model, with both download sources closed.
struct WithTestModel {
  // Must stay the first member: members are built in declaration order and the next one reads its
  // root. Tests likewise create this struct before Indexed, so the environment is set by the time
  // the module is used and outlives it.
  testing::ModelCache cache;
  testing::ScopedEnv xdg{"XDG_CACHE_HOME", cache.root().string()};
  testing::ScopedEnv hf{"LARKSPINDLE_HF_BASE_URL", testing::kClosedLoopbackUrl};
  testing::ScopedEnv mirror{"LARKSPINDLE_MODEL_MIRROR_URL", testing::kClosedLoopbackUrl};
};

// The SQL condition for entities that are given a vector. It is a second statement of the rule the
// embedding tool follows, so a change to the embeddable types has to be made here as well, or the
// counts of pending and embedded entities part.
const std::string kEmbeddable =
    "type IN ('function','class','struct','table','enum','interface','trait','module','namespace','type_alias',"
    "'union','macro','component','contract','extension','protocol','section')";

TEST(CoreToolsTest, EmbeddingsFillTheVectorTableOnce) {
  const WithTestModel model;
  Indexed ix;
  const std::uint64_t embeddable = ix.count("SELECT COUNT(*) FROM entities WHERE " + kEmbeddable + ";");
  const std::uint64_t total = ix.count("SELECT COUNT(*) FROM entities;");
  // A batch of 2 is far smaller than the number of entities, so a single call must go through many
  // batches to end with remaining 0.
  const json first = ix.ok("generate_embeddings", json{{"batch_size", 2}});
  EXPECT_EQ(first, json({{"embedded", ix.count("SELECT COUNT(*) FROM entity_vectors;")},
                         {"pending_before", embeddable},
                         {"remaining", 0},
                         {"total_entities", total},
                         {"message", "Embeddings generated; semantic search is now available."}}));
  // Together with the object above, which takes embedded from the vector table, this ties three
  // numbers: rows stored, entities reported and entities that qualify.
  EXPECT_EQ(first["embedded"], embeddable);
  EXPECT_EQ(ix.ok("generate_embeddings", std::nullopt),
            json({{"embedded", 0},
                  {"pending_before", 0},
                  {"remaining", 0},
                  {"total_entities", total},
                  {"message", "All entities already have embedding vectors; semantic search is fully available."}}));
  // Nothing is pending at this point, yet force embeds every qualifying entity again.
  EXPECT_EQ(ix.ok("generate_embeddings", json{{"force", true}})["embedded"], embeddable);

  // Whole numbers are clamped to 1 to 256: 0 becomes 1, 1000 becomes 256 and 7 stays. A negative
  // number, a fraction or a string is no valid size and gives the default of 16.
  const struct {
    json batch_size;
    std::uint64_t used;
  } cases[] = {{0, 1}, {1000, 256}, {-5, 16}, {2.5, 16}, {"8", 16}, {7, 7}};
  for (const auto& c : cases) {
    // Nothing is left to embed, so the size has no effect on the answer and can be seen in the log
    // line alone. The capture is new for every case because three of them expect the same 16.
    const testing::LogCapture log;
    EXPECT_EQ(ix.ok("generate_embeddings", json{{"batch_size", c.batch_size}})["embedded"], 0);
    EXPECT_TRUE(log.contains(fmt::format("generate_embeddings (force: false, batch_size: {})", c.used)))
        << c.batch_size << "\n"
        << log.text();
  }
}

TEST(CoreToolsTest, SemanticSearchFusesVectorAndKeywordHits) {
  const WithTestModel model;
  Indexed ix;
  ix.ok("generate_embeddings", std::nullopt);
  ix.fresh_module();
  const json found = ix.ok("semantic_search", json{{"query", "parse"}});
  EXPECT_EQ(found["query"], "parse");
  EXPECT_EQ(found["entity_type"], "");
  EXPECT_EQ(found["service_available"], true);
  ASSERT_FALSE(found["results"].empty());
  EXPECT_LE(found["results"].size(), 10u);
  // Scores are scaled so that the best hit has exactly 1.0.
  EXPECT_EQ(found["results"][0]["similarity_score"], 1.0);
  EXPECT_FALSE(found.contains("message"));
  // An entity found both by vector and by keyword has to come out as one result. The key is name
  // plus path because names repeat across files: both parsing.py and odd_names.py have a run.
  std::set<std::string> seen;
  for (const json& item : found["results"]) {
    EXPECT_EQ(item["fallback"], false) << item;
    EXPECT_EQ(item["language"], "python");
    EXPECT_TRUE(seen.insert(item["name"].get<std::string>() + item["file_path"].get<std::string>()).second) << item;
  }
  // 2000 asks for 6000 neighbours; the store answers its most, 4096, so vector hits stay.
  const json wide = ix.ok("semantic_search", json{{"query", "parse"}, {"limit", 2000}});
  ASSERT_FALSE(wide["results"].empty());
  EXPECT_EQ(wide["results"][0]["fallback"], false);
  // The limit is larger than the index, so every entity with a vector comes back, once.
  EXPECT_EQ(wide["results"].size(), ix.count("SELECT COUNT(*) FROM entity_vectors;"));

  EXPECT_EQ(ix.ok("semantic_search", json{{"query", "x"}, {"limit", 0}}),
            json({{"query", "x"}, {"entity_type", ""}, {"results", json::array()}, {"service_available", true}}));
  // The type filter holds for vector and keyword hits alike; the limit of 2.5 is not a whole
  // number and does not make the call fail.
  const json typed = ix.ok("semantic_search", json{{"query", "parse"}, {"entity_type", "class"}, {"limit", 2.5}});
  for (const json& item : typed["results"]) EXPECT_EQ(item["entity_type"], "class");
  // Unlike the relationship type, the entity type is compared with its case, so "Function" matches
  // nothing. The answer still repeats it as it was given.
  const json wrong_case = ix.ok("semantic_search", json{{"query", "parse"}, {"entity_type", "Function"}});
  EXPECT_EQ(wrong_case["results"], json::array());
  EXPECT_EQ(wrong_case["entity_type"], "Function");
  EXPECT_EQ(ix.error("semantic_search", json{{"limit", 5}}), "Invalid parameters: Missing 'query' argument");
  EXPECT_EQ(ix.error("semantic_search", std::nullopt), "Invalid parameters: Missing arguments");
}

// Sources that refuse the connection, and sources that take it and never answer (given up after
// the stall time, here one second): either way the search falls back and says how to get the model.
TEST(CoreToolsTest, SemanticSearchWithoutAModelFallsBackAndSaysHowToProvideIt) {
  const testing::SilentListener silent;
  for (const std::string& source : {testing::kClosedLoopbackUrl, silent.url()}) {
    SCOPED_TRACE(source);
    // A cache without the model, so the search has to turn to the sources. It is made anew for
    // each source, as are the variables and the index, which keeps the two rounds independent.
    const testing::ModelCache empty{fs::path()};
    const testing::ScopedEnv xdg{"XDG_CACHE_HOME", empty.root().string()};
    const testing::ScopedEnv hf{"LARKSPINDLE_HF_BASE_URL", source};
    const testing::ScopedEnv mirror{"LARKSPINDLE_MODEL_MIRROR_URL", source};
    // Bounds the wait on the listener that never answers; with a long stall time this round would
    // hold up the whole test run.
    const testing::ScopedEnv stall{"LARKSPINDLE_MODEL_STALL_SECONDS", "1"};
    Indexed ix;
    // The second call must give the same answer as the first: a failed attempt may not leave the
    // tool without results or without the explanation.
    for (int call = 0; call < 2; ++call) {
      const json found = ix.ok("semantic_search", json{{"query", "parse"}});
      ASSERT_FALSE(found["results"].empty()) << call;
      for (const json& item : found["results"]) EXPECT_EQ(item["fallback"], true) << item;
      const std::string message = found["message"];
      // The start of the message is matched whole up to the first source tried. What follows
      // depends on how the connection failed, so it is left open, and the advice is looked for
      // separately.
      EXPECT_THAT(message, StartsWith("Keyword fallback: results are keyword-matched, not semantically similar.\nThe "
                                      "embedding model is unavailable: Embedding error: Could not provision the "
                                      "embedding model from any source. Tried: Hugging Face: "))
          << call;
      EXPECT_THAT(message, HasSubstr("\nTo provide the model, run scripts/download-embedding-model.sh")) << call;
    }
  }
}

}  // namespace
}  // namespace larkspindle::mcp
