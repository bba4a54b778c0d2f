// Indexing runs that embed: which pipelines get a service, which entities get vectors, and what the
// end of a run does with vectors and the model. Real files, the real provider and the test model.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/database/db_test_helpers.hpp"
#include "core/database/vector_store.hpp"
#include "core/pipeline/codebase_pipeline.hpp"
#include "core/utils/runtime_paths.hpp"
#include "support/model_cache.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace larkspindle::pipeline {
namespace {

namespace fs = std::filesystem;
namespace t = larkspindle::testing;
using db::testing::ok;
using ::testing::HasSubstr;
using ::testing::Not;

// Matched word for word against the captured log, so a change to the pipeline's message has to be
// repeated here. The one case that expects the line is what keeps the cases expecting its absence
// from passing on a stale text.
constexpr std::string_view kSkipLine =
    "skip_embeddings=true: ONNX model will NOT be loaded. FTS5 keyword search is available; semantic search requires "
    "a subsequent `larkspindle embed` run.";

// Serves two purposes: it supplies the ready-made database for `with_database`, and it gives the
// run test a pool to plant a vector through before any pipeline exists.
std::shared_ptr<const db::Database> open_db(const fs::path& file) {
  db::DatabaseConfig config;
  config.path = file.string();
  return std::make_shared<const db::Database>(ok(db::Database::open(config)));
}

TEST(PipelineEmbeddingServiceTest, OnlyConfiguredAndNotSkippedPipelinesGetOne) {
  struct Case {
    const char* name;
    bool configured, skip, own_database;
    // Expected results: whether `embedding_service()` holds a value, and whether `kSkipLine` is
    // logged.
    bool service, skip_line;
  };
  // A service needs settings and no skip. The skip line needs settings, a skip and a database the
  // pipeline opens itself, so the same configured and skipped settings log it through `create` but
  // not through `with_database`.
  const std::vector<Case> cases = {
      {"defaults", false, false, false, false, false},
      {"configured", true, false, false, true, false},
      {"configured and skipped", true, true, false, false, true},
      {"configured and skipped over a given database", true, true, true, false, false},
      {"skipped without settings", false, true, false, false, false},
  };
  const t::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineConfig config;
    config.database_config.path = (dir.path() / "x.db").string();
    if (c.configured) config.embedding_config = EmbeddingConfig{8, false};
    config.skip_embeddings = c.skip;
    // Capturing has to start before construction, since no run follows and the expected line can
    // only come from `create` or `with_database`.
    t::LogCapture logs;
    auto pipeline = c.own_database ? CodebasePipeline::with_database(config, open_db(dir.path() / "x.db"))
                                   : CodebasePipeline::create(config);
    ASSERT_TRUE(pipeline.has_value());
    EXPECT_EQ(pipeline->embedding_service().has_value(), c.service);
    if (c.service) {
      // Having a service does not mean having a loaded model, which is why this test gets by
      // without a model cache.
      EXPECT_FALSE(pipeline->embedding_service()->provider->is_loaded());
    }
    EXPECT_EQ(logs.contains(kSkipLine), c.skip_line);
    EXPECT_FALSE(logs.contains("Memory pressure detected"));
  }
}

// One Python file with entities that every selection treats differently.
void write_tree(const t::TempDir& dir) {
  // Long enough to carry whatever contains it past the 96-byte floor of the significant selection,
  // while `short` and `helper` come to only about 25 and 34 bytes of source.
  const std::string long_body(120, 'x');
  // The text goes through `fmt::format`, which fills both `{0}` places, so a literal brace added
  // to this Python source would have to be doubled.
  dir.write("src/app.py", fmt::format(R"(LIMIT = 10


class Store:
    """Keeps {0}."""

    def get(self, key):
        return self.items[key]


def short():
    return 1


def long_one():
    return "{0}"
)",
                                      long_body));
  dir.write("src/util.py", "def helper(a, b):\n    return a + b\n\n\nMODE = 'fast'\n");
}

// Reads the file through the sqlite3 shell instead of the pipeline's own connection. The vec0
// extension is loaded first because `entity_vectors` can't be queried without it. `stoull` ignores
// the trailing newline but throws when the output doesn't start with a number.
std::uint64_t count(const fs::path& database, const std::string& query) {
  const auto out =
      db::testing::sqlite3_cli(database, fmt::format(".load {}\n{}\n", utils::vec0_extension_path().string(), query));
  return std::stoull(out);
}

TEST(PipelineEmbeddingRunTest, TheSelectionDecidesWhichEntitiesGetVectors) {
  const t::ModelCache cache;
  // The model is looked up under the test cache, and both download addresses point at a closed
  // local port, so a cache miss fails instead of reaching the network. The cache is declared first
  // and so outlives these variables.
  t::ScopedEnv xdg("XDG_CACHE_HOME", cache.root().string());
  t::ScopedEnv hub("LARKSPINDLE_HF_BASE_URL", t::kClosedLoopbackUrl);
  t::ScopedEnv mirror("LARKSPINDLE_MODEL_MIRROR_URL", t::kClosedLoopbackUrl);
  struct Case {
    config::EmbeddingSelection selection;
    std::string admitted;  // the oracle's condition on stored entities
  };
  const std::string standard_types =
      "type IN ('function','class','struct','table','enum','interface','trait',"
      "'module','namespace','type_alias','union','macro','component','contract',"
      "'extension','protocol','section')";
  // The significant floor counts bytes, not characters: the cast to BLOB makes `length` do so, and
  // a two-byte UTF-8 letter counts as 2. Spaces, tabs and line ends around the body are trimmed
  // before measuring.
  const std::vector<Case> cases = {
      {config::EmbeddingSelection::all, "trim(name) <> ''"},
      {config::EmbeddingSelection::standard, standard_types},
      {config::EmbeddingSelection::significant,
       standard_types + " AND length(CAST(trim(body, char(32,9,10,13)) AS BLOB)) >= 96"},
  };
  for (const Case& c : cases) {
    const std::string name(config::selection_name(c.selection));
    SCOPED_TRACE(name);
    const t::TempDir dir;
    write_tree(dir);
    // Planting the vector also creates the database, so the run starts from an existing file. Its
    // random id belongs to no entity, and if it survived, `entity_vectors` would hold one row more
    // than `admitted`.
    const fs::path database = dir.path() / "index.db";
    // A vector left by an entity that no longer exists.
    ok(db::vector::upsert_embeddings_batch(
        open_db(database)->pool(),
        std::vector<db::vector::EntityEmbedding>{{model::new_uuid_v4(), db::vector::Embedding(768, 0.1f)}}));

    PipelineConfig config;
    config.database_config.path = database.string();
    config.embedding_config = EmbeddingConfig{8, false};
    config.embedding_selection = c.selection;
    config.batch_size = 1;  // a flush per file
    config.unload_model_after_scan = true;
    auto pipeline = ok(CodebasePipeline::create(config));
    t::LogCapture logs;
    const auto result = pipeline.analyze_directory(dir.path() / "src");
    ASSERT_TRUE(result.has_value()) << result.error().message();

    const auto admitted = count(database, "SELECT count(*) FROM entities WHERE " + c.admitted);
    // Without this, a condition matching nothing would let the comparisons below pass as zero
    // against zero.
    EXPECT_GT(admitted, 0u);
    EXPECT_EQ(result->vectors_stored, admitted);
    EXPECT_EQ(count(database, "SELECT count(*) FROM entity_vectors"), admitted);
    // Equal totals could still hide a vector on the wrong entity. With 3 admitted and 3 stored,
    // one of them misplaced, this join would give 2.
    EXPECT_EQ(count(database,
                    "SELECT count(*) FROM entities e JOIN entity_vectors v ON v.entity_id = e.id WHERE " + c.admitted),
              admitted);
    EXPECT_TRUE(logs.contains("Embedding selection: " + name));
    EXPECT_TRUE(logs.contains("Cleaned up 1 orphaned embedding vectors left by previous runs")) << logs.text();
    EXPECT_TRUE(logs.contains("Embedding model unloaded after scan (unload_model_after_scan=true)."));
    // Unloading releases the model but keeps the service, so the pipeline still has a provider to
    // ask.
    EXPECT_FALSE(pipeline.embedding_service()->provider->is_loaded());
    EXPECT_THAT(logs.text(), HasSubstr(fmt::format("for {} stored (remainder", admitted)));
  }
}

// A run into a new file builds it beside and embeds into it; the vectors are in the file it leaves.
TEST(PipelineEmbeddingRunTest, VectorsOfARunBuiltBesideAreInTheFileItLeaves) {
  const t::ModelCache cache;
  t::ScopedEnv xdg("XDG_CACHE_HOME", cache.root().string());
  t::ScopedEnv hub("LARKSPINDLE_HF_BASE_URL", t::kClosedLoopbackUrl);
  t::ScopedEnv mirror("LARKSPINDLE_MODEL_MIRROR_URL", t::kClosedLoopbackUrl);
  const t::TempDir dir;
  write_tree(dir);
  // Nothing opens this path before the run, unlike in the test above, and that is what makes the
  // run build a new file.
  const fs::path database = dir.path() / "index.db";
  PipelineConfig config;
  config.database_config.path = database.string();
  config.embedding_config = EmbeddingConfig{8, false};
  config.batch_size = 1;
  auto pipeline = ok(CodebasePipeline::create(config));
  t::LogCapture logs;
  const auto result = pipeline.analyze_directory(dir.path() / "src");
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(logs.contains("Building the index beside")) << logs.text();
  // The selection is left at its default, so the run's own count is the reference here and has to
  // be above zero to prove anything.
  EXPECT_GT(result->vectors_stored, 0u);
  EXPECT_EQ(count(database, "SELECT count(*) FROM entity_vectors"), result->vectors_stored);
  // Entities and vectors have to arrive in the final file together: a vector whose entity row was
  // missing there would drop out of the join.
  EXPECT_EQ(count(database, "SELECT count(*) FROM entities e JOIN entity_vectors v ON v.entity_id = e.id"),
            result->vectors_stored);
}

}  // namespace
}  // namespace larkspindle::pipeline
