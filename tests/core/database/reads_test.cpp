// Reads of stored entities and relationships: id lists in chunks, look-ups by exact text, the
// ranked full-text search (against the sqlite3 CLI) and the relationship reads.
#include "core/database/reads.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/database/database.hpp"
#include "core/database/db_test_helpers.hpp"
#include "core/database/line_range_corpus.hpp"
#include "core/database/vector_store.hpp"
#include "core/model/entity_text.hpp"
#include "core/search/ranking.hpp"
#include "support/test_support.hpp"

namespace larkspindle::db {
namespace {

// The weights of the search code itself, given both to the functions under test and to the bm25()
// call of the sqlite3 CLI, so the two sides rank alike and a changed weight reaches every ranking
// test here.
constexpr schema::FullTextWeights kWeights = search::kFullTextWeights;

using testing::edge;
using testing::function_entity;
using testing::ok;

// Keeps order and duplicates, so comparing its result with a list checks the ranking as well as
// the matches.
std::vector<std::string> names_of(const std::vector<model::Entity>& entities) {
  std::vector<std::string> out;
  for (const auto& e : entities) out.push_back(e.name());
  return out;
}

// Each test gets a new database file in its own directory, opened in SetUp. Tests write through
// db_ and then read through db_ or pool(), which share that file. db_ is declared after dir_ and
// so destroyed before it: the pool is gone before the directory object is.
class ReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DatabaseConfig config;
    config.path = path().string();
    db_.emplace(ok(Database::open(config)));
  }
  std::filesystem::path path() const { return dir_.path() / "reads.db"; }
  const ConnectionPool& pool() const { return db_->pool(); }
  // One file holding entities of the given names and bodies.
  testing::CorpusFile store(const std::string& file,
                            std::initializer_list<std::pair<std::string, std::string>> named_bodies) {
    testing::CorpusFile out{model::FileInfo::for_parsed_text(file, "python", "x"), {}, {}};
    std::uint32_t line = 0;
    for (const auto& [name, body] : named_bodies) {
      // Lines count up from 1 in the order given, so two entities of one name in a file still
      // differ in their line.
      ++line;
      out.entities.push_back(function_entity(file, name, line, line, body));
    }
    ok(db_->batch_insert_parsed_files(std::vector{out.item()}));
    // Callers need the returned entities for their ids, which they use to ask for rows or to
    // change them.
    return out;
  }
  // For states the typed interface does not write; the borrowed connection goes back to the pool
  // on return.
  void sql(std::string_view text) const {
    auto conn = ok(pool().get());
    ok(conn->execute_batch(text));
  }

  larkspindle::testing::TempDir dir_;
  std::optional<Database> db_;
};

// 903 ids are asked for: 901 stored ones, one unknown and one repeated. The results differ in how
// they treat the repeat: bodies are keyed by id, while names and texts are lists with an entry for
// each time an id is asked for.
TEST_F(ReadsTest, IdListsAreReadInChunks) {
  testing::CorpusFile big{model::FileInfo::for_parsed_text("/src/big.py", "python", "x"), {}, {}};
  std::vector<model::Uuid> ids;
  for (std::uint32_t i = 1; i <= 901; ++i) {
    big.entities.push_back(function_entity("/src/big.py", fmt::format("f{}", i), i, i, fmt::format("body {}", i)));
    ids.push_back(big.entities.back().id());
  }
  ok(db_->batch_insert_parsed_files(std::vector{big.item()}));
  ids.push_back(model::new_uuid_v4());  // not stored
  ids.push_back(ids.front());           // again, in the second chunk

  const auto bodies = ok(db_->get_entity_bodies(ids));
  // 903 less the unknown id and the repeat, which falls on the key already there.
  EXPECT_EQ(bodies.size(), 901u);
  // Index 900 is the 901st id, that of f901, so this body comes from beyond the first 900.
  EXPECT_EQ(bodies.at(ids[900]), "body 901");
  const auto names = ok(db_->get_entity_names_by_ids(ids));
  // 903 less only the unknown id: the repeated f1 has an entry of its own, and it stands last
  // because the list follows the order of the request across chunks.
  EXPECT_EQ(names.size(), 902u);
  EXPECT_EQ(names.back(), (EntityName{ids.front(), "f1", "function"}));
  const auto texts = ok(db_->get_entity_texts_for_ids(ids));
  ASSERT_EQ(texts.size(), 902u);
  EXPECT_EQ(texts.back().second, model::entity_to_text(big.entities.front()));
  // An empty list is a valid request with an empty answer, not an error.
  EXPECT_TRUE(ok(db_->get_entity_bodies({})).empty());
}

TEST_F(ReadsTest, UndecodableEntitiesAreLeftOutOfTheTextsWithAWarning) {
  const auto a = store("/src/a.py", {{"good", "def good(): pass"}, {"odd", "x"}});
  // The row is changed in SQL because the model has no entity of this type to store; the stored
  // text then names a type that cannot be decoded.
  sql(fmt::format("UPDATE entities SET type = 'widget' WHERE id = '{}'", model::uuid_to_text(a.entities[1].id())));
  // Has to exist before the read, since it is the read that logs.
  larkspindle::testing::LogCapture log;
  const auto texts = ok(db_->get_entity_texts_for_ids(std::vector{a.entities[0].id(), a.entities[1].id()}));
  // One bad row costs only itself: the good entity still comes back, and the call succeeds.
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(
      log.contains(fmt::format("entity {} (widget) will not be embedded: ", model::uuid_to_text(a.entities[1].id()))));
}

// Seven functions and three constants are stored, and the functions at index 1 and 4 get vectors.
// That leaves indexes 0, 2, 3, 5 and 6 to embed; the constants are counted in the total but not
// listed.
TEST_F(ReadsTest, UnembeddedIdsSkipVectorisedAndOtherKinds) {
  const auto a =
      store("/src/a.py", {{"f1", "1"}, {"f2", "2"}, {"f3", "3"}, {"f4", "4"}, {"f5", "5"}, {"f6", "6"}, {"f7", "7"}});
  testing::CorpusFile constants{model::FileInfo::for_parsed_text("/src/c.py", "python", "x"), {}, {}};
  for (std::uint32_t i = 1; i <= 3; ++i) {
    model::Constant c;
    c.id = model::new_uuid_v4();
    c.name = fmt::format("C{}", i);
    c.file_path = "/src/c.py";
    c.language = "python";
    constants.entities.push_back(c);
  }
  ok(db_->batch_insert_parsed_files(std::vector{constants.item()}));
  {
    // The block returns the connection to the pool before the reads below.
    auto conn = ok(pool().get());
    const std::vector<float> v(vector::kEmbeddingDimension, 0.25f);
    // The embedding is bound as the raw bytes of the floats. The view owns nothing, so v must live
    // until the inserts are done.
    const BlobView blob(reinterpret_cast<const std::byte*>(v.data()), v.size() * sizeof(float));
    for (const auto i : {1, 4})
      ok(conn->execute("INSERT INTO entity_vectors(entity_id, embedding) VALUES (?1, ?2)",
                       model::uuid_to_text(a.entities[i].id()), blob));
  }
  const auto missing = ok(db_->get_unembedded_entity_ids(false));
  // The total covers each kind of entity, with or without a vector: 7 + 3.
  EXPECT_EQ(missing.total_entities, 10u);
  EXPECT_EQ(missing.ids, (std::vector{a.entities[0].id(), a.entities[2].id(), a.entities[3].id(), a.entities[5].id(),
                                      a.entities[6].id()}));
  // With true the two functions that have vectors are listed again, as for embedding everything
  // anew; the constants stay out.
  EXPECT_EQ(ok(db_->get_unembedded_entity_ids(true)).ids.size(), 7u);
}

// SQLite stops the statement part-way (as it would on an I/O error) once the count has run.
int interrupt_after_budget(void* budget) { return --*static_cast<int*>(budget) < 0 ? 1 : 0; }

TEST_F(ReadsTest, AFailureWhileListingUnembeddedIdsIsAnError) {
  testing::CorpusFile big{model::FileInfo::for_parsed_text("/src/big.py", "python", "x"), {}, {}};
  for (std::uint32_t i = 1; i <= 2000; ++i) big.entities.push_back(function_entity("/src/big.py", "f", i, i, "b"));
  ok(db_->batch_insert_parsed_files(std::vector{big.item()}));
  // Every connection of the pool gets the handler, so whichever the call borrows is stopped.
  int budget = 0;
  // Holding every connection at once makes the pool hand out a different one each time; borrowing
  // and returning in turn could yield the same one again and leave others without the handler.
  std::vector<PooledConnection> all;
  for (std::uint32_t i = 0; i < pool().max_size(); ++i) {
    all.push_back(ok(pool().get()));
    // SQLite calls the handler about every 1000 virtual machine steps, and a result other than 0
    // interrupts the statement.
    sqlite3_progress_handler(all.back()->handle(), 1000, interrupt_after_budget, &budget);
  }
  all.clear();
  // Set once the connections are back, so the steps of the set-up do not use it up. Three calls
  // take it to 2, 1 and 0 and let the work go on; the fourth makes it -1 and interrupts.
  budget = 3;
  const auto listed = db_->get_unembedded_entity_ids(false);
  all.clear();
  // The handlers hold a pointer to the local budget, while the pool outlives this function, so
  // they must be taken off each connection before it returns.
  for (std::uint32_t i = 0; i < pool().max_size(); ++i) {
    all.push_back(ok(pool().get()));
    sqlite3_progress_handler(all.back()->handle(), 0, nullptr, nullptr);
  }
  // The ids read before the interruption must not pass for the full list, or the rest would
  // silently go without embeddings. The message reads the value only when the assertion fails,
  // which is when there is one.
  ASSERT_FALSE(listed) << listed->ids.size() << " ids returned as if complete";
  EXPECT_NE(listed.error().message().find("interrupted"), std::string::npos) << listed.error().message();
}

TEST_F(ReadsTest, LookupsByExactText) {
  store("/src/a.py", {{"getUserById", "1"}, {"50%_off", "2"}, {"a_b", "3"}, {"axb", "4"}, {"getUserById", "5"}});
  EXPECT_EQ(ok(db_->get_entities_by_file("/src/a.py")).size(), 5u);
  // Paths are compared as stored: without the leading slash there is no match, and below a
  // difference of case is enough.
  EXPECT_TRUE(ok(db_->get_entities_by_file("src/a.py")).empty());
  EXPECT_TRUE(ok(file_is_indexed(pool(), "/src/a.py")));
  EXPECT_FALSE(ok(file_is_indexed(pool(), "/src/A.py")));
}

TEST_F(ReadsTest, ListsClassesAndFunctions) {
  testing::CorpusFile f{model::FileInfo::for_parsed_text("/src/k.py", "python", "x"), {}, {}};
  model::Class k;
  k.id = model::new_uuid_v4();
  k.name = "Widget";
  k.file_path = "/src/k.py";
  f.entities.push_back(k);
  model::Table table{k};
  // The table is built from k and would otherwise carry its id; it keeps the name Widget, so only
  // its kind tells it from the class.
  table.id = model::new_uuid_v4();
  f.entities.push_back(table);
  f.entities.push_back(function_entity("/src/k.py", "run", 1, 2, "def run(): pass"));
  ok(db_->batch_insert_parsed_files(std::vector{f.item()}));
  const auto classes = ok(db_->get_all_classes());
  ASSERT_EQ(classes.size(), 1u);  // the table is another kind
  EXPECT_EQ(classes[0].name, "Widget");
  EXPECT_EQ(ok(db_->get_all_functions()).size(), 1u);
}

// Text typed by a user goes through quote_fts_terms, which splits at white space and makes each
// term an FTS5 string, doubling quotes inside it: the term "hi becomes """hi". Operators and
// punctuation thus lose their meaning. fts_search_entities takes the expression unchanged.
TEST_F(ReadsTest, UserTextIsQuotedTermByTerm) {
  const struct {
    std::string_view text;
    std::string_view query;
  } cases[] = {{"std::map", R"("std::map")"},
               {" foo-bar  baz ", R"("foo-bar" "baz")"},
               {R"(say "hi)", R"("say" """hi")"},
               {"\t ", ""}};
  for (const auto& c : cases) EXPECT_EQ(quote_fts_terms(c.text), c.query) << c.text;

  store("/src/m.py", {{"lookup", "std::map<int, int> table; // foo-bar"}, {"other", "say \"hi\""}});
  for (const auto text : {"std::map", "foo-bar", "\"", "say \"hi", "a.b", "NOT", "x*"})
    EXPECT_TRUE(fts_search_text(pool(), text, 10, kWeights)) << text;
  // Quoting must not merely avoid errors; the quoted term still has to find the one body that
  // holds it.
  EXPECT_EQ(names_of(ok(fts_search_text(pool(), "std::map", 10, kWeights))), std::vector<std::string>{"lookup"});
  // The expression path keeps FTS5's syntax, errors included.
  EXPECT_FALSE(fts_search_entities(pool(), "\"", 10, kWeights));
  EXPECT_FALSE(fts_search_entities(pool(), "foo-bar", 10, kWeights));
  // Unquoted, the star is a prefix search and finds lookup.
  EXPECT_EQ(ok(fts_search_entities(pool(), "loo*", 10, kWeights)).size(), 1u);
}

// Each query is run through fts_search_entities and through the sqlite3 CLI on the same file, with
// no type, function and class in turn. The ids must agree in order, not just as a set.
TEST_F(ReadsTest, RankedFullTextResultsEqualTheSqliteCli) {
  std::vector<testing::CorpusFile> files;
  for (const auto& p : testing::python_stdlib_files(40)) files.push_back(testing::corpus_file(p));
  if (files.empty()) GTEST_SKIP() << "no Python standard library here";
  ok(db_->batch_insert_parsed_files(testing::items_of(files, 0, files.size())));
  // Classes that match every query but rank below the short functions (long bodies).
  testing::CorpusFile holders{model::FileInfo::for_parsed_text("/src/holders.py", "python", "x"), {}, {}};
  for (int i = 0; i < 30; ++i) {
    model::Class holder;
    holder.id = model::new_uuid_v4();
    holder.name = fmt::format("Holder{}", i);
    holder.file_path = "/src/holders.py";
    holder.language = "python";
    holder.location = {static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(i + 1), 0, 0};
    holder.body = "return self value import os parse range";
    // BM25 scores a match lower in a longer text, so 300 filler words push the holders below short
    // functions with the same words.
    for (int word = 0; word < 300; ++word) holder.body += " filler";
    holders.entities.emplace_back(holder);
  }
  ok(db_->batch_insert_parsed_files(std::vector{holders.item()}));

  // The oracle ranks every match, filters on the type, then cuts: a type filter never costs rows.
  bool typed_beyond_old_form = false;
  // The queries are put between single quotes in the CLI's SQL, so one added here must not contain
  // a single quote.
  for (const auto query : {"return", "self AND value", "\"import os\"", "parse*", "name_tokens : range"}) {
    for (const std::optional<std::string_view> type :
         {std::optional<std::string_view>{}, std::optional<std::string_view>{"function"},
          std::optional<std::string_view>{"class"}}) {
      const auto found = ok(fts_search_entities(pool(), query, 25, kWeights, type));
      std::string ours;
      // One id per line, the form in which the CLI prints its rows, so the texts can be compared
      // whole.
      for (const auto& e : found) ours += model::uuid_to_text(e.id()) + "\n";
      const auto where = type ? fmt::format("WHERE e.type = '{}'", *type) : std::string();
      const auto cli = testing::sqlite3_cli(
          path(), fmt::format("SELECT e.id FROM entities e INNER JOIN (SELECT rowid, bm25(entities_fts, {}, {}, {}) "
                              "AS score FROM entities_fts WHERE entities_fts MATCH '{}') fts ON e.rowid = fts.rowid {} "
                              "ORDER BY fts.score LIMIT 25;",
                              kWeights.name, kWeights.name_tokens, kWeights.body, query, where));
      EXPECT_EQ(ours, cli) << query << " " << where;
      // A class search may rightly be empty: name_tokens : range looks at the name tokens, and the
      // holders have range only in their bodies.
      if (type != "class") {
        EXPECT_FALSE(found.empty()) << query;
      }
      // Filtering the 25 best matches of any type, as the statement once did, keeps fewer.
      const auto old_form = testing::sqlite3_cli(
          path(), fmt::format("SELECT count(*) FROM entities e INNER JOIN (SELECT rowid, rank FROM entities_fts "
                              "WHERE entities_fts MATCH '{}' ORDER BY rank LIMIT 25) fts ON e.rowid = fts.rowid {};",
                              query, where));
      // If the 25 best matches are all functions, filtering them for classes leaves 0, while the
      // search under test still finds the holders.
      if (type && std::stoul(old_form) < found.size()) typed_beyond_old_form = true;
    }
  }
  // At least one case has to tell the two forms apart, or the comparison would pass with either.
  EXPECT_TRUE(typed_beyond_old_form);
  // The token column finds words inside identifiers.
  EXPECT_FALSE(ok(fts_search_entities(pool(), "name_tokens : \"get\"", 5, kWeights)).empty());
}

// The order the full-text weights give the matches of "config" on a fixture chosen so that a fifth
// more or less weight on any one column reorders them: a changed weight fails here, and the order
// is written again from what the reviewed change gives.
TEST_F(ReadsTest, TheFullTextWeightsGiveTheirOrder) {
  testing::CorpusFile f{model::FileInfo::for_parsed_text("/src/w.py", "python", "x"), {}, {}};
  const auto add = [&](const std::string& name, const std::string& body) {
    const auto line = static_cast<std::uint32_t>(f.entities.size() + 1);
    f.entities.push_back(function_entity("/src/w.py", name, line, line, body));
  };
  // These 40 rows lack the word, so 6 of 46 rows match. Were it in most rows, BM25 would give it
  // next to no weight and the scores would hardly differ.
  for (int i = 0; i < 40; ++i) add(fmt::format("helper{}", i), fmt::format("return value {} plus other things", i));
  add("readConfigFile", "config");
  add("configValue", "config config");
  add("load_config", "x x x x x x x x x x config");
  // With an empty body it can match through its name alone.
  add("loadConfig", "");
  add("other", "the config of the config file");
  add("config", "");
  ok(db_->batch_insert_parsed_files(std::vector{f.item()}));
  // The limit of 10 is above the 6 matches, so a helper row that matched would show up too.
  EXPECT_EQ(names_of(ok(fts_search_text(pool(), "config", 10, kWeights))),
            (std::vector<std::string>{"config", "configValue", "readConfigFile", "other", "loadConfig", "load_config"}));
}

TEST_F(ReadsTest, RelationshipReads) {
  auto a = store("/src/a.py", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}});
  const auto& ids = a.entities;
  std::vector<model::Relationship> edges = {edge(ids[0].id(), ids[1].id()), edge(ids[2].id(), ids[0].id()),
                                            edge(ids[3].id(), ids[4].id()), edge(ids[0].id(), ids[0].id()),
                                            edge(ids[1].id(), ids[0].id(), model::RelationshipType::CalledBy)};
  ok(insert_relationships(pool(), edges));
  // Four of the five edges touch the first entity, in either direction, and its edge to itself
  // counts once; the fifth joins d and e.
  EXPECT_EQ(ok(get_relationships(pool(), ids[0].id())).size(), 4u);
  EXPECT_EQ(ok(get_all_relationships(pool())).size(), 5u);
  EXPECT_TRUE(ok(get_relationships(pool(), model::new_uuid_v4())).empty());

  // A and B in different chunks: the edges between them come back once.
  std::vector<std::string> wanted = {model::uuid_to_text(ids[0].id())};
  for (int i = 0; i < 899; ++i) wanted.push_back(model::uuid_to_text(model::new_uuid_v4()));
  // One end is first in the list and the other is 901st. Edges joining them are found from both
  // chunks and must be merged by id.
  wanted.push_back(model::uuid_to_text(ids[1].id()));
  const auto touching = ok(get_relationships_for_ids(pool(), wanted));
  EXPECT_EQ(touching.size(), 4u);
  std::set<model::Uuid> unique;
  for (const auto& r : touching) unique.insert(r.id);
  EXPECT_EQ(unique.size(), touching.size());
  std::vector<std::string> many(20000, model::uuid_to_text(ids[3].id()));
  // 20000 copies of one id, spread over many chunks, still give its single edge once.
  EXPECT_EQ(ok(get_relationships_for_ids(pool(), many)).size(), 1u);
  EXPECT_TRUE(ok(get_relationships_for_ids(pool(), {})).empty());
}

}  // namespace
}  // namespace larkspindle::db
