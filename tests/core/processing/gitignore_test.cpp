/*
 * Compares the ignore rules with git itself, then checks override lines and the standard glob
 * dialect against fixed tables. For the rules, a case's files are written into a new repository,
 * git check-ignore is asked which line decides for each path, and judge() must reach the same
 * verdict from the same .gitignore text. The override and glob tests need no git and state their
 * expected results directly.
 */
#include "core/processing/gitignore.hpp"

#include <gtest/gtest.h>

#include "core/processing/glob.hpp"
#include "git_fixture.hpp"

namespace larkspindle::processing {
namespace {

using testing::GitFixture;
using testing::lines_of;

// How git judges a path: a folder on the way that is ignored ignores it, as git does not look
// inside ignored folders; otherwise the path's own last matching line decides.
IgnoreMatch judge(const Gitignore& rules, const std::string& path) {
  // For "a/b/c.txt" this asks about "a", then "a/b", both as folders. A whitelist match on a
  // folder does not end the walk; an ignore match does.
  for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (rules.matched(std::string_view(path).substr(0, slash), true) == IgnoreMatch::ignore) return IgnoreMatch::ignore;
  }
  // The path itself is asked about as a file, so "out/" ignores out/a.c through its folder but
  // leaves the file src/out alone.
  return rules.matched(path, false);
}

// The name also becomes part of the test's name, so two cases may not share one. The files of a
// case live in one tree together, so no path may be both a file and a folder, and none may hold a
// newline, as git reads them line by line.
struct Case {
  const char* name;
  const char* gitignore;
  std::vector<std::string> files;
};

// A static inside a function is built on first use, so the table is ready however early the suite
// is instantiated.
const std::vector<Case>& cases() {
  static const std::vector<Case> all{
      {"negation", "*.log\n!keep.log\n", {"a.log", "keep.log", "sub/b.log", "sub/keep.log", "x.txt"}},
      {"anchored name", "/top.txt\n", {"top.txt", "sub/top.txt"}},
      {"folder only", "out/\n", {"out/a.c", "sub/out/b.c", "src/out"}},
      {"middle slash anchors", "doc/*.txt\n", {"doc/a.txt", "doc/sub/b.txt", "x/doc/c.txt"}},
      {"leading double star", "**/gen/*.js\n", {"gen/a.js", "x/y/gen/b.js", "gen/sub/c.js"}},
      {"inner double star", "a/**/z\n", {"a/z", "a/b/z", "a/b/c/z", "b/a/z"}},
      {"trailing double star", "logs/**\n!logs/keep/\n", {"logs/a", "logs/keep/f", "top/logs/b"}},
      {"escapes and comments", "\\#hash\n\\!bang\n# comment\n", {"#hash", "!bang", "comment", "# comment"}},
      {"trailing spaces", "trail   \nesc\\ \n", {"trail", "esc ", "esc"}},
      {"carriage return", "*.o\r\nlib\r\n", {"a.o", "lib/x.c"}},
      {"classes", "[a-c]?.md\n[!x]*.py\n[]]z\n", {"ab.md", "dz.md", "b.md", "x1.py", "y1.py", "]z"}},
      {"posix class", "[[:digit:]]*.txt\n[[:upper:]]\n", {"1a.txt", "a1.txt", "Q", "q"}},
      {"stars stop at slash", "foo*bar\nd*/x\n", {"fooxbar", "foo/bar", "dd/x", "d/e/x"}},
      {"double star inside a name", "foo**bar\n", {"fooxbar", "foo/bar", "k/fooqbar"}},
      {"keep only sources", "*\n!*/\n!*.c\n", {"a.c", "a.h", "d/b.c", "d/b.h"}},
      {"later lines win", "!a.txt\na.txt\nb.txt\n!b.txt\n", {"a.txt", "b.txt"}},
      {"question mark", "?.txt\n", {"a.txt", "ab.txt", "s/c.txt"}},
      {"unclosed class", "[ab\nreal\n", {"[ab", "a", "real"}},
      // Names, paths, "*" and an end, a start and "*", each judged with the globs in line order.
      {"every kind of line in order",
       "*.log\nkeep*\n!keep.log\nbuild/out.o\n!*.o\n**/cache\n!**/cache.txt\ngen/\ntmp*\n!tmp1\nlog?/*.log\n"
       "!logs/a.log\n",
       {"a.log", "keep.log", "keepx", "sub/keep.log", "build/out.o", "x/build/out.o", "y.o", "cache", "d/cache",
        "cache.txt", "gen/f", "x/gen/g", "gen.c", "tmp1", "tmp2", "sub/tmp1", "logs/a.log", "logs/b.log", "log/c.log"}},
      // Lines below a literal folder, looked up by their folders, judged with the others in line order.
      {"lines below literal folders",
       "build/*.o\n!build/keep*.o\nbuild/keep2.o\n*.tmp\n!build/x.tmp\nbuild/[ab].c\nbuild/[x\nsrc/gen/**/*.js\n"
       "!src/gen/a/keep.js\nsrc/gen/a/*.js\nsrc/*/\n!src/lib/\nsrc/lib/*/\ndoc/a/b/*\n!doc/a/*\nlogs/**\n!logs/**/\n"
       "!logs/keep.log\n",
       {"build/a.o",         "build/keep1.o",    "build/keep2.o",  "build/x.tmp",  "build/y.tmp",
        "build/sub/y.o",     "x/build/z.o",      "build/a.c",      "build/c.c",    "build/[x",
        "src/gen/a/keep.js", "src/gen/a/b.js",   "src/gen/b/c/d.js", "src/gen/e.js", "src/top.js",
        "src/lib/f.c",       "src/lib/inner/g.c", "src/app/h.c",    "doc/a/b/c",    "doc/a/d",
        "doc/a/b/e/f",       "logs/a.log",       "logs/keep.log",  "logs/d/b.log"}},
  };
  return all;
}

// GitFixture already derives from the test base class, so the parameter comes through
// WithParamInterface, which adds no second one.
class GitignoreAgainstGit : public GitFixture, public ::testing::WithParamInterface<Case> {};

// The table holds no verdicts: git's answer is the expectation, so a new case needs just rules and
// paths.
TEST_P(GitignoreAgainstGit, JudgesEveryPathAsGitCheckIgnoreDoes) {
  const Case& c = GetParam();
  const auto repo = dir().path() / "repo";
  git_init(repo);
  dir().write("repo/.gitignore", c.gitignore);
  std::string input;
  for (const auto& f : c.files) {
    dir().write("repo/" + f, "x");
    input += f + "\n";
  }
  // -v -n prints "source:line:pattern<TAB>path" for every path, with empty fields when none matched.
  const auto out = git(repo, {"check-ignore", "--no-index", "-v", "-n", "--stdin"}, input);
  const Gitignore rules(c.gitignore);
  const auto lines = lines_of(out);
  // One line per path is owed because of -n. Without this check a path that git passed over would
  // go untested unnoticed.
  ASSERT_EQ(lines.size(), c.files.size()) << out;
  for (const auto& line : lines) {
    const auto tab = line.find('\t');
    const std::string path = line.substr(tab + 1);
    // The pattern lies between the second colon and the tab. ".gitignore:2:!keep.log<TAB>keep.log"
    // gives "!keep.log", and "::<TAB>x.txt" gives an empty pattern.
    const std::string pattern =
        line.substr(line.find(':', line.find(':') + 1) + 1, tab - line.find(':', line.find(':') + 1) - 1);
    // Git prints the line as written, so "\!bang" starts with a backslash and counts as an ignore
    // line, not as a negation.
    const IgnoreMatch expected = pattern.empty()            ? IgnoreMatch::none
                                 : pattern.starts_with('!') ? IgnoreMatch::whitelist
                                                            : IgnoreMatch::ignore;
    EXPECT_EQ(judge(rules, path), expected) << c.name << ": " << path << " (git: " << line << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GitignoreAgainstGit, ::testing::ValuesIn(cases()), [](const auto& info) {
  std::string name = info.param.name;
  // GoogleTest takes only letters, digits and underscores in parameter names, so "folder only"
  // becomes "folder_only".
  for (auto& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

// The signs mean the reverse of a .gitignore: a line with "!" ignores, a plain line whitelists.
TEST(OverridesTest, ExclusionLinesIgnoreAndInclusionLinesLeaveOutTheRest) {
  const Overrides exclude({"!*.min.js", "!**/vendor/**"});
  EXPECT_EQ(exclude.matched("a/b.min.js", false), IgnoreMatch::ignore);
  EXPECT_EQ(exclude.matched("x/vendor/y.c", false), IgnoreMatch::ignore);
  EXPECT_EQ(exclude.matched("x/y.c", false), IgnoreMatch::none);

  // One plain line turns the set into a list of what to keep, so a/b.h, which no line matches, is
  // ignored. With "!" lines alone, x/y.c above stays undecided.
  const Overrides include({"*.c", "!skip.c"});
  EXPECT_EQ(include.matched("a/b.c", false), IgnoreMatch::whitelist);
  EXPECT_EQ(include.matched("a/skip.c", false), IgnoreMatch::ignore);
  EXPECT_EQ(include.matched("a/b.h", false), IgnoreMatch::ignore);
  EXPECT_EQ(include.matched("a", true), IgnoreMatch::none) << "folders are still entered";
}

struct GlobCase {
  const char* glob;
  const char* text;
  bool matches;
};

TEST(GlobTest, StandardDialectLetsStarsCrossFoldersAndKnowsBraces) {
  // "?" takes the two bytes C3 A9 as one character, and also a slash, while "x*" still matches
  // bytes that are not valid UTF-8.
  const std::vector<GlobCase> table{
      {"*.min.js", "a/b/c.min.js", true},
      {"**/node_modules/**", "x/node_modules/y/z.js", true},
      {"**/node_modules", "node_modules", true},
      {"**/build", "xbuild", false},
      {"src/*.c", "src/a/b.c", true},
      {"*.{c,h}", "x.h", true},
      {"*.{c,h}", "x.cc", false},
      {"a?c", "a/c", true},
      {"a?c",
       "a\xC3\xA9"
       "c",
       true},
      {"[!a]x", "bx", true},
      {"[!a]x", "ax", false},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"Build", "build", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"**", "any/thing", true},
      {"x*", "x\xFF\xFE", true},
  };
  for (const auto& c : table) {
    const auto regex = glob_to_regex(c.glob, GlobDialect::standard);
    ASSERT_TRUE(regex) << c.glob;
    const RE2 re(*regex, glob_regex_options());
    ASSERT_TRUE(re.ok()) << c.glob << " -> " << *regex;
    EXPECT_EQ(RE2::FullMatch(c.text, re), c.matches) << c.glob << " on " << c.text;
  }
  // An open class, an open brace, a stray closing brace and a trailing backslash give no regex at
  // all instead of being read literally.
  for (const char* bad : {"[ab", "{a,b", "a}", "x\\"}) EXPECT_FALSE(glob_to_regex(bad, GlobDialect::standard)) << bad;
}

}  // namespace
}  // namespace larkspindle::processing
