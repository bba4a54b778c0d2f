// The record of the project layout each root's edges were resolved under.
#include "core/database/project_layouts.hpp"

#include <gtest/gtest.h>

#include "core/database/database.hpp"
#include "core/database/db_test_helpers.hpp"
#include "support/test_support.hpp"

namespace larkspindle::db {
namespace {

using testing::ok;

// A root's record replaces its own and drops those of the roots above and below it, which its run
// may have left resolved under another layout; a sibling whose name starts like it keeps its own.
TEST(ProjectLayoutsTest, ARootsRecordDropsThoseOfRootsAboveAndBelowIt) {
  const larkspindle::testing::TempDir dir;
  DatabaseConfig config;
  config.path = (dir.path() / "layouts.db").string();
  const Database db = ok(Database::open(config));
  EXPECT_EQ(ok(stored_project_layout(db.pool(), "/r/")), std::nullopt);
  for (const char* root : {"/", "/r/", "/r/sub/deep/", "/rx/", "/other/"}) ok(store_project_layout(db.pool(), root, "old"));
  ok(store_project_layout(db.pool(), "/r/sub/", "new"));
  struct Case {
    const char* root;
    std::optional<std::string> digest;
  };
  for (const Case& c : std::vector<Case>{{"/r/sub/", "new"},
                                         {"/", std::nullopt},
                                         {"/r/", std::nullopt},
                                         {"/r/sub/deep/", std::nullopt},
                                         {"/rx/", "old"},
                                         {"/other/", "old"}})
    EXPECT_EQ(ok(stored_project_layout(db.pool(), c.root)), c.digest) << c.root;
}

}  // namespace
}  // namespace larkspindle::db
