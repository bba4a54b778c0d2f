// The answers of the diagnostic request: full reports give their items, every other object none,
// and anything but an object is undecodable.
#include "lsp/queries/diagnostics.hpp"

#include <gtest/gtest.h>

namespace larkspindle::lsp::queries {
namespace {

// Only the range and the message are given, so the comparison below expects the three optional
// fields to be empty.
const Json kItem = {{"range", {{"start", {{"line", 1}, {"character", 2}}}, {"end", {{"line", 1}, {"character", 5}}}}},
                    {"message", "bad"}};

TEST(PulledDiagnostics, ObjectsGiveTheirItemsOrNone) {
  const struct {
    Json answer;
    std::size_t items;
  } cases[] = {
      {{{"kind", "full"}, {"items", {kItem, kItem}}}, 2},
      {{{"kind", "full"}, {"items", Json::array()}}, 0},
      {{{"kind", "unchanged"}, {"resultId", "7"}}, 0},
      {Json::object(), 0},
      {{{"kind", "full"}}, 0},  // no items: a partial result
      {{{"relatedDocuments", {{"file:///b.c", {{"kind", "full"}, {"items", {kItem}}}}}}}, 0},
  };
  // The items under relatedDocuments belong to another document and are not counted, which is why
  // that case expects 0 although it holds one.
  for (const auto& c : cases) {
    const auto read = pulled_diagnostics(c.answer);
    ASSERT_TRUE(read) << c.answer.dump() << ": " << read.error().message();
    EXPECT_EQ(read->size(), c.items) << c.answer.dump();
  }
  const auto full = pulled_diagnostics({{"kind", "full"}, {"items", {kItem}}});
  // Line and character are taken over unchanged: start 1:2 and end 1:5 become {{1, 2}, {1, 5}}.
  EXPECT_EQ(full->at(0), (tools::Diagnostic{{{1, 2}, {1, 5}}, std::nullopt, std::nullopt, std::nullopt, "bad"}));
}

TEST(PulledDiagnostics, AnythingButAnObjectIsUndecodable) {
  // The array holds a valid item and is refused all the same, as only the outer type decides. The
  // text of the error is part of what is checked, so a change of wording fails here.
  for (const Json& answer : {Json(nullptr), Json::array({kItem}), Json("full")}) {
    const auto read = pulled_diagnostics(answer);
    ASSERT_FALSE(read) << answer.dump();
    EXPECT_EQ(read.error().message(),
              "JSON error: Failed to deserialize response: data did not match any variant of untagged enum "
              "DocumentDiagnosticReportResult");
  }
}

}  // namespace
}  // namespace larkspindle::lsp::queries
