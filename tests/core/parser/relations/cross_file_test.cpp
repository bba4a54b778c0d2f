// The cross-file extractor: stripping, call candidates, one symbol's edges, the chunked run.
#include "core/parser/relations/cross_file.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "relations_test_support.hpp"

namespace larkspindle::parser {
namespace {

// JavaScript unless said: its bare names reach other files of the project without an import.
SymbolEntry entry(std::string name, std::string file, std::string type = "function",
                  std::string language = "javascript") {
  return testing::symbol_entry(std::move(name), std::move(file), std::move(language), std::move(type));
}

TEST(RelationsCrossFileTest, StrippingCutsLineCommentsFirstAndBlanksStrings) {
  EXPECT_EQ(strip_strings_and_comments("a(\"x\") # b()\nc('y')"), "a( ) \nc( )");
  // The "//" inside the literal cuts its line; block comments stay.
  EXPECT_EQ(strip_strings_and_comments("get(\"http://h\"); z()\n/* w() */"), "get(\"http:\n/* w() */");
}

struct RelationsCrossFileEntryTest : ::testing::Test {
  CrossFileRelationshipExtractor ex;
  BodyMap bodies;

  // A copy: later additions may move the table's entries.
  SymbolEntry add(SymbolEntry e, std::string body = {}) {
    if (!body.empty()) bodies[e.entity_id] = std::move(body);
    ex.symbol_table.add_entry(std::move(e));
    return ex.symbol_table.entries().back();
  }
};

TEST_F(RelationsCrossFileEntryTest, OwnNameBuiltinsStringsAndRepeatsGiveNoExtraEdges) {
  const SymbolEntry tax = add(entry("apply_tax", "b/tax.py", "function", "python"));
  const SymbolEntry compute = add(entry("compute", "a/calc.py", "function", "python"),
                                  "def compute(x):\n  print(x)  # other()\n  s = 'other()'\n"
                                  "  return apply_tax(x) + apply_tax(x) + compute(x - 1)");
  add(entry("other", "c/o.py", "function", "python"));
  ex.symbol_table.add_imports("a/calc.py", {{"apply_tax", "b.tax", "apply_tax", false}});
  const auto edges = ex.extract_entry_relationships_from_map(compute, CrossFileMode::calls_and_type_uses, bodies);
  ASSERT_EQ(edges.size(), 1U);
  EXPECT_EQ(edges[0].relationship_type, model::RelationshipType::Calls);
  EXPECT_EQ(edges[0].source_id, compute.entity_id);
  EXPECT_EQ(edges[0].target_id, tax.entity_id);
  EXPECT_EQ(*edges[0].metadata,
            (nlohmann::json{{"call_target", "apply_tax"}, {"cross_file", true}, {"resolved", true}}));
  EXPECT_TRUE(ex.extract_entry_relationships_from_map(compute, CrossFileMode::type_uses, bodies).empty());
}

TEST_F(RelationsCrossFileEntryTest, ClassesAreNotSearchedButTheirTypesGiveUsesIncludingSelf) {
  const SymbolEntry user = add(entry("User", "m.py", "class"));
  SymbolEntry node = entry("Node", "n.py", "struct");
  node.referenced_types = {"Node", "User", "Missing"};
  const SymbolEntry stored = add(node, "helper()");
  add(entry("helper", "h.py"));
  const auto edges = ex.extract_entry_relationships_from_map(stored, CrossFileMode::calls_and_type_uses, bodies);
  ASSERT_EQ(edges.size(), 2U);
  EXPECT_EQ(edges[0].target_id, stored.entity_id);
  EXPECT_EQ(edges[1].target_id, user.entity_id);
  EXPECT_EQ(edges[1].relationship_type, model::RelationshipType::Uses);
  EXPECT_EQ(*edges[1].metadata, (nlohmann::json{{"cross_file", true}, {"resolved", true}, {"type_reference", "User"}}));
}

TEST(RelationsCrossFileModeTest, AutomaticModeSwitchesAboveHalfAMillion) {
  CrossFileRelationshipExtractor ex;
  const SymbolEntry symbol = entry("s", "f", "function", "c");
  for (std::size_t i = 0; i < CrossFileRelationshipExtractor::auto_mode_limit; ++i) ex.symbol_table.add_entry(symbol);
  EXPECT_EQ(ex.effective_mode(), CrossFileMode::calls_and_type_uses);
  ex.symbol_table.add_entry(symbol);
  EXPECT_EQ(ex.effective_mode(), CrossFileMode::type_uses);
  ex.mode = CrossFileMode::off;
  EXPECT_EQ(ex.effective_mode(), CrossFileMode::off);
}

TEST_F(RelationsCrossFileEntryTest, WholeRunGoesInChunksAndStoresReverseEdges) {
  // 10,000 functions, each calling the next: one call and its reverse per symbol but the last.
  std::vector<std::string> names;
  for (int i = 0; i < 10'000; ++i) names.push_back("fn_" + std::to_string(i));
  for (int i = 0; i < 10'000; ++i)
    add(entry(names[i], "f" + std::to_string(i % 7) + ".py"), i + 1 < 10'000 ? names[i + 1] + "()" : "");
  std::vector<std::size_t> body_requests, stored;
  const CrossFileStore store{[&](std::span<const model::Uuid> ids) -> Result<BodyMap> {
                               body_requests.push_back(ids.size());
                               BodyMap out;
                               for (const auto& id : ids)
                                 if (auto it = bodies.find(id); it != bodies.end()) out.emplace(id, it->second);
                               return out;
                             },
                             [&](const std::vector<model::Relationship>& edges) -> Result<std::uint64_t> {
                               stored.push_back(edges.size());
                               return edges.size();
                             }};
  const auto count = ex.extract_all_relationships(store);
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 2U * 9'999);
  EXPECT_EQ(body_requests, (std::vector<std::size_t>{4096, 4096, 1808}));
  EXPECT_EQ(stored, (std::vector<std::size_t>{8192, 8192, 3614}));

  ex.mode = CrossFileMode::type_uses;  // type uses only: no body is read, nothing resolves, nothing is stored
  body_requests.clear();
  stored.clear();
  EXPECT_EQ(ex.extract_all_relationships(store).value_or(99), 0U);
  EXPECT_TRUE(body_requests.empty());
  EXPECT_TRUE(stored.empty());
}

// Called names taken while the body was at hand (as parse workers do, for some files or all) must
// give the very edges, in the same order, that reading the bodies back gives; and spare the reads.
TEST(RelationsCrossFileNamesTest, NamesTakenAtParseGiveTheEdgesOfBodiesReadBack) {
  const std::vector<std::pair<SymbolEntry, std::string>> fixture = {
      {entry("compute", "a/calc.py"), "def compute(x):  # helper()\n  s = 'helper()'\n  return helper(x) + compute(x)"},
      {entry("helper", "b/help.py"), "def helper(x):\n  return self.repo.save(x).check()"},
      {entry("save", "b/repo.py"), "def save(x):\n  if (x): print(x)\n  return len(x)"},
      {entry("check", "c/check.py"), ""},
      {entry("LIMIT", "c/limits.h", "macro"), "#define LIMIT(x) clamp(x) // helper()"},
      {entry("clamp", "c/limits.h"), "int clamp(int x) { return helper(x); }"},
      {entry("Order", "d/order.py", "class"), "class Order:\n  def total(self): return compute(1)"},
  };
  // Enough entries for several chunks, each calling around the table.
  std::vector<std::pair<SymbolEntry, std::string>> entries = fixture;
  for (int i = 0; i < 9'000; ++i)
    entries.emplace_back(entry("fn_" + std::to_string(i), "g" + std::to_string(i % 11) + ".py"),
                         "fn_" + std::to_string((i * 7) % 9'000) + "(x).save()  # fn_1()\nhelper('fn_2()')");

  struct Run {
    std::vector<std::tuple<model::Uuid, model::Uuid, model::RelationshipType, std::string>> edges;
    std::size_t bodies_read = 0;
  };
  // Names taken for every `every`-th entry; 0 for none.
  const auto run = [&](std::size_t every) {
    CrossFileRelationshipExtractor ex;
    BodyMap bodies;
    std::size_t at = 0;
    for (auto [e, body] : entries) {
      if (!body.empty()) bodies[e.entity_id] = body;
      if (every != 0 && at++ % every == 0 && searches_body(e)) e.call_sites = call_sites_in(e, body);
      ex.symbol_table.add_entry(std::move(e));
    }
    Run out;
    const CrossFileStore store{[&](std::span<const model::Uuid> ids) -> Result<BodyMap> {
                                 out.bodies_read += ids.size();
                                 BodyMap found;
                                 for (const auto& id : ids)
                                   if (auto it = bodies.find(id); it != bodies.end()) found.emplace(id, it->second);
                                 return found;
                               },
                               [&](const std::vector<model::Relationship>& edges) -> Result<std::uint64_t> {
                                 for (const model::Relationship& r : edges)
                                   out.edges.emplace_back(r.source_id, r.target_id, r.relationship_type,
                                                          r.metadata ? r.metadata->dump() : "");
                                 return edges.size();
                               }};
    EXPECT_TRUE(ex.extract_all_relationships(store));
    return out;
  };
  const Run read_back = run(0);
  const Run taken = run(1);
  const Run some_taken = run(2);
  EXPECT_GT(read_back.edges.size(), 2U * 9'000);
  EXPECT_EQ(taken.edges, read_back.edges);
  EXPECT_EQ(some_taken.edges, read_back.edges);
  EXPECT_EQ(read_back.bodies_read, entries.size() - 1);  // the class is not searched
  EXPECT_EQ(taken.bodies_read, 0U);
  EXPECT_EQ(some_taken.bodies_read, entries.size() / 2);  // the odd ones; the class (7th) is even
}

TEST_F(RelationsCrossFileEntryTest, AFailedBodyReadEndsTheRun) {
  add(entry("a", "a.py"), "b()");
  const CrossFileStore store{
      [](std::span<const model::Uuid>) -> Result<BodyMap> { return std::unexpected(Error::generic("disk gone")); },
      [](const std::vector<model::Relationship>&) -> Result<std::uint64_t> { return 0; }};
  const auto count = ex.extract_all_relationships(store);
  ASSERT_FALSE(count);
  EXPECT_NE(count.error().message().find("disk gone"), std::string::npos);
}

}  // namespace
}  // namespace larkspindle::parser
