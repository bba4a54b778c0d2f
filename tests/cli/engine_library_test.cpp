// The ONNX Runtime library is opened when a model is first needed, not at start-up: a program
// folder without it still scans and searches, and only embedding reports the missing library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/cli_run.hpp"
#include "support/model_cache.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using larkspindle::testing::ModelCache;
using larkspindle::testing::ProcessResult;
using larkspindle::testing::shell_quote;
using larkspindle::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// The program and sqlite-vec, linked (copied on another file system) into a folder of their own.
void place(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to);
}

class WithoutEngineLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin());
    place(larkspindle::testing::program_path(), bin() / "larkspindle");
    place(larkspindle::testing::program_path().parent_path() / "vec0.so", bin() / "vec0.so");
    dir_.write("tree/shapes.py", "def area(width, height):\n    return width * height\n\nclass Square:\n    pass\n");
  }

  fs::path bin() const { return dir_.path() / "bin"; }

  ProcessResult cli(const std::vector<std::string>& args, const std::string& env = "") const {
    std::string command = "cd " + shell_quote(dir_.path().string()) + " && env " + cache_.env() + " " + env + " " +
                          shell_quote((bin() / "larkspindle").string());
    for (const auto& arg : args) command += " " + shell_quote(arg);
    return larkspindle::testing::run_shell(command);
  }

  TempDir dir_;
  ModelCache cache_;
};

TEST_F(WithoutEngineLibrary, CommandsThatNeverEmbedRun) {
  ASSERT_FALSE(fs::exists(bin() / "libonnxruntime.so.1"));
  EXPECT_EQ(cli({"--version"}).status, 0);
  const auto scanned = cli({"scan", "tree", "--skip-embeddings"});
  ASSERT_EQ(scanned.status, 0) << scanned.err;
  const auto found = cli({"search-function", "area"});
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_THAT(found.out, HasSubstr("Found 1 result(s):"));
  EXPECT_EQ(cli({"stats"}).status, 0);
}

TEST_F(WithoutEngineLibrary, StartUpLoadsNoLibraryOpenedAtFirstUse) {
  ASSERT_EQ(cli({"scan", "tree", "--skip-embeddings"}).status, 0);
  // The loader names every object it maps, those opened later with dlopen too (the vector
  // extension, opened at every database open).
  const auto r = cli({"search", "area"}, "LD_DEBUG=files");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("file=" + (bin() / "vec0.so").string()));
  for (const auto* library : {"libonnxruntime", "libcurl", "libarchive", "libcrypto", "libtbb", "libonig"}) {
    EXPECT_THAT(r.err, Not(HasSubstr(library)));
  }
  // Compiled into the program.
  for (const auto* library : {"libspdlog", "libfmt", "libtomlplusplus"}) EXPECT_THAT(r.err, Not(HasSubstr(library)));
}

TEST_F(WithoutEngineLibrary, EmbeddingNamesTheLibraryItCouldNotOpen) {
  ASSERT_EQ(cli({"scan", "tree", "--skip-embeddings"}).status, 0);
  const auto r = cli({"embed"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("ONNX Runtime could not be loaded from " + (bin() / "libonnxruntime.so.1").string()));
}

}  // namespace
