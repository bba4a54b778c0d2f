// The name lookups against the sqlite3 CLI on a scanned real tree, the name-match score, and the
// paging and failure edges on small stores.
#include "core/search/name_lookup.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <sstream>

#include "core/database/database.hpp"
#include "core/database/db_test_helpers.hpp"
#include "core/database/line_range_corpus.hpp"
#include "core/database/name_search.hpp"
#include "core/search/codebase_searcher.hpp"
#include "core/search/search_index.hpp"
#include "core/search/small_store.hpp"

namespace larkspindle::search {
namespace {

using db::testing::ok;
using db::testing::sqlite3_cli;

// Compares find_by_name with the same lookups written by hand and run by the sqlite3 command line.
// oracle_sql turns a NameQuery into a statement, cli_outputs runs a batch of them, and
// expected_ids brings each output into the form that ids_of gives the hits, so that one string
// comparison covers both the rows and their order. Tests on the real tree share the index of
// testing::search_index and are skipped when it has no pool; the others fill small databases of
// their own. The rest pins scores, paging, undecodable rows, the ranking of equal names and the
// text sent to the names index.
constexpr auto kHuge = std::numeric_limits<std::uint64_t>::max();

// `text` as an SQL string literal.
std::string literal(std::string_view text) {
  std::string out = "'";
  // A quote is doubled, the one escape an SQL string literal needs: it's becomes 'it''s'.
  // Backslashes stay as they are.
  for (const char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// A LIKE operand matching `text` anywhere and literally, escaped by SQL itself.
std::string contains_literal(std::string_view text) {
  // The backslash has to be replaced first, or the ones put before % and _ would be doubled in
  // turn. The text 100% becomes the pattern %100\%%, which is read correctly only in a statement
  // that says ESCAPE '\'.
  return fmt::format(R"('%' || replace(replace(replace({}, '\', '\\'), '%', '\%'), '_', '\_') || '%')", literal(text));
}

// Each id ends in a newline, as in the output of the command line, so the two can be compared as
// whole strings.
std::string ids_of(const std::vector<NameHit>& hits) {
  std::string out;
  for (const auto& hit : hits) out += model::uuid_to_text(hit.entity.id()) + "\n";
  return out;
}

std::vector<std::string> names_of(const std::vector<NameHit>& hits) {
  std::vector<std::string> out;
  for (const auto& hit : hits) out.push_back(hit.entity.name());
  return out;
}

// The output of each statement, all run by one sqlite3 process.
std::vector<std::string> cli_outputs(const std::filesystem::path& database, const std::vector<std::string>& sqls) {
  constexpr std::string_view kEnd = "-- end of statement --\n";
  std::string script;
  // The marker follows every statement, so one that finds no rows still gets its own, empty,
  // output and the later ones keep their places. The SELECT leaves out the marker's newline
  // because the command line adds it.
  for (const auto& sql : sqls) script += sql + fmt::format("\nSELECT '{}';\n", kEnd.substr(0, kEnd.size() - 1));
  const auto out = sqlite3_cli(database, script);
  std::vector<std::string> outputs;
  for (std::size_t at = 0; at < out.size();) {
    const auto end = out.find(kEnd, at);
    // Without a closing marker the rest is no complete output, for instance when a statement
    // stopped the script.
    if (end == std::string::npos) break;
    outputs.push_back(out.substr(at, end - at));
    at = end + kEnd.size();
  }
  // An ASSERT cannot be used in a function that returns a value. The resize below keeps the
  // callers' indexes valid after a mismatch.
  EXPECT_EQ(outputs.size(), sqls.size());
  outputs.resize(sqls.size());
  return outputs;
}

// The texts mix letter case inside and outside ASCII, LIKE's metacharacters, a quote and the empty
// text. The empty text switches the contains test off, but under the equal test it asks for a name
// that is empty.
const std::vector<std::string> kQueries = {"parse", "Parse",  "PARSE", "a_b", "%",       "100%", "\\",
                                           "größe", "GRÖSSE", "Größe", "",    "compare", "it's", "satisf"};

// `texts` as a list of SQL string literals.
std::string literals(const std::vector<std::string>& texts) {
  std::string out;
  // An empty list gives an empty string, so a caller writes the IN clause only when there are
  // types.
  for (const auto& text : texts) out += (out.empty() ? "" : ", ") + literal(text);
  return out;
}

// Whether the lookup ranks the names equal to its text apart from the others.
bool ranks_exact_names(const NameQuery& q) { return q.exact_first && q.test != NameTest::resembles && !q.text.empty(); }

// The same lookup written by hand for the CLI, values as literals. Table order is the table's own:
// no index (covering the id, say) is walked. With the exact names first, the statement is the
// lookup's without paging, each id followed by whether the name is the text, its type and its
// path; expected_ids puts those first, by what they stand for, and pages.
std::string oracle_sql(const NameQuery& q) {
  const bool split = ranks_exact_names(q);
  std::string sql = split ? fmt::format("SELECT id, name = {}, type, file_path FROM entities", literal(q.text))
                          : "SELECT id FROM entities";
  // The condition 1=1 lets each filter below add itself with AND, whether or not another came
  // before it.
  sql += q.order == NameOrder::stored ? " NOT INDEXED WHERE 1=1" : " WHERE 1=1";
  if (q.test == NameTest::equal) sql += fmt::format(" AND name = {}", literal(q.text));
  if (q.test == NameTest::contains && !q.text.empty())
    sql += fmt::format(" AND name LIKE {} ESCAPE '\\'", contains_literal(q.text));
  if (!q.entity_types.empty()) sql += " AND type IN (" + literals(q.entity_types) + ")";
  if (q.language) sql += " AND language = " + literal(*q.language);
  if (q.file_path) sql += fmt::format(" AND file_path LIKE {} ESCAPE '\\'", contains_literal(*q.file_path));
  switch (q.order) {
    case NameOrder::stored:
      break;
    case NameOrder::name:
      sql += " ORDER BY name ASC";
      break;
    case NameOrder::name_descending:
      sql += " ORDER BY name DESC";
      break;
    case NameOrder::created:
      sql += " ORDER BY created_at ASC";
      break;
    case NameOrder::created_descending:
      sql += " ORDER BY created_at DESC";
      break;
  }
  // No page is cut here: LIMIT would count rows in the statement's order, before the exact names
  // have been moved to the front.
  if (split) return sql + ";";
  // SQLite takes OFFSET only after a LIMIT, so an offset alone is written as LIMIT -1, which means
  // no limit: an offset of 5 gives LIMIT -1 OFFSET 5.
  if (q.limit || q.offset) sql += fmt::format(" LIMIT {}", q.limit ? static_cast<std::int64_t>(*q.limit) : -1);
  if (q.offset) sql += fmt::format(" OFFSET {}", *q.offset);
  return sql + ";";
}

// The ids the lookup `q` gives, from the CLI's output of oracle_sql(q): the exact names ranked by
// the lookup's own rule, standing_of below the index's folder `root`.
std::string expected_ids(const NameQuery& q, const std::string& cli, std::string_view root) {
  // The plain statement has already ordered and paged its rows and prints nothing but ids.
  if (!ranks_exact_names(q)) return cli;
  struct Exact {
    std::string id;
    Standing standing;
  };
  std::vector<Exact> ranked;
  std::vector<std::string> exact, others;
  std::istringstream lines(cli);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> columns;
    // Takes the id, the 1 or 0 of the name comparison and the type off a line such as
    // id|1|function|/src/a.py. The path stays behind, so a third bar is always there to be found.
    for (std::size_t at = 0; columns.size() < 3;) {
      const auto bar = line.find('|', at);
      columns.push_back(line.substr(at, bar - at));
      at = bar + 1;
    }
    // The path is all that follows the three columns and their three bars, and it stays whole even
    // if it contains a bar itself.
    const std::string path = line.substr(columns[0].size() + columns[1].size() + columns[2].size() + 3);
    if (columns[1] == "1") {
      ranked.push_back({columns[0], standing_of(columns[2], path, root)});
    } else {
      others.push_back(columns[0]);
    }
  }
  // The sort must be stable: exact names of equal standing keep the order in which the statement
  // gave them.
  std::ranges::stable_sort(ranked, {}, &Exact::standing);
  for (const auto& e : ranked) exact.push_back(e.id);
  exact.insert(exact.end(), others.begin(), others.end());
  // An offset past the end is brought down to the size, which makes the page empty.
  const std::size_t from = std::min<std::uint64_t>(q.offset.value_or(0), exact.size());
  // Capping the limit at kHuge - from keeps the sum from wrapping. With an offset of 2 and no
  // limit, 2 + (kHuge - 2) is kHuge, which is then cut to the size; 2 + kHuge would wrap to 1 and
  // lose the page.
  const std::size_t to = std::min<std::uint64_t>(from + std::min(q.limit.value_or(kHuge), kHuge - from), exact.size());
  std::string out;
  for (std::size_t i = from; i < to; ++i) out += exact[i] + "\n";
  return out;
}

// `query` with the text `text`.
NameQuery with_text(NameQuery query, std::string_view text) {
  query.text = text;
  return query;
}

TEST(NameLookupOnRealTree, EqualsTheSqliteCliForEveryTestFilterOrderAndPage) {
  auto& index = testing::search_index();
  if (!index.pool) GTEST_SKIP();
  constexpr auto contains = NameTest::contains;
  const struct {
    const char* label;
    NameQuery query;
  } rows[] = {
      {"default", {}},
      {"substring", {.test = contains}},
      {"function", {.test = contains, .entity_types = {"function"}}},
      {"class exact", {.entity_types = {"class"}}},
      {"class-like", {.test = contains, .entity_types = {"class", "struct"}, .limit = 30}},
      {"javascript", {.test = contains, .language = "javascript"}},
      {"python path _", {.test = contains, .language = "python", .file_path = "_collections"}},
      {"path %", {.test = contains, .file_path = "%"}},
      {"all filters",
       {"", contains, {"function"}, "javascript", "semver/functions", NameOrder::created_descending, false, 4, 1}},
      {"name desc", {.test = contains, .order = NameOrder::name_descending}},
      {"created asc", {.test = contains, .order = NameOrder::created}},
      {"stored", {.test = contains, .order = NameOrder::stored, .limit = 7}},
      {"stored exact", {.order = NameOrder::stored, .limit = 50}},
      {"stored class", {.test = contains, .entity_types = {"class"}, .order = NameOrder::stored, .limit = 5}},
      {"exact first", {.test = contains, .exact_first = true}},
      {"exact first page", {.test = contains, .file_path = "py", .exact_first = true, .limit = 3, .offset = 2}},
      {"exact first page past them", {.test = contains, .exact_first = true, .limit = 4, .offset = 3}},
      {"exact first stored", {.test = contains, .order = NameOrder::stored, .exact_first = true, .limit = 10}},
      {"exact first created", {.test = contains, .order = NameOrder::created, .exact_first = true, .limit = 10}},
      {"exact first stored page",
       {.test = contains, .order = NameOrder::stored, .exact_first = true, .limit = 5, .offset = 1}},
      {"exact first class-like",
       {.test = contains, .entity_types = {"class", "struct"}, .exact_first = true, .limit = 2}},
      {"exact first offset only", {.test = contains, .exact_first = true, .offset = 1}},
      {"exact first equal test", {.exact_first = true}},
      {"page", {.test = contains, .limit = 3, .offset = 2}},
      {"limit 0", {.test = contains, .limit = 0}},
      {"offset only", {.test = contains, .offset = 5}},
  };
  std::vector<std::string> sqls, ours, labels;
  std::vector<NameQuery> queries;
  std::size_t non_empty = 0;
  // Each of the 14 texts goes through each of the 26 rows, 364 lookups in all. Their statements
  // are gathered and run together afterwards, so only one sqlite3 process is needed. The vectors
  // are filled in step, and index i means the same lookup in all of them.
  for (const auto& text : kQueries) {
    for (const auto& row : rows) {
      const NameQuery query = with_text(row.query, text);
      queries.push_back(query);
      const auto found = ok(find_by_name(*index.pool, query));
      sqls.push_back(oracle_sql(query));
      ours.push_back(ids_of(found));
      labels.push_back("query '" + text + "', " + row.label);
      non_empty += found.empty() ? 0 : 1;
      for (const auto& hit : found) {
        // Under the equal test every hit is the name itself and scores 1.0. The substring test
        // grades its hits by how the text sits in the name, also when the exact names come first.
        EXPECT_EQ(hit.score, query.test == contains ? compute_match_score(hit.entity.name(), text) : 1.0);
        EXPECT_EQ(hit.match_type, match_type_of(hit.score, kMatchLadder));
      }
    }
  }
  const auto cli = cli_outputs(index.database, sqls);
  // The ranking depends on where the index's folder lies, so the expected order is worked out from
  // the same root.
  const std::string root = ok(standing_root(*index.pool));
  for (std::size_t i = 0; i < sqls.size(); ++i)
    EXPECT_EQ(ours[i], expected_ids(queries[i], cli[i], root)) << labels[i] << "\n" << sqls[i];
  // Two empty results are equal as well, so the comparisons alone would also pass over a tree that
  // contains none of the names.
  EXPECT_GT(non_empty, 80u);  // the table means something
}

TEST(NameLookupOnRealTree, ByTypeWithTheExactNameFirstEqualsTheSqliteCli) {
  auto& index = testing::search_index();
  if (!index.pool) GTEST_SKIP();
  const struct {
    std::optional<std::uint64_t> limit, offset;
    const char* paging;
  } pages[] = {
      {{}, {}, ""}, {3, {}, " LIMIT 3"}, {3, 2, " LIMIT 3 OFFSET 2"}, {{}, 2, " LIMIT -1 OFFSET 2"}, {kHuge, {}, ""}};
  // The last page, kHuge, stands beside an empty paging text because a limit that large has to act
  // as no limit.
  std::vector<std::string> sqls, ours;
  std::size_t non_empty = 0;
  for (const auto* type : {"function", "class", "constant"}) {
    for (const auto& name : kQueries) {
      for (const bool exact_first : {false, true}) {
        for (const auto& page : pages) {
          const auto found = ok(find_by_name(*index.pool, {.text = name,
                                                           .test = NameTest::contains,
                                                           .entity_types = {type},
                                                           .exact_first = exact_first,
                                                           .limit = page.limit,
                                                           .offset = page.offset}));
          // The CASE gives 0 to the exact name and 1 to the others, so "parse" precedes "Parse"
          // and "parser", which follow by name. For the empty text, asking for the exact name
          // first must leave the plain name order.
          const auto order = exact_first && !name.empty()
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
  // Guards against a run in which nearly all results are empty on both sides.
  EXPECT_GT(non_empty, 50u);
}

TEST(NameLookupOnRealTree, ExactFirstOrderingAndCaseRules) {
  auto& index = testing::search_index();
  if (!index.pool) GTEST_SKIP();
  const auto functions = [&](std::string_view text, bool exact_first) {
    return names_of(ok(find_by_name(*index.pool, {.text = std::string(text),
                                                  .test = NameTest::contains,
                                                  .entity_types = {"function"},
                                                  .exact_first = exact_first})));
  };
  // The exact name first; "Parse" sorts among the others (LIKE folds ASCII case, = does not).
  const auto fuzzy = functions("parse", true);
  // Finds where the run of exact names ends. The two checks that follow need at least one exact
  // name before that point and another name after it, or reading *rest would be invalid.
  const auto rest = std::find_if(fuzzy.begin(), fuzzy.end(), [](const auto& n) { return n != "parse"; });
  ASSERT_NE(rest, fuzzy.begin());
  ASSERT_NE(rest, fuzzy.end());
  EXPECT_EQ(*rest, "Parse");  // byte order puts upper case first among the rest
  // No exact name may turn up again further down, so the whole group is at the front.
  EXPECT_TRUE(std::none_of(rest, fuzzy.end(), [](const auto& n) { return n == "parse"; }));
  // LIKE leaves non-ASCII letter case alone.
  EXPECT_EQ(functions("GRÖSSE", false).size(), 0u);
  // Lower case finds the name that the upper-case text above did not: the Ö there never equals ö
  // for LIKE.
  EXPECT_EQ(functions("größe", false), std::vector<std::string>{"größe_berechnen"});
  // Exact search is byte comparison.
  const auto exact = ok(find_by_name(*index.pool, {.text = "Parse"}));
  // The tree has one entity with exactly this name; "parse" would add to the count if case were
  // folded.
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_EQ(exact[0].entity.name(), "Parse");
  EXPECT_EQ(exact[0].match_type, "exact");
  // '_' is literal: a_b, not aXb.
  const auto underscore = ok(find_by_name(*index.pool, {.text = "a_b", .test = NameTest::contains}));
  ASSERT_EQ(underscore.size(), 1u);
  EXPECT_EQ(underscore[0].entity.name(), "a_b");
}

TEST(CompareMatchScore, WorkedExamplesAndRealNames) {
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
  // The ratio is the query's length over the name's, in bytes. "ParseConfig" with "parse" gives
  // 0.8 + 0.1 * 5 / 11, about 0.845, and "Größe" with "GRÖ" gives 0.8 + 0.1 * 4 / 7, about 0.857.
  // As a contained text is never longer than the name, a prefix stays within 0.9 and an inner
  // match within 0.7. The ranges therefore do not overlap, and match_type_of can tell the kind
  // from the score alone.
  for (const auto& c : cases) {
    const double score = compute_match_score(c.name, c.query);
    EXPECT_DOUBLE_EQ(score, c.score) << c.name << " / " << c.query;
    EXPECT_EQ(match_type_of(score, kMatchLadder), c.match_type) << c.name << " / " << c.query;
  }
  // Each threshold stands beside a value just under it: the threshold itself belongs to the higher
  // kind, and the value under it to the next one down.
  const struct {
    double score;
    std::string_view match_type;
  } thresholds[] = {{1.0, "exact"},       {0.95, "exact"},   {0.9499, "prefix"}, {0.8, "prefix"},
                    {0.7999, "contains"}, {0.5, "contains"}, {0.4999, "fuzzy"},  {0.3, "fuzzy"}};
  for (const auto& t : thresholds) EXPECT_EQ(match_type_of(t.score, kMatchLadder), t.match_type) << t.score;
}

// Gives each test a fresh database with four functions, stored as alpha, beta, gamma, delta. By
// name, delta comes before gamma, so a result shows which of the two orders was used.
class NameLookupTest : public ::testing::Test {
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
  // Every name (an empty text of the test contains), through the query's other fields.
  std::vector<std::string> names(NameQuery query) const {
    query.test = NameTest::contains;
    return names_of(ok(find_by_name(db_->pool(), query)));
  }
  void break_a_row() const {
    auto conn = ok(db_->pool().get());
    // Only the stored data is damaged, with a JSON object that never closes. The name column stays
    // intact, so lookups still find the row and fail when they decode it.
    ok(conn->execute_batch("UPDATE entities SET data = '{' WHERE name = 'gamma'"));
  }

  // Declared before db_ and so destroyed after it: the database is closed while its folder still
  // exists.
  larkspindle::testing::TempDir dir_;
  // Optional because the database can be opened only in SetUp, once its path is known.
  std::optional<db::Database> db_;
};

TEST_F(NameLookupTest, PagingEdges) {
  using V = std::vector<std::string>;
  EXPECT_EQ(names({.limit = kHuge}), (V{"alpha", "beta", "delta", "gamma"}));  // binds -1: no limit
  EXPECT_EQ(names({.limit = 0}), V{});
  EXPECT_EQ(names({.offset = 3}), V{"gamma"});  // no LIMIT given: an unbounded one is written
  // The page is cut from the names in order: alpha is skipped, beta and delta are taken.
  EXPECT_EQ(names({.limit = 2, .offset = 1}), (V{"beta", "delta"}));
  // An offset past the signed range skips everything instead of nothing.
  EXPECT_EQ(names({.limit = 2, .offset = kHuge}), V{});
  EXPECT_EQ(names({.offset = kHuge}), V{});
  // Asks by type with the exact name first, but the text is empty, so only the paging has an
  // effect. With four functions, an offset of 1 leaves 3, with or without a huge limit.
  const auto by_type = [&](std::optional<std::uint64_t> limit, std::optional<std::uint64_t> offset) {
    return names({.entity_types = {"function"}, .exact_first = true, .limit = limit, .offset = offset}).size();
  };
  EXPECT_EQ(by_type(kHuge, {}), 4u);
  EXPECT_EQ(by_type({}, 1), 3u);
  EXPECT_EQ(by_type(kHuge, 1), 3u);
  EXPECT_EQ(by_type(1, kHuge), 0u);
  EXPECT_EQ(by_type({}, kHuge), 0u);
  // A ranking is paged after it is ranked: "a" starts alpha and is inside the other three.
  const auto resembling = [&](std::optional<std::uint64_t> limit, std::optional<std::uint64_t> offset) {
    return names_of(
        ok(find_by_name(db_->pool(), {.text = "a", .test = NameTest::resembles, .limit = limit, .offset = offset})));
  };
  // alpha starts with the text and ranks first. The other three tie, so they keep table order,
  // with gamma before delta, unlike the name order above.
  EXPECT_EQ(resembling({}, {}), (V{"alpha", "beta", "gamma", "delta"}));
  EXPECT_EQ(resembling(2, 1), (V{"beta", "gamma"}));
  EXPECT_EQ(resembling(kHuge, 3), V{"delta"});
  EXPECT_EQ(resembling({}, kHuge), V{});
  EXPECT_EQ(resembling(0, {}), V{});
}

TEST_F(NameLookupTest, AnUndecodableRowFailsTheLookupsThatFindIt) {
  break_a_row();
  // Each of these lookups reaches the broken gamma row by another way: by listing everything, by
  // type, as the exact name, among the other names ("a" is no entity's own name), in table order
  // and by ranking.
  const NameQuery finding[] = {
      {.test = NameTest::contains},
      {.text = "", .test = NameTest::contains, .entity_types = {"function"}, .exact_first = true},
      {.text = "gamma", .test = NameTest::contains, .exact_first = true},
      {.text = "a", .test = NameTest::contains, .exact_first = true},
      {.text = "gamma", .order = NameOrder::stored},
      {.text = "gamma", .test = NameTest::resembles},
  };
  for (const NameQuery& query : finding) {
    const auto found = find_by_name(db_->pool(), query);
    // One row that cannot be decoded fails the whole lookup; the rows that were good are not
    // returned as a partial result.
    ASSERT_FALSE(found) << query.text;
    EXPECT_EQ(found.error().kind(), Error::Kind::Database);
    EXPECT_TRUE(found.error().message().starts_with("Database error: ")) << found.error().message();
  }
  // Rows the tests leave out are never decoded: "alpha" and "gamma" share too few letters.
  EXPECT_EQ(ok(find_by_name(db_->pool(), {.text = "alpha"})).size(), 1u);
  // alpha and gamma share only the letter a out of six distinct ones, which gives 0.5 / 6, about
  // 0.08. That is too low to be kept, so gamma's broken data is not read.
  EXPECT_EQ(ok(find_by_name(db_->pool(), {.text = "alpha", .test = NameTest::resembles})).size(), 1u);
}

TEST(NameLookup, ExactAndContainedNamesInTableOrder) {
  const testing::SmallStore store;
  store.store("/src/a.py", store.functions("/src/a.py", {"getUserById", "50%_off", "a_b", "axb", "getUserById"}));
  // Sets table order on its own copy of the query, whatever the caller passed.
  const auto count = [&](NameQuery query) {
    query.order = NameOrder::stored;
    return ok(find_by_name(store.pool(), query)).size();
  };
  // Two functions of the same name in one file are separate entities, so the limit decides whether
  // one or both are counted.
  EXPECT_EQ(count({.text = "getUserById", .limit = 1}), 1u);
  EXPECT_EQ(count({.text = "getUserById", .limit = kHuge}), 2u);
  // The equal test does not fold case, while "user" below finds both getUserById entities through
  // LIKE.
  EXPECT_EQ(count({.text = "getuserbyid", .limit = 10}), 0u);
  EXPECT_EQ(count({.text = ""}), 0u);  // no entity is named ""
  const struct {
    std::string_view text;
    std::size_t found;
  } cases[] = {{"user", 2}, {"50%", 1}, {"a_b", 1}, {"", 5}, {"%", 1}, {"zzz", 0}};
  // "%" finds only 50%_off and "a_b" leaves axb out, since both metacharacters are matched
  // literally. The empty text finds all five.
  for (const auto& c : cases)
    EXPECT_EQ(count({.text = std::string(c.text), .test = NameTest::contains, .limit = 100}), c.found) << c.text;
  // A limit of 0 means no rows, not a missing limit.
  EXPECT_EQ(count({.test = NameTest::contains, .limit = 0}), 0u);
}

// Of the entities named exactly as asked, a definition in a library file's code comes first, then
// one in a test file, then a file's module entity, then a Markdown section, whatever order they are
// stored in; the page is cut from that order, and the other names follow. The folders above the
// index's own are no test folders.
TEST(NameLookup, ExactNamesComeInTheOrderOfWhatTheyStandFor) {
  const testing::SmallStore store;
  // store.functions makes nothing but functions, so the other types are built by copying the
  // identity, name, path, location and language into a new record. The id stays the same.
  const auto of_type = [](model::Entity function, std::string_view type) -> model::Entity {
    const auto& f = std::get<model::Function>(function);
    const auto as = [&](auto record) -> model::Entity {
      record.id = f.id;
      record.name = f.name;
      record.file_path = f.file_path;
      record.location = f.location;
      record.language = f.language;
      return record;
    };
    if (type == "module") return as(model::Module{});
    if (type == "section") return as(model::Section{});
    // Every type other than these two, "function" included, leaves the entity as it was.
    return function;
  };
  // One file of entities named useQuery, one a line, of these types in this order.
  const auto file_of = [&](const std::string& file, const std::vector<std::string_view>& types) {
    // One name repeated for as many types as given, so the entities of a file differ only by type
    // and line.
    auto entities = store.functions(file, std::vector<std::string>(types.size(), "useQuery"));
    for (std::size_t i = 0; i < types.size(); ++i) entities[i] = of_type(entities[i], types[i]);
    store.store(file, entities);
  };
  // The files are stored in the reverse of the expected order, and the module comes before the
  // function in its file, so neither table order nor line order could give the right answer by
  // chance. All paths lie below a folder called tests, which must not turn them into test files.
  file_of("/w/tests/docs/useQuery.md", {"section"});
  file_of("/w/tests/src/__tests__/mock.test.ts", {"function"});
  file_of("/w/tests/src/useQuery.ts", {"module", "function"});
  store.store("/w/tests/src/useQueryOptions.ts",
              store.functions("/w/tests/src/useQueryOptions.ts", {"useQueryOptions"}));
  const auto listed = [&](NameQuery query) {
    query.text = "useQuery";
    std::vector<std::string> out;
    // "/w/tests/" is 9 characters, so the listed paths start below the folder that the files
    // share.
    for (const auto& hit : ok(find_by_name(store.pool(), query)))
      out.push_back(std::string(hit.entity.type_name()) + " " + hit.entity.file_path().substr(9));
    return out;
  };
  using V = std::vector<std::string>;
  const V all = {"function src/useQuery.ts", "function src/__tests__/mock.test.ts", "module src/useQuery.ts",
                 "section docs/useQuery.md", "function src/useQueryOptions.ts"};
  // The first four are named useQuery and rank by what they stand for. useQueryOptions merely
  // contains the text, so it comes last although it is a function in library code.
  EXPECT_EQ(listed({.test = NameTest::contains, .order = NameOrder::stored, .exact_first = true}), all);
  EXPECT_EQ(listed({.test = NameTest::contains, .exact_first = true, .limit = 2, .offset = 1}),
            V(all.begin() + 1, all.begin() + 3));
  // The offset passes over the four exact names, so the page begins with the first of the others.
  EXPECT_EQ(listed({.test = NameTest::contains, .exact_first = true, .offset = 4}), V{all.back()});
  EXPECT_EQ(listed({.order = NameOrder::stored, .exact_first = true, .limit = 3}), V(all.begin(), all.begin() + 3));
  // Counting ignores the page: with a limit of 1 it still finds the four exact names and
  // useQueryOptions.
  EXPECT_EQ(ok(count_by_name(store.pool(), {.text = "useQuery", .test = NameTest::contains, .limit = 1})), 5u);
  EXPECT_EQ(ok(count_by_name(store.pool(), {.text = "useQuery"})), 4u);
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
      "parse",        "Parse",       "PARSE",  "parser",  "parse", "reparse",       "parse",   "a",
      "ab",           "abc",         "ABC",    "aBc_d",   "a%b",   "a_b",           "axb",     "a\\b",
      "100%",         "1000",        "größe",  "GRÖSSE",  "Größe", "straße",        "STRASSE", "İstanbul",
      "istanbul",     "\u212Aelvin", "kelvin", "x\"y\"z", "it's",  "🙂smile🙂", "smile",   "operator ()",
      "日本語の名前", "ß",           "_",      "%",       "\\",    "aaa",           "aaaa",    "ǅemal",
      "ǆemal"};
  std::vector<db::BatchItem> items;
  std::vector<model::FileInfo> files;
  std::vector<std::vector<model::Entity>> entities(2);
  for (const std::size_t file : {0u, 1u}) {
    const std::string path = fmt::format("/src/m{}.py", file);
    files.push_back(model::FileInfo::for_parsed_text(path, "python", "x"));
    // Names at even places go to the first file and those at odd places to the second, so table
    // order is not the order of the list.
    for (std::size_t i = file; i < names.size(); i += 2) {
      auto entity = db::testing::function_entity(path, names[i], static_cast<std::uint32_t>(i + 1),
                                                 static_cast<std::uint32_t>(i + 1), "pass");
      // Every third name becomes a class with the id and location of the function it replaces.
      // Filters for one type or for both then have something to separate.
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
    // The searches return the same rows with or without the names index, so the comparisons below
    // could not reveal that it was not ready.
    ASSERT_TRUE(ok(db::name_index_ready(*conn)));
  }

  // The texts have fewer than three characters, exactly three, or more, because shorter ones
  // cannot be narrowed and must still find the same rows. Some of them match no name in their own
  // case.
  std::vector<std::string> queries = {
      "",     "a",      "A",   "ab",  "AB",   "b_",       "_",    "%",   "\\",   "\\b",  "a_b",   "a%b",
      "rs",   "RSE",    "ARS", "rö",  "RÖ",   "öße",      "ÖSSE", "ss",  "SS",   "ß",    "\"",    "\"y\"",
      "y\"z", "k",      "K",   "elv", "ELV",  "\u212Ael", "İst",  "ist", "IST",  "🙂", "🙂s", "ile🙂",
      "r (",  "本語の", "aa",  "aaa", "aaaa", "emal",     "ǅem",  "ǆem", "DŽem", "'s",   "00%",   "0%"};
  // Searching for each name in full gives the lookups that put exact names first something to
  // rank.
  for (const auto& name : names) queries.push_back(name);
  constexpr auto contains = NameTest::contains;
  const NameQuery lookups[] = {
      {.test = contains},
      {.test = contains, .limit = 2},
      {.test = contains, .entity_types = {"class"}},
      {.test = contains, .entity_types = {"class", "function"}, .limit = 3},
      {.test = contains, .order = NameOrder::name_descending, .limit = 3, .offset = 1},
      {.test = contains, .order = NameOrder::name, .limit = 3},
      {.test = contains, .language = "python", .limit = 5},
      {.test = contains, .entity_types = {"function"}, .order = NameOrder::name, .limit = 4},
      {.test = contains, .entity_types = {"function"}, .exact_first = true, .limit = 4},
      {.test = contains, .exact_first = true, .limit = 3, .offset = 1},
      {.test = contains, .order = NameOrder::stored, .exact_first = true, .limit = 2},
      {.test = contains, .order = NameOrder::stored, .limit = 1},
      {.test = contains, .order = NameOrder::stored, .limit = 100},
  };
  std::vector<std::string> sqls, ours;
  std::vector<NameQuery> asked;
  for (const auto& text : queries) {
    for (const NameQuery& lookup : lookups) {
      const NameQuery query = with_text(lookup, text);
      asked.push_back(query);
      sqls.push_back(oracle_sql(query));
      ours.push_back(ids_of(ok(find_by_name(db.pool(), query))));
    }
  }
  const auto cli = cli_outputs(dir.path() / "names.db", sqls);
  std::size_t non_empty = 0;
  for (std::size_t i = 0; i < sqls.size(); ++i) {
    // Row for row also means the order of equal names, which would differ if a narrowed search
    // walked the table in another way.
    EXPECT_EQ(ours[i], expected_ids(asked[i], cli[i], ok(standing_root(db.pool())))) << sqls[i];
    non_empty += cli[i].empty() ? 0 : 1;
  }
  // More than half of the statements must find rows, or equal results would prove little.
  EXPECT_GT(non_empty, sqls.size() / 2);

  // The names of a name ranking are the first rows of the table, whether the limit takes the whole
  // table (read through an index) or cuts it: in rowid order, those of the unfiltered lookup.
  auto conn = ok(db.pool().get());
  // A limit of 0 gives no names, 5 cuts the table, and 1000 is more than the 41 names stored.
  for (const std::uint64_t limit : {0u, 5u, 1000u}) {
    auto ranked = ok(db::get_names_to_rank(*conn, limit));
    // The names may arrive in another order, so they are sorted by rowid first; what matters is
    // which rows were taken.
    std::ranges::sort(ranked, {}, &db::NameToRank::rowid);
    std::vector<std::string> in_rowid_order;
    for (const auto& name : ranked) in_rowid_order.push_back(name.name);
    EXPECT_EQ(in_rowid_order,
              names_of(ok(find_by_name(db.pool(), {.test = contains, .order = NameOrder::stored, .limit = limit}))))
        << limit;
  }
}

TEST(NameIndexNarrowing, OnlyTextsOfThreeCharactersOrMoreAreNarrowed) {
  // Without a value the search cannot be narrowed, and the statement has to test the names by
  // itself.
  EXPECT_EQ(db::name_index_query("ab"), std::nullopt);
  EXPECT_EQ(db::name_index_query("🙂s"), std::nullopt);  // two characters, five bytes
  // A byte that is not valid UTF-8 rules the text out, though it has more than three bytes.
  EXPECT_EQ(db::name_index_query("bad\xff"), std::nullopt);
  // The length is given so that the string keeps the zero byte and what follows it. The text is
  // long enough, but the zero byte rules it out.
  EXPECT_EQ(db::name_index_query(std::string("a\0bc", 4)), std::nullopt);
  // In the quoted text checked next, the tiles are x"y and "x", and the trigram that ends the text
  // is x"y again, so it is not repeated.
  EXPECT_EQ(db::name_index_query("abc"), "\"abc\"");
  // The trigrams that tile the text, the last ending at its end, each once, quotes doubled.
  EXPECT_EQ(db::name_index_query("x\"y\"x\"y"), R"("x""y" """x""")");
  // Five characters leave two after grö, so the last trigram moves back to the third character and
  // shares the ö. Characters are counted here, not bytes.
  EXPECT_EQ(db::name_index_query("größe"), "\"grö\" \"öße\"");
  EXPECT_EQ(db::name_index_query("abcdefghi"), "\"abc\" \"def\" \"ghi\"");
  // After three full tiles only j is left, and hij, which overlaps ghi, covers it.
  EXPECT_EQ(db::name_index_query("abcdefghij"), "\"abc\" \"def\" \"ghi\" \"hij\"");
}

TEST_F(NameLookupTest, FindSimilarWithoutAServiceIsKeywordOnly) {
  // The searcher is built with nothing as its first argument, so the answer has to come from the
  // names. The limit of 5 is not filled: beta alone is returned.
  const auto found = ok(searcher().find_similar("beta", 5));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "beta");
  EXPECT_EQ(found[0].score, 1.0);
  // The flag tells a caller that the hit came from the name search.
  EXPECT_TRUE(found[0].keyword_fallback);
}

}  // namespace
}  // namespace larkspindle::search
