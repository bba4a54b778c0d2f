// The fuzzy name score: the ladder's cases, and both lower-casing paths against a reference
// written with Python's str.lower(), startswith, in and sets.
#include "mcp/core_module/fuzzy_score.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "support/test_support.hpp"

namespace larkspindle::mcp {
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
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(compute_fuzzy_score(c.query, c.name), c.expected) << c.query << " " << c.name;
}

TEST(FuzzyScoreTest, BothPathsAgreeWithTheReference) {
  // Queries and names on both sides of the fixed buffers (64 and 128 bytes), mixed case,
  // non-ASCII letters whose lower case is longer or shorter, and names of a real code base.
  const std::string q64 = "Get" + std::string(61, 'x');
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
      input << query << '\t' << name << '\n';
      ours.push_back(compute_fuzzy_score(query, name));
    }
  }
  const auto reference = testing::run_process(
      {"/usr/bin/python3", (testing::source_dir() / "tests/mcp/fuzzy_reference.py").string()}, input.str());
  ASSERT_EQ(reference.status, 0) << reference.err;
  std::istringstream lines(reference.out);
  std::size_t i = 0;
  for (std::string line; std::getline(lines, line); ++i) {
    ASSERT_LT(i, ours.size());
    EXPECT_EQ(ours[i], std::stod(line)) << queries[i / names.size()] << " / " << names[i % names.size()];
  }
  EXPECT_EQ(i, ours.size());
}

}  // namespace
}  // namespace larkspindle::mcp
