/*
 * Checks that replace_file_contents leaves a target with either its old or its new contents and
 * nothing extra in the folder. Each test works in its own TempDir and ends by counting directory
 * entries, so a leftover temporary file shows up as a wrong count. The full-disk and kill cases
 * fork: the child runs the call that fails or dies midway, and the parent waits for it before
 * looking at the file.
 */
#include "core/utils/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "support/test_support.hpp"

namespace larkspindle::utils {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// Counts the names directly inside the folder, hidden ones included; the iterator leaves out dot
// and dot-dot.
std::size_t entry_count(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(ReplaceFileContentsTest, CreatesAndReplacesKeepingTheMode) {
  const TempDir dir;
  const auto target = dir.path() / "out.yaml";
  ASSERT_TRUE(replace_file_contents(target, "first"));
  EXPECT_EQ(read_file(target), "first");
  // Group read without read for others: a replacement that merely took a common default such as
  // 0644 or 0600 would fail the comparison below.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(replace_file_contents(target, "second, longer text"));
  EXPECT_EQ(read_file(target), "second, longer text");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(entry_count(dir.path()), 1U);
}

TEST(ReplaceFileContentsTest, FollowsASymbolicLink) {
  const TempDir dir;
  const auto real = dir.write("real.json", "old");
  fs::create_symlink("real.json", dir.path() / "link.json");
  ASSERT_TRUE(replace_file_contents(dir.path() / "link.json", "new"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.json"));
  EXPECT_EQ(read_file(real), "new");
  EXPECT_EQ(entry_count(dir.path()), 2U);
}

TEST(ReplaceFileContentsTest, FailuresLeaveNoTemporaryFile) {
  const TempDir dir;
  fs::create_directory(dir.path() / "folder");
  const auto on_folder = replace_file_contents(dir.path() / "folder", "x");
  ASSERT_FALSE(on_folder);
  EXPECT_EQ(on_folder.error().kind(), Error::Kind::Io);
  EXPECT_FALSE(replace_file_contents(dir.path() / "missing" / "out.txt", "x"));
  // Just `folder` may remain: the failed call must not create `missing` either.
  EXPECT_EQ(entry_count(dir.path()), 1U);
}

// A write that runs out of room (here: the file size limit, which fails writes as a full disk
// would) keeps the old file whole and leaves nothing behind.
TEST(ReplaceFileContentsTest, AFailedWriteKeepsTheOldFile) {
  const TempDir dir;
  const auto target = dir.write("report.md", "the user's old report");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Writing past the limit raises SIGXFSZ, which by default kills the process. With the signal
    // ignored the write fails with EFBIG instead, which the child reports as exit code 0.
    std::signal(SIGXFSZ, SIG_IGN);
    // Eight bytes is far below the 4096 to be written. The limit is set in the child alone, so the
    // test binary can still write its own files.
    const rlimit limit{8, 8};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto result = replace_file_contents(target, std::string(4096, 'x'));
    ::_exit(result ? 1 : (result.error().as_io() && result.error().as_io()->code.value() == EFBIG ? 0 : 2));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(target), "the user's old report");
  EXPECT_EQ(entry_count(dir.path()), 1U);
}

// A process killed with new contents staged but not committed leaves only the old file: the
// staged contents have no name in the folder.
TEST(ReplaceFileContentsTest, AKillBeforeTheCommitLeavesNothingBehind) {
  const TempDir dir;
  const auto target = dir.write("jv_dtoa.c", "the user's old source");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // `staged` is still alive when SIGKILL arrives, so no destructor gets to clean up. Exit code 2
    // means staging itself failed, which the parent tells apart with WIFSIGNALED.
    auto staged = StagedFile::stage(target, std::string(1 << 20, 'x'));
    if (!staged) ::_exit(2);
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(read_file(target), "the user's old source");
  EXPECT_EQ(entry_count(dir.path()), 1U);
}

}  // namespace
}  // namespace larkspindle::utils
