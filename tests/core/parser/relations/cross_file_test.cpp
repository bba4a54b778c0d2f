// The cross-file extractor: one symbol's edges from its call sites and types, the chunked run.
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

CallSite bare(std::string name, bool reference = false) {
  CallSite out;
  out.name = std::move(name);
  out.reference = reference;
  return out;
}

std::vector<CallSite> calling(std::initializer_list<std::string> names) {
  std::vector<CallSite> out;
  for (const std::string& name : names) out.push_back(bare(name));
  return out;
}

struct RelationsCrossFileEntryTest : ::testing::Test {
  CrossFileRelationshipExtractor ex;

  // A copy: later additions may move the table's entries.
  SymbolEntry add(SymbolEntry e, std::optional<std::vector<CallSite>> sites = std::nullopt) {
    e.call_sites = std::move(sites);
    ex.symbol_table.add_entry(std::move(e));
    return ex.symbol_table.entries().back();
  }
};

TEST_F(RelationsCrossFileEntryTest, OwnNameAndRepeatsGiveNoExtraEdges) {
  const SymbolEntry tax = add(entry("apply_tax", "b/tax.py", "function", "python"));
  const SymbolEntry compute =
      add(entry("compute", "a/calc.py", "function", "python"), calling({"apply_tax", "compute", "apply_tax", "other"}));
  add(entry("other", "c/o.py", "function", "python"));
  ex.symbol_table.add_imports("a/calc.py", {{"apply_tax", "b.tax", "apply_tax", false}});
  const auto edges = ex.extract_entry_relationships(compute, CrossFileMode::calls_and_type_uses);
  ASSERT_EQ(edges.size(), 1U);  // other is not imported
  EXPECT_EQ(edges[0].relationship_type, model::RelationshipType::Calls);
  EXPECT_EQ(edges[0].source_id, compute.entity_id);
  EXPECT_EQ(edges[0].target_id, tax.entity_id);
  EXPECT_EQ(*edges[0].metadata,
            (nlohmann::json{{"called_name", "apply_tax"}, {"cross_file", true}}));
  EXPECT_TRUE(ex.extract_entry_relationships(compute, CrossFileMode::type_uses).empty());
}

SymbolEntry extending(SymbolEntry type, std::vector<std::string> bases) {
  type.type_facts.facts = std::make_shared<const SymbolEntry::TypeFacts>(SymbolEntry::TypeFacts{std::move(bases), {}});
  return type;
}

// A type extends the bases its declaration names wherever they are declared, as a name is
// resolved from its file; a base outside the tree gives nothing, and a base declared after a
// lookup is found by the next.
TEST_F(RelationsCrossFileEntryTest, ATypeInheritsItsBasesAcrossFiles) {
  const SymbolEntry base = add(entry("BaseView", "b/base.py", "class", "python"));
  const SymbolEntry shape = add(entry("Shape", "b/shape.ts", "interface", "typescript"));
  const SymbolEntry view = add(extending(entry("IndexView", "a/views.py", "class", "python"), {"BaseView", "Thread"}));
  const SymbolEntry circle = add(extending(entry("Circle", "a/circle.ts", "class", "typescript"), {"Shape"}));
  ex.symbol_table.add_imports("a/views.py",
                              {{"BaseView", "b.base", "BaseView", false}, {"Thread", "threading", "Thread", false}});
  ex.symbol_table.add_imports("a/circle.ts", {{"Shape", "../b/shape", "Shape", false}});
  ex.symbol_table.add_file("b/__init__.py");
  const auto edges = ex.extract_entry_relationships(view, CrossFileMode::type_uses);
  ASSERT_EQ(edges.size(), 1U);
  EXPECT_EQ(edges[0].relationship_type, model::RelationshipType::Inherits);
  EXPECT_EQ(edges[0].target_id, base.entity_id);
  EXPECT_EQ(*edges[0].metadata,
            (nlohmann::json{{"child", "IndexView"}, {"cross_file", true}, {"parent", "BaseView"}, {"resolved", true}}));
  const auto implemented = ex.extract_entry_relationships(circle, CrossFileMode::type_uses);
  ASSERT_EQ(implemented.size(), 1U);
  EXPECT_EQ(implemented[0].relationship_type, model::RelationshipType::Implements);
  EXPECT_EQ(implemented[0].target_id, shape.entity_id);
  EXPECT_TRUE(ex.names_to_resolve(view, CrossFileMode::type_uses) == (std::vector<std::string>{"BaseView", "Thread"}));

  // Resolved once, a type's bases are kept only while the table stays as it was: a base added
  // later is found.
  const SymbolEntry widget = add(extending(entry("Widget", "c/widget.js", "class"), {"Mixin"}));
  CallSite save = bare("save");
  save.receiver = Receiver::self;
  SymbolEntry render = entry("render", "c/widget.js");
  render.place_in(widget.entity_id, "class", "Widget");
  render = add(render, std::vector<CallSite>{save});
  add(entry("save", "d/other.js"));  // a function of the name, which no type holds
  EXPECT_TRUE(ex.extract_entry_relationships(render, CrossFileMode::calls_and_type_uses).empty());
  const SymbolEntry mixin = add(entry("Mixin", "c/mixin.js", "class"));
  SymbolEntry saving = entry("save", "c/mixin.js");
  saving.place_in(mixin.entity_id, "class", "Mixin");
  saving = add(saving);
  const auto calls = ex.extract_entry_relationships(render, CrossFileMode::calls_and_type_uses);
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].target_id, saving.entity_id);
}

TEST_F(RelationsCrossFileEntryTest, AFunctionOrClassNamedAsAValueIsReferencedNotCalled) {
  const SymbolEntry handler = add(entry("on_error", "b/handlers.py", "function", "python"));
  const SymbolEntry kind = add(entry("Kind", "b/handlers.py", "class", "python"));
  const SymbolEntry setup = add(entry("setup", "a/app.py", "function", "python"),
                                std::vector<CallSite>{bare("on_error", true), bare("on_error"), bare("Kind", true)});
  ex.symbol_table.add_imports("a/app.py",
                              {{"on_error", "b.handlers", "on_error", false}, {"Kind", "b.handlers", "Kind", false}});
  const auto edges = ex.extract_entry_relationships(setup, CrossFileMode::calls_and_type_uses);
  ASSERT_EQ(edges.size(), 3U);
  EXPECT_EQ(edges[0].relationship_type, model::RelationshipType::References);
  EXPECT_EQ(edges[0].target_id, handler.entity_id);
  EXPECT_EQ(*edges[0].metadata,
            (nlohmann::json{{"cross_file", true}, {"reference_target", "on_error"}, {"resolved", true}}));
  EXPECT_EQ(edges[1].relationship_type, model::RelationshipType::Calls);
  EXPECT_EQ(edges[1].target_id, handler.entity_id);
  // A class named as a value is used as a function so named is.
  EXPECT_EQ(edges[2].relationship_type, model::RelationshipType::References);
  EXPECT_EQ(edges[2].target_id, kind.entity_id);
}

TEST_F(RelationsCrossFileEntryTest, TypesGiveUsesIncludingSelfAndTheirOwnCodeCalls) {
  const SymbolEntry user = add(entry("User", "m.py", "class"));
  SymbolEntry node = entry("Node", "n.py", "struct");
  node.referenced_types = {"Node", "User", "Missing"};
  const SymbolEntry helper = add(entry("helper", "h.py"));
  const SymbolEntry stored = add(node, calling({"helper"}));
  const auto edges = ex.extract_entry_relationships(stored, CrossFileMode::calls_and_type_uses);
  ASSERT_EQ(edges.size(), 3U);
  EXPECT_EQ(edges[0].target_id, helper.entity_id);
  EXPECT_EQ(edges[0].relationship_type, model::RelationshipType::Calls);
  EXPECT_EQ(edges[1].target_id, stored.entity_id);
  EXPECT_EQ(edges[2].target_id, user.entity_id);
  EXPECT_EQ(edges[2].relationship_type, model::RelationshipType::Uses);
  EXPECT_EQ(*edges[2].metadata, (nlohmann::json{{"cross_file", true}, {"resolved", true}, {"type_reference", "User"}}));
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

// The store, answering reads of call sites from a map, and counting them and the edges it stores.
struct CountingStore {
  SitesById sites;
  std::vector<std::size_t> reads, stored;
  std::vector<std::tuple<model::Uuid, model::Uuid, model::RelationshipType, std::string>> edges;

  CrossFileStore bound() {
    return {[this](std::span<const std::string> paths) -> Result<SitesById> {
              reads.push_back(paths.size());
              return sites;
            },
            [this](const std::vector<model::Relationship>& made) -> Result<std::uint64_t> {
              stored.push_back(made.size());
              for (const model::Relationship& r : made)
                edges.emplace_back(r.source_id, r.target_id, r.relationship_type, r.metadata ? r.metadata->dump() : "");
              return made.size();
            }};
  }
};

TEST_F(RelationsCrossFileEntryTest, WholeRunGoesInChunksAndStoresReverseEdges) {
  // 10,000 functions, each calling the next: one call and its reverse per symbol but the last.
  std::vector<std::string> names;
  for (int i = 0; i < 10'000; ++i) names.push_back("fn_" + std::to_string(i));
  for (int i = 0; i < 10'000; ++i)
    add(entry(names[i], "f" + std::to_string(i % 7) + ".py"),
        i + 1 < 10'000 ? calling({names[i + 1]}) : std::vector<CallSite>{});
  CountingStore store;
  const auto count = ex.extract_all_relationships(store.bound());
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 2U * 9'999);
  EXPECT_TRUE(store.reads.empty());  // every entry holds its sites
  EXPECT_EQ(store.stored, (std::vector<std::size_t>{8192, 8192, 3614}));

  ex.mode = CrossFileMode::type_uses;  // type uses only: nothing resolves, nothing is stored
  store.stored.clear();
  EXPECT_EQ(ex.extract_all_relationships(store.bound()).value_or(99), 0U);
  EXPECT_TRUE(store.stored.empty());
}

// Sites the table is given (as parse workers give them, for some files or all) must give the very
// edges, in the same order, that reading them back gives; and spare the reads.
TEST(RelationsCrossFileNamesTest, SitesHeldOrReadBackGiveTheSameEdges) {
  std::vector<std::pair<SymbolEntry, std::vector<CallSite>>> entries = {
      {entry("compute", "a/calc.py"), calling({"helper", "compute"})},
      {entry("helper", "b/help.py"), calling({"save"})},
      {entry("save", "b/repo.py"), {}},
      {entry("Order", "d/order.py", "class"), calling({"compute"})},
  };
  for (int i = 0; i < 9'000; ++i)
    entries.emplace_back(entry("fn_" + std::to_string(i), "g" + std::to_string(i % 11) + ".py"),
                         calling({"fn_" + std::to_string((i * 7) % 9'000), "helper"}));
  // Sites held by every `every`-th entry; 0 for none.
  const auto run = [&](std::size_t every) {
    CrossFileRelationshipExtractor ex;
    CountingStore store;
    std::size_t at = 0;
    for (auto [e, sites] : entries) {
      store.sites[e.entity_id] = sites;
      if (every != 0 && at++ % every == 0) e.call_sites = sites;
      ex.symbol_table.add_entry(std::move(e));
    }
    EXPECT_TRUE(ex.extract_all_relationships(store.bound()));
    return store;
  };
  const CountingStore read_back = run(0);
  const CountingStore held = run(1);
  const CountingStore some_held = run(2);
  EXPECT_GT(read_back.edges.size(), 2U * 9'000);
  EXPECT_EQ(held.edges, read_back.edges);
  EXPECT_EQ(some_held.edges, read_back.edges);
  EXPECT_EQ(read_back.reads.size(), 3U);  // one read per chunk, of the files of its entries
  EXPECT_EQ(read_back.reads.front(), 11U + 4U);
  EXPECT_TRUE(held.reads.empty());
}

TEST_F(RelationsCrossFileEntryTest, AFailedReadOfSitesEndsTheRun) {
  add(entry("a", "a.py"));
  const CrossFileStore store{
      [](std::span<const std::string>) -> Result<SitesById> { return std::unexpected(Error::generic("disk gone")); },
      [](const std::vector<model::Relationship>&) -> Result<std::uint64_t> { return 0; }};
  const auto count = ex.extract_all_relationships(store);
  ASSERT_FALSE(count);
  EXPECT_NE(count.error().message().find("disk gone"), std::string::npos);
}

}  // namespace
}  // namespace larkspindle::parser
