// Token buckets per tool name: a new bucket holds 20 tokens and refills 10 a second up to 20, so
// one tool takes bursts of 20 calls and 10 calls a second after that.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace larkspindle::mcp {

struct TokenBucket {
  double tokens = 20.0;
  double refill_rate = 10.0;  // tokens a second
  double capacity = 20.0;
  std::chrono::steady_clock::time_point last_refill;
};

class RateLimiter {
 public:
  // Refills the name's bucket (made on first use) for the time since its last refill and takes one
  // token when at least one is there. The refill is kept either way.
  bool check(std::string_view tool) { return check_at(tool, std::chrono::steady_clock::now()); }
  // The same at a given instant; an instant before the last refill adds nothing.
  bool check_at(std::string_view tool, std::chrono::steady_clock::time_point now);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, TokenBucket> buckets_;  // guarded by mutex_
};

}  // namespace larkspindle::mcp
