// The parse thread: a stack deep enough for recursive walks over deeply nested trees, exceptions
// kept on the thread that raised them, and a wait that ends at its deadline.
#include "core/parser/parse_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

namespace larkspindle::parser {
namespace {

// About 1 KiB of stack per level, which the optimiser cannot fold away.
std::uint64_t recurse(std::uint32_t depth) {
  volatile char frame[1024];
  // Storing the depth gives the caller a result to check: recurse(2) is 2 + 1 + 0 = 3.
  frame[0] = static_cast<char>(depth);
  if (depth == 0) return frame[0];
  // The frame is read after the inner call returns, so it must stay alive during that call and the
  // recursion cannot become a loop that reuses one frame.
  return recurse(depth - 1) + static_cast<unsigned char>(frame[0]);
}

TEST(ParseThreadTest, RunsOnANamedThreadWithALargeStack) {
  std::uint64_t result = 0;
  // Linux limits a thread name to 15 characters and the terminating zero.
  char name[16] = {};
  // 32 MiB of frames: far beyond an ordinary 8 MiB thread stack.
  const auto outcome = run_on_large_stack("ts-parse", kParseStackBytes, [&] {
    pthread_getname_np(pthread_self(), name, sizeof name);
    result = recurse(32 * 1024);
  });
  ASSERT_TRUE(outcome);
  EXPECT_STREQ(name, "ts-parse");
  // A sum above zero shows that the recursion really ran.
  EXPECT_GT(result, 0U);
}

// An exception that escaped its thread would end the process, so it has to come back as a value,
// with its what() text as the detail.
TEST(ParseThreadTest, ExceptionsAreReportedNotPropagated) {
  const auto outcome =
      run_on_large_stack("ts-parse", kParseStackBytes, [] { throw std::runtime_error("walk failed"); });
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, ThreadFailure::Kind::Threw);
  EXPECT_EQ(outcome.error().detail, "walk failed");
}

TEST(ParseThreadTest, NestedCallsOnALargeStackStayOnTheirThread) {
  pthread_t outer{}, inner{};
  // Empty until the nested call has returned. An ASSERT inside the lambda leaves only the lambda,
  // and the check after the outer call notices the empty value.
  std::optional<std::expected<void, ThreadFailure>> nested_failure;
  const auto outcome = run_on_large_stack("ts-parse", kParseStackBytes, [&] {
    outer = pthread_self();
    ASSERT_TRUE(run_on_large_stack("ts-parse", kParseStackBytes, [&] { inner = pthread_self(); }));
    nested_failure = run_on_large_stack("ts-parse", kParseStackBytes, [] { throw std::runtime_error("nested"); });
  });
  ASSERT_TRUE(outcome);
  // The outer thread is still running while the inner work runs, so equal ids mean the same thread
  // and not a reused id.
  EXPECT_TRUE(pthread_equal(outer, inner));
  ASSERT_TRUE(nested_failure && !*nested_failure);
  EXPECT_EQ(nested_failure->error().kind, ThreadFailure::Kind::Threw);
  EXPECT_EQ(nested_failure->error().detail, "nested");
}

// One byte is below the smallest stack POSIX threads accept, so no thread starts; the kind keeps
// this apart from work that ran and threw.
TEST(ParseThreadTest, AnImpossibleStackIsASpawnFailure) {
  const auto outcome = run_on_large_stack("ts-parse", 1, [] {});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, ThreadFailure::Kind::SpawnFailed);
  EXPECT_FALSE(outcome.error().detail.empty());
}

TEST(ParseThreadTest, AWorkFinishedInTimeIsWaitedForAndItsExceptionReported) {
  // A minute is far more than the work needs, so a slow machine does not turn this into a missed
  // deadline.
  const auto soon = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char name[16] = {};
  int result = 0;
  const auto finished = run_until("ts-grammar", soon, [&] {
    pthread_getname_np(pthread_self(), name, sizeof name);
    result = 42;
  });
  ASSERT_TRUE(finished);
  EXPECT_EQ(*finished, Waited::finished);
  EXPECT_EQ(result, 42);
  EXPECT_STREQ(name, "ts-grammar");
  const auto threw = run_until("ts-grammar", soon, [] { throw std::runtime_error("scanner failed"); });
  ASSERT_FALSE(threw);
  EXPECT_EQ(threw.error().kind, ThreadFailure::Kind::Threw);
  EXPECT_EQ(threw.error().detail, "scanner failed");
}

// Work that does not end by the deadline is left to its thread, which keeps what the work owns
// until it ends; the caller goes on at the deadline.
TEST(ParseThreadTest, AWorkStillRunningAtItsDeadlineIsLeftRunning) {
  // The count is compared with its starting value, not with zero, as other work may already have
  // been left running.
  const std::size_t before = works_left_running();
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto owned = std::make_shared<int>(7);
  // Watches the value without keeping it alive: after the move below, the work holds the only
  // owning pointer.
  std::weak_ptr<int> watch = owned;
  const auto started = std::chrono::steady_clock::now();
  // The work captures its pointers by value because it outlives this call; the flag is shared so
  // that the test can still end it later.
  const auto waited =
      run_until("ts-grammar", started + std::chrono::milliseconds(50), [release, owned = std::move(owned)] {
        while (!release->load()) std::this_thread::yield();
        EXPECT_EQ(*owned, 7);
      });
  const auto waited_for = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(waited);
  EXPECT_EQ(*waited, Waited::left_running);
  // A loose bound: it only has to show that the caller did not wait for the work, which would spin
  // until released.
  EXPECT_LT(waited_for, std::chrono::seconds(10));
  EXPECT_EQ(works_left_running(), before + 1);
  EXPECT_FALSE(watch.expired()) << "what the work owns lives on with it";

  release->store(true);
  // Waits up to 500 times 10 ms, about five seconds, for both signs of the end, since the thread
  // finishes at a moment of its own choosing.
  for (int i = 0; i < 500 && (!watch.expired() || works_left_running() > before); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(watch.expired()) << "and is freed when it ends";
  EXPECT_EQ(works_left_running(), before);

  // The abandoned work must not block later calls, so two more run one after the other and record
  // their threads.
  pthread_t first{}, second{};
  ASSERT_TRUE(run_until("ts-grammar", std::chrono::steady_clock::now() + std::chrono::seconds(60),
                        [&] { first = pthread_self(); }));
  ASSERT_TRUE(run_until("ts-grammar", std::chrono::steady_clock::now() + std::chrono::seconds(60),
                        [&] { second = pthread_self(); }));
  EXPECT_TRUE(pthread_equal(first, second)) << "a new thread serves after the one left, and goes on serving";
}

}  // namespace
}  // namespace larkspindle::parser
