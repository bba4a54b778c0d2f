// Lists of ids or paths go into SQL IN lists of bounded length, whatever the caller's list holds.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/sqlite.hpp"
#include "core/model/ids.hpp"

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

// Runs `sql_template` ("... IN ({}) ...") once per chunk of `texts` through the statement cache,
// the chunk bound to ?1, ?2, ..., and hands every row to `on_row(Row) -> Result<void>`. A call
// prepares at most two texts: a full chunk's and the last one's.
template <class F>
Result<void> for_each_chunk_row(Connection& conn, std::string_view sql_template, std::span<const std::string> texts,
                                F&& on_row) {
  for (const auto chunk : sql_chunks(texts)) {
    auto stmt = LS_TRY(conn.prepare_cached(fmt::format(fmt::runtime(sql_template), placeholders(chunk.size()))));
    LS_TRY(stmt.bind_range(1, chunk));
    LS_TRY(stmt.for_each(on_row));
  }
  return {};
}

// The ids as their 36-character text, in order.
inline std::vector<std::string> id_texts(std::span<const model::Uuid> ids) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (const auto& id : ids) out.push_back(model::uuid_to_text(id));
  return out;
}

// for_each_chunk_row over the text of each id.
template <class F>
Result<void> for_each_id_chunk(Connection& conn, std::string_view sql_template, std::span<const model::Uuid> ids,
                               F&& on_row) {
  return for_each_chunk_row(conn, sql_template, id_texts(ids), std::forward<F>(on_row));
}

}  // namespace larkspindle::db
