/*
 * Drives the built program's `lsp` subcommands as child processes and compares their status and
 * text with exact expectations; one test calls confidence_percent directly. The fixture sets the
 * environment in this process and the children inherit it, so the private cache, home and PATH
 * have to be in place before a command starts. Plain commands go through `lsp()` or run_process,
 * while setup's question is tested in a tmux pane whose screen is polled, answered with a key and
 * read back. One expected text serves the piped, the `--yes` and the terminal setup, because what
 * differs between them is not on standard output.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "cli/commands/lsp.hpp"
#include "lsp/installation/installation_support.hpp"
#include "support/own_programs.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace larkspindle::testing {
namespace {

namespace fs = std::filesystem;
using lsp::installation::testing::NpmRegistry;

// A single quote cannot stand inside single quotes, so each one closes the string, adds an escaped
// quote and opens it again: `it's` becomes `'it'\''s'`. Empty text becomes `''` and still counts
// as one argument.
std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The command over a private install root, with a PATH that holds only the programs it uses
// (clangd, node, npm) and a home folder without any language server a developer may have added.
class LspCommandTest : public ::testing::Test {
 protected:
  LspCommandTest() {
    empty_ = dir_.path() / "empty";
    python_ = dir_.path() / "py";
    fs::create_directories(empty_);
    // An empty pyproject.toml is enough for the python project to be detected, at the 50%
    // confidence the expected texts name.
    dir_.write("py/pyproject.toml", "");
    file_ = dir_.write("file.txt", "x\n");
  }

  // Takes the arguments by value because the program's path and "lsp" are put in front of them. No
  // shell is involved, so the arguments need no quoting.
  ProcessResult lsp(std::vector<std::string> args) {
    args.insert(args.begin(), {program_path().string(), "lsp"});
    return run_process(args);
  }
  // Follows XDG_CACHE_HOME as set below. Tests look for a pyright folder here to tell whether a
  // setup installed anything.
  fs::path install_root() const { return cache_.path() / "larkspindle/lsp-servers"; }

  // The order of these members matters: each folder is declared before the ScopedEnv that reads
  // its path. Destruction runs in reverse, so a variable's scope ends before the folder it names
  // is gone.
  TempDir dir_;
  TempDir cache_;
  ScopedEnv xdg_{"XDG_CACHE_HOME", cache_.path().string()};
  // Beyond what the command itself runs, tmux and sleep are listed for Pane, which starts the one
  // and keeps its screen open with the other.
  OwnPrograms programs_{"clangd", "node", "npm", "sh", "tar", "gzip", "tmux", "sleep"};
  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path().string()};
  fs::path empty_, python_, file_;
};

// Ties go to the even neighbour, so 12.5 gives 12 but 13.5 gives 14. Rounding halves up would
// break the third line, and cutting the fraction off would break the fourth.
TEST(ConfidencePercentTest, RoundsInSinglePrecisionHalfToEven) {
  EXPECT_EQ(cli::commands::lsp::confidence_percent(0.8F), "80%");
  EXPECT_EQ(cli::commands::lsp::confidence_percent(0.75F), "75%");
  EXPECT_EQ(cli::commands::lsp::confidence_percent(0.125F), "12%");  // 12.5 exactly
  EXPECT_EQ(cli::commands::lsp::confidence_percent(0.135F), "14%");  // 13.5 exactly in f32
  EXPECT_EQ(cli::commands::lsp::confidence_percent(1.0F), "100%");
}

TEST_F(LspCommandTest, ChecksPrintTheirGoldenLines) {
  if (!fs::exists("/usr/bin/clangd")) GTEST_SKIP() << "clangd is not installed";
  // A toolchain shim where rust-analyzer is missing: found on PATH, but it does not run.
  const auto shim = dir_.write("shims/rust-analyzer",
                               "#!/bin/sh\necho \"error: Unknown binary 'rust-analyzer' in official toolchain\" >&2\n"
                               "exit 1\n");
  fs::permissions(shim, fs::perms::owner_all);
  // The shim's folder comes first and the fixture's programs stay behind it, so clangd is still
  // found while gopls is in neither.
  const ScopedEnv path{"PATH", (dir_.path() / "shims").string() + ":" + programs_.bin().string()};
  const std::string clangd = (programs_.bin() / "clangd").string();
  const std::string shim_line = "   error: Unknown binary 'rust-analyzer' in official toolchain\n";
  // A check fails, after its lines, when the server cannot serve: not found, or found but not running.
  const struct {
    // The words after `lsp`. The batch case mixes separate words with a comma list and repeats
    // clangd: the answers come in the order given, and a repeated id is answered twice.
    std::vector<std::string> args;
    std::string out;
    // `check` fails for a server that is missing or does not run, while `batch-check` and `status`
    // report the same servers and still end with 0.
    int status;
    std::string err;
  } cases[] = {
      {{"check", "clangd"}, "🔍 Checking: clangd\n✅ found at: " + clangd + "\nSource: system\n", 0, ""},
      {{"check", "rust-analyzer"},
       "🔍 Checking: rust-analyzer\n❌ found at: " + shim.string() + ", but it does not run:\n" + shim_line +
           "Source: system\n",
       1, "Error: rust-analyzer does not run\n"},
      {{"check", "gopls"},
       "🔍 Checking: gopls\n❌ gopls not found\n\nMissing prerequisites:\n"
       "  • Go: Install Go: sudo apt install golang-go  # or: https://go.dev/dl/\n",
       1, "Error: gopls not found\n"},
      {{"batch-check", "clangd", "gopls,rust-analyzer", "clangd"},
       "🔍 Batch Server Check\n✅ clangd - " + clangd + " (system)\n❌ gopls - not found\n❌ rust-analyzer - " +
           shim.string() + " (system) does not run:\n" + shim_line + "✅ clangd - " + clangd + " (system)\n",
       0, ""},
      // The probe of `check`: a server that does not run is not counted nor listed as found.
      {{"status"},
       "📊 LSP Status\nFound 1 LSP servers:\n\nsystem (1)\n  ✅ clangd\n\nfound but not running (1)\n  ❌ rust-analyzer - " +
           shim.string() + " (system) does not run:\n  " + shim_line + "\n",
       0, ""},
  };
  for (const auto& c : cases) {
    const auto result = lsp(c.args);
    EXPECT_EQ(result.status, c.status) << c.args[0] << result.err;
    EXPECT_EQ(result.out, c.out) << c.args[0];
    // Standard error is compared for failing commands alone, and by its ending, since warnings may
    // be logged before the final error line.
    if (c.status != 0) {
      EXPECT_THAT(result.err, ::testing::EndsWith(c.err)) << c.args[0];
    }
  }
  // An id in no catalogue is a usage error that names the known ones.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"check", "nope"}, {"batch-check", "clangd,nope"}}) {
    // In the second command a known id precedes the unknown one, and still nothing is printed: the
    // ids are all validated before the first check starts.
    const auto result = lsp(args);
    EXPECT_EQ(result.status, 2) << args[0];
    EXPECT_EQ(result.out, "") << args[0];
    EXPECT_THAT(result.err, ::testing::HasSubstr("invalid value 'nope' [possible values: rust-analyzer, clangd, "))
        << args[0];
  }
}

// The servers not installed are named on one warning line, not one line each; `definition` and
// `references` resolve the same catalogue.
TEST_F(LspCommandTest, ServersNotFoundAreNamedOnOneLine) {
  const auto warnings = [](const std::string& err) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
      if (line.find("WARN") != std::string::npos) lines.push_back(line);
    }
    return lines;
  };
  const auto file = dir_.write("main.c", "int main(void) { return 0; }\n");
  const std::vector<std::vector<std::string>> commands = {
      {program_path().string(), "lsp", "status"},
      {program_path().string(), "definition", file.string(), "--line", "0", "--character", "4"},
      {program_path().string(), "references", file.string(), "--line", "0", "--character", "4"},
  };
  for (const auto& command : commands) {
    const InFolder in_dir(dir_.path());  // no language-server configuration here
    const auto result = run_process(command);
    const auto lines = warnings(result.err);
    // An assertion rather than an expectation, because lines[0] is read next. Neither the exit
    // status nor the answer of the command is compared here; the test is about the warning.
    ASSERT_EQ(lines.size(), 1u) << command[1] << "\n" << result.err;
    EXPECT_THAT(lines[0], ::testing::HasSubstr("Language servers not found ("));
    EXPECT_THAT(lines[0], ::testing::HasSubstr("gopls"));
    EXPECT_THAT(lines[0], ::testing::HasSubstr("pyright"));
  }
}

TEST_F(LspCommandTest, DetectAndSetupRefuseAFileAndReportAnEmptyProject) {
  for (const auto* sub : {"detect", "setup"}) {
    // The empty standard output shows that the path is checked before the heading is printed.
    const auto refused = lsp({sub, file_.string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("Path is not a directory"), std::string::npos) << refused.err;
  }
  // With no language found, detect stops after one sentence, whereas setup still prints its
  // summary with all four counts at zero.
  EXPECT_EQ(lsp({"detect", empty_.string()}).out, "🔍 LSP Detection\nNo languages detected in project.\n");
  EXPECT_EQ(lsp({"setup", empty_.string()}).out,
            fmt::format("🔧 LSP Setup\nProject: {}\n\nLanguages Detected:\n📋 Summary\nTotal languages detected: 0\n"
                        "LSP servers available: 0\nReady to install: 0\nMissing prerequisites: 0\n",
                        empty_.string()));
}

// Standard output of setup for the python project. The summary says "Ready to install: 1" even
// when the server is then installed, because it counts what was found at the start; this lets
// three tests share the text.
std::string python_setup_lines(const fs::path& project) {
  return fmt::format(
      "🔧 LSP Setup\nProject: {}\n\nLanguages Detected:\n  • python (confidence: 50%)\n    Indicators: pyproject.toml\n"
      "📦 Ready to Install\n  📦 pyright - ready to install\n\n📋 Summary\nTotal languages detected: 1\n"
      "LSP servers available: 0\nReady to install: 1\nMissing prerequisites: 0\n",
      project.string());
}

TEST_F(LspCommandTest, SetupFromAPipeInstallsNothingAndStillSummarises) {
  const auto detected = lsp({"detect", python_.string()});
  EXPECT_EQ(detected.out,
            "🔍 LSP Detection\nLanguages Detected:\n  • python (confidence: 50%)\n    Indicators: pyproject.toml\n\n"
            "Servers Ready to Install\n  pyright - prerequisites satisfied\n");
  // Without `--yes` and with no terminal to ask on, setup skips the installation and still
  // succeeds.
  const auto setup = lsp({"setup", python_.string()});
  EXPECT_EQ(setup.status, 0) << setup.err;
  EXPECT_EQ(setup.out, python_setup_lines(python_));
  EXPECT_FALSE(fs::exists(install_root() / "pyright"));
}

TEST_F(LspCommandTest, SetupWithYesInstallsAndLeavesAnInstalledServerAlone) {
  if (!NpmRegistry::usable()) GTEST_SKIP() << "npm, node or the test packages missing";
  const NpmRegistry registry;
  const auto setup = lsp({"setup", "--yes", python_.string()});
  ASSERT_EQ(setup.status, 0) << setup.err;
  EXPECT_EQ(setup.out, python_setup_lines(python_));
  const auto marker = install_root() / "pyright/.installed";
  ASSERT_TRUE(fs::exists(marker));
  EXPECT_EQ(read_file(install_root() / "pyright/.version"), "1.1.350");
  // Taken after the first setup and compared after the second: an unchanged marker time and
  // request count together show that the second run neither reinstalled pyright nor asked the
  // registry for it.
  const auto marked = fs::last_write_time(marker);
  const auto requests = registry.server().requests().size();

  // The fixture's PATH has no pyright, so this answer can come only from the install root, hence
  // "Source: installed".
  EXPECT_EQ(lsp({"check", "pyright"}).out,
            fmt::format("🔍 Checking: pyright\n✅ found at: {}\nSource: installed\n",
                        (install_root() / "pyright/node_modules/.bin/pyright-langserver").string()));
  const auto again = lsp({"setup", "-y", python_.string()});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(fs::last_write_time(marker), marked);
  EXPECT_EQ(registry.server().requests().size(), requests);
}

// A terminal (tmux on its own socket, started from this process so it has the test's
// environment) running one command line.
class Pane {
 public:
  // The process id in the socket name keeps test processes running side by side apart; two panes
  // alive in one process would share a server. The echoed status is what tests wait for, and the
  // sleep keeps the session open afterwards, since tmux closes a pane whose command has ended.
  explicit Pane(const std::string& command) : socket_(fmt::format("larkspindle-lsp-test-{}", ::getpid())) {
    const auto started =
        tmux(fmt::format("new-session -d -x 200 -y 60 {}", shell_quote(command + "; echo \"[exit $?]\"; sleep 60")));
    EXPECT_EQ(started.status, 0) << started.err;
  }
  // Ends the pane's sleep along with the server, so no test has to wait out the 60 seconds.
  ~Pane() { tmux("kill-server"); }
  // `-J` joins lines that tmux wrapped, so long paths can be searched whole, but it also keeps
  // trailing blanks, which lines_of removes. `-e` adds the colour sequences.
  std::string capture(bool escapes = false) {
    return tmux(escapes ? "capture-pane -p -e -J" : "capture-pane -p -J").out;
  }
  void key(const std::string& name) { tmux("send-keys " + name); }
  // Polls the plain screen up to 600 times, 50 ms apart, so it gives up after about 30 seconds and
  // returns false. That is well within the pane's closing sleep.
  bool wait_for(const std::string& text) {
    for (int i = 0; i < 600; ++i) {
      if (capture().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  // An empty configuration and a socket of its own keep a developer's tmux settings and sessions
  // out of the test.
  ProcessResult tmux(const std::string& args) { return run_shell("tmux -f /dev/null -L " + socket_ + " " + args); }
  std::string socket_;
};

// The pane's lines without the trailing blanks tmux pads with.
// Log lines (warnings of the resolver on standard error) are left out.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Blank lines between others are kept, because the layout is part of what is compared; blank
    // ones at the end go, as a screen is padded to its full height.
    if (line.find(" WARN ") != std::string::npos) continue;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

TEST_F(LspCommandTest, SetupInATerminalAsksForOneKeyAndInstallsOnEnter) {
  if (!NpmRegistry::usable() || !lsp::find_on_path("tmux"))
    GTEST_SKIP() << "npm, node, tmux or the test packages missing";
  // Created before the pane, so that whatever it sets up for npm is there when tmux starts and
  // passes its environment on.
  const NpmRegistry registry;
  Pane pane(shell_quote(program_path().string()) + " lsp setup " + shell_quote(python_.string()));
  ASSERT_TRUE(pane.wait_for("Install these LSP servers? [Y/n]")) << pane.capture();
  EXPECT_FALSE(fs::exists(install_root() / "pyright"));
  const auto coloured = pane.capture(true);
  EXPECT_NE(coloured.find("\x1b[32mpyright"), std::string::npos) << coloured;  // the id in green
  pane.key("Enter");
  ASSERT_TRUE(pane.wait_for("[exit 0]")) << pane.capture();
  // Index 8 below is the blank line after "pyright - ready to install" (0 is the heading), so the
  // two inserted lines land between the list and the summary. A line added to the shared text
  // before that point shifts the index.
  auto expected = lines_of(python_setup_lines(python_));
  // Standard error's lines come in between: the answered question and the finished spinner.
  expected.insert(expected.begin() + 8, {"Install these LSP servers? [Y/n] yes", "  pyright installed successfully"});
  expected.push_back("[exit 0]");
  EXPECT_EQ(lines_of(pane.capture()), expected);
  EXPECT_TRUE(fs::exists(install_root() / "pyright/.installed"));
}

TEST_F(LspCommandTest, NoColorKeepsATerminalPlainAndARefusedPromptEndsSetup) {
  if (!lsp::find_on_path("tmux")) GTEST_SKIP() << "tmux missing";
  // Standard output stays on the terminal while standard error goes to a file, so setup has
  // nowhere to ask and ends with 1. The redirection covers the program alone; the echoed exit line
  // still reaches the pane.
  Pane pane("NO_COLOR=1 " + shell_quote(program_path().string()) + " lsp setup " + shell_quote(python_.string()) +
            " 2>" + shell_quote((dir_.path() / "err.txt").string()));
  ASSERT_TRUE(pane.wait_for("[exit 1]")) << pane.capture();
  // Captured with escapes, since a plain capture would hide any colour and the next check could
  // not fail.
  const auto text = pane.capture(true);
  EXPECT_EQ(text.find("\x1b["), std::string::npos) << text;
  EXPECT_NE(read_file(dir_.path() / "err.txt").find("Error: not a terminal"), std::string::npos);
  EXPECT_FALSE(fs::exists(install_root() / "pyright"));
}

}  // namespace
}  // namespace larkspindle::testing
