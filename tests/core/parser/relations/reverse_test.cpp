// Reverse edges: which kinds get one, and what is copied.
#include "core/parser/relations/reverse.hpp"

#include <gtest/gtest.h>

namespace larkspindle::parser {
namespace {

using model::RelationshipType;

// Checks generate_reverse_relationships on one mixed list: kinds with a counterpart get an edge
// with swapped ends, the others get nothing. The helper gives both ends and the edge itself fresh
// random ids, so an id found again in the output can only have been carried over from its forward
// edge.
model::Relationship edge(RelationshipType type, std::optional<nlohmann::json> metadata = std::nullopt) {
  return {model::new_uuid_v4(), model::new_uuid_v4(), model::new_uuid_v4(), type, std::move(metadata), {}};
}

TEST(RelationsReverseTest, ForwardKindsGetTheirReverseInOrder) {
  const std::vector<model::Relationship> forward = {edge(RelationshipType::Calls, nlohmann::json{{"called_name", "f"}}),
                                                    edge(RelationshipType::HasMethod),
                                                    edge(RelationshipType::Inherits),
                                                    edge(RelationshipType::Implements),
                                                    edge(RelationshipType::MethodOf),
                                                    edge(RelationshipType::Uses),
                                                    edge(RelationshipType::References),
                                                    edge(RelationshipType::Overrides),
                                                    edge(RelationshipType::RelatedTo)};
  const auto reverse = generate_reverse_relationships(forward);
  // HasMethod, MethodOf and RelatedTo have no entry here, so nine edges give six. Positions shift
  // with that: reverse[1] comes from forward[2], the Inherits edge.
  const std::vector<RelationshipType> kinds = {RelationshipType::CalledBy,      RelationshipType::InheritedBy,
                                               RelationshipType::ImplementedBy, RelationshipType::UsedBy,
                                               RelationshipType::ReferencedBy,  RelationshipType::OverriddenBy};
  // Stops the test on a wrong count, since the loop below indexes both lists.
  ASSERT_EQ(reverse.size(), kinds.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(reverse[i].relationship_type, kinds[i]);
    // One call stamps its whole batch with a single time.
    EXPECT_EQ(reverse[i].created_at, reverse[0].created_at);
  }
  EXPECT_EQ(reverse[0].source_id, forward[0].target_id);
  EXPECT_EQ(reverse[0].target_id, forward[0].source_id);
  EXPECT_NE(reverse[0].id, forward[0].id);
  EXPECT_EQ(reverse[0].metadata, forward[0].metadata);
  EXPECT_FALSE(reverse[1].metadata);
  // The reverse kinds have no reverse of their own, so feeding the output back in adds nothing.
  EXPECT_TRUE(generate_reverse_relationships(reverse).empty());
  EXPECT_TRUE(generate_reverse_relationships({}).empty());
}

}  // namespace
}  // namespace larkspindle::parser
