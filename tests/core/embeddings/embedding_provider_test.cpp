// The provider over the test model, provisioned from a loopback host into a fresh cache folder.
#include "core/embeddings/embedding_provider.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/embeddings/model_files.hpp"
#include "core/embeddings/model_server.hpp"
#include "support/test_support.hpp"

namespace larkspindle::embeddings {
namespace {

namespace fs = std::filesystem;
namespace t = larkspindle::testing;
using ::testing::HasSubstr;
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

TEST(FastembedProviderTest, FailedProvisioningIsRememberedUntilTheFilesArrive) {
  // The hub takes the connection and never answers; the mirror answers 404 and counts requests.
  const testing::SilentHost hub;
  const t::TempDir nothing;
  ModelServer mirror(nothing.path());
  t::TempDir cache;
  ScopedEnv xdg("XDG_CACHE_HOME", cache.path().string());
  SourcesAt at(hub.https_url("/m"), mirror.url());
  const auto folder = *model_cache_dir();
  FastembedProvider provider(4, false);
  EXPECT_EQ(provider.unavailable_reason(), std::nullopt);

  const auto first = provider.generate_embedding("x");
  ASSERT_FALSE(first.has_value());
  EXPECT_THAT(first.error().message(), HasSubstr("Could not provision the embedding model from any source. Tried: "
                                                 "Hugging Face: Embedding error: GET " +
                                                 hub.https_url("/m/onnx/model_quantized.onnx") + " failed: "));
  EXPECT_THAT(first.error().message(), HasSubstr(how_to_provide_model(folder)));
  EXPECT_FALSE(provider.is_loaded());
  EXPECT_EQ(provider.unavailable_reason(), first.error().message());
  ASSERT_EQ(mirror.requests().size(), 1U);

  // Later calls fail at once with the same reason, asking no host again.
  for (int i = 0; i < 3; ++i) {
    const auto again = provider.generate_embedding("x");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), first.error().message());
    const auto batch = provider.generate_embeddings_batch({"a", "b"});
    ASSERT_FALSE(batch.has_value());
    EXPECT_EQ(batch.error().message(), first.error().message());
  }
  EXPECT_EQ(mirror.requests().size(), 1U);

  // Files put in place by someone else are used by the next call.
  fs::copy(t::test_model_dir(), folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const auto loaded = provider.generate_embedding("x");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_TRUE(provider.is_loaded());
  EXPECT_EQ(provider.unavailable_reason(), std::nullopt);
  EXPECT_EQ(mirror.requests().size(), 1U);
}

}  // namespace
}  // namespace larkspindle::embeddings
