/*
 * Keeps no timer: each call works out its tool's refill from the time passed, under one lock
 * shared by all tools.
 */
#include "mcp/core_module/rate_limiter.hpp"

#include <algorithm>

namespace larkspindle::mcp {

bool RateLimiter::check_at(std::string_view tool, std::chrono::steady_clock::time_point now) {
  const std::lock_guard lock(mutex_);
  auto it = buckets_.find(std::string(tool));
  if (it == buckets_.end()) it = buckets_.emplace(std::string(tool), TokenBucket{.last_refill = now}).first;
  TokenBucket& bucket = it->second;
  const double elapsed =
      now > bucket.last_refill ? std::chrono::duration<double>(now - bucket.last_refill).count() : 0.0;
  bucket.tokens = std::min(bucket.tokens + elapsed * bucket.refill_rate, bucket.capacity);
  // Never moves backwards, so an earlier instant cannot make the same stretch of time refill
  // twice.
  bucket.last_refill = std::max(now, bucket.last_refill);
  if (bucket.tokens < 1.0) return false;
  bucket.tokens -= 1.0;
  return true;
}

}  // namespace larkspindle::mcp
