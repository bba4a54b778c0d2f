// query_with_context: code pointers from the notes that point at a file, else the broad entity
// search, against hand-written SQL over the same database.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include "mcp/tool_call_fixture.hpp"

namespace larkspindle::mcp {
namespace {

using nlohmann::json;
using testing_tools::sql_literal;
using testing_tools::ToolCalls;

// Runs query_with_context over a small scanned Python tree and compares its JSON with expected
// values or with rows that hand-written SQL reads from the same database. Construction writes the
// sources and then scans them, so entities exist before a test asks anything. Notes are added per
// test, and each test builds its own fixture, which lets the last one drop tables. Together the
// files hold fifteen functions with "handler" in their names, enough to exceed the ten-row limit,
// and four classes containing "User".
struct QueryTree : ToolCalls {
  QueryTree() {
    std::string handlers;
    for (int i = 0; i < 14; ++i) handlers += fmt::format("def handler_{:02}(event):\n    return event\n\n\n", i);
    dir.write("tree/app/handlers.py", handlers);
    dir.write("tree/tests/test_users.py",
              "class User:\n    pass\n\n\nclass UserStore:\n    pass\n\n\nclass AdminUser(User):\n    pass\n");
    dir.write("tree/app/models.py", "class SuperUser:\n    pass\n\n\ndef handler_x(e):\n    return e\n");
    ok("scan_codebase", json{{"path", (dir.path() / "tree").string()}});
  }

  // Adds the note through the tool, then writes its structured data straight into the table,
  // because the tool call here passes none. The returned id ties the two steps together.
  std::int64_t note(const std::string& title, const std::string& content, const std::string& structured) {
    const std::int64_t id =
        ok("add_context_note", json{{"note_type", "general"}, {"title", title}, {"content", content}})["note_id"];
    sql(fmt::format("UPDATE context_notes SET structured_data = {} WHERE id = {};", sql_literal(structured), id));
    return id;
  }
};

// Flattens each entity to name|type|file|line in the order received, so comparing two lists checks
// order as well as content.
std::vector<std::string> rows_of(const json& entities) {
  std::vector<std::string> out;
  for (const json& e : entities) {
    out.push_back(fmt::format("{}|{}|{}|{}", e["name"].get<std::string>(), e["entity_type"].get<std::string>(),
                              e["file_path"].get<std::string>(), e["line"].get<std::uint32_t>()));
  }
  return out;
}

// SQL twin of the format in rows_of; both must change together. In SQLite a NULL in one column
// would turn the whole joined text into NULL.
const std::string kRow = "name || '|' || type || '|' || file_path || '|' || start_line";

TEST(QueryToolsTest, NotesPointingAtFilesAnswerFirst) {
  QueryTree h;
  const std::string content = "The login handshake: " + std::string(300, 'x');
  h.note("Auth flow", content, R"({"file_path": "src/auth.rs"})");
  h.note("Login screen", "no file here", R"({"entity_type": "screen"})");
  // Both notes match "login", one by content and one by title regardless of case, so the count is
  // 2, yet only the one with a file_path becomes a pointer. Its content is 21 + 300 = 321
  // characters and comes back as the first 200 plus "...".
  const json guided = h.ok("query_with_context", json{{"query", "login"}});
  EXPECT_EQ(guided, json({{"source", "context_guided"},
                          {"entities", json::array()},
                          {"code_pointers",
                           {{{"file_path", "src/auth.rs"},
                             {"entity_name", "Auth flow"},
                             {"entity_type", "unknown"},
                             {"relevance_score", 0.7},
                             {"note_content", content.substr(0, 200) + "..."}}}},
                          {"context_notes_found", 2}}));

  // Forcing the broad search passes over the matching notes, and no entity in the tree has "login"
  // in its name, so everything is empty.
  const json broad = h.ok("query_with_context", json{{"query", "login"}, {"force_broad_search", true}});
  EXPECT_EQ(broad, json({{"source", "broad_search"},
                         {"entities", json::array()},
                         {"code_pointers", json::array()},
                         {"total_results", 0}}));
  // Any other value of the switch is false.
  EXPECT_EQ(h.ok("query_with_context", json{{"query", "login"}, {"force_broad_search", "yes"}})["source"],
            "context_guided");

  // Matching notes without a file lead to the broad search, without a notes count.
  const json fallback = h.ok("query_with_context", json{{"query", "screen"}});
  EXPECT_EQ(fallback["source"], "broad_search");
  EXPECT_FALSE(fallback.contains("context_notes_found"));
}

TEST(QueryToolsTest, BroadSearchMatchesHandWrittenSql) {
  QueryTree h;
  // "struct" gets no type filter, as the expected SQL shows. Only this untyped search is capped:
  // fifteen functions match, ten rows return.
  const json any = h.ok("query_with_context", json{{"query", "handler"}, {"entity_type", "struct"}});
  EXPECT_EQ(rows_of(any["entities"]),
            h.lines("SELECT " + kRow + " FROM entities WHERE name LIKE '%handler%' ESCAPE '\\' LIMIT 10;"));
  EXPECT_EQ(any["total_results"], 10);

  const json classes = h.ok("query_with_context", json{{"query", "User"}, {"entity_type", "class"}});
  // The CASE puts the exact name first and the rest follow alphabetically: User, AdminUser,
  // SuperUser, UserStore.
  EXPECT_EQ(rows_of(classes["entities"]),
            h.lines("SELECT " + kRow +
                    " FROM entities WHERE type = 'class' AND name LIKE '%User%' ESCAPE '\\' ORDER BY CASE WHEN name = "
                    "'User' THEN 0 ELSE 1 END, name;"));
  EXPECT_EQ(classes["entities"][0]["name"], "User");
  EXPECT_EQ(classes["total_results"], 4);

  const json functions = h.ok("query_with_context", json{{"query", "handler"}, {"entity_type", "function"}});
  EXPECT_EQ(functions["total_results"], 15);  // no cap

  // The fragment filters the entities found, byte for byte.
  const json in_tests = h.ok("query_with_context", json{{"query", "User"}, {"file_path", "tests/"}});
  // The limit sits inside the subquery, so the path filter only sees the ten or fewer rows already
  // found; moving it outside could let in other rows.
  EXPECT_EQ(
      rows_of(in_tests["entities"]),
      h.lines("SELECT " + kRow +
              " FROM (SELECT * FROM entities WHERE name LIKE '%User%' ESCAPE '\\' LIMIT 10) WHERE instr(file_path, "
              "'tests/') > 0;"));
  // instr respects case where LIKE would not, so the upper-case fragment matches nothing.
  EXPECT_EQ(h.ok("query_with_context", json{{"query", "User"}, {"file_path", "TESTS/"}})["total_results"], 0);

  EXPECT_EQ(h.error("query_with_context", json{{"entity_type", "class"}}),
            "Invalid parameters: Missing 'query' argument");
  EXPECT_EQ(h.error("query_with_context", std::nullopt), "Invalid parameters: Missing arguments");
}

TEST(QueryToolsTest, FailuresNameTheSearchThatFailed) {
  QueryTree h;
  h.sql("DROP TABLE context_notes;");
  // Without the force switch the notes are searched first, so dropping their table alone is enough
  // to fail the call.
  const std::string notes = h.error("query_with_context", json{{"query", "x"}});
  // rfind with position 0 is a starts-with test, leaving the end of the database's message open.
  EXPECT_EQ(notes.rfind("Internal error: Context search failed for 'x': Database error: no such table", 0), 0u)
      << notes;
  h.sql("DROP TABLE entities;");
  for (const auto& [type, what] :
       {std::pair{"class", "Class"}, std::pair{"function", "Function"}, std::pair{"struct", "Entity"}}) {
    // The switch is needed because the notes table is already gone; without it the context search
    // would fail first and hide the message for each type.
    const std::string text =
        h.error("query_with_context", json{{"query", "x"}, {"entity_type", type}, {"force_broad_search", true}});
    EXPECT_EQ(text.rfind(fmt::format("Internal error: {} search failed for 'x': ", what), 0), 0u) << text;
  }
}

}  // namespace
}  // namespace larkspindle::mcp
