// The entity searcher against the sqlite3 CLI on a scanned real tree, the name-match score, and the
// paging and failure edges on small stores.
#include "core/search/codebase_searcher.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "core/database/database.hpp"
#include "core/database/db_test_helpers.hpp"
#include "core/database/line_range_corpus.hpp"
#include "core/database/name_search.hpp"
#include "core/search/search_index.hpp"

namespace larkspindle::search {
namespace {

using db::testing::ok;
using db::testing::sqlite3_cli;

constexpr auto kHuge = std::numeric_limits<std::uint64_t>::max();

// `text` as an SQL string literal.
std::string literal(std::string_view text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// A LIKE operand matching `text` anywhere and literally, escaped by SQL itself.
std::string contains_literal(std::string_view text) {
  return fmt::format(R"('%' || replace(replace(replace({}, '\', '\\'), '%', '\%'), '_', '\_') || '%')", literal(text));
}

std::string ids_of(const std::vector<model::Entity>& entities) {
  std::string out;
  for (const auto& e : entities) out += model::uuid_to_text(e.id()) + "\n";
  return out;
}

std::string ids_of(const std::vector<SearchResult<model::Entity>>& results) {
  std::string out;
  for (const auto& r : results) out += model::uuid_to_text(r.item.id()) + "\n";
  return out;
}

// The output of each statement, all run by one sqlite3 process.
std::vector<std::string> cli_outputs(const std::filesystem::path& database, const std::vector<std::string>& sqls) {
  constexpr std::string_view kEnd = "-- end of statement --\n";
  std::string script;
  for (const auto& sql : sqls) script += sql + fmt::format("\nSELECT '{}';\n", kEnd.substr(0, kEnd.size() - 1));
  const auto out = sqlite3_cli(database, script);
  std::vector<std::string> outputs;
  for (std::size_t at = 0; at < out.size();) {
    const auto end = out.find(kEnd, at);
    if (end == std::string::npos) break;
    outputs.push_back(out.substr(at, end - at));
    at = end + kEnd.size();
  }
  EXPECT_EQ(outputs.size(), sqls.size());
  outputs.resize(sqls.size());
  return outputs;
}

const std::vector<std::string> kQueries = {"parse", "Parse",  "PARSE", "a_b", "%",       "100%", "\\",
                                           "größe", "GRÖSSE", "Größe", "",    "compare", "it's", "satisf"};

// The same search written by hand for the CLI, values as literals.
std::string oracle_sql(std::string_view query, const SearchOptions& o) {
  std::string sql = "SELECT id FROM entities WHERE 1=1";
  if (!query.empty())
    sql += o.substring_match ? fmt::format(" AND name LIKE {} ESCAPE '\\'", contains_literal(query))
                             : fmt::format(" AND name = {}", literal(query));
  if (o.entity_type) sql += " AND type = " + literal(*o.entity_type);
  if (o.language) sql += " AND language = " + literal(*o.language);
  if (o.file_path) sql += fmt::format(" AND file_path LIKE {} ESCAPE '\\'", contains_literal(*o.file_path));
  const auto* direction = o.ascending ? "ASC" : "DESC";
  if (o.sort_by == "name") {
    sql += fmt::format(" ORDER BY name {}", direction);
  } else if (o.sort_by == "created") {
    sql += fmt::format(" ORDER BY created_at {}", direction);
  } else {
    sql += " ORDER BY name ASC";
  }
  if (o.limit || o.offset) sql += fmt::format(" LIMIT {}", o.limit ? static_cast<std::int64_t>(*o.limit) : -1);
  if (o.offset) sql += fmt::format(" OFFSET {}", *o.offset);
  return sql + ";";
}

TEST(CodebaseSearcherOnRealTree, SearchEntitiesEqualsTheSqliteCliForEveryOptionCombination) {
  auto& index = testing::search_index();
  if (!index.pool) GTEST_SKIP();
  const CodebaseSearcher searcher{std::nullopt, *index.pool, false};
  const struct {
    const char* label;
    SearchOptions options;
  } rows[] = {
      {"default", {}},
      {"substring", {.substring_match = true}},
      {"function", {.entity_type = "function", .substring_match = true}},
      {"class exact", {.entity_type = "class"}},
      {"javascript", {.language = "javascript", .substring_match = true}},
      {"python path _", {.language = "python", .file_path = "_collections", .substring_match = true}},
      {"path %", {.file_path = "%", .substring_match = true}},
      {"all filters", {"function", "javascript", "semver/functions", "created", false, 4, 1, true}},
      {"name desc", {.sort_by = "name", .substring_match = true}},
      {"created asc", {.sort_by = "created", .ascending = true, .substring_match = true}},
      {"unknown key", {.sort_by = "Name", .substring_match = true}},
      {"page", {.limit = 3, .offset = 2, .substring_match = true}},
      {"limit 0", {.limit = 0, .substring_match = true}},
      {"offset only", {.offset = 5, .substring_match = true}},
  };
  std::vector<std::string> sqls, ours, labels;
  std::size_t non_empty = 0;
  for (const auto& query : kQueries) {
    for (const auto& row : rows) {
      const auto found = ok(searcher.search_entities(query, row.options));
      sqls.push_back(oracle_sql(query, row.options));
      ours.push_back(ids_of(found));
      labels.push_back("query '" + query + "', " + row.label);
      non_empty += found.empty() ? 0 : 1;
      for (const auto& hit : found) {
        if (!row.options.substring_match || query.empty()) {
          EXPECT_EQ(hit.score, 1.0);
        }
        EXPECT_EQ(hit.match_type, match_type_of(hit.score));
      }
    }
  }
  const auto cli = cli_outputs(index.database, sqls);
  for (std::size_t i = 0; i < sqls.size(); ++i) EXPECT_EQ(ours[i], cli[i]) << labels[i] << "\n" << sqls[i];
  EXPECT_GT(non_empty, 60u);  // the table means something
}

TEST(CodebaseSearcherOnRealTree, SearchByTypeEqualsTheSqliteCli) {
  auto& index = testing::search_index();
  if (!index.pool) GTEST_SKIP();
  const CodebaseSearcher searcher{std::nullopt, *index.pool, false};
  const struct {
    std::optional<std::uint64_t> limit, offset;
    const char* paging;
  } pages[] = {
      {{}, {}, ""}, {3, {}, " LIMIT 3"}, {3, 2, " LIMIT 3 OFFSET 2"}, {{}, 2, " LIMIT -1 OFFSET 2"}, {kHuge, {}, ""}};
  std::vector<std::string> sqls, ours;
  std::size_t non_empty = 0;
  for (const auto* type : {"function", "class", "constant"}) {
    for (const auto& name : kQueries) {
      for (const bool fuzzy : {false, true}) {
        for (const auto& page : pages) {
          const auto found = ok(searcher.search_entities_by_type(type, name, page.limit, page.offset, fuzzy));
          const auto order = fuzzy && !name.empty()
                                 ? fmt::format("CASE WHEN name = {} THEN 0 ELSE 1 END, name", literal(name))
                                 : std::string("name");
          sqls.push_back(
              fmt::format("SELECT id FROM entities WHERE type = {} AND name LIKE {} ESCAPE '\\' ORDER "
                          "BY {}{};",
                          literal(type), contains_literal(name), order, page.paging));
          ours.push_back(ids_of(found));
          non_empty += found.empty() ? 0 : 1;
        }
      }
    }
  }
  const auto cli = cli_outputs(index.database, sqls);
  for (std::size_t i = 0; i < sqls.size(); ++i) EXPECT_EQ(ours[i], cli[i]) << sqls[i];
  EXPECT_GT(non_empty, 50u);
}

TEST(CodebaseSearcherOnRealTree, ExactFirstOrderingAndCaseRules) {
  auto& index = testing::search_index();
  if (!index.pool) GTEST_SKIP();
  const CodebaseSearcher searcher{std::nullopt, *index.pool, false};
  const auto names = [](const std::vector<model::Entity>& entities) {
    std::vector<std::string> out;
    for (const auto& e : entities) out.push_back(e.name());
    return out;
  };
  // The exact name first; "Parse" sorts among the others (LIKE folds ASCII case, = does not).
  const auto fuzzy = names(ok(searcher.search_entities_by_type("function", "parse", {}, {}, true)));
  const auto rest = std::find_if(fuzzy.begin(), fuzzy.end(), [](const auto& n) { return n != "parse"; });
  ASSERT_NE(rest, fuzzy.begin());
  ASSERT_NE(rest, fuzzy.end());
  EXPECT_EQ(*rest, "Parse");  // byte order puts upper case first among the rest
  EXPECT_TRUE(std::none_of(rest, fuzzy.end(), [](const auto& n) { return n == "parse"; }));
  // LIKE leaves non-ASCII letter case alone.
  EXPECT_EQ(names(ok(searcher.search_entities_by_type("function", "GRÖSSE", {}, {}, false))).size(), 0u);
  EXPECT_EQ(names(ok(searcher.search_entities_by_type("function", "größe", {}, {}, false))),
            std::vector<std::string>{"größe_berechnen"});
  // Exact search is byte comparison.
  const auto exact = ok(searcher.search_entities("Parse", {}));
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_EQ(exact[0].item.name(), "Parse");
  EXPECT_EQ(exact[0].match_type, "exact");
  // '_' is literal: a_b, not aXb.
  const auto underscore = ok(searcher.search_entities("a_b", {.substring_match = true}));
  ASSERT_EQ(underscore.size(), 1u);
  EXPECT_EQ(underscore[0].item.name(), "a_b");
}

TEST(CompareMatchScore, PartExamplesAndRealNames) {
  const struct {
    std::string_view name, query;
    double score;
    std::string_view match_type;
  } cases[] = {
      {"ParseConfig", "parse", 0.8 + 0.1 * 5 / 11, "prefix"},
      {"Parse", "parse", 0.95, "exact"},
      {"configParser", "parse", 0.5 + 0.2 * 5 / 12, "contains"},
      {"parse", "parse", 1.0, "exact"},
      {"anything", "", 1.0, "exact"},
      {"", "x", 0.3, "fuzzy"},
      {"RawConfigParser", "xyz", 0.3, "fuzzy"},
      {"_collections_abc", "_COLL", 0.8 + 0.1 * 5 / 16, "prefix"},
      {"MutableMapping", "mapping", 0.5 + 0.2 * 7 / 14, "contains"},
      {"satisfies", "SATISFIES", 0.95, "exact"},
      // Full Unicode lower-casing: Ä -> ä, Σ -> σ; r counts bytes before lower-casing.
      {"ÄNDERN", "ändern", 0.95, "exact"},
      {"Größe", "GRÖ", 0.8 + 0.1 * 4.0 / 7.0, "prefix"},
      {"ΣΟΦΙΑ", "σοφ", 0.8 + 0.1 * 6.0 / 10.0, "prefix"},
      {"größe_berechnen", "BERECH", 0.5 + 0.2 * 6.0 / 17.0, "contains"},
  };
  for (const auto& c : cases) {
    const double score = compute_match_score(c.name, c.query);
    EXPECT_DOUBLE_EQ(score, c.score) << c.name << " / " << c.query;
    EXPECT_EQ(match_type_of(score), c.match_type) << c.name << " / " << c.query;
  }
  const struct {
    double score;
    std::string_view match_type;
  } thresholds[] = {{1.0, "exact"},       {0.95, "exact"},   {0.9499, "prefix"}, {0.8, "prefix"},
                    {0.7999, "contains"}, {0.5, "contains"}, {0.4999, "fuzzy"},  {0.3, "fuzzy"}};
  for (const auto& t : thresholds) EXPECT_EQ(match_type_of(t.score), t.match_type) << t.score;
}

class CodebaseSearcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db::DatabaseConfig config;
    config.path = (dir_.path() / "s.db").string();
    db_.emplace(ok(db::Database::open(config)));
    db::testing::CorpusFile file{model::FileInfo::for_parsed_text("/src/m.py", "python", "x"), {}, {}};
    std::uint32_t line = 0;
    for (const auto* name : {"alpha", "beta", "gamma", "delta"}) {
      ++line;
      file.entities.push_back(db::testing::function_entity("/src/m.py", name, line, line, "pass"));
    }
    ok(db_->batch_insert_parsed_files(std::vector{file.item()}));
  }
  CodebaseSearcher searcher() const { return {std::nullopt, db_->pool(), false}; }
  std::vector<std::string> names(const SearchOptions& options) const {
    std::vector<std::string> out;
    for (const auto& r : ok(searcher().search_entities("", options))) out.push_back(r.item.name());
    return out;
  }
  void break_a_row() const {
    auto conn = ok(db_->pool().get());
    ok(conn->execute_batch("UPDATE entities SET data = '{' WHERE name = 'gamma'"));
  }

  larkspindle::testing::TempDir dir_;
  std::optional<db::Database> db_;
};

TEST_F(CodebaseSearcherTest, PagingEdges) {
  using V = std::vector<std::string>;
  EXPECT_EQ(names({.limit = kHuge}), (V{"alpha", "beta", "delta", "gamma"}));  // binds -1: no limit
  EXPECT_EQ(names({.limit = 0}), V{});
  EXPECT_EQ(names({.offset = 3}), V{"gamma"});  // no LIMIT given: an unbounded one is written
  EXPECT_EQ(names({.limit = 2, .offset = 1}), (V{"beta", "delta"}));
  // An offset past the signed range skips everything instead of nothing.
  EXPECT_EQ(names({.limit = 2, .offset = kHuge}), V{});
  EXPECT_EQ(names({.offset = kHuge}), V{});
  const auto by_type = [&](std::optional<std::uint64_t> limit, std::optional<std::uint64_t> offset) {
    return ok(searcher().search_entities_by_type("function", "", limit, offset, true)).size();
  };
  EXPECT_EQ(by_type(kHuge, {}), 4u);
  EXPECT_EQ(by_type({}, 1), 3u);
  EXPECT_EQ(by_type(kHuge, 1), 3u);
  EXPECT_EQ(by_type(1, kHuge), 0u);
  EXPECT_EQ(by_type({}, kHuge), 0u);
}

TEST_F(CodebaseSearcherTest, AnUndecodableRowFailsBothSearches) {
  break_a_row();
  const auto all = searcher().search_entities("", {});
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().kind(), Error::Kind::Database);
  EXPECT_TRUE(all.error().message().starts_with("Database error: ")) << all.error().message();
  const auto typed = searcher().search_entities_by_type("function", "", {}, {}, false);
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().kind(), Error::Kind::Database);
  // Rows the filters leave out are never decoded.
  EXPECT_EQ(ok(searcher().search_entities("alpha", {})).size(), 1u);
}

// Names that probe the names index's narrowing: short needles, letter case (ASCII and other),
// LIKE's metacharacters, quotes, Unicode and equal names whose order among themselves the scan
// decides. Every substring search must give what its statement alone gives, row for row.
TEST(NameIndexNarrowing, SearchesEqualTheirStatementOverTrickyNames) {
  const larkspindle::testing::TempDir dir;
  db::DatabaseConfig config;
  config.path = (dir.path() / "names.db").string();
  const auto db = ok(db::Database::open(config));
  const std::vector<std::string> names = {
      "parse", "Parse", "PARSE", "parser", "parse", "reparse", "parse", "a", "ab", "abc", "ABC", "aBc_d", "a%b",
      "a_b", "axb", "a\\b", "100%", "1000", "größe", "GRÖSSE", "Größe", "straße", "STRASSE", "İstanbul",
      "istanbul", "\u212Aelvin", "kelvin", "x\"y\"z", "it's", "🙂smile🙂", "smile", "operator ()", "日本語の名前",
      "ß", "_", "%", "\\", "aaa", "aaaa", "ǅemal", "ǆemal"};
  std::vector<db::BatchItem> items;
  std::vector<model::FileInfo> files;
  std::vector<std::vector<model::Entity>> entities(2);
  for (const std::size_t file : {0u, 1u}) {
    const std::string path = fmt::format("/src/m{}.py", file);
    files.push_back(model::FileInfo::for_parsed_text(path, "python", "x"));
    for (std::size_t i = file; i < names.size(); i += 2) {
      auto entity = db::testing::function_entity(path, names[i], static_cast<std::uint32_t>(i + 1),
                                                 static_cast<std::uint32_t>(i + 1), "pass");
      if (i % 3 == 0) {  // some classes, for the searches by type
        model::Class c;
        c.id = entity.id();
        c.name = names[i];
        c.file_path = path;
        c.location = entity.location();
        c.language = "python";
        entity = std::move(c);
      }
      entities[file].push_back(std::move(entity));
    }
  }
  for (std::size_t file = 0; file < files.size(); ++file) items.push_back({files[file], entities[file], {}});
  ok(db.batch_insert_parsed_files(items));
  {
    auto conn = ok(db.pool().get());
    ASSERT_TRUE(ok(db::name_index_ready(*conn)));
  }

  std::vector<std::string> queries = {"",    "a",   "A",  "ab",  "AB",   "b_",  "_",   "%",   "\\",  "\\b",
                                      "a_b", "a%b", "rs", "RSE", "ARS",  "rö",  "RÖ",  "öße", "ÖSSE", "ss",
                                      "SS",  "ß",   "\"", "\"y\"", "y\"z", "k",   "K",   "elv", "ELV",  "\u212Ael",
                                      "İst", "ist", "IST", "🙂",  "🙂s", "ile🙂", "r (", "本語の", "aa", "aaa",
                                      "aaaa", "emal", "ǅem", "ǆem", "DŽem", "'s", "00%", "0%"};
  for (const auto& name : names) queries.push_back(name);
  const CodebaseSearcher searcher{std::nullopt, db.pool(), false};
  std::vector<std::string> sqls, ours;
  for (const auto& query : queries) {
    for (const auto& options : {SearchOptions{.substring_match = true}, SearchOptions{.limit = 2, .substring_match = true},
                                SearchOptions{.entity_type = "class", .substring_match = true},
                                SearchOptions{.sort_by = "name", .limit = 3, .offset = 1, .substring_match = true},
                                SearchOptions{.sort_by = "name", .ascending = true, .limit = 3, .substring_match = true},
                                SearchOptions{.language = "python", .limit = 5, .substring_match = true}}) {
      sqls.push_back(oracle_sql(query, options));
      ours.push_back(ids_of(ok(searcher.search_entities(query, options))));
    }
    for (const bool fuzzy : {false, true}) {
      const auto order = fuzzy && !query.empty()
                             ? fmt::format("CASE WHEN name = {} THEN 0 ELSE 1 END, name", literal(query))
                             : std::string("name");
      sqls.push_back(fmt::format("SELECT id FROM entities WHERE type = 'function' AND name LIKE {} ESCAPE '\\' "
                                 "ORDER BY {} LIMIT 4;",
                                 contains_literal(query), order));
      ours.push_back(ids_of(ok(searcher.search_entities_by_type("function", query, 4, {}, fuzzy))));
    }
    for (const std::uint64_t limit : {1u, 100u}) {
      sqls.push_back(fmt::format("SELECT id FROM entities WHERE name LIKE {} ESCAPE '\\' LIMIT {};",
                                 contains_literal(query), limit));
      ours.push_back(ids_of(ok(db.search_entities(query, limit))));
    }
  }
  const auto cli = cli_outputs(dir.path() / "names.db", sqls);
  std::size_t non_empty = 0;
  for (std::size_t i = 0; i < sqls.size(); ++i) {
    EXPECT_EQ(ours[i], cli[i]) << sqls[i];
    non_empty += cli[i].empty() ? 0 : 1;
  }
  EXPECT_GT(non_empty, sqls.size() / 2);

  // The names of a name ranking are the first rows of the unfiltered search, whether the limit
  // takes the whole table (read through an index) or cuts it; in rowid order, so are their labels.
  auto conn = ok(db.pool().get());
  for (const std::uint64_t limit : {0u, 5u, 1000u}) {
    std::string labels, listed;
    std::vector<std::int64_t> rowids;
    for (const auto& name : ok(db::get_names_to_rank(*conn, limit))) rowids.push_back(name.rowid);
    std::ranges::sort(rowids);
    for (const auto& label : ok(db::get_entity_labels(*conn, rowids)))
      labels += fmt::format("{} {} {}\n", label.name, label.type, label.file_path);
    for (const auto& entity : ok(db.search_entities("", limit)))
      listed += fmt::format("{} {} {}\n", entity.name(), entity.type_name(), entity.file_path());
    EXPECT_EQ(labels, listed) << limit;
  }
}

TEST(NameIndexNarrowing, OnlyTextsOfThreeCharactersOrMoreAreNarrowed) {
  EXPECT_EQ(db::name_index_query("ab"), std::nullopt);
  EXPECT_EQ(db::name_index_query("🙂s"), std::nullopt);  // two characters, five bytes
  EXPECT_EQ(db::name_index_query("bad\xff"), std::nullopt);
  EXPECT_EQ(db::name_index_query(std::string("a\0bc", 4)), std::nullopt);
  EXPECT_EQ(db::name_index_query("abc"), "\"abc\"");
  // The trigrams that tile the text, the last ending at its end, each once, quotes doubled.
  EXPECT_EQ(db::name_index_query("x\"y\"x\"y"), R"("x""y" """x""")");
  EXPECT_EQ(db::name_index_query("größe"), "\"grö\" \"öße\"");
  EXPECT_EQ(db::name_index_query("abcdefghi"), "\"abc\" \"def\" \"ghi\"");
  EXPECT_EQ(db::name_index_query("abcdefghij"), "\"abc\" \"def\" \"ghi\" \"hij\"");
}

TEST_F(CodebaseSearcherTest, FindSimilarWithoutAServiceIsKeywordOnly) {
  const auto found = ok(searcher().find_similar("beta", 5));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "beta");
  EXPECT_EQ(found[0].score, 1.0);
  EXPECT_TRUE(found[0].keyword_fallback);
}

}  // namespace
}  // namespace larkspindle::search
