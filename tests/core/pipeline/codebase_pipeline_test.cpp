// The paths a run is given and stores: the spellings a file's rows may be under, and the root a
// run resolves. Whole runs are tested phase by phase in pipeline_*_test.cpp.
#include "core/pipeline/codebase_pipeline.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace larkspindle::pipeline {
namespace {

namespace fs = std::filesystem;

TEST(CodebasePipelinePaths, StoredSpellingsAndCanonicalRoot) {
  EXPECT_EQ(stored_spellings("/work/proj/src/a.rs", "/work/proj"),
            (std::vector<std::string>{"/work/proj/src/a.rs", "./src/a.rs"}));
  EXPECT_EQ(stored_spellings("/elsewhere/a.rs", "/work/proj"), (std::vector<std::string>{"/elsewhere/a.rs"}));
  EXPECT_EQ(stored_spellings("/work/proj", "/work/proj"), (std::vector<std::string>{"/work/proj"}));
  EXPECT_EQ(stored_spellings("/work/project/a.rs", "/work/proj"), (std::vector<std::string>{"/work/project/a.rs"}));
  EXPECT_EQ(canonical_root("/no/such/dir"), fs::path("/no/such/dir"));
  EXPECT_EQ(canonical_root("no_such_dir"), fs::current_path() / "no_such_dir");
}

}  // namespace
}  // namespace larkspindle::pipeline
