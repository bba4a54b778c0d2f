// retrieve on the scanned real tree, every embeddable entity given a vector by the test model,
// against retrieve_oracle.py (FTS5 through Python's sqlite3, k-NN through vec0) with query vectors
// from onnxruntime-node and @huggingface/tokenizers.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "core/database/db_test_helpers.hpp"
#include "core/database/reads.hpp"
#include "core/embeddings/embedding_provider.hpp"
#include "core/search/ranking.hpp"
#include "core/search/retriever.hpp"
#include "core/search/search_index.hpp"
#include "support/scoped_env.hpp"

namespace larkspindle::search {
namespace {

namespace t = larkspindle::testing;
using db::testing::ok;

// One retrieval to compare; without a type, entities of any type may be returned.
struct Case {
  std::string query;
  std::optional<std::string> type;
  std::size_t limit;
};

// One ranked result from either side. The comparison uses the id and the score; the name is
// carried along but not compared.
struct Hit {
  std::string id, name;
  double score;
};

// Equal up to the order inside runs of equal scores; a run cut by the limit may hold other ids.
void expect_same_ranking(const std::vector<Hit>& ours, const std::vector<Hit>& oracle, const std::string& label) {
  // The assertion leaves this function on a mismatch, which keeps the indexing of ours below
  // within its bounds.
  ASSERT_EQ(ours.size(), oracle.size()) << label;
  for (std::size_t begin = 0; begin < oracle.size();) {
    // A run is measured from its first score, not from neighbour to neighbour, so small
    // differences cannot add up along a long run.
    std::size_t end = begin + 1;
    while (end < oracle.size() && std::abs(oracle[end].score - oracle[begin].score) <= 1e-12) ++end;
    std::multiset<std::string> want, got;
    for (std::size_t i = begin; i < end; ++i) {
      EXPECT_NEAR(ours[i].score, oracle[i].score, 1e-12) << label << " at " << i;
      want.insert(oracle[i].id);
      got.insert(ours[i].id);
    }
    // A run that reaches the end may have been cut by the limit, so its ids are not compared, just
    // its scores. With scores 1.0, 0.5, 0.5 the first id must agree, while the last two may
    // differ.
    if (end < oracle.size()) {
      EXPECT_EQ(got, want) << label << " at " << begin;
    }
    begin = end;
  }
}

TEST(RetrieverOnRealTree, RetrieveEqualsAPythonOracle) {
  auto& index = testing::search_index();
  if (!index.pool) GTEST_SKIP();
  const auto& pool = *index.pool;

  // The test model in a cache folder of its own, so nothing is downloaded.
  const t::TempDir cache;
  const auto model_dir = cache.path() / "larkspindle/models/jina-embeddings-v2-base-code";
  // Just the parent is created here; the recursive copy makes the model folder itself.
  std::filesystem::create_directories(model_dir.parent_path());
  std::filesystem::copy(t::test_model_dir(), model_dir, std::filesystem::copy_options::recursive);
  // Has to be set before the service is created, or the model would be looked up in the user's own
  // cache folder.
  const t::ScopedEnv xdg("XDG_CACHE_HOME", cache.path().string());
  const auto service = embeddings::EmbeddingService::create(16, false);

  // The vectors are computed and stored up front, so that both sides search the same, complete
  // vector table.
  const auto unembedded = ok(db::get_unembedded_entity_ids(pool, true));
  const auto texts = ok(db::get_entity_texts_for_ids(pool, unembedded.ids));
  ASSERT_GT(texts.size(), 300u);
  ASSERT_LT(texts.size(), 4096u);  // the oracle's k-NN reaches every vector
  // The batch gets the texts in the order of their ids, and the loop below pairs vector i with id
  // i again.
  std::vector<std::string> bodies;
  for (const auto& [id, text] : texts) bodies.push_back(text);
  auto vectors = ok(service.provider->generate_embeddings_batch(bodies));
  std::vector<db::vector::EntityEmbedding> stored;
  for (std::size_t i = 0; i < texts.size(); ++i) stored.emplace_back(texts[i].first, std::move(vectors[i]));
  ok(db::vector::upsert_embeddings_batch(pool, stored));

  // Ten queries, three type filters and three limits make 90 cases. Among the queries are an empty
  // one, a lone quote and a word that is an operator in FTS5.
  std::vector<Case> cases;
  for (const auto* query : {"parse", "compare version", "satisfies range", "std::map", "größe", "\"", "NOT",
                            "return self._value", "", "increment prerelease identifier"})
    for (const auto& type :
         {std::optional<std::string>{}, std::optional<std::string>{"function"}, std::optional<std::string>{"class"}})
      for (const std::size_t limit : {5u, 12u, 40u}) cases.push_back({query, type, limit});

  // Query vectors from node.
  std::vector<std::string> queries;
  // One entry for each case, repeats included, so that line n of node's output belongs to case n.
  for (const auto& c : cases) queries.push_back(c.query);
  const auto corpus = cache.write("queries.json", nlohmann::json(queries).dump());
  const auto node = t::run_process({"node", (t::source_dir() / "tests/core/embeddings/embedder_oracle.cjs").string(),
                                    (t::source_dir() / "third_party/test/node_modules").string(),
                                    (t::source_dir() / "third_party/node_modules").string(),
                                    t::test_model_dir().string(), corpus.string(), "1", "512"});
  ASSERT_EQ(node.status, 0) << node.err;
  // The ranking constants come from the C++ code, so a change to them reaches the oracle as well
  // and the two sides keep computing the same formula.
  nlohmann::json request = {{"database", index.database.string()},
                            {"vec0", (t::program_path().parent_path() / "vec0").string()},
                            {"rank_constant", kRankConstant},
                            {"full_text_weights",
                             {kFullTextWeights.name, kFullTextWeights.name_tokens, kFullTextWeights.body}},
                            {"candidates_per_result", kCandidatesPerResult},
                            {"min_candidates", kMinCandidates},
                            {"cases", nlohmann::json::array()}};
  std::istringstream node_lines(node.out);
  for (const auto& c : cases) {
    std::string line;
    ASSERT_TRUE(std::getline(node_lines, line));
    // A missing type is sent as JSON null, which keeps "any type" apart from an empty type name.
    request["cases"].push_back({{"query", c.query},
                                {"type", c.type ? nlohmann::json(*c.type) : nlohmann::json()},
                                {"limit", c.limit},
                                {"vector", nlohmann::json::parse(line).at("vector")}});
  }
  const auto python = t::run_process(
      {"/usr/bin/python3", (t::source_dir() / "tests/core/search/retrieve_oracle.py").string()}, request.dump());
  ASSERT_EQ(python.status, 0) << python.err;

  // On-demand embedding is off: the retriever must not add vectors while it is being compared.
  const Retriever retriever{service, pool, false};
  std::istringstream oracle_lines(python.out);
  // The oracle's first line is the version; it has to be consumed before the result lines, which
  // are matched to the cases by position.
  std::string version;
  std::getline(oracle_lines, version);
  EXPECT_EQ(version, "v0.1.9");  // Debian's Python loaded the vec0 beside the binary
  // Counts the results that did not fall back to keywords. Without the check at the end, the test
  // could pass with a vector side that took no part.
  std::size_t hybrid = 0;
  for (const auto& c : cases) {
    std::string line;
    ASSERT_TRUE(std::getline(oracle_lines, line));
    std::vector<Hit> oracle;
    for (const auto& hit : nlohmann::json::parse(line))
      oracle.push_back({hit[0].get<std::string>(), hit[1].get<std::string>(), hit[2].get<double>()});
    std::vector<Hit> ours;
    for (const auto& r : ok(retriever.retrieve(c.query, c.type, c.limit))) {
      ours.push_back({model::uuid_to_text(r.entity_id), r.name, r.score});
      hybrid += r.keyword_fallback ? 0 : 1;
    }
    expect_same_ranking(ours, oracle, "'" + c.query + "' " + c.type.value_or("any") + " " + std::to_string(c.limit));
  }
  EXPECT_GT(hybrid, 0u);
}

}  // namespace
}  // namespace larkspindle::search
