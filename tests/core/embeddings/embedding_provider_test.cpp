// The provider over the test model, provisioned from a loopback host into a fresh cache folder.
#include "core/embeddings/embedding_provider.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/embeddings/model_server.hpp"
#include "support/test_support.hpp"

namespace larkspindle::embeddings {
namespace {

namespace t = larkspindle::testing;
using testing::ModelServer;
using testing::ScopedEnv;
using testing::SourcesAt;

// A provider whose cache is an empty temporary folder and whose hub is `hub`.
struct FreshCache {
  explicit FreshCache(const ModelServer& hub) : at(hub.url(), testing::closed_loopback_url()) {}
  t::TempDir cache;
  ScopedEnv xdg{"XDG_CACHE_HOME", cache.path().string()};
  SourcesAt at;
  ScopedEnv skip{"LARKSPINDLE_SKIP_MODEL_VERIFY", "1"};
};

std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

TEST(FastembedProviderTest, SixteenThreadsShareOneProvisioningAndOneLoad) {
  ModelServer hub(t::test_model_dir(), {"--delay", "0.02"});
  FreshCache fresh(hub);
  FastembedProvider provider(16, false);
  EXPECT_FALSE(provider.is_loaded());
  EXPECT_EQ(*provider.dimensions(), kEmbeddingDimensions);
  t::LogCapture logs;
  std::vector<Result<std::vector<float>>> vectors(16, std::unexpected(Error::embedding("not run")));
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < vectors.size(); ++i) {
      threads.emplace_back([&, i] { vectors[i] = provider.generate_embedding("fn main() { run(); }"); });
    }
  }
  EXPECT_EQ(count_of(logs.text(), "Loading Jina embedding model (ONNX Runtime) ..."), 1U) << logs.text();
  EXPECT_EQ(count_of(logs.text(), "Embedding model loaded (one shared plan, 768 dims)"), 1U);
  EXPECT_EQ(hub.requests().size(), REQUIRED_FILES.size() + 1);
  ASSERT_TRUE(vectors[0].has_value()) << vectors[0].error().message();
  EXPECT_EQ(vectors[0]->size(), kEmbeddingDimensions);
  for (const auto& vector : vectors) {
    ASSERT_TRUE(vector.has_value()) << vector.error().message();
    EXPECT_EQ(*vector, *vectors[0]);
  }
  EXPECT_TRUE(provider.is_loaded());

  provider.unload();
  EXPECT_FALSE(provider.is_loaded());
  EXPECT_TRUE(logs.contains("FastembedProvider: model unloaded"));
  const auto again = provider.generate_embedding("fn main() { run(); }");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *vectors[0]);
  EXPECT_EQ(count_of(logs.text(), "Loading Jina embedding model"), 2U);
  EXPECT_EQ(hub.requests().size(), REQUIRED_FILES.size() + 1);
}

TEST(FastembedProviderTest, BatchKeepsOrderAndAnEmptyBatchTouchesNothing) {
  ModelServer hub(t::test_model_dir());
  FreshCache fresh(hub);
  auto service = EmbeddingService::create(2, false);
  EXPECT_EQ(service.model_name, "jinaai/jina-embeddings-v2-base-code");
  const auto none = service.provider->generate_embeddings_batch({});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_FALSE(service.provider->is_loaded());

  const std::vector<std::string> texts = {"alpha", "beta gamma", "delta"};
  const auto batch = service.provider->generate_embeddings_batch(texts);
  ASSERT_TRUE(batch.has_value()) << batch.error().message();
  ASSERT_EQ(batch->size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ((*batch)[i], *service.provider->generate_embedding(texts[i]));
}

TEST(FastembedProviderTest, FailedProvisioningLeavesTheSlotEmptyAndIsTriedAgain) {
  t::TempDir cache;
  ScopedEnv xdg("XDG_CACHE_HOME", cache.path().string());
  SourcesAt at(testing::closed_loopback_url(), testing::closed_loopback_url());
  FastembedProvider provider(4, false);
  const auto first = provider.generate_embedding("x");
  ASSERT_FALSE(first.has_value());
  EXPECT_THAT(first.error().message(), ::testing::HasSubstr("Could not provision the embedding model from any source"));
  EXPECT_FALSE(provider.is_loaded());
  EXPECT_FALSE(provider.generate_embedding("x").has_value());
}

}  // namespace
}  // namespace larkspindle::embeddings
