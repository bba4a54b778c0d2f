// The embedding of stored batches on a real database file, over the real provider and test model;
// a wrapper records the chunks the provider sees and plays the failures the real one cannot.
#include "core/pipeline/embedding_flush.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "core/database/database.hpp"
#include "core/database/db_test_helpers.hpp"
#include "core/database/embedding_cache_key.hpp"
#include "core/database/vector_store.hpp"
#include "support/model_cache.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace larkspindle::pipeline {
namespace {

namespace t = larkspindle::testing;
namespace vec = db::vector;
using db::testing::ok;
using ::testing::HasSubstr;
using ::testing::Not;

// The real provider, with a record of every batch it is given and how many ran at once.
class RecordingProvider final : public embeddings::EmbeddingProvider {
 public:
  // Answers an error for a batch when `fail` says so, throws when `raise` says so.
  using Rule = std::function<bool(const std::vector<std::string>&)>;

  // The session count is only handed back by session_count and never reaches the real provider, so
  // a test can set the bound on concurrent chunks freely. An empty rule never fires. When both
  // rules match a batch, the throw wins, because it is checked first.
  explicit RecordingProvider(std::uint64_t sessions, Rule fail = {}, Rule raise = {})
      : sessions_(sessions), fail_(std::move(fail)), raise_(std::move(raise)) {}

  Result<std::vector<float>> generate_embedding(std::string_view text) override {
    return real_.generate_embedding(text);
  }
  // A batch is recorded before its outcome is decided, so chunks that fail or throw still count in
  // batches().
  Result<std::vector<std::vector<float>>> generate_embeddings_batch(const std::vector<std::string>& texts) override {
    {
      // The inner block releases the mutex before the model runs. Held any longer, it would force
      // the calls one after another and most_at_once_ could never pass 1.
      std::lock_guard lock(mutex_);
      batches_.push_back(texts);
      // The increment happens inside the comparison, so the call entering counts itself: with two
      // already running, the third makes running_ 3 and raises the peak to 3.
      most_at_once_ = std::max(most_at_once_, ++running_);
    }
    auto answer = [&]() -> Result<std::vector<std::vector<float>>> {
      if (raise_ && raise_(texts)) throw std::runtime_error("boom");
      if (fail_ && fail_(texts)) return std::unexpected(Error::embedding("scripted failure"));
      return real_.generate_embeddings_batch(texts);
    };
    // The destructor lowers running_ on every way out, including the exception `raise_` causes.
    // The guard must exist before answer() is called, or a throw would leave the count too high
    // for later chunks.
    struct Leave {
      RecordingProvider& self;
      ~Leave() {
        std::lock_guard lock(self.mutex_);
        --self.running_;
      }
    } leave{*this};
    return answer();
  }
  Result<std::size_t> dimensions() const override { return real_.dimensions(); }
  std::string model_name() const override { return real_.model_name(); }
  bool is_loaded() const override { return real_.is_loaded(); }
  void unload() override { real_.unload(); }
  std::uint64_t session_count() const override { return sessions_; }

  // Returns a copy taken under the lock, in the order the calls arrived. Chunks that run together
  // may arrive in any order.
  std::vector<std::vector<std::string>> batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
  }
  std::size_t most_at_once() const {
    std::lock_guard lock(mutex_);
    return most_at_once_;
  }

 private:
  embeddings::FastembedProvider real_{64, false};
  std::uint64_t sessions_;
  Rule fail_, raise_;
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> batches_;
  std::size_t running_ = 0, most_at_once_ = 0;
};

// Each index gives a different text, so no two entries of a queue share a cache key.
std::string text_of(std::size_t i) { return fmt::format("def handler_{}(event):\n    return event + {}", i, i); }
// The id depends on the index alone, so queueing the same index again names the same entity and
// its vector row is replaced, not added.
model::Uuid id_of(std::size_t i) { return model::uuid_v5(model::Uuid{}, fmt::format("entity {}", i)); }

EmbeddingQueue queue_of(std::size_t count) {
  EmbeddingQueue queue;
  for (std::size_t i = 0; i < count; ++i) queue.push(id_of(i), text_of(i));
  return queue;
}

// The search resumes one character after each match, so overlapping matches would count too.
std::size_t occurrences(const t::LogCapture& logs, std::string_view needle) {
  const std::string text = logs.text();
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// Compares whole texts, so index 1 is not found in a batch that holds only index 16.
bool holds(const std::vector<std::string>& texts, std::size_t i) {
  return std::find(texts.begin(), texts.end(), text_of(i)) != texts.end();
}

// Member order matters. cache_ comes before xdg_, which reads its root; dir_ comes before db_, so
// the database closes before its directory goes away. The two model URLs point at a closed
// loopback address, so a model can come only from the cache directory.
class EmbeddingFlushTest : public ::testing::Test {
 protected:
  explicit EmbeddingFlushTest(const std::filesystem::path& model = t::test_model_dir()) : cache_(model) {
    db::DatabaseConfig config;
    config.path = (dir_.path() / "index.db").string();
    db_.emplace(ok(db::Database::open(config)));
  }

  // Keeps a second reference so tests can inspect the provider after the service takes its own.
  // Braced initialisers are evaluated left to right, so model_name() is read before the pointer is
  // moved from.
  embeddings::EmbeddingService service_over(std::shared_ptr<RecordingProvider> provider) {
    provider_ = provider;
    return {provider->model_name(), std::move(provider)};
  }

  // Every flush of a test shares run_, so what one flush learns about the model carries over to
  // the next, as between the batches of one run.
  Result<FlushCounts> flush(const embeddings::EmbeddingService& service, std::uint64_t batch_size,
                            EmbeddingQueue& queue) {
    return flush_embedding_batch(db_->pool(), service, batch_size, queue, run_);
  }

  std::uint64_t count(const std::string& table) {
    auto conn = ok(db_->pool().get());
    auto stmt = ok(conn->prepare("SELECT count(*) FROM " + table));
    ok(stmt.step());
    return static_cast<std::uint64_t>(ok(stmt.row().get<std::int64_t>(0)));
  }

  // Keys with no cached row are absent from the result, so its size tells how many of the first
  // `upto` texts are cached.
  std::unordered_map<std::string, vec::Embedding> cached(std::size_t upto) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < upto; ++i) keys.push_back(db::embedding_cache_key(text_of(i)));
    return ok(vec::lookup_embedding_cache(db_->pool(), keys));
  }

  t::ModelCache cache_;
  t::ScopedEnv xdg_{"XDG_CACHE_HOME", cache_.root().string()};
  t::ScopedEnv hub_{"LARKSPINDLE_HF_BASE_URL", t::kClosedLoopbackUrl};
  t::ScopedEnv mirror_{"LARKSPINDLE_MODEL_MIRROR_URL", t::kClosedLoopbackUrl};
  t::TempDir dir_;
  std::optional<db::Database> db_;
  std::shared_ptr<RecordingProvider> provider_;
  EmbeddingRunState run_;
};

TEST_F(EmbeddingFlushTest, MissesGoInChunksWithBoundedSessionsAndComeBackAsHits) {
  struct Case {
    const char* name;
    std::size_t texts;
    std::uint64_t batch_size;
    std::uint64_t sessions;
    // For example, 40 texts by 16 make 16, 16 and 8, and 7 texts by 2 make 2, 2, 2 and 1.
    std::vector<std::size_t> chunk_sizes;  // the first chunk, then the others in any order
    std::size_t most_at_once;
  };
  const std::vector<Case> cases = {
      {"40 misses in chunks of 16", 40, 16, 2, {16, 16, 8}, 2},
      {"chunk size 0 counts as 1", 5, 0, 3, {1, 1, 1, 1, 1}, 3},
      {"session count 0 runs one chunk at a time", 7, 2, 0, {2, 2, 2, 1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db::DatabaseConfig config;
    const t::TempDir fresh;
    config.path = (fresh.path() / "index.db").string();
    // A new database for each case starts both the vector table and the cache empty; otherwise the
    // later cases would find the texts of the earlier ones cached.
    db_.emplace(ok(db::Database::open(config)));
    const auto service = service_over(std::make_shared<RecordingProvider>(c.sessions));

    auto queue = queue_of(c.texts);
    t::LogCapture logs;
    const auto counts = flush(service, c.batch_size, queue);
    ASSERT_TRUE(counts.has_value()) << counts.error().message();
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(counts->vectors_stored, c.texts);
    EXPECT_EQ(counts->cache_hits, 0u);
    EXPECT_THAT(logs.text(), Not(HasSubstr("Embedding cache:")));
    const auto batches = provider_->batches();
    ASSERT_EQ(batches.size(), c.chunk_sizes.size());
    std::vector<std::size_t> sizes;
    for (const auto& batch : batches) sizes.push_back(batch.size());
    EXPECT_EQ(batches[0].front(), text_of(0));  // the first chunk provisions the model alone
    EXPECT_EQ(sizes[0], c.chunk_sizes[0]);
    // Only the first chunk has a fixed place. The others may run together and be recorded in any
    // order, so both lists are sorted from the second element on.
    std::sort(sizes.begin() + 1, sizes.end());
    auto expected = c.chunk_sizes;
    std::sort(expected.begin() + 1, expected.end());
    EXPECT_EQ(sizes, expected);
    // An upper bound only: how many chunks really overlap depends on thread scheduling.
    EXPECT_LE(provider_->most_at_once(), c.most_at_once);
    EXPECT_EQ(count("entity_vectors"), c.texts);
    const auto rows = cached(c.texts);
    ASSERT_EQ(rows.size(), c.texts);
    // Checks that a vector ends up with its own text: the last text belongs to the last chunk,
    // which need not finish last.
    EXPECT_EQ(rows.at(db::embedding_cache_key(text_of(c.texts - 1))),
              ok(provider_->generate_embedding(text_of(c.texts - 1))));

    // The same texts again: all from the cache, nothing reaches the model.
    auto again = queue_of(c.texts);
    const auto second = flush(service, c.batch_size, again);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->vectors_stored, c.texts);
    EXPECT_EQ(second->cache_hits, c.texts);
    // The single-text call above does not disturb this count, since only batch calls are recorded.
    EXPECT_EQ(provider_->batches().size(), batches.size());
    EXPECT_THAT(logs.text(), HasSubstr(fmt::format("Embedding cache: {} hits, 0 misses", c.texts)));
    // The ids are the same as in the first flush, so the row count stays put although
    // vectors_stored counts them all again.
    EXPECT_EQ(count("entity_vectors"), c.texts);
  }
}

TEST_F(EmbeddingFlushTest, AFailedChunkLeavesOnlyItsEntitiesWithoutVectors) {
  struct Case {
    const char* name;
    bool raise;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"provider error", false, "Embedding chunk error: Embedding error: scripted failure"},
      {"escaping exception", true, "Embedding chunk error: Embedding error: Join error on chunk 1: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db::DatabaseConfig config;
    const t::TempDir fresh;
    config.path = (fresh.path() / "index.db").string();
    db_.emplace(ok(db::Database::open(config)));
    // With chunks of 16, text 16 opens the second chunk (texts 16 to 31), the one the log calls
    // chunk 1, counting from 0.
    const auto second_chunk = [](const std::vector<std::string>& texts) { return holds(texts, 16); };
    auto provider = c.raise ? std::make_shared<RecordingProvider>(3, nullptr, second_chunk)
                            : std::make_shared<RecordingProvider>(3, second_chunk);
    const auto service = service_over(provider);
    // Loads the model through the single-text call, which is not recorded, so the three batches
    // expected below are the chunks alone.
    ASSERT_TRUE(provider->generate_embedding("load the model").has_value());

    auto queue = queue_of(40);
    t::LogCapture logs;
    const auto counts = flush(service, 16, queue);
    ASSERT_TRUE(counts.has_value());
    // 40 texts less the 16 of the failed chunk. The flush still succeeds, because a chunk's
    // failure is logged rather than returned.
    EXPECT_EQ(counts->vectors_stored, 24u);
    EXPECT_EQ(provider->batches().size(), 3u);
    EXPECT_EQ(occurrences(logs, c.line), 1u) << logs.text();
    EXPECT_FALSE(run_.model_unavailable);  // the model is loaded: one chunk's failure says nothing of the rest
    EXPECT_EQ(count("entity_vectors"), 24u);
    const auto rows = cached(40);
    EXPECT_EQ(rows.size(), 24u);
    // Texts 0 to 15 and 32 to 39 are cached, so the chunk after the failed one was still embedded
    // and stored.
    for (std::size_t i = 0; i < 40; ++i)
      EXPECT_EQ(rows.contains(db::embedding_cache_key(text_of(i))), i < 16 || i >= 32);
  }
}

TEST_F(EmbeddingFlushTest, ACachedVectorOfAnotherLengthIsEmbeddedAgain) {
  const auto service = service_over(std::make_shared<RecordingProvider>(2));
  // Seeds one row of the wrong length and one good row, so a single flush meets both a rejected
  // entry and a true hit.
  ok(vec::store_embedding_cache(
      db_->pool(), std::vector<vec::CacheEntry>{
                       {db::embedding_cache_key(text_of(0)), vec::Embedding(767, 0.5f)},
                       {db::embedding_cache_key(text_of(1)), ok(provider_->generate_embedding(text_of(1)))}}));
  auto queue = queue_of(2);
  const auto counts = flush(service, 16, queue);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->cache_hits, 1u);
  // Hits count as stored vectors too: one from the cache and one embedded anew.
  EXPECT_EQ(counts->vectors_stored, 2u);
  ASSERT_EQ(provider_->batches().size(), 1u);
  EXPECT_EQ(provider_->batches()[0], std::vector<std::string>{text_of(0)});
  // The new vector has replaced the row of the wrong length, so the next look-up can use it.
  EXPECT_EQ(cached(1).at(db::embedding_cache_key(text_of(0))).size(), vec::kEmbeddingDimension);
}

TEST_F(EmbeddingFlushTest, EmptyQueueTouchesNothingAndAFailedLookUpEmptiesBothQueues) {
  const auto service = service_over(std::make_shared<RecordingProvider>(2));
  EmbeddingQueue empty;
  const auto none = flush(service, 16, empty);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->vectors_stored + none->cache_hits, 0u);

  {
    // The inner block gives up this connection before the flush asks the pool for one.
    auto conn = ok(db_->pool().get());
    ok(conn->execute_batch("DROP TABLE embedding_cache"));
  }
  auto queue = queue_of(3);
  const auto failed = flush(service, 16, queue);
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error().message(), HasSubstr("embedding_cache"));
  // Ids and texts are matched by position, so emptying only one list would pair later texts with
  // the wrong entities.
  EXPECT_TRUE(queue.texts.empty());
  EXPECT_TRUE(queue.ids.empty());
  // The cache is consulted before the model, so a failed look-up sends nothing to the provider.
  EXPECT_TRUE(provider_->batches().empty());
}

// No model in the cache and no reachable source.
class UnavailableModelTest : public EmbeddingFlushTest {
 protected:
  UnavailableModelTest() : EmbeddingFlushTest(std::filesystem::path()) {}
};

TEST_F(UnavailableModelTest, OneProvisioningAttemptPerRunAndOneWarningWithTheTextsLeft) {
  const auto service = service_over(std::make_shared<RecordingProvider>(4));
  t::LogCapture logs;
  auto first = queue_of(40);
  const auto counts = flush(service, 16, first);
  ASSERT_TRUE(counts.has_value());
  // A missing model is not an error of the flush: it returns a value with nothing stored.
  EXPECT_EQ(counts->vectors_stored, 0u);
  auto second = queue_of(50);
  ASSERT_TRUE(flush(service, 16, second).has_value());
  EXPECT_TRUE(second.empty());

  // The first chunk of the first flush went alone and failed. Its other two chunks and the whole
  // second flush were then skipped, since run_ remembers the failure.
  EXPECT_EQ(provider_->batches().size(), 1u);
  EXPECT_EQ(occurrences(logs, "provisioning failed"), 2u) << logs.text();  // once per source
  EXPECT_EQ(occurrences(logs, "Embedding chunk error"), 0u);
  ASSERT_TRUE(run_.model_unavailable.has_value());
  // 40 texts from the first flush and 50 from the second, including those of the chunk that was
  // tried.
  EXPECT_EQ(run_.texts_left, 90u);
  // The flushes only gather the error and the count; the warning is written here, once for both.
  report_unavailable_model(run_);
  EXPECT_EQ(occurrences(logs,
                        "Embedding model unavailable, 90 texts left without vectors (run `larkspindle embed` to add "
                        "them): Embedding error: Could not provision the embedding model from any source"),
            1u)
      << logs.text();
  EXPECT_EQ(count("entity_vectors") + count("embedding_cache"), 0u);
}

}  // namespace
}  // namespace larkspindle::pipeline
