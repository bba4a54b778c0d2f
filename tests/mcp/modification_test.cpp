// describe_modification and its two name finders: the declaration-line scan, the parser diff, and
// the line counts against git's own minimal diff of this repository's history.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ranges>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "mcp/core_module/modification_diff.hpp"
#include "mcp/tool_call_fixture.hpp"

namespace larkspindle::mcp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_tools::ToolCalls;
using Names = std::vector<std::string>;

// Gives before-and-after texts to the declaration-line scan, the line counter and the parser diff
// one at a time, then to describe_modification, which combines their results. Table cases fix the
// exact answers for small texts. The last test takes real file versions from git, writes both
// sides to disk, scans them into one index and compares the tool's answer with git's counts and
// the indexed names. Its helpers turn name lists into sets, because there only membership counts,
// not order or repeats.
TEST(ModificationTest, DeclarationLinesGiveBareNames) {
  const struct {
    std::string line;
    Names names;
  } cases[] = {
      {"fn main() {", {"main"}},
      {"fn parse(input: &str) -> u8", {"parse"}},
      {"class Foo(Base):", {"Foo"}},
      {"def parse(self, argv):", {"parse"}},
      {"    def  café_2(x):", {"café_2"}},
      {"export class Widget extends Base {", {"Widget"}},
      {"export default class Foo", {"class"}},
      {"pub fn run()", {}},
      {"fn (", {}},
      {"fn", {}},
      {"    enum Color {", {"Color"}},
      {"structure X", {}},
      {"struct *Point{", {"Point"}},
      {"function* gen() {}", {}},
      {"function ::run()", {"run"}},
      {"class\u00a0Spaced:", {}},           // the keyword's blank is an ASCII one
      {"\u00a0def spaced():", {"spaced"}},  // but trimming takes any white space
      {"let x = a class b", {}},            // " class ": the third word "=" holds no name
      {"def f(): pass\r", {"f"}},
  };
  // The name is picked by word position: `export class Widget` and `export default class Foo` both
  // give their third word, hence "Widget" and "class". A keyword needs a blank after it, so
  // `structure X` is no struct, and `pub fn run()` gives nothing because `fn` does not lead the
  // line.
  for (const auto& c : cases) EXPECT_EQ(extract_line_entities(c.line), c.names) << c.line;
  // Names come out in line order with repeats kept, and the blank line adds no entry.
  EXPECT_EQ(extract_line_entities("def a():\n  def a():\nclass B:\n\nfn c()"), (Names{"a", "a", "B", "c"}));
}

TEST(ModificationTest, LineCountsOfTheMinimalDiff) {
  const struct {
    std::string before;
    std::string after;
    std::uint64_t added;
    std::uint64_t removed;
  } cases[] = {
      {"a\nb\n", "a\nb\n", 0, 0},
      {"a\nb", "a\nb\n", 1, 1},  // only the missing line ending
      {"", "x\n", 1, 0},
      {"a\nb\nc\n", "a\nc\n", 0, 1},
      {"a\nb\nc\nd\n", "d\nc\nb\na\n", 3, 3},
      {"x\ny\nx\ny\n", "y\nx\ny\nx\n", 1, 1},
  };
  // Both counts follow from the longest common run of lines in order. Reversing a, b, c, d leaves
  // one common line, so 4 - 1 = 3 are added and 3 removed; x y x y against y x y x shares three,
  // so one each.
  for (const auto& c : cases) {
    const LineCounts counts = count_changed_lines(c.before, c.after);
    EXPECT_EQ(counts.added, c.added) << c.before << "->" << c.after;
    EXPECT_EQ(counts.removed, c.removed) << c.before << "->" << c.after;
  }
}

TEST(ModificationTest, ParserDiffByExtension) {
  const std::string before = "class Main { void run() {} }\n";
  const std::string after = "class Main { void walk() {} }\n";
  // The two lists are taken by value, so each call starts from its own copies, which the diff then
  // extends in place. Sorting makes the comparison independent of the order in which names are
  // found.
  const auto diff = [&](std::string_view path, Names added = {}, Names removed = {}) {
    ast_aware_entity_diff(before, after, path, added, removed);
    std::ranges::sort(added);
    std::ranges::sort(removed);
    return std::pair{added, removed};
  };
  // Main is declared in both texts and therefore in neither list; only the renamed method shows.
  EXPECT_EQ(diff("src/Main.java"), std::pair(Names{"walk"}, Names{"run"}));
  // The extension is compared in its exact letter case and taken from the file name alone: a bare
  // "java", the dot file ".java" and a dot in a folder name all count as having none.
  for (const std::string_view path : {"Main.JAVA", "Main.tsx", "java", ".java", "notes.txt", "dir.java/Main"}) {
    EXPECT_EQ(diff(path), std::pair(Names{}, Names{})) << path;
  }
  // Names already listed are not repeated.
  EXPECT_EQ(diff("Main.java", {"walk"}, {"x"}), std::pair(Names{"walk"}, Names{"run", "x"}));

  // f exists on both sides with a different body, which is neither an addition nor a removal. The
  // entry put in beforehand must survive, since the diff extends the lists and does not rebuild
  // them.
  Names added{"kept"};
  Names removed;
  ast_aware_entity_diff("def f():\n    return 1\n", "def f():\n    return 2\n", "m.py", added, removed);
  EXPECT_EQ(added, Names{"kept"});
  EXPECT_EQ(removed, Names{});
}

TEST(ModificationTest, DescribeModificationAnswers) {
  ToolCalls h;
  const fs::path file = h.dir.path() / "pkg/tool.py";
  const std::string before = "def main():\n    pass\n\n\ndef run(x):\n    return x\n";
  // One line is appended and nothing else changes, so the expected counts are +1 and -0, while
  // main and run, found on both sides, are listed as modified.
  const std::string after = before + "def helper():\n";
  const json answer =
      h.ok("describe_modification",
           json{{"file_path", file.string()}, {"original_content", before}, {"modified_content", after}});
  // The file is not written to disk, so the path is resolved with weakly_canonical, which accepts
  // a missing tail where canonical would fail.
  const std::string shown = fs::weakly_canonical(file).string();
  EXPECT_EQ(answer, json({{"file_path", shown},
                          {"changes_summary", fmt::format("Modified {}: +1 lines, -0 lines", shown)},
                          {"entities_added", {"helper"}},
                          {"entities_removed", json::array()},
                          {"entities_modified", {"main", "run"}},
                          {"lines_added", 1},
                          {"lines_removed", 0}}));
  // Nothing is stored.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM context_notes;"), 0u);

  const json same =
      h.ok("describe_modification",
           json{{"file_path", file.string()}, {"original_content", before}, {"modified_content", before}});
  // Names shared by both sides count as modified only when the texts differ; equal texts give an
  // empty list.
  EXPECT_EQ(same["entities_modified"], json::array());
  EXPECT_EQ(same["changes_summary"], fmt::format("Modified {}: +0 lines, -0 lines", shown));

  // Line-step names in their own order, repeats kept; modified names lose adjacent repeats only.
  const json text = h.ok("describe_modification", json{{"file_path", (h.dir.path() / "notes.txt").string()},
                                                       {"original_content", "fn a\nfn a\nfn b\nfn a\nfn gone\n"},
                                                       {"modified_content", "fn a\nfn b\nfn new\nfn new\n"}});
  EXPECT_EQ(text["entities_added"], json({"new", "new"}));
  EXPECT_EQ(text["entities_removed"], json({"gone"}));
  // The shared names follow the original text: its a, a, b, a, with neighbours merged, become a,
  // b, a, whereas the modified text would give just a, b.
  EXPECT_EQ(text["entities_modified"], json({"a", "b", "a"}));

  // A content argument of the wrong type, here the number 5, is reported as missing. The path
  // refusal is reached with all three arguments present and names the workspace, which is the
  // current folder.
  const struct {
    std::optional<json> arguments;
    std::string expected;
  } refusals[] = {
      {std::nullopt, "Invalid parameters: Missing arguments"},
      {json{{"original_content", "a"}, {"modified_content", "b"}}, "Invalid parameters: Missing 'file_path' argument"},
      {json{{"file_path", "x.py"}}, "Invalid parameters: Missing 'original_content' argument"},
      {json{{"file_path", "x.py"}, {"original_content", "a"}, {"modified_content", 5}},
       "Invalid parameters: Missing 'modified_content' argument"},
      {json{{"file_path", "/nowhere/x.py"}, {"original_content", "a"}, {"modified_content", "b"}},
       fmt::format("Invalid parameters: Path outside workspace: /nowhere/x.py (the workspace is {})",
                   fs::canonical(fs::current_path()).string())},
  };
  for (const auto& r : refusals) EXPECT_EQ(h.error("describe_modification", r.arguments), r.expected);
}

// The -C option ties the command to the source folder whatever the working directory of the test
// run. A failing git is reported through the result's status, which callers have to check.
testing::ProcessResult git(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"git", "-C", testing::source_dir().string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return testing::run_process(argv);
}

// set_difference needs both inputs sorted by the same order, which std::set guarantees.
std::set<std::string> minus(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::set<std::string> out;
  std::ranges::set_difference(a, b, std::inserter(out, out.end()));
  return out;
}

// Lines added and removed by a shortest edit script (a plain LCS): git's --minimal is not always
// minimal (seen on this repository's own history), so where git counts more, the true minimum judges.
std::pair<std::uint64_t, std::uint64_t> minimal_line_changes(std::string_view before, std::string_view after) {
  // The views point into the given text, so it must outlive them. Text that ends in a line break
  // yields an empty last piece, which is dropped: "a\nb\n" is two lines, not three. Empty text
  // yields no piece, hence the check before back().
  const auto lines = [](std::string_view text) {
    std::vector<std::string_view> out;
    for (const auto piece : std::views::split(text, '\n')) out.emplace_back(piece.begin(), piece.end());
    if (!out.empty() && out.back().empty()) out.pop_back();
    return out;
  };
  const auto a = lines(before);
  const auto b = lines(after);
  // Entry j holds the longest common subsequence of the lines of `a` read so far and the first j
  // lines of `b`. Entry 0 stands for no lines of `b` and stays 0 in both rows.
  std::vector<std::size_t> previous(b.size() + 1, 0);
  std::vector<std::size_t> current(b.size() + 1, 0);
  for (const auto& line : a) {
    for (std::size_t j = 0; j < b.size(); ++j)
      current[j + 1] = line == b[j] ? previous[j] + 1 : std::max(previous[j + 1], current[j]);
    // The finished row becomes `previous`; the older one is overwritten from entry 1 on in the
    // next round.
    std::swap(previous, current);
  }
  // After the last swap the result is in `previous`, not `current`. With no lines in `a` the loop
  // does not run and the initial zeros give 0.
  const std::size_t common = previous[b.size()];
  // Added comes first: a, b, c against a, c has two common lines, giving 2 - 2 = 0 added and 3 - 2
  // = 1 removed.
  return {b.size() - common, a.size() - common};
}

std::set<std::string> as_set(const json& names) { return names.get<std::set<std::string>>(); }
std::set<std::string> line_names(std::string_view text) {
  const Names names = extract_line_entities(text);
  return {names.begin(), names.end()};
}

// Every changed .py, .ts, .c and .cpp file of the repository's recent commits, before and after.
TEST(ModificationTest, AgreesWithGitAndWithTheIndexOnThisRepositorysHistory) {
  // The "@" before each hash tells commit lines from path lines. The M filter keeps files that
  // were modified, so each has a version in the commit and one in its parent.
  const auto log =
      git({"log", "--format=@%H", "--name-only", "--diff-filter=M", "-n", "400", "--", "*.py", "*.ts", "*.c", "*.cpp"});
  if (log.status != 0) GTEST_SKIP() << "no git history: " << log.err;
  std::vector<std::pair<std::string, std::string>> changes;  // commit, path
  std::istringstream in(log.out);
  std::string commit;
  // Every path belongs to the last "@" line read before it, and reading ends at sixteen pairs to
  // bound the work.
  for (std::string line; std::getline(in, line) && changes.size() < 16;) {
    if (line.starts_with('@'))
      commit = line.substr(1);
    else if (!line.empty())
      changes.emplace_back(commit, line);
  }
  if (changes.empty()) GTEST_SKIP() << "no changed source files in the history";

  // Both versions of every file go into one index, each in a folder of its own.
  ToolCalls h;
  struct Versions {
    std::string label;
    std::string before;
    std::string after;
    fs::path old_file;
    fs::path new_file;
  };
  std::vector<Versions> versions;
  for (const auto& [rev, path] : changes) {
    // The "^" names the commit's first parent, which holds the text before the change.
    auto before = git({"show", rev + "^:" + path});
    auto after = git({"show", rev + ":" + path});
    if (before.status != 0 || after.status != 0) continue;
    // The number of kept pairs names the folder, so a path changed in several commits gets a
    // separate file for each.
    const std::string folder = std::to_string(versions.size());
    const fs::path old_file = h.dir.write(fs::path("tree/old") / folder / path, before.out);
    const fs::path new_file = h.dir.write(fs::path("tree/new") / folder / path, after.out);
    // The texts are moved only now because both files were written from them above.
    versions.push_back({rev + " " + path, std::move(before.out), std::move(after.out), old_file, new_file});
  }
  h.ok("scan_codebase", json{{"path", (h.dir.path() / "tree").string()}});
  // The lookup uses the canonical path, the form under which the index is asked for a file.
  const auto indexed_names = [&](const fs::path& file) {
    const auto names = h.lines("SELECT DISTINCT name FROM entities WHERE file_path = " +
                               testing_tools::sql_literal(fs::canonical(file).string()) + ";");
    return std::set<std::string>(names.begin(), names.end());
  };

  std::size_t name_checks = 0;
  for (const Versions& v : versions) {
    // With --no-index git exits with 1 when the files differ, so the status is not checked; the
    // counts are the first two fields of its output.
    const auto numstat = testing::run_process(
        {"git", "diff", "--no-index", "--minimal", "--numstat", v.old_file.string(), v.new_file.string()});
    std::uint64_t added = 0;
    std::uint64_t removed = 0;
    std::istringstream(numstat.out) >> added >> removed;

    h.fresh_module();
    const json answer =
        h.ok("describe_modification",
             json{{"file_path", v.new_file.string()}, {"original_content", v.before}, {"modified_content", v.after}});
    const std::pair<std::uint64_t, std::uint64_t> counted{answer["lines_added"], answer["lines_removed"]};
    // Equal counts pass at once. Otherwise the answer must match the computed minimum, and that
    // minimum must be strictly below git's total.
    if (counted != std::pair{added, removed}) {
      const auto minimal = minimal_line_changes(v.before, v.after);
      EXPECT_EQ(counted, minimal) << v.label << ": git counts +" << added << " -" << removed;
      EXPECT_LT(minimal.first + minimal.second, added + removed) << v.label;
    }

    // The parser's names agree with what the index holds of each version; whatever else is listed
    // comes from the declaration-line scan.
    const auto old_names = indexed_names(v.old_file);
    const auto new_names = indexed_names(v.new_file);
    const auto line_added = minus(line_names(v.after), line_names(v.before));
    const auto line_removed = minus(line_names(v.before), line_names(v.after));
    const auto index_added = minus(new_names, old_names);
    const auto index_removed = minus(old_names, new_names);
    // These two checks go one way: each name the index gained or lost must be listed. The two
    // after them go the other way, subtracting the index's and the line scan's names, which must
    // leave nothing.
    EXPECT_EQ(minus(index_added, as_set(answer["entities_added"])), std::set<std::string>{}) << v.label;
    EXPECT_EQ(minus(index_removed, as_set(answer["entities_removed"])), std::set<std::string>{}) << v.label;
    EXPECT_EQ(minus(minus(as_set(answer["entities_added"]), index_added), line_added), std::set<std::string>{})
        << v.label;
    EXPECT_EQ(minus(minus(as_set(answer["entities_removed"]), index_removed), line_removed), std::set<std::string>{})
        << v.label;
    ++name_checks;
  }
  // Keeps the test from passing without a single comparison when git could show none of the pairs.
  EXPECT_GT(name_checks, 0u);
  std::cout << "describe_modification agreed with git and the index on " << name_checks << " changed files\n";
}

}  // namespace
}  // namespace larkspindle::mcp
