/*
 * Checks the path from a list of edits to changed files: edits are applied to a text, then to one
 * file, then to several files that change together or not at all, and paths are checked against
 * the workspace roots. The file tests use real files in a temporary folder and read them back,
 * because the promises concern what is left on disk: contents, mode, links and leftover
 * temporaries.
 */
#include "lsp/edits/text_edits.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include "core/utils/security.hpp"
#include "support/test_support.hpp"

namespace larkspindle::lsp {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

tools::TextEdit edit(std::uint32_t l1, std::uint32_t c1, std::uint32_t l2, std::uint32_t c2, std::string text) {
  return {{{l1, c1}, {l2, c2}}, std::move(text)};
}

struct EditCase {
  const char* name;
  std::string text;
  std::vector<tools::TextEdit> edits;
  std::string expected;
};

class ApplyTextEditsTest : public ::testing::TestWithParam<EditCase> {};

// Positions refer to the text before any edit, and are clamped before they are compared: in
// "a\nb\n" the start (9,0) becomes byte 4 and the end (1,0) byte 2, so that edit is dropped. On
// the CrLf line character 1000 stops before the line feed but after the carriage return, which is
// therefore replaced.
TEST_P(ApplyTextEditsTest, GivesTheDocumentTheEditsDescribe) {
  EXPECT_EQ(apply_text_edits(GetParam().text, GetParam().edits), GetParam().expected);
}

// The results are those of applying the edits from the last start to the first, and edits with one
// start from the back of the list. In "abcdef" the edit at 2 gives "abYdef", then the range 1 to 4
// takes bYd and leaves "aXef".
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyTextEditsTest,
    ::testing::Values(
        EditCase{"InsertionsAtOnePlaceKeepListOrder", "ab", {edit(0, 1, 0, 1, "X"), edit(0, 1, 0, 1, "Y")}, "aXYb"},
        EditCase{
            "InsertionThenReplacementStartingThere", "abc", {edit(0, 1, 0, 1, "I"), edit(0, 1, 0, 2, "R")}, "aIRc"},
        EditCase{"OverlappingEditsInnerFirst", "abcdef", {edit(0, 1, 0, 4, "X"), edit(0, 2, 0, 3, "Y")}, "aXef"},
        EditCase{"PastTheEndAppends", "a\nb\nc", {edit(100, 0, 100, 0, "!")}, "a\nb\nc!"},
        EditCase{"StartPastTheTextEndInsideIsSkipped", "a\nb\n", {edit(9, 0, 1, 0, "X")}, "a\nb\n"},
        EditCase{"StartCharacterPastItsLineEndEarlierIsSkipped", "abc\n", {edit(0, 9, 0, 1, "X")}, "abc\n"},
        EditCase{"LongRangeOnCrLfLineKeepsTheLineFeed", "ab\r\ncd", {edit(0, 0, 0, 1000, "Z")}, "Z\ncd"},
        EditCase{"Utf16Units", "\xF0\x9F\x98\x80x\n", {edit(0, 2, 0, 3, "y")}, "\xF0\x9F\x98\x80y\n"},
        EditCase{"EarlierEditsDoNotShiftLaterOnes",
                 "one\ntwo\nthree\n",
                 {edit(0, 0, 0, 3, "1"), edit(2, 0, 2, 5, "3333333"), edit(1, 0, 1, 3, "")},
                 "1\n\n3333333\n"}),
    [](const auto& info) { return info.param.name; });

struct stat stat_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info;
}

TEST(ApplyEditsToFileTest, CountsAndWritesOnlyWhatChanged) {
  TempDir dir;
  const auto file = dir.write("a.c", "int x;\n");
  ::chmod(file.c_str(), 0751);
  const auto before = stat_of(file);

  // No edits: the missing file is not even read.
  EXPECT_EQ(apply_edits_to_file(dir.path() / "missing.c", {}).value(), 0u);
  // New texts that reproduce the old one: not written, modification time and inode kept.
  const std::vector same = {edit(0, 0, 0, 3, "int")};
  EXPECT_EQ(apply_edits_to_file(file, same).value(), 0u);
  const auto untouched = stat_of(file);
  // The inode would change if a new file took this one's place, and the time if it were rewritten.
  EXPECT_EQ(untouched.st_ino, before.st_ino);
  EXPECT_EQ(untouched.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  // Three edits of which one is skipped: all three counted; the mode survives the replacement.
  const std::vector three = {edit(0, 4, 0, 5, "y"), edit(0, 5, 0, 1, "skipped"), edit(1, 0, 1, 0, "// end\n")};
  EXPECT_EQ(apply_edits_to_file(file, three).value(), 3u);
  EXPECT_EQ(read_file(file), "int y;\n// end\n");
  // A newly created file does not get 0751 by default, so the mode must have been carried over
  // from the old one.
  EXPECT_EQ(stat_of(file).st_mode & 07777, 0751u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no temporary left
}

TEST(ApplyEditsToFileTest, ReadFailuresAreIoErrors) {
  TempDir dir;
  const std::vector one = {edit(0, 0, 0, 0, "x")};
  const auto missing = apply_edits_to_file(dir.path() / "missing.c", one);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "IO error: No such file or directory (os error 2)");
  EXPECT_EQ(apply_edits_to_file(dir.path(), one).error().message(), "IO error: Is a directory (os error 21)");
  // A lone E9 byte is not valid UTF-8. Writing decoded text back could damage such a file, so it
  // is refused and its bytes stay.
  const auto latin1 = dir.write("latin1.c", "caf\xE9\n");
  EXPECT_EQ(apply_edits_to_file(latin1, one).error().message(), "IO error: stream did not contain valid UTF-8");
  EXPECT_EQ(read_file(latin1), "caf\xE9\n");
}

TEST(ApplyEditsToFileTest, ALinkedFileIsWrittenThroughItsLink) {
  TempDir dir;
  const auto target = dir.write("real.c", "a\n");
  fs::create_symlink(target, dir.path() / "link.c");
  ASSERT_EQ(apply_edits_to_file(dir.path() / "link.c", std::vector{edit(0, 0, 0, 1, "b")}).value(), 1u);
  // A replacement put in the link's own place would leave a plain file here and the old text in
  // real.c.
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.c"));
  EXPECT_EQ(read_file(target), "b\n");
}

TEST(ApplyFileEditsTest, AppliesPairsInOrderAndAFileNamedTwiceGetsBoth) {
  TempDir dir;
  const auto a = dir.write("a.c", "foo();\n");
  const auto b = dir.write("b.c", "foo\n");
  // The third entry must start from the text the first one left: its range 3 to 5 is the "()" of
  // bar(), and starting again from the old text would end in foo(1).
  const std::vector<tools::DocumentChanges> changes = {{a.string(), {edit(0, 0, 0, 3, "bar")}},
                                                       {b.string(), {edit(0, 0, 0, 3, "bar")}},
                                                       {a.string(), {edit(0, 3, 0, 5, "(1)")}}};
  ASSERT_TRUE(apply_file_edits(changes));
  EXPECT_EQ(read_file(a), "bar(1);\n");
  EXPECT_EQ(read_file(b), "bar\n");
}

TEST(ApplyFileEditsTest, AnUnreadableFileChangesNothing) {
  TempDir dir;
  const auto a = dir.write("a.c", "foo\n");
  const auto b = dir.write("b.c", "caf\xE9\n");
  // The good file comes first: it would already be changed if each file were written as soon as it
  // was read.
  const std::vector<tools::DocumentChanges> changes = {{a.string(), {edit(0, 0, 0, 3, "bar")}},
                                                       {b.string(), {edit(0, 0, 0, 3, "bar")}}};
  const auto failed = apply_file_edits(changes);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), LspError::Kind::Io);
  EXPECT_EQ(read_file(a), "foo\n");
}

// A write that fails part-way (the file-size limit stops the second, larger file) leaves both
// files as they were. Run in a child so the limit does not reach the test process.
TEST(ApplyFileEditsTest, AWriteFailingPartWayChangesNothing) {
  TempDir dir;
  const auto a = dir.write("a.c", "foo\n");
  const auto b = dir.write("b.c", "foo\n");
  const std::vector<tools::DocumentChanges> changes = {{a.string(), {edit(0, 0, 0, 3, "bar")}},
                                                       {b.string(), {edit(0, 0, 0, 3, std::string(20000, 'x'))}}};
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ kills the process. Ignored, it lets the write fail with EFBIG, error 27,
    // which can be handled and reported.
    std::signal(SIGXFSZ, SIG_IGN);
    // The limit lies between the few bytes of the new a.c and the 20000 of b.c, so only the second
    // file is too large.
    const rlimit limit{10000, 10000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The child reports through its exit status, as gtest failures recorded here would be lost
    // with it. _exit also skips the test's destructors and exit handlers, which are the parent's
    // to run.
    const auto outcome = apply_file_edits(changes);
    ::_exit(!outcome && outcome.error().message() == "IO error: File too large (os error 27)" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(a), "foo\n");
  EXPECT_EQ(read_file(b), "foo\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

std::chrono::nanoseconds modified_at(const fs::path& path) {
  const auto info = stat_of(path);
  return std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
}

// The edits fit the text a server was sent: a file held open must still read as that text, any
// other must not have been modified since the edits were asked for. Otherwise no file is written.
TEST(ApplyFileEditsTest, AFileThatIsNotTheTextTheEditsWereMadeForChangesNothing) {
  using namespace std::chrono_literals;
  // The older text is refused although the file was saved a second before the request: for a file
  // held open the text decides, not the time.
  const struct {
    const char* label;
    std::optional<std::string> sent;  // the text the server holds of a.c; none: not held open
    std::chrono::nanoseconds asked_after_save;  // of both files; b.c is not held open
    bool written;
  } cases[] = {
      {"held open, sent this text", "foo();\n", 1s, true},
      {"held open, sent an older text", "fo();\n", 1s, false},
      {"not held open, saved before the edits were asked for", std::nullopt, 1s, true},
      {"not held open, saved since", std::nullopt, 0s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const auto a = dir.write("a.c", "foo();\n");
    const auto b = dir.write("b.c", "foo\n");
    EditBasis basis;
    if (c.sent) basis.sent_texts.emplace(fs::canonical(a).string(), utils::hash_bytes(*c.sent));
    // Based on a.c alone: b.c is saved just after it, and one second is meant to cover both. With
    // 0s the moment equals a.c's own save time, and equality already counts as changed.
    basis.asked_at = modified_at(a) + c.asked_after_save;
    const std::vector<tools::DocumentChanges> changes = {{a.string(), {edit(0, 0, 0, 3, "bar")}},
                                                         {b.string(), {edit(0, 0, 0, 3, "bar")}}};
    const auto outcome = apply_file_edits(changes, basis);
    EXPECT_EQ(outcome.has_value(), c.written);
    EXPECT_EQ(read_file(a), c.written ? "bar();\n" : "foo();\n");
    EXPECT_EQ(read_file(b), c.written ? "bar\n" : "foo\n");
    if (!outcome) {
      EXPECT_EQ(outcome.error().message(),
                a.string() + " changed on disk while the edit was prepared; nothing was written");
    }
  }
}

TEST(EnsureInsideTest, RefusesPathsOutsideEveryRootAlsoThroughLinks) {
  TempDir dir;
  const auto root = dir.path() / "project";
  const auto inside = dir.write("project/src/a.c", "");
  const auto outside = dir.write("other/b.c", "");
  fs::create_symlink(dir.path() / "other", root / "escape");
  const std::vector roots = {root};
  EXPECT_TRUE(ensure_inside(inside, roots));
  // The file new.c does not exist; a path is judged by where it leads, so it can be checked before
  // the file is created.
  EXPECT_TRUE(ensure_inside(root / "src" / ".." / "src" / "new.c", roots));
  EXPECT_EQ(ensure_inside(outside, roots).error().kind(), LspError::Kind::PathOutsideWorkspace);
  EXPECT_FALSE(ensure_inside(root / "escape" / "b.c", roots));
  EXPECT_FALSE(ensure_inside(root / ".." / "other" / "b.c", roots));
  // The name begins with the same characters as the root but is another folder, so a plain text
  // prefix is not enough.
  EXPECT_FALSE(ensure_inside(dir.path() / "project-twin" / "a.c", roots));
  // With no roots, nothing is inside.
  EXPECT_FALSE(ensure_inside(inside, {}));
}

}  // namespace
}  // namespace larkspindle::lsp
