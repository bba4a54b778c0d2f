// Project markers and the glob matcher behind them, on real folder trees. The matcher is checked
// against Python's glob (recursive, hidden names included) on a table of patterns.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "lsp/config/config.hpp"
#include "lsp/config/glob.hpp"
#include "support/test_support.hpp"

namespace larkspindle::lsp {
namespace {

namespace fs = std::filesystem;
using larkspindle::testing::TempDir;

// The fixed depth of 3 does not matter to these tests: is_applicable looks at one folder, and the
// recursive search is given its depth as an argument.
ServerHeuristics markers(std::vector<std::string> names) { return ServerHeuristics{std::move(names), 3}; }

// A tree with hidden entries, a link to a folder, upper-case names and a non-ASCII name.
void plant_tree(const TempDir& dir) {
  // Several names exist for one pattern each: "]x" for a bracket inside a set, "a-b.txt" for a
  // literal dash, and MAIN.PY to show that case counts.
  for (const char* file :
       {"main.py", "MAIN.PY", "a.txt", "b.txt", "c.txt", "z.txt", "]x", "é.txt", ".x.sln", "src/lib.rs", "src/main.rs",
        "src/deep/er/mod.rs", "src/Cargo.toml", "app/Cargo.toml", ".hidden/conf.toml", ".hidden/inner/Cargo.toml",
        "node_modules/pkg/package.json", "docs/readme.md", "a-b.txt"}) {
    dir.write(file, "x");
  }
  fs::create_directory_symlink(dir.path() / "docs", dir.path() / "linked");
}

// Collects the paths a pattern expands to. The tree is fully readable, so an error entry fails the
// test. The callback returns true each time so that the expansion runs to its end.
std::vector<std::string> ours(const std::string& pattern) {
  std::vector<std::string> out;
  EXPECT_TRUE(glob::expand(pattern, [&](const glob::Entry& entry) {
    EXPECT_FALSE(entry.error) << entry.path;
    out.push_back(entry.path);
    return true;
  })) << pattern;
  // Folder listings come in no fixed order; the Python side is sorted too, so the lists can be
  // compared directly.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(GlobMatcher, AgreesWithPythonGlobOnAPatternTable) {
  TempDir dir;
  plant_tree(dir);
  // The bracket patterns cover the special positions: a "]" straight after "[" or "[!" is an
  // ordinary member, and so is a "-" at the end of a set.
  const std::vector<std::string> patterns = {
      "*.py",        "*.PY",         "?ain.py",        "[ab].txt",        "[!ab].txt",   "[a-c].txt",
      "[]]x",        "[!]]*",        "?.txt",          "*-*.txt",         "[a-].txt",    "*.sln",
      "src/*.rs",    "*/Cargo.toml", "**/Cargo.toml",  "**/*.rs",         "src/**/*.rs", ".hidden/*",
      "*/*/*",       "*/*.json",     "linked/*",       "**/package.json", "s?c/m*.rs",   "*.none",
      "src/main.rs", "missing/*.rs", "*/inner/*.toml", "**/**/mod.rs"};
  // Absolute patterns let both matchers work on the same tree without changing the working folder.
  nlohmann::json absolute = nlohmann::json::array();
  for (const auto& pattern : patterns) absolute.push_back(dir.path().string() + "/" + pattern);
  const std::string script =
      "import glob, json, sys\n"
      "print(json.dumps([sorted(glob.glob(p, recursive=True, include_hidden=True)) for p in json.load(sys.stdin)]))\n";
  // The patterns travel as JSON on standard input, so no quoting can alter them.
  const auto oracle = larkspindle::testing::run_process({"/usr/bin/python3", "-c", script}, absolute.dump());
  ASSERT_EQ(oracle.status, 0) << oracle.err;
  const auto expected = nlohmann::json::parse(oracle.out);
  // The tree is seen: hidden and nested markers alike.
  ASSERT_EQ(expected[std::find(patterns.begin(), patterns.end(), "**/Cargo.toml") - patterns.begin()].size(), 3U);
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    EXPECT_EQ(nlohmann::json(ours(absolute[i])), expected[i]) << patterns[i];
  }
}

TEST(GlobMatcher, ComponentRules) {
  // The expected value has three states: true and false for a well-formed pattern, nullopt for a
  // malformed one such as an unclosed bracket.
  struct Case {
    const char* pattern;
    const char* name;
    std::optional<bool> expected;
  };
  const Case cases[] = {
      {"*.csproj", "App.csproj", true},
      {"*.csproj", "App.CSPROJ", false},
      {"*.sln", ".hidden.sln", true},
      {"?bashrc", ".bashrc", true},
      {"[!a]x", "bx", true},
      {"[!a]x", "ax", false},
      {"[a-c]", "b", true},
      {"[a-c]", "d", false},
      {"[]a]", "]", true},
      {"?", "é", true},
      {"??", "é", false},
      {"*a*b*c", "xaybzc", true},
      {"*a*b*c", "xaybzcd", false},
      {"[", "[", std::nullopt},
      {"a[bc", "ab", std::nullopt},
      {"**", "anything", true},
      {"", "", true},
      {"", "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(glob::matches_component(c.pattern, c.name), c.expected) << c.pattern;
}

TEST(GlobMatcher, InvalidPatternsAreRefusedWhole) {
  TempDir dir;
  // The folder really has this name, so a matcher that took the broken component literally would
  // find x.txt. The whole pattern must be refused instead.
  dir.write("a[b/x.txt", "x");
  EXPECT_EQ(glob::yields_any(dir.path().string() + "/a[b/*.txt"), std::nullopt);
  EXPECT_EQ(glob::yields_any(dir.path().string() + "/["), std::nullopt);
  // False means a valid pattern without a match, which callers can tell apart from nullopt. The
  // temporary folder itself holds only the folder a[b.
  EXPECT_EQ(glob::yields_any(dir.path().string() + "/*.txt"), false);
  EXPECT_EQ(glob::yields_any(dir.path().string() + "/*/x.txt"), true);
}

// A folder that must be listed and cannot be counts as a hit. Root reads everything, so the check
// then runs in a child that has given up root.
TEST(GlobMatcher, AnUnreadableFolderIsAHit) {
  TempDir dir;
  dir.write("locked/inner.txt", "x");
  dir.write("open/other.txt", "x");
  const auto locked = dir.path() / "locked";
  // The child may run under another user id, which still has to pass through the temporary folder
  // to reach the locked one.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  // The first marker forces a listing of locked, whose failure counts as a hit although nothing
  // matches. The second is a plain path that needs no listing; it cannot be looked up, so it
  // counts as absent.
  auto check = [&] {
    const bool hit = markers({"*/*.nothing"}).is_applicable(dir.path());
    const bool plain = markers({"locked/inner.txt"}).is_applicable(dir.path());
    return hit && !plain;
  };
  bool result = false;
  if (::geteuid() != 0) {
    result = check();
  } else {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit status: 0 when the check holds, 1 when it does not, 2
    // when it could not change user. It leaves with _exit so that the test program's exit handlers
    // and buffered output are not run a second time.
    if (child == 0) {
      // The group goes first, because after giving up the root user id the process may no longer
      // change its group.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2) << "could not give up root";
    result = WEXITSTATUS(status) == 0;
  }
  ::chmod(locked.c_str(), 0755);
  EXPECT_TRUE(result);
}

TEST(ProjectMarkers, OneFolder) {
  TempDir dir;
  dir.write("App.csproj", "x");
  dir.write(".solution.sln", "x");
  dir.write("real.toml", "x");
  dir.write("sub/pkg/Module.psd1", "x");
  // The next three entries give plain marker names something other than a regular file: a folder,
  // a working link and a dangling link.
  fs::create_directory(dir.path() / "Cargo.toml");
  fs::create_symlink(dir.path() / "real.toml", dir.path() / "pyproject.toml");
  fs::create_symlink(dir.path() / "gone", dir.path() / "package.json");
  struct Case {
    std::vector<std::string> markers;
    bool expected;
  };
  const Case cases[] = {
      {{}, false},
      {{"Cargo.toml"}, true},      // a folder of that name
      {{"pyproject.toml"}, true},  // a link to a file
      {{"package.json"}, false},   // a dangling link
      {{"*.csproj"}, true},
      {{"*.CSPROJ"}, false},
      {{"*.sln"}, true},          // a hidden name
      {{"[", "*.csproj"}, true},  // the invalid pattern is passed over
      {{"["}, false},
      {{"sub/*/*.psd1"}, true},
      {{"sub/*.psd1"}, false},
      {{""}, true},  // the folder itself
      {{"missing", "setup.py"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(markers(c.markers).is_applicable(dir.path()), c.expected) << ::testing::PrintToString(c.markers);
  }
}

TEST(ProjectMarkers, GlobCharactersInTheFolderActAsPatterns) {
  TempDir dir;
  dir.write("p[1]/App.csproj", "x");
  dir.write("p[1]/Cargo.toml", "x");
  dir.write("x*y/App.csproj", "x");
  dir.write("xzzy/other.txt", "x");
  // A plain name is joined to the folder and looked up literally, so the brackets in the folder's
  // name do no harm.
  EXPECT_TRUE(markers({"Cargo.toml"}).is_applicable(dir.path() / "p[1]"));
  // "p[1]" as a pattern is "p1": no such folder.
  EXPECT_FALSE(markers({"*.csproj"}).is_applicable(dir.path() / "p[1]"));
  // "x*y" matches xzzy too, so a marker found only there still hits.
  dir.write("xzzy/Only.vbproj", "x");
  EXPECT_TRUE(markers({"*.vbproj"}).is_applicable(dir.path() / "x*y"));
}

TEST(ProjectMarkers, DepthAndDescent) {
  TempDir dir;
  dir.write("a/b/Cargo.toml", "x");
  dir.write("deep/a/b/c/pyproject.toml", "x");
  dir.write("hidden/.git/objects/App.csproj", "x");
  dir.write("nm/node_modules/x/package.json", "x");
  TempDir outside;
  outside.write("sub/go.mod", "x");
  fs::create_directory_symlink(outside.path(), dir.path() / "link");
  struct Case {
    std::string marker;
    std::string folder;
    std::uint64_t depth;
    bool expected;
  };
  const Case cases[] = {
      {"Cargo.toml", "a/b", 0, false},
      {"Cargo.toml", "a/b", 1, true},
      {"Cargo.toml", "a", 1, false},
      {"Cargo.toml", "a", 2, true},
      {"Cargo.toml", "", 2, false},
      {"Cargo.toml", "", 3, true},
      {"pyproject.toml", "deep", 3, false},
      {"pyproject.toml", "deep", 4, true},
      {"*.csproj", "hidden", 2, false},
      {"*.csproj", "hidden", 3, true},  // .git is searched
      {"package.json", "nm", 3, true},  // so is node_modules
      {"go.mod", "", 4, false},         // a linked folder is not entered
  };
  for (const auto& c : cases) {
    EXPECT_EQ(markers({c.marker}).find_any_marker_recursive(dir.path() / c.folder, c.depth), c.expected)
        << c.marker << " in " << c.folder << " depth " << c.depth;
  }
  // Shows that the marker can be found when its tree is searched directly, so the miss above is
  // due to the link.
  EXPECT_TRUE(markers({"go.mod"}).find_any_marker_recursive(outside.path(), 2));
  EXPECT_FALSE(markers({}).find_any_marker_recursive(dir.path(), 10));
}

}  // namespace
}  // namespace larkspindle::lsp
