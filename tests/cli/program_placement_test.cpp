// Where the program runs from. Copied alone into a folder, without the two libraries it opens from
// its own folder, it answers every command but vector search, and vector search says where it
// looked for sqlite-vec. Installed with `cmake --install`, it finds both libraries again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_run.hpp"
#include "support/model_cache.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using larkspindle::testing::mcp_answer_text;
using larkspindle::testing::mcp_tool_answers;
using larkspindle::testing::mcp_tool_calls;
using larkspindle::testing::ModelCache;
using larkspindle::testing::ProcessResult;
using larkspindle::testing::shell_quote;
using larkspindle::testing::TempDir;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kTree = "def area(width, height):\n    return width * height\n\nclass Square:\n    pass\n";

// `program` with `args` in `cwd`, with `env` (a model cache and closed download sources).
ProcessResult run(const fs::path& program, const fs::path& cwd, const std::vector<std::string>& args,
                  const std::string& env) {
  std::string command = "cd " + shell_quote(cwd.string()) + " && env " + env + " " + shell_quote(program.string());
  for (const auto& arg : args) command += " " + shell_quote(arg);
  return larkspindle::testing::run_shell(command);
}

class ProgramAlone : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin());
    fs::copy_file(larkspindle::testing::program_path(), program());
    dir_.write("tree/shapes.py", kTree);
  }

  fs::path bin() const { return dir_.path() / "bin"; }
  fs::path program() const { return bin() / "larkspindle"; }
  ProcessResult cli(const std::vector<std::string>& args) const {
    return run(program(), dir_.path(), args, cache_.env());
  }
  // Where the program looked for sqlite-vec, as every vector answer names it.
  std::string looked_for() const {
    return "the sqlite-vec extension could not be loaded from vec0.so beside the program, " +
           (bin() / "vec0.so").string();
  }

  TempDir dir_;
  ModelCache cache_;
};

TEST_F(ProgramAlone, AnswersEveryCommandButVectorSearchWhichSaysWhereItLookedForTheExtension) {
  ASSERT_FALSE(fs::exists(bin() / "vec0.so"));
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string out;        // in standard output
    std::string err;        // in standard error
    std::size_t mentioned;  // how often the output says vector search is unavailable
  };
  // In order: the scan builds the index the others read. Only a command that needs vectors says
  // they are unavailable, once.
  const std::vector<Row> rows = {
      {{"scan", "tree"}, 0, "✅ Scan complete!\n", "", 0},
      {{"status"}, 0, "  • Total entities: 3\n", "", 0},
      {{"search", "area"}, 0, "Found 1 result(s):\n\n  1. area (function)\n", "", 0},
      {{"search-class", "Square"}, 0, "Found 1 result(s):\n\n  1. Square (class)\n", "", 0},
      {{"stats"}, 0, "\"entities\":3", "", 0},
      {{"find-similar", "area"},
       0,
       "(⚠ keyword fallback — vector search unavailable: " + looked_for() + " (cannot open shared object file",
       "",
       1},
      // The error report hides paths; the file and its place stay.
      {{"embed"},
       1,
       "",
       "vector search is unavailable: the sqlite-vec extension could not be loaded from vec0.so "
       "beside the program, [PATH] (cannot open shared object file",
       1},
      {{"scan", "tree", "--embed"},
       0,
       "✅ Scan complete!\n",
       "Embeddings skipped, vector search is unavailable: " + looked_for(),
       1},
  };
  const auto mentions = [](const std::string& text) {
    std::size_t count = 0;
    for (const std::string_view phrase : {"vector search is unavailable", "vector search unavailable"}) {
      for (auto at = text.find(phrase); at != std::string::npos; at = text.find(phrase, at + 1)) ++count;
    }
    return count;
  };
  for (const auto& row : rows) {
    const auto r = cli(row.args);
    const std::string label = ::testing::PrintToString(row.args);
    EXPECT_EQ(r.status, row.status) << label << "\n" << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(row.out)) << label;
    EXPECT_THAT(r.err, HasSubstr(row.err)) << label;
    EXPECT_THAT(r.err, Not(HasSubstr("Database error: Invalid parameter name"))) << label;
    EXPECT_EQ(mentions(r.out + r.err), row.mentioned) << label << "\n" << r.out << r.err;
    if (row.mentioned == 0) {
      EXPECT_THAT(r.err, Not(HasSubstr("WARN"))) << label;
    }
  }
}

TEST_F(ProgramAlone, McpVectorToolsSayWhereItLookedForTheExtension) {
  ASSERT_EQ(cli({"scan", "tree"}).status, 0);
  const auto input = dir_.write("session.jsonl", mcp_tool_calls({{"semantic_search", {{"query", "area"}}},
                                                                  {"generate_embeddings", json::object()},
                                                                  {"search_functions", {{"query", "area"}}}}));
  const auto r = run(program(), dir_.path(), {"-d", "larkspindle.db", "mcp"},
                     cache_.env() + " < " + shell_quote(input.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> answers;
  for (const auto& answer : mcp_tool_answers(r.out, 3)) answers.push_back(mcp_answer_text(answer));

  const json searched = json::parse(answers[0]);
  ASSERT_FALSE(searched["results"].empty()) << answers[0];
  EXPECT_EQ(searched["results"][0]["name"], "area");
  EXPECT_EQ(searched["results"][0]["fallback"], true);
  EXPECT_THAT(searched["message"].get<std::string>(), HasSubstr("\nVector search is unavailable: " + looked_for()));

  EXPECT_THAT(answers[1], HasSubstr("vector search is unavailable: the sqlite-vec extension could not be loaded from "
                                    "vec0.so beside the program"));
  EXPECT_THAT(answers[2], HasSubstr("area")) << "a keyword tool answers";
}

// Installs the build's program into a temporary prefix (the build folder is the program's).
TEST(Installed, TheProgramFindsBothLibrariesItOpensThroughTheLinkInBin) {
  const TempDir prefix;
  const fs::path build = larkspindle::testing::program_path().parent_path();
  const auto installed = larkspindle::testing::run_shell("cmake --install " + shell_quote(build.string()) +
                                                         " --prefix " + shell_quote(prefix.path().string()));
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  const fs::path program = prefix.path() / "bin/larkspindle";
  ASSERT_TRUE(fs::is_symlink(program));
  for (const auto* file : {"larkspindle", "vec0.so", "libonnxruntime.so.1"})
    EXPECT_TRUE(fs::is_regular_file(prefix.path() / "lib/larkspindle" / file)) << file;

  const TempDir work;
  work.write("tree/shapes.py", kTree);
  const ModelCache cache;
  const auto scanned = run(program, work.path(), {"scan", "tree"}, cache.env());
  ASSERT_EQ(scanned.status, 0) << scanned.err;
  EXPECT_THAT(scanned.err, Not(HasSubstr("sqlite-vec extension not available")));
  // ONNX Runtime and sqlite-vec, both from the installed folder.
  const auto embedded =
      run(program, work.path(), {"embed"}, cache.env() + " LARKSPINDLE_EMBEDDING_SESSIONS=1 LARKSPINDLE_EMBEDDING_BATCH=8");
  ASSERT_EQ(embedded.status, 0) << embedded.out << embedded.err;
  EXPECT_THAT(embedded.out, HasSubstr("✅ Embedding complete!"));
  const auto found = run(program, work.path(), {"find-similar", "area"}, cache.env());
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_THAT(found.out, HasSubstr(" result(s):\n"));
  EXPECT_THAT(found.out, Not(HasSubstr("keyword fallback")));
}

}  // namespace
