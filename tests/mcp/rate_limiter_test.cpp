// Token buckets: bursts of 20, 10 a second after that, one bucket per tool name.
#include "mcp/core_module/rate_limiter.hpp"

#include <gtest/gtest.h>

namespace larkspindle::mcp {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int passes(RateLimiter& limiter, std::string_view tool, int calls, Clock::time_point at) {
  int passed = 0;
  for (int i = 0; i < calls; ++i) passed += limiter.check_at(tool, at) ? 1 : 0;
  return passed;
}

TEST(RateLimiterTest, BurstOfTwentyThenTenASecond) {
  RateLimiter limiter;
  const auto t0 = Clock::now();
  EXPECT_EQ(passes(limiter, "health_check", 21, t0), 20);
  EXPECT_FALSE(limiter.check_at("health_check", t0 + 50ms));  // half a token
  EXPECT_TRUE(limiter.check_at("health_check", t0 + 100ms));  // the half kept by the refusal completes it
  EXPECT_FALSE(limiter.check_at("health_check", t0 + 100ms));
  EXPECT_EQ(passes(limiter, "health_check", 30, t0 + 10s), 20);  // a long pause refills to 20, never more
}

TEST(RateLimiterTest, BucketsArePerName) {
  RateLimiter limiter;
  const auto t0 = Clock::now();
  EXPECT_EQ(passes(limiter, "search_entities", 25, t0), 20);
  EXPECT_TRUE(limiter.check_at("fuzzy_search", t0));
  EXPECT_TRUE(limiter.check_at("Search_Entities", t0));
}

TEST(RateLimiterTest, AClockReadingBeforeTheLastRefillAddsNothing) {
  RateLimiter limiter;
  const auto t0 = Clock::now();
  EXPECT_EQ(passes(limiter, "scan_codebase", 20, t0), 20);
  EXPECT_FALSE(limiter.check_at("scan_codebase", t0 - 5s));
  EXPECT_FALSE(limiter.check_at("scan_codebase", t0 + 50ms));
  EXPECT_TRUE(limiter.check_at("scan_codebase", t0 + 100ms));
}

}  // namespace
}  // namespace larkspindle::mcp
