// The records of what is known of the rows under each root: the project layout their edges were
// resolved under, the format their parse facts were stored in.
#include "core/database/root_records.hpp"

#include <gtest/gtest.h>

#include "core/database/database.hpp"
#include "core/database/db_test_helpers.hpp"
#include "support/test_support.hpp"

namespace larkspindle::db {
namespace {

using testing::ok;

// A root's record replaces its own and drops those of its kind of the roots above and below it,
// which its run may have written otherwise; a sibling whose name starts like it keeps its own, and
// so do the records of the other kind.
TEST(RootRecordsTest, ARootsRecordDropsThoseOfItsKindOfRootsAboveAndBelowIt) {
  for (const RootRecord kind : {RootRecord::project_layout, RootRecord::parse_facts_format}) {
    const larkspindle::testing::TempDir dir;
    DatabaseConfig config;
    config.path = (dir.path() / "records.db").string();
    const Database db = ok(Database::open(config));
    const RootRecord other =
        kind == RootRecord::project_layout ? RootRecord::parse_facts_format : RootRecord::project_layout;
    EXPECT_EQ(ok(stored_root_record(db.pool(), kind, "/r/")), std::nullopt);
    ok(store_root_record(db.pool(), other, "/r/", "other"));
    for (const char* root : {"/", "/r/", "/r/sub/deep/", "/rx/", "/other/"})
      ok(store_root_record(db.pool(), kind, root, "old"));
    ok(store_root_record(db.pool(), kind, "/r/sub/", "new"));
    EXPECT_EQ(ok(stored_root_record(db.pool(), other, "/r/")), "other");
    struct Case {
      const char* root;
      std::optional<std::string> value;
    };
    for (const Case& c : std::vector<Case>{{"/r/sub/", "new"},
                                           {"/", std::nullopt},
                                           {"/r/", std::nullopt},
                                           {"/r/sub/deep/", std::nullopt},
                                           {"/rx/", "old"},
                                           {"/other/", "old"}})
      EXPECT_EQ(ok(stored_root_record(db.pool(), kind, c.root)), c.value) << c.root;
  }
}

}  // namespace
}  // namespace larkspindle::db
