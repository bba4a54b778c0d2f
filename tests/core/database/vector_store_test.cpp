// The vector table and the embedding cache over real database files with the real sqlite-vec.
#include "core/database/vector_store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <thread>

#include "core/database/database.hpp"
#include "core/database/db_test_helpers.hpp"
#include "core/database/embedding_cache_key.hpp"
#include "core/database/guarded.hpp"
#include "core/database/store.hpp"
#include "core/utils/runtime_paths.hpp"
#include "support/test_support.hpp"

namespace larkspindle::db::vector {
namespace {

using db::testing::ok;
using db::testing::sqlite3_cli;

// Cosine distance ignores length, so any two positive fills of one size point the same way and lie
// at distance 0. Sizes other than the default serve the wrong-length batches and the cache, which
// takes vectors of any length.
Embedding filled(float value, std::size_t size = kEmbeddingDimension) { return Embedding(size, value); }

// A unit vector along axis `axis`, turned towards axis 0 by `angle` radians.
Embedding towards_axis0(std::size_t axis, double angle) {
  // For angle 1.2 on axis 1 this gives about 0.932 on axis 0 and 0.362 on axis 1, a vector of
  // length 1.
  Embedding v(kEmbeddingDimension, 0.0f);
  v[0] = static_cast<float>(std::sin(angle));
  // Added rather than assigned so that axis 0 works too: with angle pi/2 the sine stays in place
  // and the result is axis 0 itself. Assignment would overwrite it with a cosine near 0.
  v[axis] += static_cast<float>(std::cos(angle));
  return v;
}

// The id is derived from path and name alone, so the same pair gives the same id on each call. The
// type takes no part: a class and a function with one name in one file would share an id.
model::Entity make_entity(std::string_view type, const std::string& name, const std::string& path) {
  // The explicit return type makes both branches of the conditional below a model::Entity; without
  // it they would be two unrelated record types.
  auto fill = [&](auto record) -> model::Entity {
    record.id = model::uuid_v5(model::Uuid{}, path + ":" + name);
    record.name = name;
    record.file_path = path;
    record.body = "body of " + name;
    record.language = "python";
    return record;
  };
  // Any type text other than "class" gives a Function.
  return type == "class" ? fill(model::Class{}) : fill(model::Function{});
}

// Each test gets its own directory, database file and pool. Entities must be stored before their
// vectors if a search is to return them, because a vector whose id has no entity row counts as an
// orphan.
class VectorStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.path = file().string();
    db_.emplace(ok(Database::open(config_)));
    // A fatal failure in SetUp makes GoogleTest skip the test body, so without the extension a
    // test stops here rather than at its first vector call.
    ASSERT_TRUE(db_->vector_search_available());
  }
  std::filesystem::path file() const { return dir_.path() / "vectors.db"; }
  const ConnectionPool& pool() const { return db_->pool(); }

  // A new file's path, and its entities stored.
  std::string next_path() { return fmt::format("src/f{}.py", files_++); }
  // Stores the entities as one parsed file in a batch of one. The text "x" only stands in for
  // source code; the entities are built by hand and not parsed from it.
  void store(const std::string& path, const std::vector<model::Entity>& entities) {
    const auto info = model::FileInfo::for_parsed_text(path, "python", "x");
    const BatchItem item{info, entities, {}};
    ok(db_->batch_insert_parsed_files(std::span(&item, 1)));
  }
  // `count` entities of `type`, named "{type}{i}", stored as one new file.
  std::vector<model::Entity> store_entities(std::string_view type, std::size_t count) {
    // A new path for each call keeps ids distinct even when names repeat: "function0" from two
    // calls has two ids, since the path goes into the id.
    const auto path = next_path();
    std::vector<model::Entity> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(make_entity(type, fmt::format("{}{}", type, i), path));
    store(path, out);
    return out;
  }
  std::int64_t count(std::string_view sql) {
    auto conn = ok(pool().get());
    return ok(conn->query_value<std::int64_t>(sql));
  }
  // Reads the blob straight from the table by the id's text form, so a check on it does not depend
  // on the search.
  Embedding stored_vector(const model::Uuid& id) {
    auto conn = ok(pool().get());
    return blob_to_vector(ok(
        conn->query_value<Blob>("SELECT embedding FROM entity_vectors WHERE entity_id = ?1", model::uuid_to_text(id))));
  }

  // Declared before db_, and so destroyed after it: the database goes away while the directory
  // object still exists.
  larkspindle::testing::TempDir dir_;
  DatabaseConfig config_;
  std::optional<Database> db_;
  int files_ = 0;
};

TEST(VectorBlobTest, LittleEndianFloatsAndNothingElse) {
  const Embedding v = {
      1.0f, -2.5f, 0.0f, -0.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min()};
  const auto blob = vector_to_blob(v);
  // Six floats of four bytes each.
  ASSERT_EQ(blob.size(), 24u);
  // 1.0f has the bits 0x3f800000 and -2.5f has 0xc0200000; the lowest byte comes first.
  const std::uint8_t expected_first_two[] = {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x20, 0xc0};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(std::to_integer<std::uint8_t>(blob[i]), expected_first_two[i]) << i;
  const auto back = blob_to_vector(blob);
  ASSERT_EQ(back.size(), v.size());
  // Bits are compared because float equality would accept 0.0f in place of -0.0f.
  for (std::size_t i = 0; i < v.size(); ++i)
    EXPECT_EQ(std::bit_cast<std::uint32_t>(back[i]), std::bit_cast<std::uint32_t>(v[i])) << i;

  // A NaN is unequal even to itself, so only its bits can show that it survived.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(std::bit_cast<std::uint32_t>(blob_to_vector(vector_to_blob(std::span(&nan, 1)))[0]),
            std::bit_cast<std::uint32_t>(nan));
  EXPECT_TRUE(vector_to_blob({}).empty());
  // 768 floats take 3072 bytes; the 3073rd belongs to no whole float and is dropped. By the same
  // rule three bytes decode to no floats at all.
  auto odd = vector_to_blob(filled(0.5f));
  odd.push_back(std::byte{1});
  EXPECT_EQ(blob_to_vector(odd).size(), 768u);
  EXPECT_TRUE(blob_to_vector(Blob(3)).empty());
}

TEST(EmbeddingCacheKeyTest, Xxh3Of16LowerCaseDigits) {
  EXPECT_EQ(embedding_cache_key(""), "2d06800538d394c2");
  // The text goes to the tool on its standard input. Its output holds more than the digest, so the
  // key is searched for within it.
  const auto result = larkspindle::testing::run_process({"xxhsum", "-H3"}, "function load\nBODY");
  EXPECT_NE(result.out.find(embedding_cache_key("function load\nBODY")), std::string::npos) << result.out;
}

TEST(RunGuardedTest, AThrowBecomesTheLabelledTaskFailure) {
  // The exception must not escape: it comes back as an error whose text is built from the label
  // and what(). A returned value passes through unchanged, as the last line of the test shows.
  const auto failed = run_guarded("search similar vectors", []() -> Result<int> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Task failed: search similar vectors: boom");
  EXPECT_EQ(*run_guarded("x", []() -> Result<int> { return 3; }), 3);
}

TEST_F(VectorStoreTest, UpsertReplacesAndKeepsOneRowPerId) {
  const auto entities = store_entities("function", 2);
  const auto a = entities[0].id(), b = entities[1].id();
  // An empty batch is a success that writes nothing.
  EXPECT_EQ(ok(upsert_embeddings_batch(pool(), {})), 0u);
  const std::vector<EntityEmbedding> first = {{a, filled(0.1f)}, {b, filled(0.2f)}};
  EXPECT_EQ(ok(upsert_embeddings_batch(pool(), first)), 2u);
  // A later pair of the same id wins, within one call and across calls.
  const std::vector<EntityEmbedding> second = {{a, filled(0.3f)}, {a, filled(0.4f)}};
  // The result counts the pairs given and not the rows left: two pairs for one id return 2, yet
  // the table still holds one row for that id.
  EXPECT_EQ(ok(upsert_embeddings_batch(pool(), second)), 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM entity_vectors"), 2);
  EXPECT_EQ(stored_vector(a), filled(0.4f));
  EXPECT_EQ(stored_vector(b), filled(0.2f));
}

TEST_F(VectorStoreTest, AWrongLengthFailsTheWholeBatch) {
  const auto entities = store_entities("function", 20);
  // One float short and one too many.
  for (const std::size_t bad_length : {767u, 769u}) {
    std::vector<EntityEmbedding> batch;
    // The bad vector is the tenth, so nine good pairs come before it and ten after.
    for (std::size_t i = 0; i < 20; ++i) batch.emplace_back(entities[i].id(), filled(0.5f, i == 9 ? bad_length : 768));
    const auto result = upsert_embeddings_batch(pool(), batch);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Error::Kind::Database) << result.error().message();
    // Zero rows means that the nine good pairs ahead of the bad one left nothing behind either. It
    // also gives the second round an empty table to start from.
    EXPECT_EQ(count("SELECT COUNT(*) FROM entity_vectors"), 0) << bad_length;
  }
}

TEST_F(VectorStoreTest, SearchOrdersByCosineDistanceAndFiltersOnTheExactTag) {
  const auto functions = store_entities("function", 3);
  const auto classes = store_entities("class", 2);
  // Each vector's cosine similarity to axis 0 is the sine of its angle: the larger the angle, the nearer.
  std::vector<EntityEmbedding> batch;
  // The functions get angles 1.2, 1.0 and 0.8 and the classes 1.1 and 0.9, each on an axis of its
  // own, so the two types alternate in the ranking.
  for (std::size_t i = 0; i < 3; ++i) batch.emplace_back(functions[i].id(), towards_axis0(i + 1, 1.2 - 0.2 * i));
  for (std::size_t i = 0; i < 2; ++i) batch.emplace_back(classes[i].id(), towards_axis0(i + 4, 1.1 - 0.2 * i));
  ok(upsert_embeddings_batch(pool(), batch));
  const auto query = towards_axis0(0, M_PI / 2);  // axis 0 itself

  const auto all = ok(search_similar_filtered(pool(), query, 10, std::nullopt));
  std::vector<std::string> names;
  for (const auto& [entity, distance] : all) names.push_back(entity.name());
  EXPECT_EQ(names, (std::vector<std::string>{"function0", "class0", "function1", "class1", "function2"}));
  // Distance is 1 minus the cosine similarity: 1 - sin(1.2) is about 0.068. The tolerance allows
  // for the rounding of float components.
  EXPECT_NEAR(all[0].second, 1.0 - std::sin(1.2), 1e-6);
  EXPECT_EQ(std::get<model::Function>(all[0].first).body, "body of function0");

  const auto two = ok(search_similar_filtered(pool(), query, 2, std::nullopt));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].first.name(), "class0");
  // With no type the second hit was class0; with the type it is function1, so the filter passes
  // over the class and still fills both places.
  const auto typed = ok(search_similar_filtered(pool(), query, 2, "function"));
  ASSERT_EQ(typed.size(), 2u);
  EXPECT_EQ(typed[0].first.name(), "function0");
  EXPECT_EQ(typed[1].first.name(), "function1");
  // The tag is case-sensitive, and one that matches nothing gives an empty result, not an error.
  EXPECT_TRUE(ok(search_similar_filtered(pool(), query, 10, "Function")).empty());
  EXPECT_TRUE(ok(search_similar_filtered(pool(), query, 0, std::nullopt)).empty());
}

TEST_F(VectorStoreTest, LimitBeyondSigned64BitsFailsBeforeAnyConnectionAndLargeKIsClamped) {
  const auto entities = store_entities("function", 5);
  std::vector<EntityEmbedding> batch;
  for (std::size_t i = 0; i < 5; ++i) batch.emplace_back(entities[i].id(), towards_axis0(i + 1, 0.1 * i));
  ok(upsert_embeddings_batch(pool(), batch));
  // With angle 0 the sine is 0 and the cosine 1, so this is axis 1 itself and equals the first
  // stored vector.
  const auto query = towards_axis0(1, 0.0);

  // 2^63 is the first value that a signed 64-bit integer cannot hold. The error is of the Generic
  // kind, whereas failures in the database carry the Database kind.
  const auto too_large = search_similar_filtered(pool(), query, std::size_t{1} << 63, std::nullopt);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().kind(), Error::Kind::Generic);
  EXPECT_EQ(too_large.error().message(), "Limit too large");
  // sqlite-vec refuses k above 4096; the search asks for 4096 instead.
  for (const std::size_t k : {4096ul, 4097ul, 100'000ul, std::size_t{1} << 62})
    EXPECT_EQ(ok(search_similar_filtered(pool(), query, k, std::nullopt)).size(), 5u) << k;
  EXPECT_EQ(ok(search_similar_filtered(pool(), query, 1'000'000, "function")).size(), 5u);
}

// The k nearest vectors are chosen before the type filter: a type whose vectors are all farther
// away than k others must still fill its k rows.
TEST_F(VectorStoreTest, TypedSearchWidensUntilItHasKRowsOfTheType) {
  // The functions take angles from 1.5 down to 1.301, with similarities above 0.96. The classes
  // stay at 0.5 or less, with similarities below 0.48, so all 200 functions are nearer to the
  // query than any class.
  const auto functions = store_entities("function", 200);
  const auto classes = store_entities("class", 5);
  std::vector<EntityEmbedding> batch;
  for (std::size_t i = 0; i < functions.size(); ++i)
    batch.emplace_back(functions[i].id(), towards_axis0(1 + i, 1.5 - 0.001 * static_cast<double>(i)));
  for (std::size_t i = 0; i < classes.size(); ++i)
    batch.emplace_back(classes[i].id(), towards_axis0(300 + i, 0.5 - 0.01 * static_cast<double>(i)));
  ok(upsert_embeddings_batch(pool(), batch));
  const auto query = towards_axis0(0, M_PI / 2);

  // The third class is the 203rd nearest vector overall, so the three nearest, or even the 200
  // nearest, would contain no class.
  const auto three = ok(search_similar_filtered(pool(), query, 3, "class"));
  ASSERT_EQ(three.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(three[i].first.name(), fmt::format("class{}", i));
  // Asking for more than the type holds gives all of them, nearest first.
  const auto all_classes = ok(search_similar_filtered(pool(), query, 50, "class"));
  ASSERT_EQ(all_classes.size(), 5u);
  EXPECT_LT(all_classes[3].second, all_classes[4].second);
  // Here the nearest vectors already have the wanted type.
  EXPECT_EQ(ok(search_similar_filtered(pool(), query, 10, "function")).size(), 10u);
}

TEST_F(VectorStoreTest, AnUndecodableRowFailsTheSearchWithTheNestedText) {
  const auto entities = store_entities("function", 1);
  const std::vector<EntityEmbedding> batch = {{entities[0].id(), filled(0.5f)}};
  ok(upsert_embeddings_batch(pool(), batch));
  {
    auto conn = ok(pool().get());
    // The row is changed behind the store's back, while its vector stays in place and is still
    // found as a neighbour.
    ok(conn->execute("UPDATE entities SET type = 'widget'"));
  }
  // A row that cannot be decoded fails the whole search; it is not left out of the results. The
  // expected text keeps the message of each layer it passed through.
  const auto result = search_similar_filtered(pool(), filled(0.5f), 5, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "Database error: Invalid parameter name: Entity extraction error: Unknown entity type: widget");
}

TEST_F(VectorStoreTest, IdsWithVectorsAcrossChunks) {
  const auto entities = store_entities("function", 901);
  std::vector<EntityEmbedding> batch;
  // Every second entity gets a vector: indices 0, 2, ... 900, which makes 451.
  for (std::size_t i = 0; i < entities.size(); i += 2) batch.emplace_back(entities[i].id(), filled(0.5f));
  ok(upsert_embeddings_batch(pool(), batch));
  std::vector<model::Uuid> ids;
  for (const auto& e : entities) ids.push_back(e.id());
  ids.push_back(entities[900].id());  // twice, in the second chunk
  // An id that is in neither table must simply be missing from the result.
  ids.push_back(model::new_uuid_v4());
  const auto found = ok(entity_ids_with_vectors(pool(), ids));
  // The result is a set, so the id asked for twice counts once.
  EXPECT_EQ(found.size(), 451u);
  EXPECT_TRUE(found.contains(entities[0].id()));
  EXPECT_TRUE(found.contains(entities[900].id()));
  EXPECT_FALSE(found.contains(entities[1].id()));
  EXPECT_TRUE(ok(entity_ids_with_vectors(pool(), {})).empty());
}

TEST_F(VectorStoreTest, OrphansAreNeverFoundAndCleanedUpWithTwoLogLines) {
  const auto entities = store_entities("function", 2);
  std::vector<EntityEmbedding> batch = {{entities[0].id(), filled(0.5f)}};
  // These ids belong to no entity; the upsert accepts them all the same.
  for (int i = 0; i < 3; ++i) batch.emplace_back(model::new_uuid_v4(), filled(0.5f));
  ok(upsert_embeddings_batch(pool(), batch));
  // All four vectors are identical and the limit is 10, so neither distance nor limit can keep the
  // three orphans out: only their lack of an entity does.
  EXPECT_EQ(ok(search_similar_filtered(pool(), filled(0.5f), 10, std::nullopt)).size(), 1u);

  larkspindle::testing::LogCapture log;
  EXPECT_EQ(ok(cleanup_orphan_vectors(pool())), 3u);
  EXPECT_TRUE(log.contains("Found 3 orphaned embedding vectors, cleaning up...")) << log.text();
  EXPECT_TRUE(log.contains("Removed 3 orphaned embedding vectors")) << log.text();
  EXPECT_EQ(count("SELECT COUNT(*) FROM entity_vectors"), 1);

  // A second clean-up finds nothing, returns 0 and logs neither line. A fresh capture is needed
  // because the first one already holds both.
  larkspindle::testing::LogCapture quiet;
  EXPECT_EQ(ok(cleanup_orphan_vectors(pool())), 0u);
  EXPECT_EQ(quiet.text().find("orphaned"), std::string::npos) << quiet.text();
}

// Uses no fixture, because the fixture insists on a database with vector search.
TEST(VectorStoreWithoutTableTest, OperationsFailWithDatabaseErrorsButDeletingFilesNeedsNoTable) {
  larkspindle::testing::TempDir dir;
  DatabaseConfig config;
  config.path = (dir.path() / "plain.db").string();
  config.enable_vector_store = false;
  const auto db = ok(Database::open(config));
  const std::vector<EntityEmbedding> batch = {{model::new_uuid_v4(), filled(0.5f)}};
  const std::vector<model::Uuid> ids = {model::new_uuid_v4()};
  for (const auto& error :
       {upsert_embeddings_batch(db.pool(), batch).error(),
        search_similar_filtered(db.pool(), filled(0.5f), 3, std::nullopt).error(),
        entity_ids_with_vectors(db.pool(), ids).error(), cleanup_orphan_vectors(db.pool()).error()}) {
    EXPECT_EQ(error.kind(), Error::Kind::Database);
    // The message must name the absent table, which tells this failure from any other database
    // error.
    EXPECT_NE(error.message().find("entity_vectors"), std::string::npos) << error.message();
  }
  // A file without the table has no vectors to delete: deleting a file's rows deletes none.
  const std::vector<std::string> paths = {"src/a.py"};
  // The streamed part is evaluated only if the check fails, so error() is not called on a success.
  EXPECT_TRUE(delete_file_vectors(db.pool(), paths)) << delete_file_vectors(db.pool(), paths).error().message();
  EXPECT_TRUE(delete_entities_by_file_paths(db.pool(), paths));
}

// ---- the embedding cache ----

TEST_F(VectorStoreTest, CacheStoresLooksUpAndReplacesKeepingCreatedAt) {
  EXPECT_TRUE(store_embedding_cache(pool(), {}));
  EXPECT_TRUE(ok(lookup_embedding_cache(pool(), {})).empty());

  Embedding exact(768);
  std::mt19937 random(7);
  // The mask clears bits 30 and 23, the top and bottom bits of the exponent. The largest exponent
  // left is 126, one below that of 1.0, so each value is finite and smaller than 1 in size, while
  // sign and mantissa stay random.
  for (auto& x : exact) x = std::bit_cast<float>(static_cast<std::uint32_t>(random()) & 0xbf7fffffu);
  // "k3" appears twice with different lengths; the later one wins, so four entries make three
  // rows.
  const std::vector<CacheEntry> first = {{"k1", exact}, {"k2", {}}, {"k3", filled(1.0f, 5)}, {"k3", filled(2.0f, 3)}};
  ok(store_embedding_cache(pool(), first));
  EXPECT_EQ(count("SELECT COUNT(*) FROM embedding_cache"), 3);
  // An empty vector is stored as a blob of length 0 and not as NULL, which typeof would report as
  // 'null'.
  EXPECT_EQ(count("SELECT COUNT(*) FROM embedding_cache WHERE typeof(vector) = 'blob' AND length(vector) = 0"), 1);
  // All rows written by one call share one timestamp.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT created_at) FROM embedding_cache"), 1);

  std::string created_at;
  {
    auto conn = ok(pool().get());
    created_at = ok(conn->query_value<std::string>("SELECT created_at FROM embedding_cache WHERE text_hash = 'k1'"));
  }
  // The hour has no leading zero, and the fraction is a lone 0 or up to nine digits that do not
  // end in 0. A time of 9:05:07.25 fits; 09:05:07.250 does not.
  EXPECT_TRUE(std::regex_match(created_at,
                               std::regex(R"(\d{4}-\d\d-\d\d (\d|1\d|2[0-3]):\d\d:\d\d\.(0|\d{0,8}[1-9]) \+00:00:00)")))
      << created_at;
  // Lets the clock move on, so a timestamp rewritten by the second store would differ from the
  // first.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const std::vector<CacheEntry> second = {{"k1", filled(9.0f)}, {"k4", filled(4.0f, 2)}};
  ok(store_embedding_cache(pool(), second));
  EXPECT_EQ(count("SELECT COUNT(*) FROM embedding_cache"), 4);
  // Replacing the vector under k1 keeps the time of its first insertion.
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM embedding_cache WHERE text_hash = 'k1' AND created_at = '{}'",
                              created_at)),
            1);

  // Holds a repeat, a key that was not stored, and "K1", which differs from "k1" only in case.
  // Just the three stored keys may come back, each once.
  const std::vector<std::string> keys = {"k2", "k3", "absent", "k1", "k3", "K1"};
  const auto found = ok(lookup_embedding_cache(pool(), keys));
  EXPECT_EQ(found.size(), 3u);
  EXPECT_EQ(found.at("k1"), filled(9.0f));
  EXPECT_TRUE(found.at("k2").empty());
  EXPECT_EQ(found.at("k3"), filled(2.0f, 3));
  const std::vector<std::string> none = {"nothing"};
  EXPECT_TRUE(ok(lookup_embedding_cache(pool(), none)).empty());

  // The round trip is bit for bit.
  const std::vector<std::string> k1 = {"k1"};
  ok(store_embedding_cache(pool(), std::vector<CacheEntry>{{"k1", exact}}));
  const auto back = ok(lookup_embedding_cache(pool(), k1)).at("k1");
  ASSERT_EQ(back.size(), exact.size());
  for (std::size_t i = 0; i < exact.size(); ++i)
    EXPECT_EQ(std::bit_cast<std::uint32_t>(back[i]), std::bit_cast<std::uint32_t>(exact[i])) << i;
}

TEST_F(VectorStoreTest, CacheLookupDecodesOddBlobsAndRefusesOtherTypes) {
  {
    auto conn = ok(pool().get());
    // Raw SQL gets past the encoder, to plant blobs whose length is no multiple of four and a
    // value that is not a blob at all.
    ok(conn->execute_batch(
        "INSERT INTO embedding_cache VALUES ('long', zeroblob(3073), 'x'), ('short', x'010203', 'x'),"
        " ('text', 'not a blob', 'x')"));
  }
  const std::vector<std::string> odd = {"long", "short"};
  const auto found = ok(lookup_embedding_cache(pool(), odd));
  // 3073 zero bytes decode to 768 zeros, with the last byte dropped.
  EXPECT_EQ(found.at("long"), filled(0.0f));
  EXPECT_TRUE(found.at("short").empty());
  const std::vector<std::string> text = {"long", "text"};
  // One value of the wrong type fails the whole lookup, although "long" can be decoded.
  const auto refused = lookup_embedding_cache(pool(), text);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Error::Kind::Database);
}

TEST_F(VectorStoreTest, CacheLookupAcrossChunksOf900) {
  std::vector<CacheEntry> entries;
  std::vector<std::string> keys;
  for (int i = 0; i < 1801; ++i) {
    keys.push_back(embedding_cache_key(fmt::format("text {}", i)));
    // Every third key, from index 0 on, is left out, so hits and misses mix within each chunk.
    if (i % 3 != 0) entries.emplace_back(keys.back(), filled(static_cast<float>(i), 2));
  }
  ok(store_embedding_cache(pool(), entries));
  // One full chunk, one key more, two full chunks, and again one key more.
  for (const std::size_t n : {900u, 901u, 1800u, 1801u}) {
    const auto found = ok(lookup_embedding_cache(pool(), std::span(keys).first(n)));
    // (n + 2) / 3 is n / 3 rounded up, the count of multiples of 3 below n. For 901 that is 301,
    // leaving 600, the same as for 900, because key 900 is itself one of those left out.
    EXPECT_EQ(found.size(), n - (n + 2) / 3) << n;
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(found.contains(keys[i]), i % 3 != 0) << n << " " << i;
  }
}

TEST_F(VectorStoreTest, ACacheRowThatFailsRollsBackTheWholeStore) {
  {
    auto conn = ok(pool().get());
    // ABORT undoes only the statement that fails and leaves an open transaction open, so rows from
    // earlier statements vanish only if the store rolls back itself.
    ok(
        conn->execute_batch("CREATE TRIGGER refuse_tenth BEFORE INSERT ON embedding_cache WHEN NEW.text_hash = 'key9'"
                            " BEGIN SELECT RAISE(ABORT, 'tenth key refused'); END"));
  }
  std::vector<CacheEntry> entries;
  for (int i = 0; i < 20; ++i) entries.emplace_back(fmt::format("key{}", i), filled(0.5f, 4));
  const auto result = store_embedding_cache(pool(), entries);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), Error::Kind::Database);
  EXPECT_NE(result.error().message().find("tenth key refused"), std::string::npos) << result.error().message();
  // key0 to key9 is the order given, so nine acceptable entries came before the refused one; none
  // of them may remain.
  EXPECT_EQ(count("SELECT COUNT(*) FROM embedding_cache"), 0);
}

// Another process holds the write lock for a second: both writers wait for it, then commit.
TEST_F(VectorStoreTest, WritersWaitForAnotherProcessHoldingTheWriteLock) {
  const auto entities = store_entities("function", 20);
  std::vector<EntityEmbedding> vectors;
  std::vector<CacheEntry> cache;
  for (std::size_t i = 0; i < 20; ++i) {
    vectors.emplace_back(entities[i].id(), filled(0.5f));
    cache.emplace_back(fmt::format("key{}", i), filled(0.5f, 4));
  }
  const auto marker = dir_.path() / "locked";
  // Round 0 tests the vector writer, round 1 the cache writer.
  for (int round = 0; round < 2; ++round) {
    // A marker left from round 0 would let round 1 start before the lock is held.
    std::filesystem::remove(marker);
    std::thread holder([&] {
      // The order inside the script matters: the lock is taken first, then the marker file
      // appears, then the lock is kept for a second. Seeing the marker therefore proves that the
      // lock is held.
      sqlite3_cli(file(),
                  fmt::format("BEGIN IMMEDIATE;\n.shell touch '{}'\n.shell sleep 1\nCOMMIT;\n", marker.string()));
    });
    while (!std::filesystem::exists(marker)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto start = std::chrono::steady_clock::now();
    // Only success or failure is recorded here, and it is checked after the join, since destroying
    // a thread that is still joinable ends the process.
    const bool written = round == 0 ? upsert_embeddings_batch(pool(), vectors).has_value()
                                    : store_embedding_cache(pool(), cache).has_value();
    const auto waited = std::chrono::steady_clock::now() - start;
    holder.join();
    EXPECT_TRUE(written) << round;
    // Half of the second allows for the delay between the marker appearing and the writer
    // starting, yet is far too long for a write that did not wait.
    EXPECT_GT(waited, std::chrono::milliseconds(500)) << round;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM entity_vectors"), 20);
  EXPECT_EQ(count("SELECT COUNT(*) FROM embedding_cache"), 20);
}

// ---- oracles ----

// Prints every double in a form Python reads back exactly.
std::string python_floats(std::span<const float> v) {
  std::string out = "[";
  // The length is 1 only while the bracket stands alone, so the first number gets no comma. Values
  // must be finite: fmt prints infinity as inf, a name Python does not know.
  for (const float x : v) out += fmt::format("{}{}", out.size() > 1 ? "," : "", static_cast<double>(x));
  return out + "]";
}

// The sqlite3 command-line tool, with the same vec0.so loaded, reads back exactly the bytes that
// Python's struct packs from the floats stored, and finds the file sound after replacements and an
// orphan clean-up.
TEST_F(VectorStoreTest, Sqlite3CliReadsTheStoredFloatsByteForByte) {
  const auto entities = store_entities("function", 3);
  std::mt19937 random(11);
  std::normal_distribution<float> normal;
  auto random_vector = [&](std::size_t n = kEmbeddingDimension) {
    Embedding v(n);
    for (auto& x : v) x = normal(random);
    return v;
  };
  std::map<std::string, Embedding> vectors, cache;
  std::vector<EntityEmbedding> first;
  for (const auto& e : entities) first.emplace_back(e.id(), random_vector());
  first.emplace_back(model::new_uuid_v4(), random_vector());  // an orphan
  ok(upsert_embeddings_batch(pool(), first));
  const std::vector<EntityEmbedding> replacement = {{entities[1].id(), random_vector()}};
  ok(upsert_embeddings_batch(pool(), replacement));
  EXPECT_EQ(ok(cleanup_orphan_vectors(pool())), 1u);
  // Kept apart because entries is overwritten below, before the expected values are gathered.
  const auto bb = random_vector(5);
  std::vector<CacheEntry> entries = {{"00aa", random_vector()}, {"00bb", bb}, {"00cc", {}}};
  ok(store_embedding_cache(pool(), entries));
  entries = {{"00aa", random_vector()}};
  ok(store_embedding_cache(pool(), entries));

  // Stops at three to leave out the orphan at index 3, which the clean-up removed. The next line
  // then puts the replacement in for the second entity.
  for (std::size_t i = 0; i < 3; ++i) vectors[model::uuid_to_text(entities[i].id())] = first[i].second;
  vectors[model::uuid_to_text(entities[1].id())] = replacement[0].second;
  cache = {{"00aa", entries[0].second}, {"00bb", bb}, {"00cc", {}}};

  // Builds a Python dictionary literal; the trailing comma is allowed there.
  std::string floats = "{";
  for (const auto& [key, v] : vectors) floats += fmt::format("'{}': {},", key, python_floats(v));
  for (const auto& [key, v] : cache) floats += fmt::format("'{}': {},", key, python_floats(v));
  floats += "}";
  // Made to match the tool's output line for line: '<' packs little-endian, upper() follows
  // SQLite's hex(), '|' is the tool's default column separator, and sorting by key matches ORDER
  // BY 1.
  const auto packed =
      larkspindle::testing::run_process({"/usr/bin/python3", "-c",
                                         "import struct, sys\n"
                                         "for key, v in sorted(eval(sys.stdin.read()).items()): print(key + '|' + "
                                         "struct.pack('<%df' % len(v), *v).hex().upper())\n"},
                                        floats);
  ASSERT_EQ(packed.status, 0) << packed.err;

  // The extension has to be loaded first, because the tool cannot read the vector table without
  // it. ORDER BY sorts the whole union, and the integrity check adds the final "ok".
  const auto cli = sqlite3_cli(file(), fmt::format(".load {}\n"
                                                   "SELECT entity_id, hex(embedding) FROM entity_vectors\n"
                                                   "UNION ALL SELECT text_hash, hex(vector) FROM embedding_cache\n"
                                                   "ORDER BY 1;\n"
                                                   "PRAGMA integrity_check;\n",
                                                   utils::vec0_extension_path().string()));
  EXPECT_EQ(cli, packed.out + "ok\n");
}

// 10,000 random unit vectors, a tenth of them classes: the nearest neighbours and their distances
// equal a brute-force cosine ranking by numpy, with and without the type.
TEST_F(VectorStoreTest, SearchAgreesWithNumpyBruteForce) {
  constexpr std::size_t kVectors = 10'000, kQueries = 3, kNeighbours = 30;
  std::mt19937 random(5);
  std::normal_distribution<float> normal;
  auto unit_vector = [&] {
    Embedding v(kEmbeddingDimension);
    double norm = 0;
    for (auto& x : v) {
      // Independent normal components, once scaled to length 1, give directions spread evenly over
      // the sphere.
      x = normal(random);
      norm += static_cast<double>(x) * x;
    }
    for (auto& x : v) x = static_cast<float>(x / std::sqrt(norm));
    return v;
  };
  const auto path = next_path();
  std::vector<model::Entity> entities;
  for (std::size_t i = 0; i < kVectors; ++i)
    entities.push_back(make_entity(i % 10 == 0 ? "class" : "function", fmt::format("e{}", i), path));
  store(path, entities);
  std::vector<EntityEmbedding> batch;
  // Collects the same bytes that are stored, first the vectors and then the queries, 3072 bytes
  // each, so that numpy ranks exactly the same floats.
  Blob all;
  for (const auto& e : entities) {
    batch.emplace_back(e.id(), unit_vector());
    const auto blob = vector_to_blob(batch.back().second);
    all.insert(all.end(), blob.begin(), blob.end());
  }
  ok(upsert_embeddings_batch(pool(), batch));
  std::vector<Embedding> queries;
  for (std::size_t q = 0; q < kQueries; ++q) {
    queries.push_back(unit_vector());
    const auto blob = vector_to_blob(queries.back());
    all.insert(all.end(), blob.begin(), blob.end());
  }
  const auto raw = dir_.path() / "vectors.f32";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // Python opens it.
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size()));

  // The script works in double precision and divides by the norms again, since rounding to float
  // leaves them slightly off 1. Its class mask repeats the rule i % 10 == 0 used above, and
  // flatnonzero turns a position among the classes back into an entity number: position 2 is e20.
  const auto ranked = larkspindle::testing::run_process(
      {"/usr/bin/python3", "-c",
       fmt::format("import json, numpy as np\n"
                   "m = np.fromfile('{}', dtype='<f4').astype(np.float64).reshape(-1, {})\n"
                   "v, qs = m[:{}], m[{}:]\n"
                   "d = 1 - (qs @ v.T) / np.outer(np.linalg.norm(qs, axis=1), np.linalg.norm(v, axis=1))\n"
                   "classes = np.arange(len(v)) % 10 == 0\n"
                   "out = []\n"
                   "for row in d:\n"
                   "  for mask in (np.ones(len(v), bool), classes):\n"
                   "    idx = np.flatnonzero(mask)[np.argsort(row[mask], kind='stable')[:{}]]\n"
                   "    out.append([[int(i), float(row[i])] for i in idx])\n"
                   "print(json.dumps(out))\n",
                   raw.string(), kEmbeddingDimension, kVectors, kVectors, kNeighbours)});
  ASSERT_EQ(ranked.status, 0) << ranked.err;
  const auto expected = nlohmann::json::parse(ranked.out);

  // Runs through the script's six lists in the order they were written: for each query first all
  // vectors, then classes only. The loops below must keep that order.
  std::size_t list = 0;
  for (const auto& query : queries) {
    for (const std::optional<std::string_view> type :
         {std::optional<std::string_view>{}, std::optional<std::string_view>{"class"}}) {
      const auto& theirs = expected[list++];
      // About one vector in ten is a class, so 30 classes lie among roughly the 300 nearest
      // vectors, and the typed search has to look well beyond 30.
      const auto ours = ok(search_similar_filtered(pool(), query, kNeighbours, type));
      ASSERT_EQ(ours.size(), kNeighbours) << type.value_or("any");
      for (std::size_t i = 0; i < kNeighbours; ++i) {
        const auto their_distance = theirs[i][1].get<double>();
        EXPECT_NEAR(ours[i].second, their_distance, 1e-6) << i;
        // Neighbours closer than float precision may come in either order.
        const bool tie = (i > 0 && std::abs(theirs[i - 1][1].get<double>() - their_distance) < 1e-6) ||
                         (i + 1 < kNeighbours && std::abs(theirs[i + 1][1].get<double>() - their_distance) < 1e-6);
        if (!tie) {
          EXPECT_EQ(ours[i].first.name(), fmt::format("e{}", theirs[i][0].get<int>())) << i;
        }
        if (type) {
          EXPECT_EQ(ours[i].first.type_name(), "class");
        }
      }
    }
  }
}

}  // namespace
}  // namespace larkspindle::db::vector
