// What an incremental run reads to decide how much of the tree to resolve again: the stored entity
// count and whether the graph holds cross-file calls, under a root that holds the whole database or
// only part of it.
#include "core/database/edit_scope.hpp"

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "core/database/database.hpp"
#include "core/database/db_test_helpers.hpp"
#include "core/database/line_range_corpus.hpp"
#include "support/test_support.hpp"

namespace larkspindle::db {
namespace {

using testing::ok;

class EditScopeTest : public ::testing::Test {
 protected:
  void SetUp() override { open("scope.db"); }
  // A new database of that name in place of the one open.
  void open(const std::string& name) {
    DatabaseConfig config;
    config.path = (dir_.path() / name).string();
    db_.reset();
    db_.emplace(ok(Database::open(config)));
  }
  // One file of `count` functions and those imports; returns their ids.
  std::vector<model::Uuid> store(const std::string& file, std::uint32_t count, const std::string& language = "python",
                                 const std::vector<parser::ImportInfo>& imports = {}) {
    testing::CorpusFile out{model::FileInfo::for_parsed_text(file, language, "x"), {}, {}};
    std::vector<model::Uuid> ids;
    for (std::uint32_t line = 1; line <= count; ++line) {
      out.entities.push_back(testing::function_entity(file, "f" + std::to_string(line), line, line, "pass"));
      ids.push_back(out.entities.back().id());
    }
    BatchItem item = out.item();
    item.imports = imports;
    ok(db_->batch_insert_parsed_files(std::vector{item}));
    return ids;
  }
  void calls(const model::Uuid& from, const model::Uuid& to, nlohmann::json metadata) {
    model::Relationship edge = testing::edge(from, to);
    edge.metadata = std::move(metadata);
    ok(insert_relationships(db_->pool(), std::vector{edge}));
  }
  const ConnectionPool& pool() const { return db_->pool(); }

  larkspindle::testing::TempDir dir_;
  std::optional<Database> db_;
};

// A snapshot reads the file as it stood when taken while a run writes over it, and lets writers
// on once dropped.
TEST_F(EditScopeTest, SnapshotReadsTheRowsStoredWhenItWasTaken) {
  store("/src/a.py", 2);
  std::optional<Snapshot> snapshot = ok(Snapshot::take(pool()));
  store("/src/a.py", 5);
  store("/src/b.py", 1);
  const auto before =
      ok(load_stored_file_states(snapshot->connection(), std::vector<std::string>{"/src/a.py", "/src/b.py"}));
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before.at("/src/a.py").symbols.size(), 2u);
  snapshot.reset();
  EXPECT_EQ(ok(count_entities_under(pool(), "/src/")), 6u);
  const auto now = ok(load_stored_file_states(*ok(pool().get()), std::vector<std::string>{"/src/a.py"}));
  EXPECT_EQ(now.at("/src/a.py").symbols.size(), 5u);
}

// A root holding every path counts the whole table; one holding part counts its range only, and a
// sibling folder whose name starts like the root's is not under it.
TEST_F(EditScopeTest, EntitiesAreCountedUnderTheRootOnly) {
  EXPECT_EQ(ok(count_entities_under(pool(), "/src/")), 0u);
  store("/src/a.py", 3);
  store("/src/pkg/b.py", 2);
  store("/srcx/c.py", 4);
  struct Case {
    const char* root;
    std::uint64_t count;
  };
  const Case cases[] = {{"/", 9}, {"/src/", 5}, {"/src/pkg/", 2}, {"/srcx/", 4}, {"/sr/", 0}, {"/zzz/", 0}};
  for (const Case& c : cases) EXPECT_EQ(ok(count_entities_under(pool(), c.root)), c.count) << c.root;
}

// Only a calls edge marked cross-file counts, and only when its source lies under the root; an
// older index's, stored under its own keys, counts as one of today's.
TEST_F(EditScopeTest, CrossFileCallsAreFoundFromTheirSourceUnderTheRoot) {
  const std::pair<std::string, nlohmann::json> shapes[] = {
      {"today.db", model::call_metadata("f1", {}, true)},
      {"older.db", nlohmann::json{{"call_target", "f1"}, {"cross_file", true}, {"resolved", true}}}};
  for (const auto& [name, cross_file] : shapes) {
    SCOPED_TRACE(name);
    open(name);
    const auto a = store("/src/a.py", 2);
    const auto b = store("/other/b.py", 2);
    calls(a[0], a[1], model::call_metadata("f2", "3:4-3:8", false));  // an in-file call
    for (const char* root : {"/", "/src/", "/other/"})
      EXPECT_FALSE(ok(has_cross_file_calls_under(*ok(pool().get()), root))) << root;
    calls(b[0], a[0], cross_file);
    EXPECT_TRUE(ok(has_cross_file_calls_under(*ok(pool().get()), "/")));
    EXPECT_TRUE(ok(has_cross_file_calls_under(*ok(pool().get()), "/other/")));
    EXPECT_FALSE(ok(has_cross_file_calls_under(*ok(pool().get()), "/src/")));
  }
}

// The imports of the files of the languages asked, under the root; none when none is asked.
TEST_F(EditScopeTest, StoredImportsAreReadForTheLanguagesAskedUnderTheRoot) {
  const auto imports = [](const std::string& module) {
    return std::vector{parser::ImportInfo{module, module, std::nullopt, false}};
  };
  store("/src/a.py", 1, "python", imports("os"));
  store("/src/b.ts", 1, "typescript", imports("./a"));
  store("/src/d.py", 1);  // imports nothing
  store("/other/c.py", 1, "python", imports("re"));
  struct Case {
    const char* root;
    std::vector<std::string> languages;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"/src/", {"python"}, {"/src/a.py"}},
      {"/src/", {"python", "typescript"}, {"/src/a.py", "/src/b.ts"}},
      {"/", {"python"}, {"/other/c.py", "/src/a.py"}},
      {"/src/", {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> paths;
    for (const auto& [path, list] : ok(stored_imports_under(pool(), c.root, c.languages))) paths.push_back(path);
    EXPECT_EQ(paths, c.paths) << c.root << " " << fmt::format("{}", fmt::join(c.languages, ","));
  }
}

// The imports binding a name, of the languages asked under the root, each file's in the order they
// stand; as the files rows change, removed, stored over or given a text that is no array of
// imports, so do they.
TEST_F(EditScopeTest, StoredImportsAreFoundByTheNameTheyBind) {
  using parser::ImportInfo;
  const ImportInfo first{"helper", "pkg.a", "helper", false}, second{"helper", "pkg.b", "assist", false},
      star{"*", "pkg.c", std::nullopt, true}, other{"os", "os", std::nullopt, false};
  store("/src/app.py", 1, "python", {first, other, second, star});
  store("/src/lib.ts", 1, "typescript", {{"helper", "./lib", "helper", false}});
  store("/other/b.py", 1, "python", {first});
  store("/src/lib.h", 1, "c", {first});  // what a file includes is read whole, from its files row
  const auto binding = [&](std::vector<std::string> names, std::vector<std::string> languages,
                           const char* root = "/src/") {
    return ok(stored_imports_binding(pool(), names, root, languages));
  };
  using Found = std::map<std::string, std::vector<ImportInfo>>;
  EXPECT_EQ(binding({"helper", "*"}, {"python"}), (Found{{"/src/app.py", {first, second, star}}}));
  EXPECT_EQ(binding({"helper"}, {"python", "typescript"}, "/").size(), 3u);
  EXPECT_EQ(binding({"missing"}, {"python"}), Found{});
  EXPECT_EQ(binding({"helper"}, {}), Found{});
  EXPECT_EQ(binding({"helper"}, {"c"}), Found{});

  store("/src/app.py", 1, "python", {other});  // stored over
  EXPECT_EQ(binding({"helper", "os"}, {"python"}), (Found{{"/src/app.py", {other}}}));
  for (const char* text : {"'not json'", "'{\"local_name\": \"os\"}'", "'[\"os\", 3, {\"local_name\": 4}]'"}) {
    SCOPED_TRACE(text);
    ok(ok(pool().get())->execute_batch(fmt::format("UPDATE files SET imports = {} WHERE path = '/src/app.py'", text)));
    EXPECT_EQ(binding({"os"}, {"python"}), Found{});
  }
  ok(ok(pool().get())->execute_batch("DELETE FROM files WHERE path = '/other/b.py'"));
  EXPECT_EQ(binding({"helper"}, {"python"}, "/"), Found{});
}

}  // namespace
}  // namespace larkspindle::db
