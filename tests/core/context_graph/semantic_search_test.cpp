// The semantic and hybrid note searches over a scanned tree whose entities the tiny test model
// embedded, checked against the sqlite3 tool: brute-force cosine distances with vec0 loaded, and
// full-text matches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>

#include "core/context_graph/fusion.hpp"
#include "core/context_graph/notes_fixture.hpp"
#include "core/database/reads.hpp"
#include "core/database/vector_store.hpp"
#include "core/embeddings/model_server.hpp"
#include "core/model/ids.hpp"
#include "core/pipeline/codebase_pipeline.hpp"
#include "core/utils/runtime_paths.hpp"
#include "support/scoped_env.hpp"

namespace larkspindle::context_graph::testing {
namespace {

namespace fs = std::filesystem;
using embeddings::testing::closed_loopback_url;
using larkspindle::testing::LogCapture;
using larkspindle::testing::ScopedEnv;
using larkspindle::testing::TempDir;

// The part of the warning that does not depend on the cause. Tests look for its absence, or append
// the expected reason.
constexpr std::string_view kFallbackWarning = "Embedding generation failed for semantic search: ";

// A cache folder for the provider: holding the test model's files, or empty; either way the
// download addresses lead to a loopback port nothing listens on.
struct ModelCache {
  explicit ModelCache(bool with_model) {
    if (with_model) {
      const auto folder = cache.path() / "larkspindle/models/jina-embeddings-v2-base-code";
      // The folder must exist before the copy: a recursive copy into an existing directory places
      // the source's contents directly inside it, and it would not create the missing parent
      // folders.
      fs::create_directories(folder);
      fs::copy(larkspindle::testing::test_model_dir(), folder, fs::copy_options::recursive);
    }
  }
  // Declared first because xdg reads its path. Members are destroyed in reverse order, so the
  // folder also outlives the three environment settings.
  TempDir cache;
  ScopedEnv xdg{"XDG_CACHE_HOME", cache.path().string()};
  ScopedEnv hub{"LARKSPINDLE_HF_BASE_URL", closed_loopback_url()};
  ScopedEnv mirror{"LARKSPINDLE_MODEL_MIRROR_URL", closed_loopback_url()};
};

// One stored entity with its cosine distance to a query, as the sqlite3 tool computes it.
struct Nearby {
  std::string id, name, type;
  float distance = 0;
  // A distance of 0.25 scores 0.75. Cosine distance can reach 2, so anything above 1 is clamped to
  // 0. The distance is widened to double before the subtraction because the tests compare scores
  // at double precision.
  double score() const { return std::clamp(1.0 - static_cast<double>(distance), 0.0, 1.0); }
};

// Ranks entities twice by independent routes. scan_and_embed fills the vector table, brute_force
// has the sqlite3 tool compute every distance, and add_linked ties notes to chosen entities, so
// the expected hits of search_ are known. A test that skips scan_and_embed has an empty vector
// table and gets the full-text fallback instead.
class SemanticSearchTest : public NotesTest {
 protected:
  // The flag lets a derived fixture open the database without the vector store.
  explicit SemanticSearchTest(bool vector_store = true) : NotesTest(vector_store) {}

  // Scans a small Python tree and stores the model's vector of every entity's text.
  void scan_and_embed() {
    const auto tree = dir_.path() / "tree";
    dir_.write("tree/config.py",
               "def parse_config(path):\n    with open(path) as f:\n        return f.read()\n\n"
               "class ConfigLoader:\n    def load_settings(self, path):\n        return parse_config(path)\n");
    dir_.write("tree/net.py",
               "def open_socket(host, port):\n    return (host, port)\n\n"
               "def send_packet(sock, data):\n    return sock.send(data)\n\n"
               "class Connection:\n    def close_stream(self):\n        self.closed = True\n");
    dir_.write("tree/matrix.py",
               "def multiply(a, b):\n    return [[x * y for x in a] for y in b]\n\n"
               "class Matrix:\n    def transpose(self):\n        return list(zip(*self.rows))\n");
    // The scan stores entities only. Their vectors are made below with service_, the same provider
    // that embeds the queries in search_ and brute_force, so all vectors come from one model.
    pipeline::PipelineConfig config;
    config.database_config = database_.config();
    config.skip_embeddings = true;
    const auto scanner =
        ok(pipeline::CodebasePipeline::with_database(config, std::make_shared<const db::Database>(database_)));
    ok(scanner.analyze_directory(tree));

    // After a scan without embeddings, the entities just stored are the ones still lacking a
    // vector.
    const auto ids = ok(database_.get_unembedded_entity_ids(false)).ids;
    const auto texts = ok(database_.get_entity_texts_for_ids(ids));
    // inputs keeps the order of texts, so vectors[i] belongs to texts[i].first. Reordering either
    // list would store vectors under the wrong ids.
    std::vector<std::string> inputs;
    for (const auto& [id, text] : texts) inputs.push_back(text);
    const auto vectors = ok(service_.provider->generate_embeddings_batch(inputs));
    std::vector<db::vector::EntityEmbedding> rows;
    for (std::size_t i = 0; i < texts.size(); ++i) rows.emplace_back(texts[i].first, vectors[i]);
    // The three files define 3 + 4 + 3 = 10 functions, classes and methods. A failed ASSERT
    // returns only from this helper and the calling test goes on, which is why tests check the
    // size of the ranking again.
    ASSERT_GE(ok(db::vector::upsert_embeddings_batch(database_.pool(), rows)), 10u);
  }

  // Every entity with a vector, nearest to the model's vector of `query` first.
  std::vector<Nearby> brute_force(std::string_view query) {
    // The vector is written as a JSON array. Nine significant digits are enough to read a float
    // back unchanged, so the tool measures from the same query vector.
    std::string vector = "[";
    for (const float x : ok(service_.provider->generate_embedding(query)))
      vector += fmt::format("{}{:.9g}", vector.size() > 1 ? "," : "", x);
    vector += "]";
    // vec0 is loaded into the tool for vec_distance_cosine, and ORDER BY 4 sorts by that distance.
    // The space separator lets the stream operator split each row, which relies on ids, names and
    // types without spaces.
    std::istringstream out(sql(fmt::format(
        ".load {}\n.separator ' '\nSELECT v.entity_id, e.name, e.type, vec_distance_cosine(v.embedding, '{}') "
        "FROM entity_vectors v JOIN entities e ON e.id = v.entity_id ORDER BY 4;",
        utils::vec0_extension_path().string(), vector)));
    std::vector<Nearby> nearby;
    // Stops when no further id, name and type can be read. n is reused for each row and copied
    // into the list.
    for (Nearby n; out >> n.id >> n.name >> n.type;) {
      double distance = 0;
      out >> distance;
      // The distance is narrowed to float, so score() starts from single precision.
      n.distance = static_cast<float>(distance);
      nearby.push_back(n);
    }
    return nearby;
  }

  // A note linked to `entity` by id only, as the command line's `context add` links.
  std::int64_t add_linked(const std::string& title, std::int32_t priority, std::vector<EntityLinkSpec> links) {
    // The content is just "x", so words searched for can only come from the title.
    return add(title, "x", priority, NoteType::general, std::move(links));
  }
  // The name stays empty, so such a link can be found through the entity's id only.
  static EntityLinkSpec by_id(const Nearby& entity) { return {.entity_type = entity.type, .entity_id = entity.id}; }

  // The ids the sqlite3 tool's full-text MATCH of `fts_query` finds, in the searches' order.
  std::string match_oracle(std::string_view fts_query, std::string_view and_also = "") const {
    // Single quotes are doubled for the SQL literal: what's becomes what''s.
    std::string quoted;
    for (const char c : fts_query) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return oracle(fmt::format(
        "context_notes n JOIN context_notes_fts fts ON fts.rowid = n.id WHERE context_notes_fts MATCH '{}'{}", quoted,
        and_also));
  }

  // Declaration order matters here. The cache folder and the environment must be in place before
  // service_ is created, and search_ is built from service_.
  ModelCache model_{true};
  embeddings::EmbeddingService service_ = embeddings::EmbeddingService::create(16, false);
  ContextSearch search_{database_, service_};
};

TEST_F(SemanticSearchTest, HitsFollowTheBruteForceCosineRanking) {
  scan_and_embed();
  const std::string query = "open a network socket";
  const auto nearby = brute_force(query);
  ASSERT_GE(nearby.size(), 10u);
  // Results name notes, not entities, so this map leads from a note's id back to the entity it was
  // linked to.
  std::map<std::int64_t, Nearby> entity_of;
  // All notes get priority 5, so the ranking cannot come from the priority.
  for (std::size_t i = 0; i < nearby.size(); ++i)
    entity_of[add_linked(nearby[i].name, 5, {by_id(nearby[i])})] = nearby[i];

  // Every note once, each scored by its own entity's distance, highest first.
  const auto all = ok(search_.semantic_search(query, nearby.size(), {}));
  ASSERT_EQ(all.size(), nearby.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The score is checked against the note's own entity, but the position only by distance. Two
    // entities at the same distance may therefore come in either order.
    const auto& entity = entity_of.at(*all[i].note.id);
    EXPECT_DOUBLE_EQ(all[i].score, entity.score()) << entity.name;
    EXPECT_FLOAT_EQ(entity.distance, nearby[i].distance) << i;
    EXPECT_EQ(all[i].search_type, SearchType::Semantic);
    EXPECT_EQ(all[i].match_details, nlohmann::json::object());
  }
  // k = limit: only the notes of the three nearest entities.
  ASSERT_LT(nearby[2].distance, nearby[3].distance);
  std::vector<std::string> names;
  for (const auto& hit : ok(search_.semantic_search(query, 3, {}))) names.push_back(entity_of.at(*hit.note.id).name);
  EXPECT_THAT(names, ::testing::ElementsAre(nearby[0].name, nearby[1].name, nearby[2].name));
  // A limit of 0 gives an empty result, not an error.
  EXPECT_TRUE(ok(search_.semantic_search(query, 0, {})).empty());
}

TEST_F(SemanticSearchTest, NotesOfTheNearestEntitiesOnlyEachOnce) {
  scan_and_embed();
  const std::string query = "multiply two matrices";
  const auto nearby = brute_force(query);
  ASSERT_GE(nearby.size(), 4u);
  // The strict gaps separate the second, third and fourth entity, so a tie cannot change which
  // three are nearest.
  ASSERT_LT(nearby[1].distance, nearby[2].distance);
  ASSERT_LT(nearby[2].distance, nearby[3].distance);
  // Linked to the first and the third nearest: listed once, at the first one's score.
  const auto twice = add_linked("twice", 9, {by_id(nearby[0]), by_id(nearby[2])});
  // This link has no id. It is found because both its name and its type equal those of the second
  // nearest entity.
  const auto by_name =
      add_linked("by name and type", 7, {{.entity_type = nearby[1].type, .entity_name = nearby[1].name}});
  const auto third = add_linked("third", 3, {by_id(nearby[2])});
  // Never found: the nearest entity's name under another type, an entity outside the nearest
  // three, and any other entity of the nearest one's type.
  add_linked("other type", 8, {{.entity_type = "no_such_type", .entity_name = nearby[0].name}});
  add_linked("outside", 8, {by_id(nearby[3])});
  add_linked("same type", 8, {{.entity_type = nearby[0].type, .entity_name = "elsewhere"}});
  // An empty name must not count as a match for the type alone.
  add_linked("same type, no name", 8, {{.entity_type = nearby[0].type}});

  const auto hits = ok(search_.semantic_search(query, 3, {}));
  EXPECT_EQ(ids(hits), fmt::format("{},{},{}", twice, by_name, third));
  ASSERT_EQ(hits.size(), 3u);
  // The first note is linked to the entities at positions 0 and 2 and takes the score of position
  // 0, the better one. Position 2's score appears only on the note named "third".
  for (std::size_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(hits[i].score, nearby[i].score()) << i;
  // The filters reach the note look-ups.
  EXPECT_EQ(ids(ok(search_.semantic_search(query, 3, {.min_priority = 5}))), fmt::format("{},{}", twice, by_name));
}

// Once the vector table has rows, its answer stands even when it leads to no notes. The title
// "socket notes" would match by full text, so a hit here would mean the fallback had run.
TEST_F(SemanticSearchTest, NearEntitiesWithoutNotesGiveNothing) {
  scan_and_embed();
  add("socket notes", "open_socket is slow", 5);  // matches by full text, linked to nothing
  EXPECT_TRUE(ok(search_.semantic_search("socket", 5, {})).empty());
}

TEST_F(SemanticSearchTest, FallbacksAnswerByFullText) {
  // Every query reaches the fallback; queries that are not FTS5 are matched term by term.
  add("the parser design", "what's the parser? A parse-config step", 9);
  // The priorities 9, 7, 5 and 3 are distinct, which fixes the order of the hits for every query.
  add("parsing", "the parse step", 7);
  add("parse config", "x", 5);
  add("unrelated", "x", 3);
  // Each query is paired with the expression that should reach MATCH. Valid FTS5 stays as typed.
  // Otherwise the text is split at spaces, each term is put in double quotes and quotes inside a
  // term are doubled: the term "b turns into """b".
  const std::vector<std::pair<std::string, std::string>> queries = {
      {"pars*", "pars*"},
      {"\"parser design\"", "\"parser design\""},
      {"what's the parser?", "\"what's\" \"the\" \"parser?\""},
      {"parse-config", "\"parse-config\""},
      {"title:parse OR x", "title:parse OR x"},
      {"a \"b", "\"a\" \"\"\"b\""},
  };
  // Runs the same checks for each way into the fallback. The label names the case in failure
  // messages, and a failed ASSERT leaves only this lambda, so the remaining cases still run.
  const auto expect_full_text = [&](const ContextSearch& search, std::string_view label) {
    for (const auto& [query, as_matched] : queries) {
      const auto hits = search.semantic_search(query, 10, {});
      ASSERT_TRUE(hits) << label << ": " << query << ": " << hits.error().message();
      EXPECT_EQ(ids(*hits), match_oracle(as_matched)) << label << ": " << query;
      for (const auto& hit : *hits) {
        // The fixed score of 1.0 shows that the hits came from the full-text search and not from
        // distances.
        EXPECT_DOUBLE_EQ(hit.score, 1.0);
        EXPECT_EQ(hit.search_type, SearchType::Semantic);
      }
    }
    // "pars*" matches three notes, so the limit of 2 really cuts the list.
    EXPECT_EQ(ok(search.semantic_search("pars*", 2, {})).size(), 2u) << label;
    // The filter must survive the fallback too: priorities 9 and 7 stay and 5 goes, as with the
    // condition added to the oracle.
    EXPECT_EQ(ids(ok(search.semantic_search("pars*", 10, {.min_priority = 7}))),
              match_oracle("pars*", " AND n.priority >= 7"))
        << label;
  };
  {
    LogCapture logs;
    // The service works, but the last argument switches the meaning search off. That is a choice
    // and not a failure, so no warning is logged.
    expect_full_text(ContextSearch(database_, service_, false), "switched off");
    EXPECT_FALSE(logs.contains(kFallbackWarning)) << logs.text();
  }
  {
    LogCapture logs;
    // Built without a service, the search still answers but logs the reason.
    expect_full_text(ContextSearch(database_), "no service");
    EXPECT_TRUE(logs.contains(
        "[warning] larkspindle_core::context_graph::search: Embedding generation failed for semantic search: "
        "Embedding service not configured; falling back to full-text"))
        << logs.text();
  }
  {
    LogCapture logs;
    // scan_and_embed was not called in this test, so there are no vectors to compare with.
    expect_full_text(search_, "empty vector table");
    EXPECT_FALSE(logs.contains(kFallbackWarning)) << logs.text();
    // The model did load, so this fallback comes from the empty table and not from a failed
    // embedding; that is also why no warning appears.
    EXPECT_TRUE(service_.provider->is_loaded());
  }
  {
    // This must come before the service is created in this block, so that the provider finds an
    // empty cache folder and download addresses that do not answer.
    const ModelCache empty(false);
    LogCapture logs;
    expect_full_text(ContextSearch(database_, embeddings::EmbeddingService::create(16, false)), "no model files");
    EXPECT_TRUE(logs.contains(std::string(kFallbackWarning) +
                              "Embedding error: Could not provision the embedding model from any source"))
        << logs.text();
  }
  // A full-text failure that no quoting mends is returned.
  ok(database_.pool().get().value()->execute_batch("DROP TABLE context_notes_fts"));
  const auto broken = ContextSearch(database_).semantic_search("pars*", 10, {});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), Error::Kind::Database);
}

TEST_F(SemanticSearchTest, HybridFusesKnownPositions) {
  scan_and_embed();
  const std::string query = "socket";
  const auto nearby = brute_force(query);
  // Strict gaps pin the three nearest entities to ranks 1, 2 and 3, which the exact scores below
  // depend on.
  ASSERT_LT(nearby[0].distance, nearby[1].distance);
  ASSERT_LT(nearby[1].distance, nearby[2].distance);
  // By meaning: first, second, third socket; by keyword: third socket, fourth socket.
  const auto first = add_linked("first", 9, {by_id(nearby[0])});
  const auto second = add_linked("second", 8, {by_id(nearby[1])});
  const auto third = add_linked("third socket", 7, {by_id(nearby[2])});
  const auto fourth = add("fourth socket", "x", 6);
  const ContextGraphManager manager(database_, service_);

  const auto fused = ok(manager.search_notes_with_type(query, {}, 5, SearchType::Hybrid));
  // Three hits by meaning and two by keyword make four notes, because "third socket" is in both
  // lists and is merged into one.
  ASSERT_EQ(fused.size(), 4u);
  EXPECT_EQ(*fused[0].note.id, third);
  // Each list adds 1 / (60 + rank). "third socket" is third by meaning and first by keyword: 1/63
  // + 1/61, about 0.0323. That beats the 1/61, about 0.0164, of the note that is first by meaning
  // only.
  EXPECT_EQ(fused[0].score, 1.0 / 63 + 1.0 / 61);
  // A note found by both sides is labelled Keyword.
  EXPECT_EQ(fused[0].search_type, SearchType::Keyword);
  EXPECT_EQ(*fused[1].note.id, first);
  EXPECT_EQ(fused[1].score, 1.0 / 61);
  EXPECT_EQ(fused[1].search_type, SearchType::Semantic);
  // Both are second in one list and absent from the other, so they tie at 1/62 and their order is
  // left open.
  EXPECT_THAT((std::vector{*fused[2].note.id, *fused[3].note.id}), ::testing::UnorderedElementsAre(second, fourth));
  EXPECT_EQ(fused[2].score, 1.0 / 62);
  EXPECT_EQ(fused[3].score, 1.0 / 62);
  // hybrid_search returns the list itself and not a result that may hold an error, hence no ok()
  // around it.
  EXPECT_EQ(ids(manager.search().hybrid_search(query, {}, 2)), fmt::format("{},{}", third, first));

  // Without a service the meaning side is the full-text search, fused with the keyword one.
  const auto plain = ContextGraphManager(database_).search().hybrid_search(query, {}, 5);
  ASSERT_EQ(ids(plain), fmt::format("{},{}", third, fourth));
  // Both sides now rank the two notes alike, so each score doubles: 1/61 + 1/61 for the first and
  // 1/62 + 1/62 for the second.
  EXPECT_EQ(plain[0].score, 2.0 / 61);
  EXPECT_EQ(plain[1].score, 2.0 / 62);
  EXPECT_EQ(plain[1].search_type, SearchType::Keyword);

  // Each search type dispatches to its own search.
  const auto same = [](const std::vector<ContextSearchResult>& a, const std::vector<ContextSearchResult>& b) {
    // Sizes are compared first, since the loop indexes both lists by the length of a.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i].note != b[i].note || a[i].score != b[i].score || a[i].search_type != b[i].search_type) return false;
    return true;
  };
  // Keeps the notes with priorities 9, 8 and 7 and drops "fourth socket" with 6.
  const NoteSearchFilters filters{.min_priority = 7};
  EXPECT_TRUE(same(ok(manager.search_notes_with_type(query, filters, 5, SearchType::Keyword)),
                   ok(manager.search().keyword_search(query, filters, 5))));
  EXPECT_TRUE(same(ok(manager.search_notes_with_type(query, filters, 5, SearchType::Semantic)),
                   ok(manager.search().semantic_search(query, 5, filters))));
  // With the fourth note filtered out, nothing ties with the second any more, so the whole order
  // can be checked: 1/63 + 1/61, then 1/61, then 1/62.
  EXPECT_EQ(ids(ok(manager.search_notes_with_type(query, filters, 5, SearchType::Hybrid))),
            fmt::format("{},{},{}", third, first, second));
}

// The same fixture on a database opened without the vector store. Its tests must not call
// scan_and_embed, which writes vectors.
class NoVectorTableTest : public SemanticSearchTest {
 protected:
  NoVectorTableTest() : SemanticSearchTest(false) {}
};

TEST_F(NoVectorTableTest, SemanticFailsAndHybridKeepsTheKeywordRanking) {
  // Guards the premise of the test: with vector search available, the search below would take
  // another path.
  ASSERT_FALSE(database_.vector_search_available());
  const auto a = add("cache a", "x", 9);
  const auto b = add("cache b", "x", 8);
  const auto c = add("c", "the cache", 7);
  LogCapture logs;
  // A missing vector store is an error here, whereas an empty vector table leads to the full-text
  // fallback.
  const auto semantic = search_.semantic_search("cache", 5, {});
  ASSERT_FALSE(semantic);
  EXPECT_EQ(semantic.error().kind(), Error::Kind::VectorDb);
  EXPECT_EQ(semantic.error().message(), "Vector database error: Vector search disabled");

  // The hybrid search absorbs that error and fuses the keyword list alone. The order is by
  // priority: 9, 8, 7.
  const auto fused = search_.hybrid_search("cache", {}, 5);
  ASSERT_EQ(ids(fused), fmt::format("{},{},{}", a, b, c));
  for (std::size_t p = 0; p < fused.size(); ++p) {
    // p counts from 0, so the rank is p + 1 and the scores are 1/61, 1/62 and 1/63.
    EXPECT_EQ(fused[p].score, 1.0 / (p + 61.0));
    EXPECT_EQ(fused[p].search_type, SearchType::Keyword);
  }
  EXPECT_FALSE(logs.contains(kFallbackWarning)) << logs.text();
  // A keyword side that fails as well leaves nothing, still without an error.
  ok(database_.pool().get().value()->execute_batch("DROP TABLE context_entity_links; DROP TABLE context_notes"));
  EXPECT_TRUE(search_.hybrid_search("cache", {}, 5).empty());
}

}  // namespace
}  // namespace larkspindle::context_graph::testing
