/*
 * Checks what a caller gets when it opens a path beneath a scanned root: the file's own text, or
 * one exact error message. The first test is driven by a table in which a case alters a fresh
 * tree, names a path and states the outcome. The whole table runs once per resolver, so both ways
 * of opening must give the same words. The second test covers a root that is missing from the
 * start.
 */
#include "core/processing/file_read.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace larkspindle::processing {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A file opened beneath the root is read only as the tree holds it: no link in any component is
// followed, whichever way the open keeps beneath the root.
TEST(ScannedRootTest, OpensListedFilesThroughNoLink) {
  struct Case {
    const char* what;
    // Changes the tree and gives the path to open; `root` is the tree, `outside` a folder beside it.
    std::function<fs::path(const fs::path& root, const fs::path& outside)> change;
    std::string expected;  // the text read, or the error's message after "!"
  };
  // Clears the place first, a whole folder included, because create_symlink fails on a name that
  // exists.
  const auto link = [](const fs::path& at, const fs::path& to) {
    fs::remove_all(at);
    fs::create_symlink(to, at);
  };
  const std::vector<Case> cases = {
      {"a file", [](const fs::path& root, const fs::path&) { return root / "top/sub/a.py"; }, "inside\n"},
      {"the file a link",
       [&](const fs::path& root, const fs::path& outside) {
         link(root / "top/sub/a.py", outside / "top/sub/a.py");
         return root / "top/sub/a.py";
       },
       "!is a symbolic link, not followed"},
      {"the file a link within the tree",
       [&](const fs::path& root, const fs::path&) {
         // The link ends inside the root, so a check of where it leads would let it pass; the link
         // itself has to be refused.
         link(root / "top/sub/a.py", root / "b.py");
         return root / "top/sub/a.py";
       },
       "!is a symbolic link, not followed"},
      {"its folder a link",
       [&](const fs::path& root, const fs::path& outside) {
         // a.py is a regular file here, so just a look at the folders on the way finds the link,
         // and the message names that folder.
         link(root / "top/sub", outside / "top/sub");
         return root / "top/sub/a.py";
       },
       "!is reached through the symbolic link {root}/top/sub, not followed"},
      {"a folder two levels up a link",
       [&](const fs::path& root, const fs::path& outside) {
         link(root / "top", outside / "top");
         return root / "top/sub/a.py";
       },
       "!is reached through the symbolic link {root}/top, not followed"},
      {"a FIFO",
       [](const fs::path& root, const fs::path&) {
         fs::remove(root / "top/sub/a.py");
         EXPECT_EQ(::mkfifo((root / "top/sub/a.py").c_str(), 0644), 0);
         return root / "top/sub/a.py";
       },
       "!is not a regular file (a FIFO)"},
      {"a folder", [](const fs::path& root, const fs::path&) { return root / "top/sub"; },
       "!is not a regular file (a folder)"},
      {"gone", [](const fs::path& root, const fs::path&) { return root / "top/gone.py"; },
       "!No such file or directory (os error 2)"},
      {"a name holding a NUL byte, cut there a file's",
       [](const fs::path& root, const fs::path&) { return root / std::string("b.py\0.txt", 9); },
       "!holds a NUL byte"},
      {"out of the tree by name", [](const fs::path&, const fs::path& outside) { return outside / "top/sub/a.py"; },
       "!is not under the scanned root"},
      {"out of the tree by ..",
       [](const fs::path& root, const fs::path&) { return root / "top/../../outside/top/sub/a.py"; },
       "!Invalid cross-device link (os error 18)"},
  };
  for (const auto resolver : {ScannedRoot::Resolver::kernel, ScannedRoot::Resolver::components}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (resolver == ScannedRoot::Resolver::kernel ? ", kernel" : ", components"));
      TempDir dir;
      dir.write("outside/top/sub/a.py", "outside\n");
      dir.write("tree/top/sub/a.py", "inside\n");
      dir.write("tree/b.py", "b\n");
      const fs::path root = dir.path() / "tree";
      // Built before the case alters the tree, so the change happens under a root already set up.
      const ScannedRoot tree(root);
      const fs::path path = c.change(root, dir.path() / "outside");
      auto file = tree.open(path, resolver);
      std::string got;
      if (file) {
        ASSERT_TRUE(file->read_into(got, 1 << 20));
      } else {
        // The "!" keeps an error apart from a file whose text happens to read the same.
        got = "!" + file.error().as_io()->message();
      }
      std::string expected = c.expected;
      // The temporary path is known at run time only, so the table's 6 characters "{root}" are
      // filled in here.
      if (const auto at = expected.find("{root}"); at != std::string::npos) expected.replace(at, 6, root.string());
      EXPECT_EQ(got, expected);
    }
  }
}

TEST(ScannedRootTest, RootThatCannotBeOpenedFailsEveryOpen) {
  TempDir dir;
  const ScannedRoot tree(dir.path() / "missing");
  // Constructing on a missing folder reports nothing; the failure comes out of this open.
  const auto file = tree.open(dir.path() / "missing/a.py");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().as_io()->code, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace larkspindle::processing
