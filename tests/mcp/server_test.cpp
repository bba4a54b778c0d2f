// Tool calls through the server object: routing, the core frame's refusals, the result envelope
// and the health report over a real database file.
#include "mcp/unified_server/server.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "core/database/damage.hpp"
#include "mcp/core_module/arguments.hpp"
#include "support/damaged_index.hpp"
#include "support/test_support.hpp"

namespace larkspindle::mcp {
namespace {

using nlohmann::json;

// Members are built in declared order, and that order matters: the folder gives the path, the path
// opens the state, and the server wraps a core module over that state. Destruction runs the other
// way, so the server and the state are gone before the folder. Each test makes its own fixture,
// and so starts with an empty database, no jobs and no calls spent.
struct ServerFixture {
  testing::TempDir dir;
  // Nothing here creates "nested", so opening the state has to make the missing parent folder
  // itself; if opening fails, value() throws and the test fails at once.
  std::filesystem::path db_path = dir.path() / "nested" / "index.db";
  std::shared_ptr<LarkspindleServerState> state = LarkspindleServerState::with_db_path(db_path).value();
  UnifiedMcpServer server{std::make_shared<CoreModule>(state)};

  // Folds both outcomes into one JSON value: a refusal becomes an object of "error" and "code", a
  // success the parsed envelope with "content" and "isError". Tests can then compare a whole
  // refusal with one ==, or look for "error" to tell the two apart.
  json call(std::string_view name, std::optional<json> arguments = std::nullopt) {
    // An absent argument object is passed on as absent, not as {}; the two are refused with
    // different words further down.
    auto answer = server.call_tool(name, std::move(arguments));
    if (!answer) return {{"error", answer.error().message}, {"code", answer.error().code}};
    return json::parse(*answer);
  }
  // Parses twice, because the report is JSON text held as a string inside the envelope. A refused
  // call has no content, so get throws and the test fails instead of comparing an empty report.
  json health() { return json::parse(call("health_check")["content"][0]["text"].get<std::string>()); }
};

TEST(ServerTest, NamesOutsideTheSetsAreUnknownAsSent) {
  ServerFixture f;
  // A known tool in the wrong case, a file path and a protocol word: each comes back in the
  // message exactly as sent, so names are matched by case and are not shortened or masked.
  for (const std::string name : {"Health_Check", "/home/ann/secret.rs", "prompts"}) {
    EXPECT_EQ(f.call(name), json({{"error", "Unknown tool: " + name}, {"code", -32603}})) << name;
  }
  // Without a Translator, every LSP tool name is answered alike.
  EXPECT_EQ(f.call("get_hover"), json({{"error", "LSP not initialized"}, {"code", -32603}}));
  // This name is recognised but answers with a message of its own, which keeps it apart from the
  // unknown names above.
  EXPECT_EQ(f.call("lsp_arch_detect"), json({{"error", "lsp_arch_detect is not available yet"}, {"code", -32603}}));
}

TEST(ServerTest, AnArgumentOfTheWrongTypeIsRefusedForEveryFamily) {
  ServerFixture f;
  const auto refusal = [](std::string_view text) {
    return json({{"error", fmt::format("Invalid parameters: {}", text)}, {"code", -32603}});
  };
  // In the first case both numbers are strings and only 'character' is named, the first of the two
  // in the object's sorted keys. The lsp_arch_setup case shows that 1 does not pass for true.
  const struct {
    std::string_view tool;
    json arguments;
    std::string_view refusal;
  } cases[] = {
      {"get_definition",
       {{"file_path", "a.py"}, {"line", "123"}, {"character", "12"}},
       "Argument 'character' must be an integer, got a string"},
      {"get_definition",
       {{"line", 1.5}},
       "Argument 'line' must be an integer, got a number with a fraction or an exponent"},
      {"get_completion_resolve", {{"item", json::array()}}, "Argument 'item' must be an object, got an array"},
      {"search_entities", {{"query", 123}}, "Argument 'query' must be a string, got an integer"},
      {"search_entities", {{"query", "x"}, {"limit", "2"}}, "Argument 'limit' must be a number, got a string"},
      {"describe_file",
       {{"file_path", "a.py"}, {"include_content", "yes"}},
       "Argument 'include_content' must be a boolean, got a string"},
      {"scan_codebase", {{"path", "."}, {"extensions", "rs"}}, "Argument 'extensions' must be an array, got a string"},
      {"lsp_arch_setup", {{"auto_install", 1}}, "Argument 'auto_install' must be a boolean, got an integer"},
  };
  // The fixture has no Translator, yet get_definition is refused for its argument and not with
  // "LSP not initialized": the type check comes before that answer.
  for (const auto& c : cases) EXPECT_EQ(f.call(c.tool, c.arguments), refusal(c.refusal)) << c.tool << c.arguments;
  // Null reads as absent, and members the schema does not list are the tool's affair.
  const json found = f.call("search_entities", json{{"query", "x"}, {"limit", nullptr}, {"unlisted", 1}});
  // The fresh database holds no entities, so a count of 0 means the search itself ran with the
  // null limit and the unlisted member present.
  EXPECT_EQ(json::parse(found["content"][0]["text"].get<std::string>())["total_count"], 0) << found;
}

// A bad number or a missing argument is refused naming it, whatever the tool and its family,
// before anything is written; the values that are counts still pass.
TEST(ServerTest, BadNumbersAndMissingArgumentsAreRefusedNamingThem) {
  ServerFixture f;
  const auto refusal = [](std::string_view text) {
    return json({{"error", fmt::format("Invalid parameters: {}", text)}, {"code", -32603}});
  };
  // A complete, acceptable note, so that the one member merged into it by a case is the only
  // possible ground for refusal.
  const json note = {{"note_type", "adr"}, {"title", "t"}, {"content", "c"}};
  // Takes the arguments by value, so merging a bad priority into the copy leaves the shared note
  // as it was for the next case.
  const auto with = [](json arguments, const json& more) {
    arguments.update(more);
    return arguments;
  };
  // The arguments are optional because sending none and sending {} differ: the first gives
  // "Missing arguments", the second names the missing member. A null query counts as missing too.
  // A limit of 2.5 is a number and so passes the type check that stops "2", then fails on its
  // value. get_code_actions is given four of its five required arguments and the refusal names the
  // fifth.
  const struct {
    std::string_view tool;
    std::optional<json> arguments;
    std::string_view refusal;
  } cases[] = {
      {"search_functions", json{{"query", "x"}, {"limit", -5}},
       "Argument 'limit' must be a non-negative integer, got -5"},
      {"search_classes", json{{"query", "x"}, {"offset", -1}},
       "Argument 'offset' must be a non-negative integer, got -1"},
      {"semantic_search", json{{"query", "x"}, {"limit", -1}},
       "Argument 'limit' must be a non-negative integer, got -1"},
      {"search_context", json{{"query", "x"}, {"top_k", -1}},
       "Argument 'top_k' must be a non-negative integer, got -1"},
      {"search_context", json{{"query", "x"}, {"min_priority", -2}},
       "Argument 'min_priority' must be a non-negative integer, got -2"},
      {"search_entities", json{{"query", "x"}, {"limit", 2.5}},
       "Argument 'limit' must be a non-negative integer, got 2.5"},
      {"start_watching", json{{"path", "."}, {"debounce_ms", -400}},
       "Argument 'debounce_ms' must be a non-negative integer, got -400"},
      {"add_context_note", with(note, {{"priority", -3}}),
       "Argument 'priority' must be an integer from 1 to 10, got -3"},
      {"add_context_note", with(note, {{"priority", 7.5}}),
       "Argument 'priority' must be an integer from 1 to 10, got 7.5"},
      {"find_dead_code", json{{"min_confidence", 1.5}},
       "Argument 'min_confidence' must be a number from 0 to 1, got 1.5"},
      {"get_analysis_progress", json{{"job_id", "j"}, {"timeout", -1}},
       "Argument 'timeout' must be a non-negative integer, got -1"},
      {"get_definition", json{{"file_path", "a.py"}, {"line", -1}, {"character", 0}},
       "Argument 'line' must be a non-negative integer, got -1"},
      {"get_project_files", json{{"project_name", "p"}, {"offset", -10}},
       "Argument 'offset' must be a non-negative integer, got -10"},
      {"search_functions", json::object(), "Missing 'query' argument"},
      {"search_functions", json{{"query", nullptr}}, "Missing 'query' argument"},
      {"get_workspace_symbols", json::object(), "Missing 'query' argument"},
      {"get_code_actions", json{{"file_path", "a.py"}, {"start_line", 0}, {"start_character", 0}, {"end_line", 1}},
       "Missing 'end_character' argument"},
      {"lsp_arch_check", json::object(), "Missing 'server_id' argument"},
      {"get_diagnostics", std::nullopt, "Missing arguments"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(f.call(c.tool, c.arguments), refusal(c.refusal)) << c.tool << c.arguments.value_or(nullptr);
  // The start_watching case above had a usable path and only a bad debounce_ms, so a watch running
  // now would mean the tool had acted before its arguments were checked.
  EXPECT_EQ(f.call("get_watch_status")["content"][0]["text"].get<std::string>().find("\"watching\":true"),
            std::string::npos);
  // Counts the rows from a separate sqlite3 process, which must be installed where the tests run.
  // It sees what reached the file, not what the server holds, and 0 shows that neither refused
  // note was stored.
  EXPECT_EQ(testing::run_process({"sqlite3", f.db_path.string(), "SELECT count(*) FROM context_notes"}).out, "0\n");

  // The accepted side of the same checks: zero is a valid limit and offset, 0.25 lies between 0
  // and 1, and 3.0 and 2e0 pass as whole numbers although JSON holds them as floating point.
  for (const auto& [tool, arguments] : std::initializer_list<std::pair<std::string_view, json>>{
           {"search_functions", {{"query", "x"}, {"limit", 0}, {"offset", 0}}},
           {"find_dead_code", {{"min_confidence", 0.25}}},
           {"search_context", {{"query", "x"}, {"top_k", 3}, {"min_priority", 2}}},
           {"search_context", {{"query", "x"}, {"top_k", 3.0}, {"min_priority", 2e0}}},
       }) {
    const json answer = f.call(tool, arguments);
    // A refusal carries no isError member, so the default of true makes it fail here as well as a
    // tool that reports an error.
    EXPECT_EQ(answer.value("isError", true), false) << tool << answer;
  }
  // A whole number written with a fraction or an exponent is that integer, as JSON Schema's
  // "integer" takes it, and the tool reads it so.
  for (const json& limit : {json(3.0), json(3e0)}) {
    const json answer = f.call("search_functions", json{{"query", "x"}, {"limit", limit}});
    ASSERT_EQ(answer.value("isError", true), false) << answer;
    // The tool repeats the limit it worked with, which shows how 3.0 was read and not just that it
    // was let through.
    EXPECT_EQ(json::parse(answer["content"][0]["text"].get<std::string>())["limit"], 3) << limit;
  }
}

// A path holding a NUL byte is no path of any file: every tool taking a path refuses it naming the
// argument, rather than acting on the path cut at the NUL, and nothing is written.
TEST(ServerTest, APathHoldingANulByteIsRefusedByEveryToolTakingAPath) {
  ServerFixture f;
  testing::InFolder in_dir(f.dir.path());
  // The file must exist: the sent path cut at its NUL is exactly this name, so a tool that cut it
  // would find a real file to act on.
  f.dir.write("p/command.go", "package p\n");
  // Sorted because directory iteration has no fixed order. It compares names only, so it notices
  // files that are added or removed, not changed contents.
  const auto listed_before = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(f.dir.path()))
      names.push_back(entry.path().string());
    std::ranges::sort(names);
    return names;
  };
  // Taken after the fixture has opened its database, so the database files are part of the
  // starting list.
  const auto before = listed_before();
  // One harmless value for each schema type, used for the required arguments so that the path is
  // the only bad one. A schema type not in this table makes at() throw, which fails the test until
  // a filler is added.
  const json filler = {{"string", "x"},    {"integer", 0},           {"number", 0},
                       {"boolean", false}, {"array", json::array()}, {"object", json::object()}};
  // The length is given because the constructor would otherwise stop at the NUL: 12 characters of
  // path, the NUL and the x make 14.
  const std::string nul_path = std::string("p/command.go\0x", 14);
  std::set<std::string> refused;
  // The tools come from the server's own listing, so a new tool with one of the path arguments is
  // covered without a change here.
  const json listing = json::parse(f.server.list_tools());
  for (const json& tool : listing.at("tools")) {
    const json& schema = tool.at("inputSchema");
    const json properties = schema.value("properties", json::object());
    // Each path argument gets a call of its own, so a tool with two of them is tried twice, with
    // one bad path at a time unless the other is absent.
    for (const std::string_view key : kPathArguments) {
      if (!properties.contains(std::string(key))) continue;
      json arguments = json::object();
      for (const json& required : schema.value("required", json::array()))
        arguments[required.get<std::string>()] = filler.at(properties.at(required.get<std::string>()).at("type"));
      // Set after the fillers, because the path is often a required argument itself and its filler
      // "x" has to be overwritten.
      arguments[std::string(key)] = nul_path;
      const std::string name = tool.at("name");
      EXPECT_EQ(f.call(name, arguments),
                json({{"error", fmt::format("Invalid parameters: Argument '{}' must be a path without NUL bytes, "
                                            "got \"p/command.go\\u0000x\"",
                                            key)},
                      {"code", -32603}}))
          << name << " " << key;
      refused.insert(name);
    }
  }
  // Guards the loop above, which would pass without checking anything if the schemas or the key
  // list stopped matching. The names are spread over several tool families.
  for (const std::string_view tool : {"scan_codebase", "validate_file_edit", "describe_file", "get_file_context",
                                      "format_document", "rename_symbol", "get_hover", "lsp_arch_detect"})
    EXPECT_TRUE(refused.contains(std::string(tool))) << tool << " takes a path";
  EXPECT_GE(refused.size(), 40u);
  EXPECT_EQ(listed_before(), before) << "nothing written";
}

TEST(ServerTest, HealthCheckAnswersOneTextContentWithTheReport) {
  ServerFixture f;
  const json result = f.call("health_check", json{{"ignored", true}});
  ASSERT_EQ(result["content"].size(), 1u) << result;
  EXPECT_EQ(result["content"][0]["type"], "text");
  EXPECT_EQ(result["isError"], false);
  const std::string text = result["content"][0]["text"];
  // Compared as text before parsing, since parsing would hide the order of the keys and any
  // spaces. rfind from position 0 tests for a prefix.
  EXPECT_EQ(text.rfind(R"({"database":{"connected":true,"path":")", 0), 0u) << text;
  // The path is pasted into the JSON unescaped, which holds as long as the temporary folder's name
  // needs no escaping. The version is spelled out, so raising it means changing this line.
  EXPECT_EQ(json::parse(text),
            json::parse(R"({"database":{"connected":true,"path":")" + f.db_path.string() +
                        R"("},"hot_reload":{"enabled":false},"jobs":{"active":0,"in_memory":0},)"
                        R"("larkspindle":{"initialized":true},"status":"healthy","version":"1.3.1"})"));
}

TEST(ServerTest, HealthCountsRunningJobsAndSeesADeletedFile) {
  ServerFixture f;
  f.state->jobs->create_job("a");
  // One job is only created, one is running and one is completed: the active count takes the
  // running one alone, while in_memory counts all three.
  f.state->jobs->update_job_progress(f.state->jobs->create_job("b"), {.status = server::JobStatus::running});
  f.state->jobs->complete_job(f.state->jobs->create_job("c"), json::object());
  EXPECT_EQ(f.health()["jobs"], json({{"active", 1}, {"in_memory", 3}}));
  // The state still has the database open. On POSIX systems a deleted file stays usable through
  // open handles, so a query on an old connection would not be enough to notice this.
  std::filesystem::remove(f.db_path);
  const json report = f.health();
  EXPECT_EQ(report["status"], "unhealthy");
  EXPECT_EQ(report["database"]["connected"], false);
  // The job counts do not depend on the database file, so they are still reported when it is gone.
  EXPECT_EQ(report["jobs"]["in_memory"], 3);
}

// A file whose damage a statement met: the report says it is unhealthy, with the way out, from
// what was met (no check of the whole file), and the writes after it are refused with the same
// advice. Reads that do not meet the damage still answer.
TEST(ServerTest, DamageAStatementMetMakesTheReportUnhealthyAndRefusesWrites) {
  // The shared fixture does not fit here, because the file has to be filled and damaged before any
  // state opens it.
  testing::TempDir dir;
  dir.write("src/a.py", "def alpha():\n    return 1\n\n\ndef beta():\n    return 2\n");
  const auto db_path = dir.path() / "index.db";
  // The scan runs as a process of its own, so it has ended and let go of the file before the
  // damage is done.
  ASSERT_EQ(testing::run_process({testing::program_path().string(), "-d", db_path.string(), "scan",
                                  (dir.path() / "src").string(), "--skip-embeddings"})
                .status,
            0);
  // A fatal assertion inside a helper returns only from the helper; this wrapper stops the test as
  // well, so it does not go on with an undamaged file.
  ASSERT_NO_FATAL_FAILURE(testing::damage_index(db_path));
  const auto state = LarkspindleServerState::with_db_path(db_path).value();
  UnifiedMcpServer server{std::make_shared<CoreModule>(state)};
  const auto call = [&](std::string_view name, json arguments) {
    auto answer = server.call_tool(name, std::move(arguments));
    return answer ? json::parse(*answer) : json{{"error", answer.error().message}};
  };
  const auto health = [&] { return json::parse(call("health_check", json::object())["content"][0]["text"].get<std::string>()); };
  EXPECT_EQ(health()["status"], "healthy");  // nothing has read the damaged page yet

  // INDEXED BY makes SQLite use this index or fail, so the read has to go through the damaged
  // part; left to itself the planner could choose another way round it. It uses the state's own
  // pool, so the health report can learn of the error.
  const auto read = state->db->pool().get().value()->query_value<std::int64_t>(
      "SELECT count(*) FROM entities INDEXED BY idx_entities_name WHERE name = 'alpha'");
  ASSERT_FALSE(read);
  const std::string advice =
      "Database error: database disk image is malformed\n" + std::string(db::damaged_database_way_out());
  const json report = health();
  EXPECT_EQ(report["status"], "unhealthy");
  // Still connected, unlike the deleted file: the database opens, and the error beside it makes
  // the status unhealthy.
  EXPECT_EQ(report["database"], (json{{"connected", true}, {"error", advice}, {"path", db_path.string()}}));

  const json note = call("add_context_note", json{{"note_type", "adr"}, {"title", "t"}, {"content", "c"}});
  // The advice holds a line feed, which the dumped answer shows escaped, so the advice is dumped
  // too before the search. The substring drops the opening quote and stops short of the closing
  // one.
  EXPECT_NE(note.dump().find(json(advice).dump().substr(1, advice.size() - 1)), std::string::npos) << note;
  // No note was stored, while the one scanned file can still be counted, as that read does not use
  // the damaged index.
  EXPECT_EQ(testing::run_process({"sqlite3", db_path.string(), "SELECT count(*) FROM context_notes"}).out, "0\n");
  EXPECT_EQ(testing::run_process({"sqlite3", db_path.string(), "SELECT count(*) FROM files"}).out, "1\n");
}

TEST(ServerTest, TheSearcherSharesTheStatesProviderAndPool) {
  ServerFixture f;
  ASSERT_TRUE(f.state->searcher.embedding_service);
  // Compares the provider pointers, so it must be the same object and not a second one set up
  // alike; a second one would load the model twice.
  EXPECT_EQ(f.state->searcher.embedding_service->provider, f.state->embedding_service.provider);
  EXPECT_EQ(f.state->searcher.embedding_service->model_name, "jinaai/jina-embeddings-v2-base-code");
  EXPECT_TRUE(f.state->searcher.embed_on_demand);
  // Building the state and the searcher leaves the model unloaded, so a server start does not pay
  // for it.
  EXPECT_FALSE(f.state->embedding_service.provider->is_loaded());
}

TEST(ServerTest, TheTwentyFirstQuickCallIsRefusedAndOtherNamesAreNot) {
  ServerFixture f;
  // ASSERT, because the next line only means something if all twenty were accepted. The calls must
  // also follow quickly, before the limit has had time to recover.
  for (int i = 0; i < 20; ++i) ASSERT_FALSE(f.call("health_check").contains("error")) << i;
  EXPECT_EQ(f.call("health_check"),
            json({{"error", "Rate limit exceeded for 'health_check': retry after 1s"}, {"code", -32603}}));
  // Called straight after the refusal, so the calls spent on health_check do not count against
  // this name.
  EXPECT_FALSE(f.call("get_watch_status").contains("error"));
}

TEST(ServerTest, AResultThatCannotBeWrittenIsASerialisationError) {
  // The byte 0xff cannot occur in UTF-8, so the JSON library refuses to write the string. That has
  // to come back as an error value, not as an exception.
  const auto answer = tool_result_answer(json{{"name", std::string("bad \xff byte")}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, -32603);
  EXPECT_EQ(answer.error().message, "fail to serialize response to json");
  ASSERT_TRUE(answer.error().data);
  EXPECT_NE((*answer.error().data)["reason"].get<std::string>().find("invalid UTF-8"), std::string::npos);
  // The result is itself written as text inside the envelope, with sorted keys, and 3.0 keeps its
  // fraction.
  EXPECT_EQ(*tool_result_answer(json{{"b", 3.0}, {"a", 0.1}}),
            R"({"content":[{"text":"{\"a\":0.1,\"b\":3.0}","type":"text"}],"isError":false})");
}

TEST(ServerTest, ToolsCallWithoutANameIsInvalidParams) {
  ServerFixture f;
  for (const json& params : {json(nullptr), json::object(), json{{"name", 3}}}) {
    const auto answer = f.server.handle("tools/call", params);
    // Two layers: the outer optional says whether the method is served at all, the inner value
    // whether the call succeeded. Here the method is served and the call refused.
    ASSERT_TRUE(answer && !*answer) << params;
    EXPECT_EQ((*answer).error().code, -32602);
  }
  // The outer layer is empty for a method that is not served, which leaves the "Method not found"
  // answer to the endpoint.
  EXPECT_FALSE(f.server.handle("prompts/list", json::object()));
}

}  // namespace
}  // namespace larkspindle::mcp
