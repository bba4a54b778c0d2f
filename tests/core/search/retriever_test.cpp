// The hybrid retriever on small stores with a scripted provider: fusion, previews, degrading
// searches, on-demand embedding and its failures.
#include "core/search/retriever.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>

#include "core/database/database.hpp"
#include "core/database/db_test_helpers.hpp"
#include "core/database/embedding_cache_key.hpp"
#include "core/database/line_range_corpus.hpp"
#include "core/database/reads.hpp"
#include "core/model/entity_text.hpp"
#include "core/search/ranking.hpp"

namespace larkspindle::search {
namespace {

using db::testing::ok;
using db::vector::Embedding;

// The unit vector along `axis`.
Embedding axis(std::size_t i, std::size_t length = db::vector::kEmbeddingDimension) {
  // The modulo keeps the index in range for any length above zero: axis(1, 3) is {0, 1, 0}. Equal
  // axes are at distance zero and different axes are all equally far apart, which makes neighbours
  // easy to script.
  Embedding v(length, 0.0f);
  v[i % length] = 1.0f;
  return v;
}

// Vectors by text (unknown texts: an axis from the text's length), with scripted failures and a log
// of what it was asked.
class ScriptedProvider final : public embeddings::EmbeddingProvider {
 public:
  // The transparent comparator lets vector_of look up a string_view without building a string.
  std::map<std::string, Embedding, std::less<>> vectors;
  // Two ways to fail: an exception out of the provider, or an error returned as its result. The
  // retriever treats them differently, see QueryEmbeddingFailures.
  bool throw_on_query = false;
  bool fail_query = false;
  std::vector<std::vector<std::string>> batches;  // the texts of each batch call
  std::size_t queries = 0;

  Result<std::vector<float>> generate_embedding(std::string_view text) override {
    std::lock_guard lock(mutex_);
    // Counted before the scripted failures, so a failed query shows up in the total as well.
    ++queries;
    // Checked ahead of fail_query, so with both flags set the exception wins.
    if (throw_on_query) throw std::runtime_error("inference crashed");
    if (fail_query) return std::unexpected(Error::embedding("no model"));
    return vector_of(text);
  }
  Result<std::vector<std::vector<float>>> generate_embeddings_batch(const std::vector<std::string>& texts) override {
    std::lock_guard lock(mutex_);
    // Logged under the lock along with the work, so a test can see which texts needed inference
    // and in how many calls.
    batches.push_back(texts);
    std::vector<std::vector<float>> out;
    for (const auto& t : texts) out.push_back(vector_of(t));
    return out;
  }
  Result<std::size_t> dimensions() const override { return db::vector::kEmbeddingDimension; }
  std::string model_name() const override { return "scripted"; }
  bool is_loaded() const override { return true; }
  void unload() override {}
  std::uint64_t session_count() const override { return 1; }

 private:
  // Takes no lock, because both callers already hold mutex_ and a std::mutex must not be locked
  // twice by one thread.
  Embedding vector_of(std::string_view text) const {
    const auto it = vectors.find(text);
    // Unknown texts of the same length share an axis and therefore count as identical; a test that
    // needs them apart has to script their vectors.
    return it != vectors.end() ? it->second : axis(100 + text.size());
  }
  std::mutex mutex_;
};

std::vector<std::string> names(const std::vector<SemanticResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.name);
  return out;
}

model::Entity class_entity(const std::string& name, const std::string& file_path, const std::string& language,
                           const std::string& body) {
  model::Class c;
  // A random id, different in each run, so expectations have to read it from the entity.
  c.id = model::new_uuid_v4();
  c.name = name;
  c.file_path = file_path;
  c.language = language;
  c.body = body;
  return c;
}

// The path follows from the name, so entities with different names lie in different files.
model::Entity named(const std::string& name, std::string body = "") {
  return db::testing::function_entity("/src/" + name + ".py", name, 1, 1, std::move(body));
}

class RetrieverTest : public ::testing::Test {
 protected:
  // The two kinds of store have different file names. A test that calls open(false) after SetUp
  // gets a fresh database, not the first one, which already has its vector table.
  void open(bool vector_store = true) {
    db::DatabaseConfig config;
    config.path = (dir_.path() / (vector_store ? "r.db" : "novec.db")).string();
    config.enable_vector_store = vector_store;
    db_.emplace(ok(db::Database::open(config)));
  }
  void SetUp() override { open(); }
  void store(const std::vector<model::Entity>& entities) {
    for (const auto& e : entities) {
      // Each entity is inserted as the single entity of its own file, in a call of its own.
      db::testing::CorpusFile file{model::FileInfo::for_parsed_text(e.file_path(), "python", "x"), {e}, {}};
      ok(db_->batch_insert_parsed_files(std::vector{file.item()}));
    }
  }
  Retriever keyword_only() const { return {std::nullopt, db_->pool(), false}; }
  // The retrievers made here share provider_, so its counters and batch log add up over the whole
  // test.
  Retriever with_provider(bool on_demand) const {
    return {embeddings::EmbeddingService{"scripted", provider_}, db_->pool(), on_demand};
  }
  std::int64_t vector_rows() const {
    auto conn = ok(db_->pool().get());
    return ok(conn->query_value<std::int64_t>("SELECT COUNT(*) FROM entity_vectors"));
  }

  // Declared before db_ and therefore destroyed after it: the database is closed before its folder
  // object goes away.
  larkspindle::testing::TempDir dir_;
  std::optional<db::Database> db_;
  std::shared_ptr<ScriptedProvider> provider_ = std::make_shared<ScriptedProvider>();
};

TEST(RetrieverFusion, ReciprocalRanksWorkedExamplesAndTies) {
  const auto a = named("a"), b = named("b"), c = named("c"), d = named("d");
  // The inputs are a keyword list and a vector list. An entity at position r, counted from 1,
  // gains 1/(60 + r) from each list it is in; the distances 0.1 and 0.2 do not enter the score.
  const auto fused = Retriever::rrf_fuse({a, b, c}, {{b, 0.1f}, {d, 0.2f}}, 10);
  ASSERT_EQ(fused.size(), 4u);
  // The sum for b, second by keyword and first by vector. Scores are divided by the highest sum,
  // about 0.0325, so b gets 1.0, a 0.504, d 0.496 and c 0.488.
  const double best = 1.0 / 61 + 1.0 / 62;
  const std::pair<std::string, double> expected[] = {
      {"b", 1.0}, {"a", (1.0 / 61) / best}, {"d", (1.0 / 62) / best}, {"c", (1.0 / 63) / best}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(fused[i].name, expected[i].first);
    EXPECT_DOUBLE_EQ(fused[i].score, expected[i].second);
    EXPECT_FALSE(fused[i].keyword_fallback);
  }
  EXPECT_NEAR(fused[1].score, 0.504, 5e-4);

  // Keyword-only: 1, 61/62, 61/63.
  const auto keyword = Retriever::rrf_fuse({a, b, c}, {}, 10);
  EXPECT_DOUBLE_EQ(keyword[1].score, 61.0 / 62.0);
  EXPECT_DOUBLE_EQ(keyword[2].score, 61.0 / 63.0);
  // Position r of both lists scores twice what it gives in one.
  const auto both = Retriever::rrf_fuse({a, b}, {{a, 0}, {b, 0}}, 10);
  EXPECT_EQ(both[0].name, "a");
  EXPECT_EQ(both[0].score, 1.0);
  EXPECT_DOUBLE_EQ(both[1].score, (2.0 / 62) / (2.0 / 61));
  // Here a has 2/61 from both lists and c has 1/62 from one, so c scores about 0.492.
  const auto one_side = Retriever::rrf_fuse({a, c}, {{a, 0}}, 10);
  EXPECT_DOUBLE_EQ(one_side[1].score, (1.0 / 62) / (2.0 / 61));
  // Equal scores keep the order of first appearance: keyword list first.
  EXPECT_EQ(names(Retriever::rrf_fuse({a, c}, {{b, 0}, {d, 0}}, 10)), (std::vector<std::string>{"a", "b", "c", "d"}));
  // A repeated entry counts again; the keyword list's copy is the one kept.
  auto other_b = b;
  // The same id as b but with another body, so the preview tells which of the two copies was kept.
  // The body of b is empty, hence the nullopt below.
  std::get<model::Function>(other_b).body = "from the vector side";
  const auto repeated = Retriever::rrf_fuse({b, a, b}, {{other_b, 0}}, 10);
  EXPECT_EQ(repeated[0].name, "b");
  EXPECT_EQ(repeated[0].body_preview, std::nullopt);
  // Entry b is first and third by keyword and first by vector, 2/61 + 1/63 in all, while a has
  // 1/62. That puts a at about 0.331.
  EXPECT_DOUBLE_EQ(repeated[1].score, (1.0 / 62) / (2.0 / 61 + 1.0 / 63));
  // The cut comes before anything is built.
  EXPECT_TRUE(Retriever::rrf_fuse({a, b}, {{c, 0}}, 0).empty());
  EXPECT_EQ(Retriever::rrf_fuse({a, b}, {{c, 0}}, 2).size(), 2u);
  EXPECT_TRUE(Retriever::rrf_fuse({}, {}, 5).empty());
}

TEST(RetrieverFusion, ResultFieldsAreCopiesOfTheEntity) {
  const auto shape = class_entity("Shape", "/src/shape.ts", "typescript", "class Shape {}");
  const auto fused = Retriever::rrf_fuse({shape}, {}, 1);
  ASSERT_EQ(fused.size(), 1u);
  // A lone entity is its own maximum and scores 1.0. The fallback flag is false although the
  // vector list is empty: rrf_fuse does not derive it from its inputs, so retrieve has to set it.
  EXPECT_EQ(fused[0], (SemanticResult{"Shape", "class", "/src/shape.ts", "typescript", "class Shape {}", shape.id(),
                                      1.0, false}));
}

// The pool is three times the limit but at least 20: a limit of 6 would give 18 and is raised to
// 20, and 7 gives 21. In the last case the product would wrap around to 2, so the size stays at
// the maximum instead.
TEST(RetrieverFusion, CandidatePoolSize) {
  const std::pair<std::size_t, std::size_t> cases[] = {
      {0, 20},
      {6, 20},
      {7, 21},
      {10, 30},
      {std::numeric_limits<std::size_t>::max() / 3 + 1, std::numeric_limits<std::size_t>::max()}};
  for (const auto& [limit, size] : cases) EXPECT_EQ(candidate_pool_size(limit), size) << limit;
}

// A preview keeps the first three lines, without their line ends, and at most 200 characters of
// them. A body that leaves nothing to show gives nullopt, not an empty string.
TEST(RetrieverFusion, BodyPreview) {
  const std::string ascii_300(300, 'x');
  std::string two_byte_150;
  // This character takes two bytes in UTF-8, so the string has 300 bytes but 150 characters.
  for (int i = 0; i < 150; ++i) two_byte_150 += "é";
  std::string mixed_201 = std::string(199, 'y') + "é";  // 201 bytes, 200 characters
  // The dots depend on the length in bytes, the cut on the number of characters. A text above 200
  // bytes with no more than 200 characters is therefore kept whole and still gets the dots.
  const struct {
    std::string body;
    std::optional<std::string> preview;
  } cases[] = {
      {"a\r\nb\nc\nd", "a\nb\nc"},
      {"\n", std::nullopt},
      {"", std::nullopt},
      {"\n\nx", "\n\nx"},
      {"a\rb\n", "a\rb"},          // a carriage return not before a line feed stays
      {"one\ntwo\n", "one\ntwo"},  // no empty last line
      {"l\r\n", "l"},
      {ascii_300, std::string(200, 'x') + "..."},
      {two_byte_150, two_byte_150 + "..."},  // over 200 bytes, but only 150 characters to keep
      {mixed_201, mixed_201 + "..."},
      {std::string(200, 'z'), std::string(200, 'z')},
      {std::string(100, 'p') + "\n" + std::string(99, 'q'), std::string(100, 'p') + "\n" + std::string(99, 'q')},
  };
  for (const auto& c : cases) EXPECT_EQ(body_preview(c.body), c.preview) << c.body.substr(0, 20);
  // 200 characters of one byte each plus the three dots.
  EXPECT_EQ(body_preview(ascii_300)->size(), 203u);
}

TEST_F(RetrieverTest, WithoutAServiceTheFullTextOrderIsKept) {
  std::vector<model::Entity> entities;
  // The bodies differ in their leading spaces alone, so they all hold the same single word and all
  // 30 match the query.
  for (int i = 0; i < 30; ++i)
    entities.push_back(named("f" + std::to_string(i), std::string(static_cast<std::size_t>(i + 1), ' ') + "widget"));
  store(entities);
  // The 20 is the candidate pool for a limit of 5, since 3 * 5 = 15 is below the minimum. The same
  // query with the same weights gives the order that retrieve starts from.
  const auto full_text = ok(db::fts_search_text(db_->pool(), "widget", 20, kFullTextWeights));
  ASSERT_EQ(full_text.size(), 20u);
  const auto found = ok(keyword_only().retrieve("widget", std::nullopt, 5));
  ASSERT_EQ(found.size(), 5u);
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].entity_id, full_text[i].id());
    // Position i, counted from 0, has 1/(61 + i), and dividing by the best, 1/61, gives this
    // ratio.
    EXPECT_DOUBLE_EQ(found[i].score, 61.0 / (61.0 + static_cast<double>(i)));
    EXPECT_TRUE(found[i].keyword_fallback);
  }
  EXPECT_TRUE(ok(keyword_only().retrieve("widget", std::nullopt, 0)).empty());
  // A limit of 100 widens the pool to 300, so all 30 matches come through.
  EXPECT_EQ(ok(keyword_only().retrieve("widget", std::nullopt, 100)).size(), 30u);
  EXPECT_EQ(ok(keyword_only().retrieve("widget", "class", 100)).size(), 0u);
}

TEST_F(RetrieverTest, HostileFullTextInputIsMatchedLiterallyNeverAnError) {
  store({named("lookup", "std::map<int, int> m; // parse-config a.b NOT"), named("quote", "say \"hi")});
  // Several of these would be operators or syntax errors in an FTS5 query, such as NOT, an open
  // quote, a parenthesis or a column filter like "name : x". Here they have to act as plain words,
  // and a query without a word finds nothing.
  const struct {
    std::string_view query;
    std::vector<std::string> keyword_hits;
  } cases[] = {
      {"std::map", {"lookup"}},
      {"parse-config", {"lookup"}},
      {"a.b", {"lookup"}},
      {"NOT", {"lookup"}},
      {"\"", {}},  // no word in it
      {"say \"hi", {"quote"}},
      {"", {}},
      {"(", {}},
      {"name : x", {}},
  };
  // Reads both entities back from the store; at(0) throws if one of them is not found, which stops
  // the test before the cases run.
  const std::vector<model::Entity> all = {ok(db::fts_search_text(db_->pool(), "lookup", 5, kFullTextWeights)).at(0),
                                          ok(db::fts_search_text(db_->pool(), "quote", 5, kFullTextWeights)).at(0)};
  // Gives both entities a vector now, so that the hybrid searches below can run with on-demand
  // embedding off.
  ok(with_provider(true).embed_missing_candidates(all));
  for (const auto& c : cases) {
    EXPECT_EQ(names(ok(keyword_only().retrieve(c.query, std::nullopt, 10))), c.keyword_hits) << c.query;
    // With a service the vector neighbours come too; nothing fails.
    const auto hybrid = ok(with_provider(false).retrieve(c.query, std::nullopt, 10));
    // Both entities come back even where the keyword side is empty: the nearest neighbours are
    // returned however far away they are.
    ASSERT_EQ(hybrid.size(), 2u) << c.query;
    EXPECT_FALSE(hybrid[0].keyword_fallback) << c.query;
  }
}

TEST_F(RetrieverTest, OnDemandEmbeddingFindsACandidateInTheSameCall) {
  const auto needle = named("needle", "haystack needle");
  const auto straw = named("straw", "haystack straw");
  store({needle, straw});
  // The text of needle and the query share an axis, so needle is at distance zero. The text of
  // straw is not scripted and falls on another axis.
  provider_->vectors[model::entity_to_text(needle)] = axis(5);
  provider_->vectors["find the needle"] = axis(5);
  provider_->vectors["haystack"] = axis(5);

  // Off: no vector exists, so the vector side is empty.
  const auto before = ok(with_provider(false).retrieve("haystack", std::nullopt, 10));
  ASSERT_EQ(before.size(), 2u);
  EXPECT_TRUE(before[0].keyword_fallback);
  EXPECT_EQ(vector_rows(), 0);

  // The order inside this call matters: the keyword candidates are embedded and stored first, and
  // the vector search that follows already sees them.
  const auto found = ok(with_provider(true).retrieve("haystack", std::nullopt, 10));
  EXPECT_EQ(vector_rows(), 2);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "needle");  // in both lists, first in the vector one
  EXPECT_EQ(found[0].score, 1.0);
  EXPECT_FALSE(found[0].keyword_fallback);
  // Both missing texts go to the provider in one batch; the query itself goes through
  // generate_embedding and is not in this log.
  ASSERT_EQ(provider_->batches.size(), 1u);
  EXPECT_EQ(provider_->batches[0].size(), 2u);

  // Every candidate has a vector now: nothing is embedded again.
  ok(with_provider(true).retrieve("haystack", std::nullopt, 10));
  EXPECT_EQ(provider_->batches.size(), 1u);
}

TEST_F(RetrieverTest, CachedVectorsAreUsedWhenTheyHaveTheModelsLength) {
  const auto good = named("good", "cached text");
  const auto short_one = named("short", "cached text too");
  store({good, short_one});
  // The key comes from the entity's text, not from its id, so a cached vector can serve any entity
  // with the same text.
  const auto key = [](const model::Entity& e) { return db::embedding_cache_key(model::entity_to_text(e)); };
  // The second entry has 3 floats instead of the model's dimension, like a vector left by another
  // model; it has to count as missing.
  const std::vector<db::vector::CacheEntry> cached = {{key(good), axis(7)}, {key(short_one), axis(1, 3)}};
  ok(db::vector::store_embedding_cache(db_->pool(), cached));

  const std::vector<model::Entity> candidates = {good, short_one};
  ok(with_provider(true).embed_missing_candidates(candidates));
  EXPECT_EQ(vector_rows(), 2);
  // Only the 3-float entry was embedded afresh, and its cache row now has the right length.
  ASSERT_EQ(provider_->batches.size(), 1u);
  EXPECT_EQ(provider_->batches[0], std::vector<std::string>{model::entity_to_text(short_one)});
  const std::vector<std::string> keys = {key(short_one)};
  EXPECT_EQ(ok(db::vector::lookup_embedding_cache(db_->pool(), keys)).at(keys[0]).size(),
            db::vector::kEmbeddingDimension);

  // With every text cached, no inference runs and the vectors are written.
  auto conn = ok(db_->pool().get());
  // Empties the vector table but leaves the cache, so the next call has to restore both rows from
  // cached vectors alone.
  ok(conn->execute_batch("DELETE FROM entity_vectors"));
  ok(with_provider(true).embed_missing_candidates(candidates));
  EXPECT_EQ(provider_->batches.size(), 1u);
  EXPECT_EQ(vector_rows(), 2);
}

TEST_F(RetrieverTest, AFailingCacheStoreLeavesTheVectorTableUnchanged) {
  const auto cached = named("cached", "alpha beta");
  const auto fresh = named("fresh", "alpha gamma");
  store({cached, fresh});
  // One text is cached and the other is not. The vector of the first needs no inference and could
  // be written at once, which is what the row count below would reveal.
  const std::vector<db::vector::CacheEntry> entry = {{db::embedding_cache_key(model::entity_to_text(cached)), axis(3)}};
  ok(db::vector::store_embedding_cache(db_->pool(), entry));
  {
    auto conn = ok(db_->pool().get());
    // From here on an insert into the cache aborts, so the entry above had to be stored first. The
    // block around it gives the connection back before the retriever needs one.
    ok(conn->execute_batch(
        "CREATE TRIGGER refuse BEFORE INSERT ON embedding_cache BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
  const std::vector<model::Entity> candidates = {cached, fresh};
  // Called directly, the failure comes back as an error that carries the trigger's message.
  const auto alone = with_provider(true).embed_missing_candidates(candidates);
  ASSERT_FALSE(alone);
  EXPECT_NE(alone.error().message().find("refused"), std::string::npos) << alone.error().message();
  EXPECT_EQ(vector_rows(), 0);  // not even the cached vector

  larkspindle::testing::LogCapture logs;
  // Inside retrieve the same failure is logged and dropped, and the search goes on with the
  // full-text results.
  const auto found = ok(with_provider(true).retrieve("alpha", std::nullopt, 10));
  EXPECT_EQ(found.size(), 2u);
  EXPECT_EQ(vector_rows(), 0);
  EXPECT_TRUE(logs.contains("on-demand embedding dropped")) << logs.text();
}

TEST_F(RetrieverTest, AServiceWithoutAProviderCountsAsNone) {
  store({named("one", "token")});
  // The service is present but its provider is null. A search then acts as if there were no
  // service, even with on-demand embedding on, while a direct request to embed reports that none
  // is configured.
  const Retriever empty_service{embeddings::EmbeddingService{"scripted", nullptr}, db_->pool(), true};
  const auto found = ok(empty_service.retrieve("token", std::nullopt, 5));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].keyword_fallback);
  const auto candidates = ok(db::fts_search_text(db_->pool(), "token", 5, kFullTextWeights));
  const auto embedded = empty_service.embed_missing_candidates(candidates);
  ASSERT_FALSE(embedded);
  EXPECT_EQ(embedded.error().kind(), Error::Kind::EmbeddingServiceNotConfigured);
}

TEST_F(RetrieverTest, QueryEmbeddingFailures) {
  store({named("one", "token")});
  // An error returned by the provider costs the search its vector side and nothing more.
  provider_->fail_query = true;
  const auto failed = ok(with_provider(false).retrieve("token", std::nullopt, 5));
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(failed[0].keyword_fallback);

  // An exception is not treated as a degraded search: retrieve catches it and returns an error
  // with the exception's text. fail_query is still set, but the provider checks for the throw
  // first.
  provider_->throw_on_query = true;
  const auto thrown = with_provider(false).retrieve("token", std::nullopt, 5);
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().kind(), Error::Kind::Embedding);
  EXPECT_EQ(thrown.error().message(), "Embedding error: Task failed: inference crashed");
}

TEST_F(RetrieverTest, WithoutAVectorTableTheResultsAreKeywordOnly) {
  // Replaces the database from SetUp with one that has no vector table.
  open(false);
  store({named("one", "token"), named("two", "token token")});
  larkspindle::testing::LogCapture logs;
  const auto hybrid = ok(with_provider(true).retrieve("token", std::nullopt, 5));
  // Compares whole results, scores and fallback flags included, so a search without the table has
  // to equal one without a service.
  EXPECT_EQ(hybrid, ok(keyword_only().retrieve("token", std::nullopt, 5)));
  EXPECT_EQ(provider_->queries, 1u);  // the query is still embedded
  EXPECT_TRUE(logs.contains("vector neighbours dropped")) << logs.text();
}

TEST_F(RetrieverTest, ATypedRetrievalFillsItsCandidatesFromThatType) {
  std::vector<model::Entity> entities;
  // The 60 functions outnumber the pool of 30 that a limit of 10 gives, and they repeat the word
  // more often than the classes. If the type were filtered after the pool was cut, they could fill
  // it and push classes out.
  for (int i = 0; i < 60; ++i) entities.push_back(named("fn" + std::to_string(i), "parse parse parse"));
  for (int i = 0; i < 5; ++i) {
    const auto n = std::to_string(i);
    entities.push_back(class_entity("Parser" + n, "/src/c" + n + ".py", "python", "class parse"));
  }
  store(entities);
  const auto classes = ok(keyword_only().retrieve("parse", "class", 10));
  // All five classes are found; the result may be shorter than the limit and is not filled up with
  // other types.
  EXPECT_EQ(classes.size(), 5u);
  for (const auto& r : classes) EXPECT_EQ(r.entity_type, "class");
}

}  // namespace
}  // namespace larkspindle::search
