// Scores from distances, the NaN-tolerant stable order, one hit per note, and reciprocal-rank
// fusion, on hand-made hits.
#include "core/context_graph/fusion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/context_graph/notes_fixture.hpp"

namespace larkspindle::context_graph {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

ContextSearchResult hit(std::int64_t note_id, double score = 0.0, SearchType type = SearchType::Keyword) {
  ContextSearchResult result;
  result.note.id = note_id;
  result.score = score;
  result.search_type = type;
  return result;
}

std::vector<ContextSearchResult> hits(std::initializer_list<std::pair<std::int64_t, double>> list) {
  std::vector<ContextSearchResult> out;
  for (const auto& [id, score] : list) out.push_back(hit(id, score));
  return out;
}

using testing::ids;

TEST(NoteScores, DistanceBecomesAClampedScore) {
  const std::vector<std::pair<float, double>> cases = {
      {0.25f, 0.75}, {1.4f, 0.0}, {0.0f, 1.0}, {2.0f, 0.0}, {-0.5f, 1.0}, {1.0f, 0.0}, {0.1f, 1.0 - double{0.1f}},
  };
  for (const auto& [distance, score] : cases) EXPECT_EQ(score_from_distance(distance), score) << distance;
  EXPECT_TRUE(std::isnan(score_from_distance(std::numeric_limits<float>::quiet_NaN())));
}

TEST(NoteScores, SortIsStableAndANaNEqualsEverything) {
  const std::vector<std::pair<std::vector<ContextSearchResult>, std::string>> cases = {
      {{}, ""},
      {hits({{1, 0.5}}), "1"},
      {hits({{1, 0.2}, {2, 0.9}, {3, 0.5}, {4, 0.9}, {5, 0.2}}), "2,4,3,1,5"},
      {hits({{1, kNaN}, {2, kNaN}, {3, kNaN}}), "1,2,3"},
  };
  for (auto [list, expected] : cases) {
    sort_by_score(list);
    EXPECT_EQ(ids(list), expected);
  }
  // Where a NaN stands among numbers the order is not defined, but no hit is lost or repeated.
  auto mixed = hits({{1, 0.1}, {2, 0.9}, {3, kNaN}, {4, 0.3}, {5, 0.8}, {6, kNaN}, {7, 0.5}});
  sort_by_score(mixed);
  std::vector<std::int64_t> seen;
  for (const auto& h : mixed) seen.push_back(*h.note.id);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7}));
  // Larger than one merge width, with many equal scores: a stable descending sort.
  std::vector<ContextSearchResult> many;
  for (int i = 0; i < 37; ++i) many.push_back(hit(i, (i * 7) % 5));
  sort_by_score(many);
  for (std::size_t i = 1; i < many.size(); ++i) {
    EXPECT_GE(many[i - 1].score, many[i].score);
    if (many[i - 1].score == many[i].score) {
      EXPECT_LT(*many[i - 1].note.id, *many[i].note.id);
    }
  }
}

TEST(NoteScores, OnlyTheFirstHitOfANoteStays) {
  auto list = hits({{1, 0.9}, {2, 0.8}, {1, 0.7}, {3, 0.6}, {2, 0.5}, {1, 0.4}});
  auto unstored = hit(0);
  unstored.note.id.reset();
  list.push_back(unstored);
  list.push_back(unstored);
  keep_first_per_note(list);
  ASSERT_EQ(ids(list), "1,2,3,0,0");
  EXPECT_EQ(list[0].score, 0.9);
  EXPECT_EQ(list[1].score, 0.8);
}

TEST(NoteScores, ReciprocalRankFusion) {
  const auto semantic = [](std::initializer_list<std::int64_t> notes) {
    std::vector<ContextSearchResult> out;
    for (const auto id : notes) out.push_back(hit(id, 0.9, SearchType::Semantic));
    return out;
  };
  const auto keyword = [](std::initializer_list<std::int64_t> notes) {
    std::vector<ContextSearchResult> out;
    for (const auto id : notes) out.push_back(hit(id, 1.0, SearchType::Keyword));
    return out;
  };
  // Note 3 is third by meaning and first by keyword; note 1 first by meaning only.
  auto fused = fuse_rankings(semantic({1, 2, 3}), keyword({3, 4}), 10);
  ASSERT_EQ(ids(fused), "3,1,2,4");
  EXPECT_EQ(fused[0].score, 1.0 / 63 + 1.0 / 61);
  EXPECT_EQ(fused[0].search_type, SearchType::Keyword);
  EXPECT_EQ(fused[1].score, 1.0 / 61);
  EXPECT_EQ(fused[1].search_type, SearchType::Semantic);
  EXPECT_EQ(fused[2].score, 1.0 / 62);
  EXPECT_EQ(fused[3].score, 1.0 / 62);
  EXPECT_EQ(ids(fuse_rankings(semantic({1, 2, 3}), keyword({3, 4}), 2)), "3,1");
  EXPECT_TRUE(fuse_rankings(semantic({1}), keyword({2}), 0).empty());

  // One side alone keeps its order with 1/61, 1/62, ...
  fused = fuse_rankings({}, keyword({7, 5, 6}), 10);
  ASSERT_EQ(ids(fused), "7,5,6");
  for (std::size_t p = 0; p < fused.size(); ++p) EXPECT_EQ(fused[p].score, 1.0 / (p + 61.0));

  // A note listed twice by one side gets both contributions.
  fused = fuse_rankings(semantic({1, 2, 1}), {}, 10);
  ASSERT_EQ(ids(fused), "1,2");
  EXPECT_EQ(fused[0].score, 1.0 / 61 + 1.0 / 63);
}

}  // namespace
}  // namespace larkspindle::context_graph
