// The parse thread: a stack deep enough for recursive walks over deeply nested trees, and
// exceptions kept on the thread that raised them.
#include "core/parser/parse_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <optional>
#include <stdexcept>

namespace larkspindle::parser {
namespace {

// About 1 KiB of stack per level, which the optimiser cannot fold away.
std::uint64_t recurse(std::uint32_t depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth == 0) return frame[0];
  return recurse(depth - 1) + static_cast<unsigned char>(frame[0]);
}

TEST(ParseThreadTest, RunsOnANamedThreadWithALargeStack) {
  std::uint64_t result = 0;
  char name[16] = {};
  // 32 MiB of frames: far beyond an ordinary 8 MiB thread stack.
  const auto outcome = run_on_large_stack("ts-parse", kParseStackBytes, [&] {
    pthread_getname_np(pthread_self(), name, sizeof name);
    result = recurse(32 * 1024);
  });
  ASSERT_TRUE(outcome);
  EXPECT_STREQ(name, "ts-parse");
  EXPECT_GT(result, 0U);
}

TEST(ParseThreadTest, ExceptionsAreReportedNotPropagated) {
  const auto outcome =
      run_on_large_stack("ts-parse", kParseStackBytes, [] { throw std::runtime_error("walk failed"); });
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, ThreadFailure::Kind::Threw);
  EXPECT_EQ(outcome.error().detail, "walk failed");
}

TEST(ParseThreadTest, NestedCallsOnALargeStackStayOnTheirThread) {
  pthread_t outer{}, inner{};
  std::optional<std::expected<void, ThreadFailure>> nested_failure;
  const auto outcome = run_on_large_stack("ts-parse", kParseStackBytes, [&] {
    outer = pthread_self();
    ASSERT_TRUE(run_on_large_stack("ts-parse", kParseStackBytes, [&] { inner = pthread_self(); }));
    nested_failure = run_on_large_stack("ts-parse", kParseStackBytes, [] { throw std::runtime_error("nested"); });
  });
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(pthread_equal(outer, inner));
  ASSERT_TRUE(nested_failure && !*nested_failure);
  EXPECT_EQ(nested_failure->error().kind, ThreadFailure::Kind::Threw);
  EXPECT_EQ(nested_failure->error().detail, "nested");
}

TEST(ParseThreadTest, AnImpossibleStackIsASpawnFailure) {
  const auto outcome = run_on_large_stack("ts-parse", 1, [] {});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, ThreadFailure::Kind::SpawnFailed);
  EXPECT_FALSE(outcome.error().detail.empty());
}

}  // namespace
}  // namespace larkspindle::parser
