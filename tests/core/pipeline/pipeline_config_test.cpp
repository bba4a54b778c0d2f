/*
 * Pins the values a default-made PipelineConfig holds and how build_file_filter turns a config's
 * extensions, exclude patterns and size limit into a filter. The filter is probed with bare path
 * strings and sizes, so no files are needed on disk. The first two tests share the process
 * environment: a config reads its embedding selection from there when constructed, so the variable
 * must be set or cleared beforehand.
 */
#include "core/pipeline/pipeline_config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace larkspindle::pipeline {
namespace {

TEST(PipelineConfigTest, Defaults) {
  ::unsetenv("LARKSPINDLE_EMBEDDING_SELECTION");
  const PipelineConfig config;
  EXPECT_EQ(config.database_config.path, "larkspindle.db");
  EXPECT_EQ(config.database_config.synchronous, "NORMAL");
  EXPECT_EQ(config.database_config.query_timeout_secs, 30U);
  EXPECT_LT(config.database_config.cache_size, 0);
  EXPECT_TRUE(config.database_config.enable_vector_store);
  EXPECT_EQ(config.batch_size, 50U);
  EXPECT_EQ(config.embedding_batch_size, 16U);
  EXPECT_EQ(config.max_file_size, 52428800U);
  EXPECT_EQ(config.parser_settings.parser_cache_capacity, 50U);
  EXPECT_EQ(config.parser_settings.mmap_threshold, 10485760U);
  EXPECT_TRUE(config.parser_settings.enable_cleaning);
  EXPECT_TRUE(config.parser_settings.enable_validation);
  EXPECT_TRUE(config.parser_settings.drop_invalid_entities);
  EXPECT_FALSE(config.parser_settings.keep_decorators);
  EXPECT_EQ(config.cross_file_mode, parser::CrossFileMode::automatic);
  EXPECT_TRUE(config.cross_file_enabled);
  EXPECT_FALSE(config.incremental || config.bulk_load || config.unload_model_after_scan || config.skip_embeddings);
  EXPECT_EQ(config.parse_concurrency, 0U);
  EXPECT_EQ(config.memory_threshold_mb, 0U);
  EXPECT_FALSE(config.embedding_config);
  EXPECT_TRUE(config.include_extensions.empty());
  EXPECT_TRUE(config.exclude_patterns.empty());
  EXPECT_EQ(config.embedding_selection, EmbeddingSelection::standard);
}

TEST(PipelineConfigTest, EmbeddingSelectionIsReadWhenADefaultIsMade) {
  // Case and surrounding whitespace do not count, so " ALL\n" selects all; an unknown word such as
  // "most" falls back to standard.
  const std::vector<std::pair<const char*, EmbeddingSelection>> table{
      {" ALL\n", EmbeddingSelection::all},        {"Significant", EmbeddingSelection::significant},
      {"standard", EmbeddingSelection::standard}, {"most", EmbeddingSelection::standard},
      {"", EmbeddingSelection::standard},
  };
  for (const auto& [value, expected] : table) {
    ::setenv("LARKSPINDLE_EMBEDDING_SELECTION", value, 1);
    // A new config for each row, because the variable is read at construction.
    EXPECT_EQ(PipelineConfig{}.embedding_selection, expected) << value;
  }
  ::unsetenv("LARKSPINDLE_EMBEDDING_SELECTION");
}

TEST(BuildFileFilterTest, IncludeEntriesReplaceTheDefaultExtensions) {
  PipelineConfig config;
  // Entries lose their leading dot and are lower-cased: ".PY" becomes "py", which then also
  // matches "x.Py".
  config.include_extensions = {".PY", "ts"};
  const auto filter = build_file_filter(config);
  EXPECT_EQ(filter.allowed_extensions(), (std::unordered_set<std::string>{"py", "ts"}));
  EXPECT_TRUE(filter.matches("x.Py", 1));
  EXPECT_FALSE(filter.matches("x.rs", 1));

  // A lone dot leaves an empty extension, which stands for files without one.
  config.include_extensions = {"."};
  const auto bare = build_file_filter(config);
  EXPECT_TRUE(bare.matches("Makefile", 1));
  EXPECT_FALSE(bare.matches("x.py", 1));
}

TEST(BuildFileFilterTest, ExcludePatternsFollowTheDefaults) {
  PipelineConfig config;
  config.exclude_patterns = {"fixtures"};
  const auto filter = build_file_filter(config);
  // 19 default patterns plus the one added here.
  ASSERT_EQ(filter.exclude_patterns().size(), 20U);
  EXPECT_EQ(filter.exclude_patterns().front(), "node_modules");
  EXPECT_EQ(filter.exclude_patterns().back(), "fixtures");
  for (const char* path : {"fixtures", "a/fixtures", "a/fixtures/b.py", "node_modules/x.js"})
    EXPECT_TRUE(filter.is_excluded(path)) << path;
  // A pattern must equal a whole path component, not just begin one.
  EXPECT_FALSE(filter.is_excluded("a/fixtures.py"));
}

TEST(BuildFileFilterTest, MaxFileSizeZeroKeepsTheFilterLimit) {
  PipelineConfig config;
  config.max_file_size = 0;
  EXPECT_EQ(build_file_filter(config).max_file_size(), 52428800U);
  config.max_file_size = 1048576;
  const auto filter = build_file_filter(config);
  // The limit is inclusive: 1048576 bytes pass, one more does not.
  EXPECT_TRUE(filter.matches("a.py", 1048576));
  EXPECT_FALSE(filter.matches("a.py", 1048577));
}

}  // namespace
}  // namespace larkspindle::pipeline
