// The fuzzy name score: the ladder's cases, and both lower-casing paths against a reference
// written with Python's str.lower(), startswith, in and sets; the resembling lookup's cut, order
// and filters.
#include "core/search/fuzzy_search.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <tuple>

#include "core/search/name_lookup.hpp"
#include "core/search/small_store.hpp"
#include "support/test_support.hpp"

namespace larkspindle::search {
namespace {

TEST(FuzzyScoreTest, TheLadderAndTheCharacterSets) {
  const struct {
    std::string_view query, name;
    double expected;
  } cases[] = {
      {"", "", 0.0},
      {"", "a", 0.0},
      {"a", "", 0.0},
      {"Parse", "Parse", 1.0},
      {"parse", "Parse", 0.95},
      {"pars", "ParseFile", 0.85},
      {"file", "ParseFile", 0.65},
      {"abcd", "abc", 0.375},
      {"elif", "file", 0.5},
      {"abc", "xyz", 0.0},
      {"ÉCOLE", "école", 0.95},
      {"éa", "éb", 0.5 / 3},
      {"getuser", "getUser", 0.95},
      {"getuser", "getUserName", 0.85},
      {"getuser", "userget", 0.5},
  };
  // Where no name rule applies, the score is 0.5 times the shared characters over all distinct
  // ones. "abcd" and "abc" share 3 of 4, giving 0.375, while "elif" and "file" have the same set,
  // giving 0.5. "éa" and "éb" share one of three, giving 0.5 / 3; counting bytes would give 2 of 4
  // instead.
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(compute_fuzzy_score(c.query, c.name), c.expected) << c.query << " " << c.name;
}

TEST(FuzzyScoreTest, BothPathsAgreeWithTheReference) {
  // Queries and names on both sides of the fixed buffers (64 and 128 bytes), mixed case,
  // non-ASCII letters whose lower case is longer or shorter, and names of a real code base.
  const std::string q64 = "Get" + std::string(61, 'x');
  // q64 is 3 + 61 = 64 bytes and this is one more; n128 is 4 + 124 = 128 bytes and n129 one more.
  const std::string q65 = q64 + "Y";
  const std::string n128 = "getX" + std::string(124, 'X');
  const std::string n129 = n128 + "z";
  const std::vector<std::string> queries = {"parse",   "Parse",  "get_user", "GETX", "ÉCOLE", "éa",      "İstanbul",
                                            "ΣΊΣΥΦΟΣ", "config", "xyz",      q64,    q65,     "STRASSE", "cfg"};
  const std::vector<std::string> names = {
      "parse",
      "Parser",
      "parse_args",
      "reparse",
      "ParseFile",
      "getUserName",
      "get_user_id",
      "école",
      "éb",
      "istanbul",
      "i̇stanbul",
      "σίσυφος",
      "ConfigParser",
      "_read_config",
      "Straße",
      "strasse",
      n128,
      n129,
      q64,
      q65,
      "x",
      "__init__",
      "PyCF_ONLY_AST",
      "cfg",
  };
  std::ostringstream input;
  std::vector<double> ours;
  for (const auto& query : queries) {
    for (const auto& name : names) {
      // Tab and newline separate the fields, so no query or name may contain either.
      input << query << '\t' << name << '\n';
      ours.push_back(compute_fuzzy_score(query, name));
    }
  }
  // The script takes the weights as arguments, so changing a constant moves both sides together;
  // only the fixed cases above notice such a change.
  const auto reference = larkspindle::testing::run_process(
      {"/usr/bin/python3", (larkspindle::testing::source_dir() / "tests/core/search/fuzzy_reference.py").string(),
       fmt::format("{}", kFuzzyLadder.equal), fmt::format("{}", kFuzzyLadder.case_folded),
       fmt::format("{}", kFuzzyLadder.prefix), fmt::format("{}", kFuzzyLadder.contains),
       fmt::format("{}", kSharedCharactersWeight)},
      input.str());
  ASSERT_EQ(reference.status, 0) << reference.err;
  std::istringstream lines(reference.out);
  std::size_t i = 0;
  for (std::string line; std::getline(lines, line); ++i) {
    // Extra output lines must stop the test here, before they index past the end of ours.
    ASSERT_LT(i, ours.size());
    // The pairs were written query by query, so division finds the query and the remainder the
    // name: with 24 names, i = 25 is "Parse" against "Parser".
    EXPECT_EQ(ours[i], std::stod(line)) << queries[i / names.size()] << " / " << names[i % names.size()];
  }
  // Too few lines would end the loop early without a failed comparison.
  EXPECT_EQ(i, ours.size());
}

NameQuery resembling(std::string text, std::uint64_t limit) {
  return {.text = std::move(text), .test = NameTest::resembles, .limit = limit};
}

TEST(FuzzySearchTest, KeepsTheGoodEnoughBestFirstAndTiesInTableOrder) {
  const testing::SmallStore store;
  // Scores: 1.0 twice, 0.95, 0.85, 0.65, 0.5 twice (the same letters; "pares" comes first by name
  // but last in the table), 0.2 and 0.0 (both cut).
  const auto a = store.functions("/src/a.py", {"parse", "reparse", "pa", "Parse", "spare"});
  const auto b = store.functions("/src/b.py", {"zzz", "parser", "parse", "pares"});
  store.store("/src/a.py", a);
  store.store("/src/b.py", b);
  // An empty text with the contains test leaves out nothing, so this is the whole table in its own
  // order. It tells which of the two equal "parse" rows has to come first.
  const auto table = entities_of(
      db::testing::ok(find_by_name(store.pool(), {.test = NameTest::contains, .order = NameOrder::stored})));
  const auto is_parse = [](const model::Entity& e) { return e.name() == "parse"; };
  const auto first_parse = std::find_if(table.begin(), table.end(), is_parse);
  ASSERT_NE(first_parse, table.end());
  const auto second_parse = std::find_if(std::next(first_parse), table.end(), is_parse);
  ASSERT_NE(second_parse, table.end());

  const auto found = db::testing::ok(find_by_name(store.pool(), resembling("parse", 100)));
  std::vector<std::tuple<model::Uuid, double, std::string>> ours;
  for (const NameHit& hit : found) ours.emplace_back(hit.entity.id(), hit.score, hit.match_type);
  // "spare" and "pares" have the five letters of "parse" without containing it, hence 0.5. "pa"
  // shares 2 of 5, which gives 0.2.
  const std::vector<std::tuple<model::Uuid, double, std::string>> expected = {
      {first_parse->id(), 1.0, "exact"}, {second_parse->id(), 1.0, "exact"}, {a[3].id(), 0.95, "exact"},
      {b[1].id(), 0.85, "prefix"},       {a[1].id(), 0.65, "contains"},      {a[4].id(), 0.5, "fuzzy"},
      {b[3].id(), 0.5, "fuzzy"}};
  EXPECT_EQ(ours, expected);
  EXPECT_EQ(found.front().entity.name(), first_parse->name());
  EXPECT_EQ(found.front().entity.file_path(), first_parse->file_path());

  EXPECT_EQ(db::testing::ok(find_by_name(store.pool(), resembling("parse", 3))).size(), 3u);
  EXPECT_TRUE(db::testing::ok(find_by_name(store.pool(), resembling("parse", 0))).empty());
  // An empty text resembles nothing, although the contains test finds every name with it.
  EXPECT_TRUE(db::testing::ok(find_by_name(store.pool(), resembling("", 100))).empty());
  // A failing statement has to come back as an error, not as an empty list.
  store.sql("DROP TABLE entities;");
  EXPECT_FALSE(find_by_name(store.pool(), resembling("parse", 100)));
}

TEST(FuzzySearchTest, OnlyTheEntitiesPassingTheFiltersAreRanked) {
  const testing::SmallStore store;
  const auto a = store.functions("/src/a.py", {"parse", "parser"});
  const auto b = store.functions("/src/b.py", {"Parse", "reparse"});
  store.store("/src/a.py", a);
  store.store("/src/b.py", b);
  const auto ids = [&](NameQuery query) {
    std::vector<model::Uuid> out;
    for (const NameHit& hit : db::testing::ok(find_by_name(store.pool(), query))) out.push_back(hit.entity.id());
    return out;
  };
  NameQuery query = resembling("parse", 10);
  // The scores are 1.0, 0.95, 0.85 and 0.65, which alternates between the two files.
  EXPECT_EQ(ids(query), (std::vector{a[0].id(), b[0].id(), a[1].id(), b[1].id()}));
  query.file_path = "b.py";
  EXPECT_EQ(ids(query), (std::vector{b[0].id(), b[1].id()}));
  // Every entity here is a Python function, so these two filters must change nothing.
  query.language = "python";
  query.entity_types = {"function"};
  EXPECT_EQ(ids(query), (std::vector{b[0].id(), b[1].id()}));
  query.entity_types = {"class"};
  EXPECT_TRUE(ids(query).empty());
}

}  // namespace
}  // namespace larkspindle::search
