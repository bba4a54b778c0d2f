// Which push answers for a document: only one that came after the text last sent, the latest of
// those, and none for a document that is not open.
#include "lsp/client/pushed_diagnostics.hpp"

#include <gtest/gtest.h>

namespace larkspindle::lsp {
namespace {

const std::string kUri = "file:///w/a%20b.c";

Json one(std::string message) { return Json::array({{{"message", std::move(message)}}}); }

TEST(PushedDiagnostics, OnlyTheLatestPushSinceTheTextWasSentCounts) {
  PushedDiagnostics pushed;
  pushed.published(kUri, one("before open"));
  EXPECT_EQ(pushed.current(kUri), std::nullopt) << "a document not open keeps no push";

  pushed.text_sent(kUri, PushedDiagnostics::Sent::opened);
  EXPECT_EQ(pushed.current(kUri), std::nullopt);
  pushed.published(kUri, one("first"));
  pushed.published(kUri, one("second"));
  pushed.published("file:///w/other.c", one("other"));
  EXPECT_EQ(pushed.current(kUri), one("second"));
  // The server's own spelling of the same path.
  EXPECT_EQ(pushed.current("file:///w/a b.c"), one("second"));

  pushed.text_sent(kUri, PushedDiagnostics::Sent::opened);
  EXPECT_EQ(pushed.current(kUri), std::nullopt) << "the push for the earlier text is stale";
  pushed.published(kUri, Json::array());
  EXPECT_EQ(pushed.current(kUri), Json::array());

  pushed.closed(kUri);
  EXPECT_EQ(pushed.current(kUri), std::nullopt);
  pushed.published(kUri, one("after close"));
  pushed.text_sent(kUri, PushedDiagnostics::Sent::opened);
  EXPECT_EQ(pushed.current(kUri), std::nullopt) << "a push from before the reopening is stale";
}

// A push names the version of the text it answers, when the server says: one for another version
// than the one last sent is stale, also when it arrives after the text was sent (a push computed
// before a reopening); one naming no version counts as before.
TEST(PushedDiagnostics, APushNamingAnotherVersionThanTheOneSentIsStale) {
  using Sent = PushedDiagnostics::Sent;
  PushedDiagnostics pushed;
  pushed.text_sent(kUri, Sent::opened, 1);
  pushed.text_sent(kUri, Sent::changed, 2);
  pushed.closed(kUri);
  pushed.text_sent(kUri, Sent::opened, 3);
  pushed.published(kUri, one("for the change"), 2);
  EXPECT_EQ(pushed.current(kUri), std::nullopt);
  EXPECT_FALSE(pushed.unanswered_change(kUri));
  pushed.published(kUri, one("for the reopened text"), 3);
  EXPECT_EQ(pushed.current(kUri), one("for the reopened text"));
  pushed.published(kUri, one("late, for the change"), 2);
  EXPECT_EQ(pushed.current(kUri), one("for the reopened text"));
  pushed.published(kUri, one("unversioned"));
  EXPECT_EQ(pushed.current(kUri), one("unversioned"));
}

// A server may leave a change unanswered; an opened document is always answered, so only a change
// with no push since counts.
TEST(PushedDiagnostics, AChangeWithoutAPushSinceIsUnanswered) {
  using Sent = PushedDiagnostics::Sent;
  PushedDiagnostics pushed;
  EXPECT_FALSE(pushed.unanswered_change(kUri)) << "not open";
  pushed.text_sent(kUri, Sent::opened);
  EXPECT_FALSE(pushed.unanswered_change(kUri)) << "opened, not yet pushed";
  pushed.published(kUri, Json::array());
  pushed.text_sent(kUri, Sent::changed);
  EXPECT_TRUE(pushed.unanswered_change(kUri)) << "the push came before the change";
  pushed.published(kUri, one("for the change"));
  EXPECT_FALSE(pushed.unanswered_change(kUri));
  pushed.text_sent(kUri, Sent::changed);
  pushed.closed(kUri);
  EXPECT_FALSE(pushed.unanswered_change(kUri)) << "closed";
}

}  // namespace
}  // namespace larkspindle::lsp
