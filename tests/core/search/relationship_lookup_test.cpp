// The relationship look-up on a small store: which entities a name finds, the edges' filters, their
// de-duplication and cap, and the names of their ends.
#include "core/search/relationship_lookup.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/search/small_store.hpp"

namespace larkspindle::search {
namespace {

using db::testing::edge;
using db::testing::ok;
using model::RelationshipType;

// An edge as "source>type>target" with the names of its ends, "?" for an end without one.
std::multiset<std::string> shown(const RelationshipLookup& lookup) {
  // A multiset ignores the order of the edges but keeps repeats: the two functions named "parse"
  // each call helper, which gives the same string twice.
  std::multiset<std::string> out;
  const auto name = [](const std::optional<NameAndType>& end) { return end ? end->name + ":" + end->type : "?"; };
  for (const RelationshipEdge& e : lookup.edges)
    out.insert(name(e.source) + ">" + std::string(model::to_string(e.type)) + ">" + name(e.target));
  return out;
}

// Throws on a failed look-up, which ends the calling test at once instead of letting it go on with
// no result. A look-up with names_unread set fails the test too, but its edges are still returned.
RelationshipLookup found(const testing::SmallStore& store, const RelationshipQuery& query) {
  auto lookup = find_relationships(store.pool(), query);
  if (!lookup) throw std::runtime_error(lookup.error().error.message());
  EXPECT_FALSE(lookup->names_unread);
  return std::move(*lookup);
}

class RelationshipLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model::Class record;
    // A version 5 UUID is a hash of the namespace and the name, so this id is the same in each
    // run.
    record.id = model::uuid_v5(model::Uuid{}, "/src/b.py:1");
    record.name = "Parser";
    record.file_path = "/src/b.py";
    record.location = {1, 1, 0, 0};
    record.language = "python";
    entities_ = store_.functions("/src/a.py", {"parse", "parse", "parse_args", "helper"});
    entities_.push_back(record);
    // The first four entities belong to a.py and the class to b.py, so they are stored apart. Both
    // calls come before link, because the edges refer to the ids of these entities.
    store_.store("/src/a.py", std::vector<model::Entity>(entities_.begin(), entities_.begin() + 4));
    store_.store("/src/b.py", {record});
    // std::tie makes a tuple of references, so these names refer to the elements of entities_
    // without a copy; growing the vector while they are in use would leave them dangling.
    const auto& [parse1, parse2, parse_args, helper, parser_class] =
        std::tie(entities_[0], entities_[1], entities_[2], entities_[3], entities_[4]);
    store_.link({edge(parse1.id(), helper.id()), edge(parse2.id(), helper.id()),
                 // Between the two entities named "parse": found through both, listed once.
                 edge(parse1.id(), parse2.id()), edge(parse_args.id(), parse1.id()),
                 edge(helper.id(), parse1.id(), RelationshipType::CalledBy),
                 edge(parser_class.id(), parse_args.id(), RelationshipType::HasMethod)});
  }

  testing::SmallStore store_;
  std::vector<model::Entity> entities_;
};

TEST_F(RelationshipLookupTest, AnExactNameElseTheNamesContainingIt) {
  // Five of the six edges touch an entity named "parse". The has_method edge is missing because it
  // joins Parser and parse_args, and neither has exactly that name.
  const std::multiset<std::string> of_parse = {
      "parse:function>calls>helper:function", "parse:function>calls>helper:function",
      "parse:function>calls>parse:function", "parse_args:function>calls>parse:function",
      "helper:function>called_by>parse:function"};
  EXPECT_EQ(shown(found(store_, {.entity_name = "parse"})), of_parse);

  // No entity is named "pars": parse, parse, parse_args and Parser contain it (ASCII case ignored).
  std::multiset<std::string> of_pars = of_parse;
  // The one edge the wider match adds; the edge from parse_args to parse was already found through
  // its target.
  of_pars.insert("Parser:class>has_method>parse_args:function");
  EXPECT_EQ(shown(found(store_, {.entity_name = "pars"})), of_pars);
  EXPECT_EQ(shown(found(store_, {.entity_name = "pars", .entity_type = "class"})),
            std::multiset<std::string>{"Parser:class>has_method>parse_args:function"});
  // The type filter comes after the exact match: it does not fall back to the names containing it.
  EXPECT_TRUE(found(store_, {.entity_name = "parse", .entity_type = "class"}).edges.empty());
  EXPECT_TRUE(found(store_, {.entity_name = "nothing"}).edges.empty());
}

TEST_F(RelationshipLookupTest, TheEdgeTypeIgnoresAsciiCase) {
  for (const std::string_view type : {"CALLED_BY", "called_by", "Called_By"}) {
    EXPECT_EQ(shown(found(store_, {.entity_name = "parse", .relationship_type = type})),
              std::multiset<std::string>{"helper:function>called_by>parse:function"})
        << type;
  }
  // An empty type is a filter that no edge passes, unlike a query without the field, which returns
  // calls and called_by edges alike.
  EXPECT_TRUE(found(store_, {.entity_name = "parse", .relationship_type = ""}).edges.empty());
}

TEST_F(RelationshipLookupTest, AnEndNoEntityHasShowsOnlyItsId) {
  // With foreign keys enforced the delete could be refused or take the edges along. Switched off,
  // it removes the row of helper alone and leaves edges that point at an id without an entity.
  store_.sql(fmt::format("PRAGMA foreign_keys=OFF; DELETE FROM entities WHERE id = '{}'; PRAGMA foreign_keys=ON;",
                         model::uuid_to_text(entities_[3].id())));
  const auto lookup = found(store_, {.entity_name = "parse", .relationship_type = "calls"});
  // Two of the four "calls" edges end at helper, one from each "parse"; the set folds them into
  // one id.
  std::set<model::Uuid> nameless;
  for (const RelationshipEdge& e : lookup.edges) {
    EXPECT_TRUE(e.source);
    if (!e.target) nameless.insert(e.target_id);
  }
  EXPECT_EQ(nameless, std::set<model::Uuid>{entities_[3].id()});
}

TEST(RelationshipLookupCapTest, AtMostAHundredEdges) {
  const testing::SmallStore store;
  // One hub and 150 callees, so the hub has 150 outgoing edges, more than the cap lets through.
  std::vector<std::string> names(151, "callee");
  names[0] = "hub";
  const auto entities = store.functions("/src/hub.py", names);
  store.store("/src/hub.py", entities);
  std::vector<model::Relationship> edges;
  for (std::size_t i = 1; i < entities.size(); ++i) edges.push_back(edge(entities[0].id(), entities[i].id()));
  store.link(edges);
  const auto lookup = found(store, {.entity_name = "hub"});
  EXPECT_EQ(lookup.edges.size(), kLookupEdges);
  // Distinct targets prove that the cap is filled with different edges and not with repeats of
  // fewer.
  std::set<model::Uuid> targets;
  for (const RelationshipEdge& e : lookup.edges) targets.insert(e.target_id);
  EXPECT_EQ(targets.size(), kLookupEdges);
}

TEST_F(RelationshipLookupTest, AFailedReadSaysWhichRead) {
  // The order of the two drops matters. With the entities still there, helper is found and the
  // error names it as the entity whose edges could not be read; once the entities are gone too,
  // the look-up fails before it knows an entity.
  store_.sql("DROP TABLE relationships;");
  const auto edges_failed = find_relationships(store_.pool(), {.entity_name = "helper"});
  ASSERT_FALSE(edges_failed);
  EXPECT_EQ(edges_failed.error().entity, entities_[3].id());
  store_.sql("DROP TABLE entities;");
  const auto entities_failed = find_relationships(store_.pool(), {.entity_name = "helper"});
  ASSERT_FALSE(entities_failed);
  EXPECT_FALSE(entities_failed.error().entity);
}

}  // namespace
}  // namespace larkspindle::search
