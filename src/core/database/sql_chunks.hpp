// Lists of ids or paths go into SQL IN lists of bounded length, whatever the caller's list holds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

namespace larkspindle::db {

// The most ids or paths one IN list of a statement holds.
inline constexpr std::size_t kMaxSqlListItems = 900;

// Each consecutive chunk of at most kMaxSqlListItems elements of `items`, in order.
template <class T>
std::vector<std::span<const T>> sql_chunks(std::span<const T> items) {
  std::vector<std::span<const T>> chunks;
  for (std::size_t at = 0; at < items.size(); at += kMaxSqlListItems)
    chunks.push_back(items.subspan(at, std::min(kMaxSqlListItems, items.size() - at)));
  return chunks;
}

}  // namespace larkspindle::db
