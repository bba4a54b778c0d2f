// Typed requests: a method and its params out, the protocol's result type back, within the
// server's time-out; a "content modified" answer (-32801) is asked again up to three times.
#pragma once

#include <concepts>
#include <optional>
#include <string_view>
#include <type_traits>

#include "lsp/client/client.hpp"
#include "lsp/client/types.hpp"

namespace larkspindle::lsp {

inline constexpr std::int32_t kContentModified = -32801;
inline constexpr std::uint32_t kMaxContentModifiedRetries = 3;

// The value a request yields: R, or an optional R where the protocol allows a null result.
template <class R>
using Decoded = std::conditional_t<R::kNullable, std::optional<R>, R>;

// One attempt: the raw result value, or the connection's error, Timeout or Transport.
async::Task<LspResult<Json>> request_once_json(const LspClient& client, std::string_view method,
                                               std::optional<Json> params);
// Attempts until an answer other than -32801 (at most 4 sends, pauses of 150, 300, 450 ms).
async::Task<LspResult<Json>> request_json(const LspClient& client, std::string_view method, Json params);

// The result value read as R; null gives an empty optional where R allows it. Built in place: a
// moved temporary of a variant of vectors makes g++ 12 warn of uninitialized members.
template <class R>
LspResult<Decoded<R>> decode(const Json& value) {
  if constexpr (R::kNullable) {
    if (value.is_null()) return LspResult<Decoded<R>>(std::in_place);
  }
  auto read = R::from_json(value);
  if (!read) return std::unexpected(LspError::json("Failed to deserialize response: " + read.error()));
  return LspResult<Decoded<R>>(std::in_place, std::move(*read));
}

template <class R>
async::Task<LspResult<Decoded<R>>> request_once(const LspClient& client, std::string_view method,
                                                std::optional<Json> params) {
  auto value = co_await request_once_json(client, method, std::move(params));
  if (!value) co_return std::unexpected(std::move(value.error()));
  co_return decode<R>(*value);
}

template <class R>
async::Task<LspResult<Decoded<R>>> request(const LspClient& client, std::string_view method, Json params) {
  auto value = co_await request_json(client, method, std::move(params));
  if (!value) co_return std::unexpected(std::move(value.error()));
  co_return decode<R>(*value);
}

// The same with the params as a protocol params type, written to JSON once.
template <class R, class P>
requires requires(const P& p) {
  { p.to_json() } -> std::same_as<Json>;
}
async::Task<LspResult<Decoded<R>>> request(const LspClient& client, std::string_view method, const P& params) {
  return request<R>(client, method, params.to_json());
}

}  // namespace larkspindle::lsp
