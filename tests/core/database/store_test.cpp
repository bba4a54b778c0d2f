// Storing parsed files: the batch transaction, re-storing, in-file edge replacement, metadata,
// reconciling and the deletes by path.
#include "core/database/store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "core/database/database.hpp"
#include "core/database/db_test_helpers.hpp"
#include "core/database/line_range_corpus.hpp"
#include "core/database/vector_store.hpp"
#include "support/test_support.hpp"

namespace larkspindle::db {
namespace {

using testing::corpus_file;
using testing::edge;
using testing::expect_consistent;
using testing::function_entity;
using testing::ok;

// Each test works on its own database file. The helpers borrow a connection for a single call, so
// what they read is what other connections can see, which is committed rows; the bulk writer tests
// depend on that.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DatabaseConfig config;
    config.path = (dir_.path() / "store.db").string();
    db_.emplace(ok(Database::open(config)));
  }
  const ConnectionPool& pool() const { return db_->pool(); }
  std::int64_t count(std::string_view sql) const {
    auto conn = ok(pool().get());
    return ok(conn->query_value<std::int64_t>(sql));
  }
  // Reads the first row of the result, so queries that may match several rows need a LIMIT or an
  // order.
  std::string text(std::string_view sql) const {
    auto conn = ok(pool().get());
    return ok(conn->query_value<std::string>(sql));
  }
  // A file of `n` functions f0..f{n-1} with calls f0->f1, f1->f2, ...
  static testing::CorpusFile file(const std::string& path, int n) {
    testing::CorpusFile out{model::FileInfo::for_parsed_text(path, "python", "x\n"), {}, {}};
    for (int i = 0; i < n; ++i) {
      // Function i stands on line i + 1, since lines count from 1. It gives the functions of one
      // file different places.
      const auto line = static_cast<std::uint32_t>(i + 1);
      out.entities.push_back(
          function_entity(path, fmt::format("f{}", i), line, line, fmt::format("def f{}(): pass", i)));
    }
    // Starting at 1 gives n functions n - 1 edges: three functions make two, and a single function
    // has none.
    for (int i = 1; i < n; ++i) out.relationships.push_back(edge(out.entities[i - 1].id(), out.entities[i].id()));
    return out;
  }
  // Stores the given files as one batch in the order listed. That order matters once an edge
  // crosses files, because its target has to be stored already.
  void store(std::initializer_list<const testing::CorpusFile*> files) const {
    std::vector<BatchItem> items;
    for (const auto* f : files) items.push_back(f->item());
    ok(db_->batch_insert_parsed_files(items));
  }

  larkspindle::testing::TempDir dir_;
  std::optional<Database> db_;
};

TEST_F(StoreTest, StoresRowsWithTheirTextForms) {
  auto a = file("/src/a.py", 2);
  a.relationships.front().metadata = nlohmann::json{{"line", 3}, {"via", "x"}};
  // SQLite integers are signed and 64 bits wide, so the greatest uint64 keeps its bits and is read
  // back as -1 by the check below.
  a.file_info.size_bytes = std::numeric_limits<std::uint64_t>::max();
  store({&a});
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM entities"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM relationships"), 1);
  EXPECT_EQ(count("SELECT size_bytes FROM files"), -1);
  EXPECT_EQ(text("SELECT metadata FROM relationships"), R"({"line":3,"via":"x"})");
  EXPECT_EQ(text("SELECT name_tokens FROM entities WHERE name = 'f1'"), "f1");
  // One batch time for every entity row; display form with an unpadded hour and trimmed fraction.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT created_at || updated_at) FROM entities"), 1);
  // The pattern takes 9 but not 09 for the hour, and a fraction that is either a single 0 or ends
  // in a digit other than 0.
  EXPECT_TRUE(RE2::FullMatch(text("SELECT created_at FROM entities LIMIT 1"),
                             R"(\d{4}-\d\d-\d\d (\d|1\d|2[0-3]):\d\d:\d\d\.(0|\d*[1-9]) \+00:00:00)"));
  // Relationship times have a padded hour and no space before the offset, unlike the entity times
  // just checked.
  EXPECT_TRUE(RE2::FullMatch(text("SELECT created_at FROM relationships"),
                             R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.(0|\d*[1-9])\+00:00)"));
  auto conn = ok(pool().get());
  expect_consistent(*conn);
}

// Rows made beforehand (on a parse worker) are written as they are made, beside files stored the
// usual way in the same database.
TEST_F(StoreTest, RowsMadeBeforehandStoreAsTheyWereMade) {
  const auto a = file("/src/a.py", 3);
  const auto b = file("/src/b.py", 2);
  auto rows_a = ok(db::file_rows(a.item()));
  // Changing the body after the rows were made tells the two ways apart: had the store built its
  // rows from the entity again, the body would read "def f1(): pass".
  rows_a.entities[1].fields.body = "def f1(): made beforehand";
  ok(db_->batch_insert_file_rows(std::vector{rows_a}));
  store({&b});
  EXPECT_EQ(text("SELECT body FROM entities WHERE name = 'f1' AND file_path = '/src/a.py'"),
            "def f1(): made beforehand");
  EXPECT_EQ(text(fmt::format("SELECT data FROM entities WHERE id = '{}'", rows_a.entities[2].fields.id)),
            rows_a.entities[2].fields.data);
  EXPECT_EQ(count("SELECT COUNT(*) FROM entities"), 5);
  auto conn = ok(pool().get());
  expect_consistent(*conn);
}

TEST_F(StoreTest, StoringAgainKeepsIdsAndCreationTimes) {
  auto a = file("/src/a.py", 3);
  store({&a});
  const auto file_id = text("SELECT id FROM files");
  const auto created = text("SELECT created_at FROM entities LIMIT 1");
  // Looking an edge up by its source alone is enough here, because file() gives a function at most
  // one outgoing edge.
  const auto edge_id = [&](const model::Entity& source) {
    return text(fmt::format("SELECT id FROM relationships WHERE source_id = '{}'", model::uuid_to_text(source.id())));
  };
  const auto kept_edge = edge_id(a.entities[1]);
  const auto changed_edge = edge_id(a.entities[0]);
  auto again = file("/src/a.py", 3);  // a new file id and new edge ids, as a new parse has
  // The renamed function keeps its path and line. The count of 3 below shows that it replaces the
  // old row, so its id does not depend on its name.
  again.entities[0] = function_entity("/src/a.py", "renamed", 1, 1, "def renamed(): pass");
  again.relationships.front().metadata = nlohmann::json{{"line", 4}};
  again.relationships.push_back(again.relationships.back());  // a key twice: the first is stored
  again.relationships.back().metadata = nlohmann::json{{"line", 9}};
  store({&again});
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM entities"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM relationships"), 2);
  EXPECT_EQ(text("SELECT id FROM files"), file_id);
  EXPECT_EQ(text("SELECT created_at FROM entities LIMIT 1"), created);
  EXPECT_EQ(count("SELECT COUNT(*) FROM entities WHERE name = 'renamed'"), 1);
  // An edge given again alike keeps its row; one whose metadata changed is stored anew.
  EXPECT_EQ(edge_id(a.entities[1]), kept_edge);
  EXPECT_NE(edge_id(a.entities[0]), changed_edge);
  // group_concat skips NULL, so the kept edge without metadata adds nothing and only the changed
  // edge's text is left.
  EXPECT_EQ(text("SELECT group_concat(metadata) FROM (SELECT metadata FROM relationships ORDER BY metadata)"),
            R"({"line":4})");
  auto conn = ok(pool().get());
  expect_consistent(*conn);
}

TEST_F(StoreTest, RestoringAFileDropsEdgesItsCodeNoLongerHas) {
  auto a = file("/src/a.py", 3);
  auto b = file("/src/b.py", 1);
  b.relationships.push_back(edge(b.entities[0].id(), a.entities[0].id()));  // cross-file, stays
  store({&a, &b});
  // Two edges inside a.py and one from b.py into it make three.
  EXPECT_EQ(count("SELECT COUNT(*) FROM relationships"), 3);
  a.relationships.pop_back();  // f1 no longer calls f2
  store({&a});
  // What is left is f0 to f1 and the edge from b.py. Storing a.py again replaces just the edges
  // that lie within it, so one that starts in another file survives although it points at an
  // entity of a.py.
  EXPECT_EQ(count("SELECT COUNT(*) FROM relationships"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM relationships r JOIN entities s ON s.id = r.source_id WHERE s.name = 'f1' "
                  "AND s.file_path = '/src/a.py'"),
            0);
}

TEST_F(StoreTest, MissingMetadataIsNullFromBothWriters) {
  const auto a = file("/src/a.py", 3);
  store({&a});
  // This edge goes through the second writer. With the two written by the batch it makes the 3
  // rows expected to hold NULL.
  ok(insert_relationships(pool(), std::vector{edge(a.entities[2].id(), a.entities[0].id())}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM relationships WHERE metadata IS NULL"), 3);
  // '' would make the JSON functions fail with "malformed JSON".
  EXPECT_EQ(count("SELECT COUNT(*) FROM relationships WHERE json_extract(metadata, '$.line') IS NULL"), 3);
}

TEST_F(StoreTest, AFailedBatchLeavesNothingAndSaysWhy) {
  const auto a = file("/src/a.py", 2);
  auto b = file("/src/b.py", 1);
  // No stored file has this path, so the entity breaks the foreign key from entities to files.
  b.entities.push_back(function_entity("/src/elsewhere.py", "stray", 9, 9, "def stray(): pass"));
  larkspindle::testing::LogCapture log;
  // a.py stands first and is sound by itself, so its rows show whether the rollback covers the
  // whole batch and not just the file that failed.
  const auto stored = db_->batch_insert_parsed_files(std::vector{a.item(), b.item()});
  ASSERT_FALSE(stored);
  EXPECT_NE(stored.error().message().find("FOREIGN KEY constraint failed"), std::string::npos);
  EXPECT_TRUE(
      log.contains("FK VIOLATION: entity 'stray' has file_path='/src/elsewhere.py' but parent file "
                   "path='/src/b.py'. This will cause the entire batch transaction to roll back!"));
  EXPECT_TRUE(log.contains("Rolled back transaction after error: Database error:"));
  EXPECT_FALSE(log.contains("FK integrity check"));  // nothing committed points nowhere
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 0);
  // The full-text index has to be rolled back along with the tables, or a search would find
  // entities that do not exist.
  EXPECT_EQ(count("SELECT COUNT(*) FROM entities_fts WHERE entities_fts MATCH 'f0'"), 0);
}

TEST_F(StoreTest, AMismatchedPathThatNamesAStoredFileStillCommits) {
  const auto a = file("/src/a.py", 1);
  store({&a});
  auto b = file("/src/b.py", 1);
  // The path differs from the item's file but names a stored one, so the foreign key holds: the
  // mismatch is logged and the batch still commits.
  b.entities.push_back(function_entity("/src/a.py", "moved", 7, 7, "def moved(): pass"));
  larkspindle::testing::LogCapture log;
  store({&b});
  EXPECT_TRUE(log.contains("FK VIOLATION: entity 'moved'"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM entities WHERE file_path = '/src/a.py'"), 2);
}

TEST_F(StoreTest, AFailedBatchReportsDanglingRowsAlreadyStored) {
  const auto a = file("/src/a.py", 1);
  store({&a});
  {
    auto conn = ok(pool().get());
    // With enforcement off for this connection, an edge to the missing id 'gone' can be planted.
    // It must be turned on again before the connection returns to the pool, or later writes
    // through it would go unchecked.
    ok(conn->execute_batch("PRAGMA foreign_keys = OFF"));
    ok(
        conn->execute("INSERT INTO relationships (id, source_id, target_id, relationship_type, created_at) "
                      "VALUES ('r', ?1, 'gone', 'calls', 't')",
                      model::uuid_to_text(a.entities[0].id())));
    ok(conn->execute_batch("PRAGMA foreign_keys = ON"));
  }
  auto b = file("/src/b.py", 1);
  // A new random id matches no entity, so this edge makes the batch fail and sets off the
  // integrity check.
  b.relationships.push_back(edge(b.entities[0].id(), model::new_uuid_v4()));
  larkspindle::testing::LogCapture log;
  EXPECT_FALSE(db_->batch_insert_parsed_files(std::vector{b.item()}));
  // The one violation is the planted row. The batch's own bad edge is not counted, as it was
  // rolled back before the check ran.
  EXPECT_TRUE(log.contains("FK integrity check found 1 violations after failed batch insert: Database error: "));
}

TEST_F(StoreTest, AnEdgeToALaterFileOfTheBatchFailsTheBatch) {
  const auto b = file("/src/b.py", 1);
  auto a = file("/src/a.py", 1);
  a.relationships.push_back(edge(a.entities[0].id(), b.entities[0].id()));
  // Edges are checked as they are written, not at commit: when a.py's edge goes in, b.py's entity
  // does not exist yet. The same two items pass in the other order, so callers must put the
  // target's file first.
  EXPECT_FALSE(db_->batch_insert_parsed_files(std::vector{a.item(), b.item()}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM entities"), 0);
  ok(db_->batch_insert_parsed_files(std::vector{b.item(), a.item()}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM relationships"), 1);
}

TEST_F(StoreTest, InsertRelationshipsSkipsDuplicatesAndFailsWhole) {
  const auto a = file("/src/a.py", 3);
  store({&a});
  auto first = edge(a.entities[2].id(), a.entities[1].id());
  first.metadata = nlohmann::json{{"n", 1}};
  // The twin has the same source, target and type as first but a new id and no metadata, so the
  // later checks can tell which of the two was stored.
  const auto twin = edge(a.entities[2].id(), a.entities[1].id());
  // Two edges were stored with the file, and of these three only first is new, which makes 3 in
  // total.
  ok(insert_relationships(pool(), std::vector{first, twin, a.relationships[0]}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM relationships"), 3);
  EXPECT_EQ(text(fmt::format("SELECT metadata FROM relationships WHERE id = '{}'", model::uuid_to_text(first.id))),
            R"({"n":1})");
  const auto dangling = edge(a.entities[0].id(), model::new_uuid_v4());
  // The first edge of this call is valid and comes before the dangling one, yet the count stays at
  // 3: the failure takes the whole call back.
  EXPECT_FALSE(insert_relationships(pool(), std::vector{edge(a.entities[1].id(), a.entities[0].id()), dangling}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM relationships"), 3);
}

// Resolving a tree again over stored cross-file edges: a key found again keeps its row (a
// cross-file one takes the new metadata, an in-file one stays as it was), and the sweep removes
// the cross-file edges under the root that were not found again, and nothing else.
TEST_F(StoreTest, CrossFileUpsertAndSweepChangeOnlyWhatWasNotFoundAgain) {
  const auto a = file("/src/a.py", 2);  // in-file edge a0 -> a1
  const auto b = file("/src/b.py", 2);
  const auto o = file("/other/o.py", 2);
  store({&a, &b, &o});
  const auto cross = [](const model::Entity& from, const model::Entity& to, int n) {
    auto rel = edge(from.id(), to.id());
    rel.metadata = nlohmann::json{{"cross_file", true}, {"n", n}};
    return rel;
  };
  const auto kept = cross(a.entities[0], b.entities[0], 1);
  // This one is left out of found below and its source lies under /src/, so it is the single edge
  // the sweep has to remove.
  const auto stale = cross(b.entities[1], a.entities[1], 1);
  // Both ends lie under /other/, outside the swept root, so this edge has to survive without being
  // in found.
  const auto outside = cross(o.entities[1], o.entities[0], 1);
  ok(insert_relationships(pool(), std::vector{kept, stale, outside}));

  const auto again = cross(a.entities[0], b.entities[0], 2);
  // It has the key of the plain edge from f0 to f1 that came with a.py. Taking over its metadata
  // would turn a row owned by that file into a cross-file one.
  const auto in_file_twin = cross(a.entities[0], a.entities[1], 2);
  const auto added = cross(b.entities[0], a.entities[0], 2);
  // Stored as cross-file edges: `again` (its key was one already) and `added`; the in-file edge keeps its key.
  EXPECT_EQ(ok(upsert_cross_file_relationships(pool(), std::vector{again, in_file_twin, added})), 2u);
  // An edge found again counts even when its stored metadata is already the same, so the result is
  // the number of cross-file edges among those given, not of changed rows.
  EXPECT_EQ(ok(upsert_cross_file_relationships(pool(), std::vector{again, in_file_twin})), 1u);
  const EdgeKeys found{edge_key(again), edge_key(in_file_twin), edge_key(added)};
  EXPECT_EQ(ok(delete_cross_file_edges_except(pool(), "/src/", found)), 1u);

  // Looks rows up by the id of the first insert. Finding the new metadata under the old id proves
  // that the row was updated in place and not replaced.
  const auto metadata_of = [&](const model::Relationship& rel) {
    auto conn = ok(pool().get());
    return ok(conn->query_value<std::optional<std::string>>(
        fmt::format("SELECT metadata FROM relationships WHERE id = '{}'", model::uuid_to_text(rel.id))));
  };
  EXPECT_EQ(metadata_of(kept), R"({"cross_file":true,"n":2})");
  EXPECT_EQ(metadata_of(a.relationships[0]), std::nullopt);
  EXPECT_EQ(metadata_of(added), R"({"cross_file":true,"n":2})");
  EXPECT_EQ(metadata_of(outside), R"({"cross_file":true,"n":1})");
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM relationships WHERE id = '{}'", model::uuid_to_text(stale.id))), 0);
  // One in-file edge from each of the three files, plus kept, added and outside, makes 6.
  EXPECT_EQ(count("SELECT COUNT(*) FROM relationships"), 6);
  auto conn = ok(pool().get());
  expect_consistent(*conn);
}

// Other connections see the bulk writer's rows once `commit_rows` are pending; a failed call takes
// only its own rows back and commits what came before it.
TEST_F(StoreTest, BulkWriterCommitsByRowCountAndKeepsEachCallWhole) {
  const auto a = file("/src/a.py", 3);  // 1 file, 3 entities, 2 edges: 6 rows
  const auto b = file("/src/b.py", 3);
  auto bad = file("/src/c.py", 1);
  bad.entities.push_back(function_entity("/src/elsewhere.py", "stray", 9, 9, "def stray(): pass"));
  // The page cache size is a setting of the connection. It is read before the writer borrows one,
  // so that the end of the test can tell whether the usual size is in force again.
  const std::int64_t usual_cache = count("PRAGMA cache_size");
  // These counts run on other connections than the writer's, so they show what has been committed
  // and not what is pending.
  const auto files = [&] { return count("SELECT COUNT(*) FROM files"); };
  const auto edges = [&] { return count("SELECT COUNT(*) FROM relationships"); };
  {
    // The writer commits once 10 rows are pending. The first file brings 6, so nothing is visible
    // yet; the second brings the sum to 12 and both appear together.
    auto writer = ok(BulkWriter::open(pool(), 10));
    ok(writer.batch_insert_parsed_files(std::vector{a.item()}));
    EXPECT_EQ(files(), 0);
    ok(writer.batch_insert_parsed_files(std::vector{b.item()}));
    EXPECT_EQ(files(), 2);
    EXPECT_EQ(edges(), 4);
    // The count is what was stored: the twin of a stored key is not.
    const auto twin = edge(b.entities[2].id(), a.entities[0].id());
    // One row is pending after this call: the second twin repeats the first, and b's own edge is
    // stored already.
    EXPECT_EQ(ok(writer.insert_relationships(std::vector{twin, twin, b.relationships[0]})), 1u);
    EXPECT_EQ(edges(), 4);
    EXPECT_FALSE(writer.batch_insert_parsed_files(std::vector{bad.item()}));
    // The failed call committed the pending twin, which takes the visible edges from 4 to 5, while
    // nothing of c.py was kept.
    EXPECT_EQ(edges(), 5);
    EXPECT_EQ(files(), 2);
    ok(writer.insert_relationships(std::vector{edge(a.entities[1].id(), b.entities[0].id())}));
    EXPECT_EQ(edges(), 5);
  }
  // The last edge was still pending when the scope ended, so it is the writer's destructor that
  // commits it.
  EXPECT_EQ(edges(), 6);
  EXPECT_EQ(count("PRAGMA cache_size"), usual_cache);
  auto conn = ok(pool().get());
  expect_consistent(*conn);
}

TEST_F(StoreTest, BulkWriterThatCannotUndoAFailedCallCommitsNothing) {
  const auto a = file("/src/a.py", 2);
  const auto d = file("/src/d.py", 2);
  auto bad = file("/src/c.py", 1);
  bad.entities.push_back(function_entity("/src/elsewhere.py", "stray", 9, 9, "def stray(): pass"));
  {
    std::vector<PooledConnection> all;
    // Each pooled connection has to be set up, since there is no telling which one the writer will
    // get. All of them go back to the pool at the end of this scope, before the writer is opened.
    for (std::uint32_t i = 0; i < pool().max_size(); ++i) all.push_back(ok(pool().get()));
    for (auto& conn : all) testing::refuse_rollbacks(*conn);
  }
  {
    // The limit of 1000 rows is out of reach here, so a.py is still uncommitted when the failing
    // call comes.
    auto writer = ok(BulkWriter::open(pool(), 1000));
    ok(writer.batch_insert_parsed_files(std::vector{a.item()}));
    // d's rows are written before c's stray entity fails the call, and cannot be undone.
    const auto failed = writer.batch_insert_parsed_files(std::vector{d.item(), bad.item()});
    ASSERT_FALSE(failed);
    // The caller still gets the foreign key error that started it, not the failure to roll back.
    EXPECT_NE(failed.error().message().find("FOREIGN KEY"), std::string::npos) << failed.error().message();
    const auto later = writer.insert_relationships(std::vector{edge(a.entities[0].id(), a.entities[1].id())});
    EXPECT_FALSE(later);
    if (!later) {
      EXPECT_NE(later.error().message().find("bulk writer stopped"), std::string::npos);
    }
    // With d.py's rows stuck in the open transaction, a commit would store half of a failed call.
    // The writer therefore refuses, and a.py is lost with the rest, as the zero counts below show.
    EXPECT_FALSE(writer.commit());
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM entities"), 0);
  ok(db_->batch_insert_parsed_files(std::vector{a.item()}));  // the write lock is free
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 1);
}

TEST_F(StoreTest, VectorDeletesFailLoudlyUnlessTheTableIsMissing) {
  const auto a = file("/src/a.py", 2);
  store({&a});
  const std::vector<std::string> paths = {a.file_info.path};
  const std::vector<FileKeptIds> keep_none = {{a.file_info.path, {}}};
  {
    auto conn = ok(pool().get());
    // An ordinary table takes the place of the vector table so that a trigger can be put on it. It
    // needs a row for each entity, because a row trigger does not fire when a delete matches
    // nothing.
    ok(conn->execute_batch(
        "DROP TABLE entity_vectors; CREATE TABLE entity_vectors(entity_id TEXT);"
        "INSERT INTO entity_vectors SELECT id FROM entities;"
        "CREATE TRIGGER refuse BEFORE DELETE ON entity_vectors BEGIN SELECT RAISE(ABORT, 'vectors refused'); END;"));
  }
  const auto reconciled = db_->reconcile_file_entities(keep_none);
  ASSERT_FALSE(reconciled);
  EXPECT_NE(reconciled.error().message().find("vectors refused"), std::string::npos);
  const auto deleted = db_->delete_entities_by_file_paths(paths);
  ASSERT_FALSE(deleted);
  EXPECT_NE(deleted.error().message().find("vectors refused"), std::string::npos);
  // Neither failed call removed an entity, so entities and vectors cannot drift apart when the
  // vector delete is refused.
  EXPECT_EQ(count("SELECT COUNT(*) FROM entities"), 2);

  {
    auto conn = ok(pool().get());
    ok(conn->execute_batch("DROP TABLE entity_vectors"));
  }
  // A missing vector table is accepted, and both entities go; storing the file again gives the
  // delete by path something to remove.
  EXPECT_EQ(ok(db_->reconcile_file_entities(keep_none)), 2u);
  store({&a});
  EXPECT_EQ(ok(db_->delete_entities_by_file_paths(paths)).entities, 2u);
}

TEST_F(StoreTest, ReconcileDeletesTheEntitiesAParseNoLongerHas) {
  const auto a = file("/src/a.py", 4);
  const auto b = file("/src/b.py", 2);
  store({&a, &b});
  {
    auto conn = ok(pool().get());
    const std::vector<float> zeros(vector::kEmbeddingDimension, 0.5f);
    // The view covers the floats' own bytes without copying them, so zeros has to live until the
    // inserts below are done. The size is in bytes, not in elements.
    const BlobView blob(reinterpret_cast<const std::byte*>(zeros.data()), zeros.size() * sizeof(float));
    for (const auto& e : a.entities)
      ok(conn->execute("INSERT INTO entity_vectors(entity_id, embedding) VALUES (?1, ?2)", model::uuid_to_text(e.id()),
                       blob));
  }
  // The first list repeats one id and includes one that belongs to b.py. Neither may change the
  // outcome: a.py keeps f0 and f3 and loses f1 and f2.
  const std::vector<FileKeptIds> files = {
      {"/src/a.py", {a.entities[0].id(), a.entities[0].id(), a.entities[3].id(), b.entities[0].id()}},
      {"/src/b.py", {b.entities[0].id(), b.entities[1].id()}},
  };
  EXPECT_EQ(ok(db_->reconcile_file_entities(files)), 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM entities WHERE file_path = '/src/a.py'"), 2);
  // Four vectors were stored, one for each function of a.py, and those of the two deleted entities
  // went with them.
  EXPECT_EQ(count("SELECT COUNT(*) FROM entity_vectors"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM relationships"), 1);  // b's edge; a's went with f1 and f2
  EXPECT_EQ(ok(db_->reconcile_file_entities(files)), 0u);
  // An empty list means that the parse found nothing, so both entities of b.py go, while its file
  // row stays, as the count of 2 files shows.
  EXPECT_EQ(ok(db_->reconcile_file_entities(std::vector<FileKeptIds>{{"/src/b.py", {}}})), 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 2);
  auto conn = ok(pool().get());
  expect_consistent(*conn);
}

TEST_F(StoreTest, DeletesByPathGoInChunksAndKeepOrDropTheFileRows) {
  std::vector<testing::CorpusFile> files;
  std::vector<std::string> paths;
  // Every file holds two functions and one edge, so 901 of them give 1802 entities and 901 edges.
  for (int i = 0; i < 901; ++i) {
    files.push_back(file(fmt::format("/src/m{:03}.py", i), 2));
    paths.push_back(files.back().file_info.path);
  }
  auto outside = file("/src/outside.py", 1);
  // The target is in the last listed file, so it falls into the second chunk. This edge is the one
  // that brings the deleted relationships from 901 to 902.
  outside.relationships.push_back(edge(outside.entities[0].id(), files.back().entities[0].id()));
  auto items = testing::items_of(files, 0, files.size());
  // outside.py has to come last in the batch, because its edge needs the target entity to be
  // stored before it.
  items.push_back(outside.item());
  ok(db_->batch_insert_parsed_files(items));

  // 900 + 1 paths; the last chunk carries the edge from an unlisted file.
  EXPECT_EQ(ok(db_->delete_entities_by_file_paths(paths)), (DeletedRows{1802, 902}));
  // Deleting entities by path leaves the file rows alone: 901 listed files and outside.py make
  // 902, and a file without entities still counts as indexed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 902);
  EXPECT_TRUE(ok(file_is_indexed(pool(), paths.back())));

  ok(db_->batch_insert_parsed_files(items));
  // A path given twice is counted once and an unknown one adds nothing, so the result is 1 file, 2
  // entities and 1 edge.
  const std::vector<std::string> removed = {paths[0], paths[0], "/src/never.py"};
  EXPECT_EQ(ok(db_->delete_removed_files(removed)), (RemovedFileRows{1, 2, 1}));
  EXPECT_FALSE(ok(file_is_indexed(pool(), paths[0])));
  // Unlike the delete before it, this one drops the file row as well, which takes 902 files to
  // 901.
  EXPECT_EQ(ok(db_->get_stats()).files, 901u);
  EXPECT_EQ(ok(db_->delete_entities_by_file_paths({})), DeletedRows{});
  auto conn = ok(pool().get());
  expect_consistent(*conn);
}

}  // namespace
}  // namespace larkspindle::db
