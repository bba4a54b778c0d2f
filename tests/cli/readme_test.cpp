// The command lines of the README's "Using it", read from the README and run as written from a
// folder laid out as a fresh clone: build/larkspindle, a project at path/to/project whose entities
// bear the placeholder names, the test model in the cache and no download source reachable.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "cli/cli_run.hpp"
#include "support/model_cache.hpp"

namespace larkspindle::testing {
namespace {

namespace fs = std::filesystem;

// The lines of the code block under "## Using it" that run the program, without their comments.
std::vector<std::string> readme_command_lines() {
  const std::string readme = read_file(source_dir() / "README.md");
  const auto start = readme.find("\n## Using it\n");
  EXPECT_NE(start, std::string::npos);
  const auto end = readme.find("\n## ", start + 1);
  std::istringstream section(readme.substr(start, end - start));
  const std::regex command(R"(^    (build/larkspindle .*?)(?:\s+#.*)?$)");
  std::vector<std::string> lines;
  for (std::string line; std::getline(section, line);) {
    std::smatch m;
    if (std::regex_match(line, m, command)) lines.push_back(m[1]);
  }
  return lines;
}

const std::string kMcpSession = larkspindle::testing::mcp_tool_calls({{"search_entities", {{"query", "NAME"}}}});
class ReadmeCommandsTest : public ::testing::Test {
 protected:
  ReadmeCommandsTest() {
    fs::create_directory_symlink(program_path().parent_path(), clone_.path() / "build");
    clone_.write("path/to/project/app.py",
                 "class NAME:\n    def run(self):\n        return FUNCTION()\n\n\ndef FUNCTION():\n    return 1\n");
    fs::create_directories(clone_.path() / "home");
  }

  // `line` through the shell in the clone, with `input` on standard input; a user's folders of
  // their own, and no language server or model download reachable.
  ProcessResult run(const std::string& line, const std::string& input = "") const {
    const auto stdin_file = clone_.write("stdin.txt", input);
    const std::string root = clone_.path().string();
    const std::string env = fmt::format(
        "HOME={0}/home XDG_DATA_HOME={0}/data {1} LARKSPINDLE_LSP_MIRROR_URL={2} "
        "LARKSPINDLE_GITHUB_API_URL={2} NO_COLOR=1",
        shell_quote(root), model_.env(), kClosedLoopbackUrl);
    return run_shell(fmt::format("cd {} && env {} sh -c {} < {}", shell_quote(root), env, shell_quote(line),
                                 shell_quote(stdin_file.string())));
  }

  // A line that runs until interrupted: stopped with Ctrl-C's signal once it says it is watching.
  ProcessResult run_until_watching(const std::string& line) const {
    return run(
        fmt::format("{} > watch.out 2>&1 & pid=$!; i=0; "
                    "until grep -q 'Watching for changes' watch.out || [ $i -ge 600 ]; do sleep 0.1; "
                    "i=$((i+1)); done; kill -INT $pid; wait $pid; status=$?; cat watch.out; exit $status",
                    line));
  }

  // Waits for the embedding daemon the last line started to finish its run.
  void wait_for_daemon() const {
    for (int i = 0; i < 600; ++i) {
      const auto status = run("build/larkspindle embed --status");
      if (status.out.find("Status     : running") == std::string::npos) return;
      ::usleep(100'000);
    }
    ADD_FAILURE() << "the embedding daemon did not finish";
  }

  TempDir clone_;
  ModelCache model_;
};

TEST_F(ReadmeCommandsTest, EveryLineOfUsingItRunsAsWritten) {
  const auto lines = readme_command_lines();
  ASSERT_GE(lines.size(), 20u);
  const std::string first_scan = "build/larkspindle scan path/to/project";
  ASSERT_EQ(lines.front(), first_scan);
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    ProcessResult r;
    if (line.starts_with("build/larkspindle watch ")) {
      r = run_until_watching(line);
    } else if (line == "build/larkspindle mcp") {
      r = run(line, kMcpSession);
      EXPECT_NE(r.out.find(R"({"id":1,"jsonrpc":"2.0","result":{"content":)"), std::string::npos) << r.out;
    } else if (line == "build/larkspindle repl") {
      r = run(line, "search NAME\nquit\n");
      EXPECT_NE(r.out.find("  1. NAME (class)\n"), std::string::npos) << r.out;
    } else {
      r = run(line);
    }
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(r.out.empty()) << r.err;
    if (line.starts_with("build/larkspindle embed --daemon")) wait_for_daemon();
    // The lines after it need an index again.
    if (line == "build/larkspindle clean") {
      EXPECT_FALSE(fs::exists(clone_.path() / "larkspindle.db"));
      ASSERT_EQ(run(first_scan).status, 0);
    }
  }
}

}  // namespace
}  // namespace larkspindle::testing
