// The job's target: which source files a run may read, and the path the entry-point rule sees.
#include "core/analysis/target.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/test_support.hpp"

namespace larkspindle::analysis {
namespace {

namespace fs = std::filesystem;

TEST(AnalysisTarget, ReadsOnlyRegularUtf8FilesInsideTheTarget) {
  larkspindle::testing::TempDir dir;
  // The temporary directory may itself be reached through a link, so the expected paths start from
  // its canonical form, as the target's text does.
  const fs::path root = fs::canonical(dir.path());
  const auto project = root / "proj";
  dir.write("proj/src/a.py", "def a(): pass\n");
  // E9 is an accented letter in Latin-1, but in UTF-8 it opens a sequence of several bytes. The
  // quote after it cannot continue one, so the file is not valid UTF-8.
  dir.write("proj/src/latin1.py", "x = '\xe9'\n");
  dir.write("proj-other/b.py", "secret\n");  // shares the target's name as a prefix
  dir.write("outside.py", "secret\n");
  // Both links lie inside the target, and only where they lead differs. The first must be refused
  // and the second read, so the check has to look at the resolved path.
  fs::create_symlink(root / "outside.py", project / "src" / "link.py");
  fs::create_symlink(project / "src" / "a.py", project / "src" / "inner_link.py");
  {
    // One byte over the limit, as a sparse file.
    std::ofstream big(project / "big.py");
  }
  // The stream was closed at the end of its block, so nothing it holds can change the size after
  // this.
  fs::resize_file(project / "big.py", kMaxSourceFileBytes + 1);
  dir.write("proj/limit.py", "");
  // A file of exactly the limit is still read. Its NUL bytes are valid UTF-8, so size is the only
  // question here.
  fs::resize_file(project / "limit.py", kMaxSourceFileBytes);

  const AnalysisTarget target((root / "proj" / "src" / "..").string());
  EXPECT_EQ(target.text(), project.string());
  EXPECT_EQ(target.read_source((project / "src/a.py").string()), "def a(): pass\n");
  EXPECT_EQ(target.read_source((project / "src/inner_link.py").string()), "def a(): pass\n");
  EXPECT_EQ(target.read_source((project / "src/../src/a.py").string()), "def a(): pass\n");
  // In order: invalid UTF-8, a link leading out, a sibling directory, a file above the target, a
  // directory, a missing file and one that is too large.
  for (const auto& refused : {project / "src/latin1.py", project / "src/link.py", root / "proj-other/b.py",
                              root / "outside.py", project / "src", project / "missing.py", project / "big.py"}) {
    EXPECT_FALSE(target.read_source(refused.string())) << refused;
  }
  EXPECT_EQ(target.read_source((project / "limit.py").string())->size(), kMaxSourceFileBytes);

  // Relative stored paths are taken from the working directory.
  const fs::path cwd = fs::current_path();
  // The working directory belongs to the whole process, so it is put back below. The checks in
  // between do not end the test when they fail, which lets that line still run.
  fs::current_path(project);
  EXPECT_EQ(target.read_source("src/a.py"), "def a(): pass\n");
  EXPECT_EQ(target.path_below("src/a.py"), "/src/a.py");
  fs::current_path(cwd);
}

TEST(AnalysisTarget, NoDirectoryMeansNothingIsReadable) {
  larkspindle::testing::TempDir dir;
  const auto file = dir.write("a.py", "x\n");
  // A target that is a file has no root, just like a missing one, so even that file itself cannot
  // be read through it.
  for (const auto& target : {AnalysisTarget(file.string()), AnalysisTarget((dir.path() / "missing").string())}) {
    EXPECT_FALSE(target.root());
    EXPECT_FALSE(target.read_source(file.string()));
    EXPECT_EQ(target.path_below("/srv/app/x.py"), "/srv/app/x.py");
  }
  EXPECT_EQ(AnalysisTarget((dir.path() / "missing").string()).text(), (dir.path() / "missing").string());
}

TEST(AnalysisTarget, PathBelowTheTargetKeepsItsLeadingSlash) {
  larkspindle::testing::TempDir dir;
  fs::create_directories(dir.path() / "app");
  const auto root = fs::canonical(dir.path() / "app");
  const AnalysisTarget target(root.string());
  EXPECT_EQ(target.path_below((root / "api/users.py").string()), "/api/users.py");
  // Neither "lib" nor "api" exists on disk, so the ".." has to be resolved from the text of the
  // path alone.
  EXPECT_EQ(target.path_below((root / "lib/../api/x.py").string()), "/api/x.py");
  // The root's text is a prefix of this path, but the path is not below it. Only whole path
  // components count, and a path outside comes back unchanged.
  EXPECT_EQ(target.path_below(root.string() + "-server/x.py"), root.string() + "-server/x.py");
  EXPECT_EQ(target.path_below("/elsewhere/main.py"), "/elsewhere/main.py");
}

}  // namespace
}  // namespace larkspindle::analysis
