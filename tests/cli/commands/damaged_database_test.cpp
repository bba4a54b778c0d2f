// A database found damaged by one process, as the next processes meet it: doctor's check or a
// failing statement gives the verdict, and every later writer refuses with the way out (a note, a
// scan, an MCP note), the MCP health report says "unhealthy" and a watch ends at its start, until
// the file is cleaned, rebuilt, or repaired and checked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_run.hpp"
#include "support/damaged_index.hpp"
#include "support/test_support.hpp"

namespace larkspindle::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::EndsWith;
using ::testing::HasSubstr;

const std::string kRefused =
    "Error: Database error: database disk image is malformed\n" + kDamagedDatabaseWayOut + "\n";

std::string notes(const fs::path& db) {
  return run_process({"sqlite3", db.string(), "SELECT count(*) FROM context_notes"}).out;
}

// The answers to a health check and a note of a server started on the database.
struct McpAnswers {
  json health;
  json note;
};
McpAnswers mcp_answers(const TempDir& dir) {
  const auto input = dir.write(
      "session.jsonl",
      mcp_tool_calls({{"health_check", json::object()},
                      {"add_context_note", {{"note_type", "adr"}, {"title", "t"}, {"content", "c"}}}}));
  const auto run = run_cli(dir.path(), {"-d", "larkspindle.db", "mcp"}, "< " + shell_quote(input.string()));
  EXPECT_EQ(run.status, 0) << run.err;
  auto answers = mcp_tool_answers(run.out, 2);
  return {json::parse(mcp_answer_text(answers[0])), std::move(answers[1])};
}

// A watch over the tree: how it ended within a bound, or 124 when it was still watching.
ProcessResult watch_briefly(const TempDir& dir) {
  return run_shell("cd " + shell_quote(dir.path().string()) + " && timeout 20 " + shell_quote(program_path().string()) +
                   " watch src --debounce-ms 50 < /dev/null");
}

TEST(CliDamagedDatabase, AVerdictOneProcessFoundHoldsForTheNextUntilTheFileIsMadeSound) {
  const struct {
    std::string_view found_by;
    std::vector<std::string> finder;  // the command that finds the damage
  } finders[] = {
      {"doctor", {"doctor"}},
      {"a failing statement", {"scan", "src", "--incremental"}},
  };
  const struct {
    std::string_view name;
    std::function<void(const TempDir&, const fs::path& sound)> make_sound;
  } ways_out[] = {
      {"clean, then a scan",
       [](const TempDir& dir, const fs::path&) {
         ASSERT_EQ(run_cli(dir.path(), {"clean"}).status, 0);
         EXPECT_FALSE(fs::exists(dir.path() / "larkspindle.db.damaged"));
         ASSERT_EQ(run_cli(dir.path(), {"scan", "src", "--skip-embeddings"}).status, 0);
       }},
      {"a rebuild",
       [](const TempDir& dir, const fs::path&) {
         for (const char* suffix : {"", "-wal", "-shm"})
           fs::remove(dir.path() / ("larkspindle.db" + std::string(suffix)));
         ASSERT_EQ(run_cli(dir.path(), {"scan", "src", "--skip-embeddings"}).status, 0);
       }},
      {"a repair, then doctor",
       [](const TempDir& dir, const fs::path& sound) {
         const fs::path db = dir.path() / "larkspindle.db";
         for (const char* suffix : {"-wal", "-shm"}) fs::remove(db.string() + suffix);
         // Over the damaged file, which keeps its inode: the verdict stands until a check clears it.
         fs::copy_file(sound, db, fs::copy_options::overwrite_existing);
         EXPECT_THAT(run_cli(dir.path(), {"context", "add", "-t", "t", "-c", "c"}).err, EndsWith(kRefused));
         const auto doctor = run_cli(dir.path(), {"doctor"});
         EXPECT_THAT(doctor.out, HasSubstr("✅  Database                  Open OK — "));
       }},
  };
  for (const auto& finder : finders) {
    for (const auto& way_out : ways_out) {
      SCOPED_TRACE(std::string(finder.found_by) + ", then " + std::string(way_out.name));
      const TempDir dir;
      dir.write("src/a.py", "def alpha():\n    return 1\n\n\ndef beta():\n    return 2\n");
      const fs::path db = dir.path() / "larkspindle.db";
      ASSERT_EQ(run_cli(dir.path(), {"scan", "src", "--skip-embeddings"}).status, 0);
      const fs::path sound = dir.path() / "sound.db";
      fs::copy_file(db, sound);
      ASSERT_NO_FATAL_FAILURE(damage_index(db));
      // The finder's scan stores the edit, which writes the damaged index.
      dir.write("src/a.py", "def alpha():\n    return 11\n\n\ndef gamma():\n    return 3\n");
      const auto found = run_cli(dir.path(), finder.finder);
      if (finder.finder.front() == "doctor")
        EXPECT_THAT(found.out, HasSubstr("❌  Database                  Integrity check found damage: "));
      else
        EXPECT_THAT(found.err, EndsWith(kRefused));

      const auto note = run_cli(dir.path(), {"context", "add", "-t", "t", "-c", "c"});
      EXPECT_EQ(note.status, 1);
      EXPECT_THAT(note.err, EndsWith(kRefused));
      const auto scan = run_cli(dir.path(), {"scan", "src", "--incremental", "--skip-embeddings"});
      EXPECT_EQ(scan.status, 1);
      EXPECT_THAT(scan.err, EndsWith(kRefused));
      const auto mcp = mcp_answers(dir);
      EXPECT_EQ(mcp.health["status"], "unhealthy");
      EXPECT_THAT(mcp.health["database"].value("error", ""), EndsWith(kDamagedDatabaseWayOut));
      EXPECT_THAT(mcp.note["error"]["message"].get<std::string>(), HasSubstr("database disk image is malformed"));
      const auto watch = watch_briefly(dir);
      EXPECT_EQ(watch.status, 1) << watch.out << watch.err;
      EXPECT_THAT(watch.err, EndsWith(kRefused));
      EXPECT_THAT(watch.out, ::testing::Not(HasSubstr("Watching for changes")));
      EXPECT_EQ(notes(db), "0\n");

      way_out.make_sound(dir, sound);
      const auto after = run_cli(dir.path(), {"context", "add", "-t", "t", "-c", "c"});
      EXPECT_EQ(after.status, 0) << after.err;
      EXPECT_EQ(notes(db), "1\n");
      EXPECT_EQ(mcp_answers(dir).health["status"], "healthy");
      EXPECT_FALSE(fs::exists(db.string() + ".damaged")) << "a rebuild's file leaves a mark about another";
    }
  }
}

}  // namespace
}  // namespace larkspindle::testing
