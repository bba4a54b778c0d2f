/*
 * Checks how the tools a language server needs are found, how their versions are read and
 * compared, and how the install folder records what is installed. The version parser is compared
 * with Python's regular expressions over fixed texts and the output of real tools. The
 * prerequisite tests replace PATH with a folder of small shell scripts, so each test decides which
 * programs exist and what they print. These changes affect the whole process and are undone in
 * reverse order when the scoped objects end, so such tests must not run in parallel threads.
 */
#include "lsp/manager/prerequisites.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lsp/manager/discovery_support.hpp"
#include "lsp/manager/manager.hpp"
#include "support/test_support.hpp"

namespace larkspindle::lsp {
namespace {

using larkspindle::testing::LogCapture;
using larkspindle::testing::run_process;
using larkspindle::testing::TempDir;
using testing::ScopedEnv;
using testing::write_script;

// Python's re.search(r'\b(\d+)\.(\d+)\.(\d+)\b', text), Unicode by default, as the oracle; groups
// that are not plain ASCII numbers of 64 bits give none, as the converter refuses them.
std::vector<std::optional<Semver>> python_semver(const std::vector<std::string>& texts) {
  // The texts travel as a JSON file, and dump() throws on invalid UTF-8. A text with a broken byte
  // therefore cannot go through this function and is checked directly in the test.
  TempDir dir;
  const auto input = dir.write("texts.json", nlohmann::json(texts).dump());
  const auto result = run_process({"/usr/bin/python3", "-c", R"(
import json, re, sys
out = []
for t in json.load(open(sys.argv[1], encoding='utf-8')):
    m = re.search(r'\b(\d+)\.(\d+)\.(\d+)\b', t)
    ok = m and all(g.isascii() and int(g) < 2**64 for g in m.groups())
    out.append([int(g) for g in m.groups()] if ok else None)
print(json.dumps(out))
)",
                                   input.string()});
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::optional<Semver>> out;
  // A null becomes an empty optional instead of being skipped, so that result i still belongs to
  // text i.
  for (const auto& item : nlohmann::json::parse(result.out)) {
    if (item.is_null())
      out.emplace_back();
    else
      out.push_back(Semver{item[0].get<std::uint64_t>(), item[1].get<std::uint64_t>(), item[2].get<std::uint64_t>()});
  }
  return out;
}

TEST(ParseSemver, AgreesWithPythonOnRealVersionOutputsAndExamples) {
  std::vector<std::string> texts{"17.9.1",
                                 " 18.0.0 ",
                                 "18.0.0-beta",
                                 "v18.0.0",
                                 "node18.0.0",
                                 "1.2",
                                 "1.2.3.4",
                                 "a 1.2.3_ b 4.5.6",
                                 "_1.2.3",
                                 "é1.2.3",
                                 "1.2.3é",
                                 "\u0661\u0662.\u0663.\u0664 1.2.3",
                                 "\u00bd1.2.3 7.8.9",
                                 "\u2167 1.2.3",
                                 "99999999999999999999.1.1 2.3.4",
                                 "1..2.3 4.5.6",
                                 "go version go1.21.5 linux/amd64",
                                 "",
                                 "x.1.2.3"};
  int real = 0;
  for (const auto* tool : {"node", "npm", "python3", "git", "cmake", "clangd", "g++"}) {
    // A tool that is absent is skipped; the count of those found is checked after the loop.
    if (!find_on_path(tool)) continue;
    const auto result = run_process({tool, "--version"});
    texts.push_back(result.out + result.err);
    ++real;
  }
  EXPECT_GE(real, 4);  // git, cmake, clangd and g++ are always installed here
  const auto expected = python_semver(texts);
  // The loop below indexes both lists together, so a difference in length has to stop the test
  // here.
  ASSERT_EQ(expected.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(parse_semver(texts[i]), expected[i]) << texts[i];
  EXPECT_EQ(parse_semver("clangd version 14.0.6"), (Semver{14, 0, 6}));
  EXPECT_EQ(parse_semver("\xff"
                         "1.2.3"),
            (Semver{1, 2, 3}));  // an invalid byte is no word character
}

// A PATH made only of a temporary bin folder with the given scripts.
using Scripts = std::vector<std::pair<std::string, std::string>>;
// The members are destroyed in reverse order, so PATH is restored before the folder it names is
// removed. The scripts start through the full path /bin/sh and use the shell's own echo and true,
// so they work although PATH holds nothing else.
struct FakePath {
  TempDir dir;
  std::optional<ScopedEnv> path;
  explicit FakePath(const Scripts& scripts) {
    for (const auto& [name, body] : scripts) write_script(dir, "bin/" + name, body);
    // With an empty script list write_script creates nothing, and PATH would name a folder that
    // does not exist.
    std::filesystem::create_directories(dir.path() / "bin");
    path.emplace("PATH", (dir.path() / "bin").string());
  }
};

// A command fails when it is absent or when its version can be read and is below the minimum.
// Output without a readable version passes: "v17.9.1" is accepted although 17 is below 18, because
// the v removes the word boundary, and "1.2" is accepted because it has only two numbers. In
// "18.0.0-rc.1" the suffix is ignored, so it equals the minimum.
TEST(Prerequisite, CommandComparesTheProbedVersionWithTheMinimum) {
  const Prerequisite node{Prerequisite::Kind::Command, "Node.js", "node", "18.0.0", {}, {}, {}};
  struct Case {
    std::string output;
    bool satisfied;
  };
  const std::vector<Case> cases{{"17.9.1", false},     {"v17.9.1", true}, {"node17.9.1", true}, {"18.0.0", true},
                                {"18.0.0-rc.1", true}, {"1.2", true},     {"20.1.0", true},     {"17.99.99 x", false}};
  for (const auto& c : cases) {
    FakePath fake(Scripts{{"node", "echo '" + c.output + "'"}});
    EXPECT_EQ(node.is_satisfied(), c.satisfied) << c.output;
  }
  {
    FakePath fake(Scripts{{"node", "echo 17.0.0 >&2; echo"}});  // output and error are read together
    EXPECT_FALSE(node.is_satisfied());
  }
  // With no node program on PATH at all, the requirement fails without any version to compare.
  FakePath none(Scripts{});
  EXPECT_FALSE(node.is_satisfied());
  // The minimum "eighteen" cannot be parsed, so there is nothing to compare and finding the
  // program is enough.
  const Prerequisite bad_minimum{Prerequisite::Kind::Command, "X", "x", "eighteen", {}, {}, {}};
  FakePath x(Scripts{{"x", "echo 1.0.0"}});
  EXPECT_TRUE(bad_minimum.is_satisfied());
}

TEST(Prerequisite, AHangingVersionProbeIsKilledAtItsTimeOut) {
  TempDir dir;
  // exec replaces the shell with sleep, so the process that was started is the one that hangs and
  // no child outlives it.
  const auto program = write_script(dir, "slow", "echo 1.2.3; exec sleep 30");
  const auto start = std::chrono::steady_clock::now();
  const auto output = probe_output(program, "--version", std::chrono::milliseconds(300));
  // The bound lies far above the 300 ms limit, to allow for a slow machine, and far below the 30 s
  // sleep, so waiting for the script would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Running into the time limit still gives a value, not an empty result.
  ASSERT_TRUE(output);
}

TEST(Prerequisite, RuntimePackageManagerAndManual) {
  FakePath fake(Scripts{{"gem", "true"}});
  ScopedEnv java_home("JAVA_HOME", std::nullopt);
  // Neither a java program on PATH nor JAVA_HOME is there at this point, so the requirement is not
  // met.
  const auto java = get_prerequisites("jdtls").front();
  EXPECT_FALSE(java.is_satisfied());
  {
    ScopedEnv empty("JAVA_HOME", "");  // set, even empty, counts
    EXPECT_TRUE(java.is_satisfied());
  }
  const auto ruby = get_prerequisites("ruby-lsp");
  ASSERT_EQ(ruby.size(), 2U);
  EXPECT_FALSE(ruby[0].is_satisfied());
  EXPECT_TRUE(ruby[1].is_satisfied());
  // The two requirements of ruby-lsp are split between the lists: gem has a script and is
  // satisfied, while Ruby has none and is missing.
  const auto result = check_prerequisites("ruby-lsp");
  EXPECT_EQ(result.server_id, "ruby-lsp");
  EXPECT_EQ(result.missing, std::vector<Prerequisite>{ruby[0]});
  EXPECT_EQ(result.satisfied, std::vector<Prerequisite>{ruby[1]});
  EXPECT_TRUE(check_prerequisites("clangd").satisfied.empty());
  EXPECT_TRUE(check_prerequisites("clangd").missing.empty());
}

TEST(Prerequisite, ListsDifficultiesAndHints) {
  struct Case {
    std::string server_id;
    std::vector<std::string> names;
    std::vector<int> difficulties;
  };
  // The order of the names matters, since the lists are compared as a whole. An unknown server
  // gives an empty list, the same as clangd, which needs nothing.
  const std::vector<Case> cases{
      {"typescript-language-server", {"Node.js", "npm"}, {1, 0}},
      {"nomicfoundation-solc", {"Node.js", "npm"}, {1, 0}},
      {"pyright", {"Node.js"}, {1}},
      {"gopls", {"Go"}, {1}},
      {"rust-analyzer", {"rustup"}, {0}},
      {"metals", {"Java"}, {1}},
      {"fsautocomplete", {".NET SDK"}, {3}},
      {"ruby-lsp", {"Ruby", "gem"}, {1, 1}},
      {"phpactor", {"PHP"}, {1}},
      {"sourcekit-lsp", {"Swift toolchain"}, {3}},
      {"dart-ls", {"Dart SDK or Flutter SDK"}, {2}},
      {"clangd", {}, {}},
      {"not-a-server", {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names;
    std::vector<int> difficulties;
    for (const auto& p : get_prerequisites(c.server_id)) {
      names.push_back(p.name);
      difficulties.push_back(get_install_difficulty(p));
    }
    EXPECT_EQ(names, c.names) << c.server_id;
    EXPECT_EQ(difficulties, c.difficulties) << c.server_id;
  }
  EXPECT_EQ(get_prerequisites("gopls").front().min_version, "1.20.0");
  EXPECT_EQ(get_prerequisites("phpactor").front().install_instructions(), "Install PHP: See official documentation");
  EXPECT_EQ(get_prerequisites("pyright").front().install_instructions(),
            "Install Node.js: sudo apt install nodejs npm  # or: nvm install node");
  EXPECT_EQ(get_prerequisites("ruby-lsp")[1].install_instructions(), "Install gem: Comes with Ruby");
  EXPECT_TRUE(get_prerequisites("gopls").front().install_instructions().starts_with(
      "Install Go: sudo apt install golang-go  # or: https://"));
  EXPECT_TRUE(get_prerequisites("rust-analyzer").front().install_instructions().ends_with(" | sh"));
  auto swift = get_prerequisites("sourcekit-lsp").front();
  EXPECT_TRUE(swift.install_instructions().starts_with("Swift toolchain: Install Swift toolchain (https://"));
  // Without a link the text loses its whole bracketed part, not only the address.
  swift.url.reset();
  EXPECT_EQ(swift.install_instructions(), "Swift toolchain: Install Swift toolchain");
  // A command with an unlisted name gets 2, the same as the Dart entry.
  EXPECT_EQ(get_install_difficulty({Prerequisite::Kind::Command, "Other", "o", {}, {}, {}, {}}), 2);
}

// Opening a folder creates missing parents and keeps what is already there. Whether a server
// counts as installed depends on the .installed marker alone, so an executable left by an
// interrupted installation does not count.
TEST(LspManager, InstallFolderAndInstalledMarker) {
  TempDir dir;
  dir.write("root/keep.txt", "x");
  auto manager = LspManager::with_install_dir(dir.path() / "root");
  ASSERT_TRUE(manager) << manager.error().message();
  EXPECT_EQ(manager->registry().servers.size(), 21U);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "root/keep.txt"));
  EXPECT_TRUE(LspManager::with_install_dir(dir.path() / "new/deeper"));

  dir.write("root/gopls/bin/gopls", "");  // interrupted: no marker
  EXPECT_FALSE(manager->is_installed("gopls"));
  dir.write("root/clangd/.installed", "");  // marker without executable
  EXPECT_TRUE(manager->is_installed("clangd"));
  EXPECT_FALSE(manager->is_installed("pyright"));
  // This marker lies in the parent of the install folder, where joining ".." to the root would
  // find it.
  dir.write(".installed", "");
  EXPECT_FALSE(manager->is_installed(".."));  // never a folder outside the install folder
  EXPECT_FALSE(manager->is_installed(""));

  // A regular file cannot have a folder below it, so creating the path must fail with an error
  // that names it.
  const auto file = dir.write("plain", "x");
  const auto below_file = LspManager::with_install_dir(file / "sub");
  ASSERT_FALSE(below_file);
  EXPECT_TRUE(below_file.error().message().find("Failed to create install directory: " + (file / "sub").string()) !=
              std::string::npos)
      << below_file.error().message();
}

TEST(LspManager, CheckPrerequisiteLooksNamesUpExactly) {
  auto manager = LspManager::with_install_dir(TempDir().path());
  ASSERT_TRUE(manager);
  // The name "python" is answered by the program python3, so the name asked for and the program
  // looked up may differ.
  FakePath fake(Scripts{{"python3", "true"}, {"coursier", "true"}, {"php", "true"}});
  EXPECT_EQ(manager->check_prerequisite("python"), true);
  EXPECT_EQ(manager->check_prerequisite("coursier"), true);
  EXPECT_EQ(manager->check_prerequisite("node"), false);
  EXPECT_EQ(manager->check_prerequisite("php"), true);  // phpactor's requirement has a check
  LogCapture log;
  // Names are case sensitive: "Python" is not known, so the answer is false and a log line tells
  // it apart from a program that was not found.
  EXPECT_EQ(manager->check_prerequisite("Python"), false);
  EXPECT_NE(log.text().find("Unknown prerequisite: Python"), std::string::npos) << log.text();
  EXPECT_EQ(prereq_checks().size(), 14U);
}

}  // namespace
}  // namespace larkspindle::lsp
