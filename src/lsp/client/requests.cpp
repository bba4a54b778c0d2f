/*
 * Sends a request and waits for its raw JSON answer. request_json loops over request_once_json,
 * which makes a single attempt; an error other than ContentModified goes straight back to the
 * caller.
 */
#include "lsp/client/requests.hpp"

#include "core/log.hpp"

namespace larkspindle::lsp {

async::Task<LspResult<Json>> request_once_json(const LspClient& client, std::string_view method,
                                               std::optional<Json> params) {
  const std::string name(method);
  const auto timeout = client.request_timeout();
  auto receiver = co_await client.send_request(name, std::move(params));
  if (!receiver) co_return std::unexpected(std::move(receiver.error()));
  // The deadline is set after the send has finished, so sending does not use up the time-out, and
  // each retry gets a full one.
  auto received = co_await receiver->receive(async::Clock::now() + timeout);
  if (received.value) co_return std::move(*received.value);
  if (received.timed_out) {
    co_return std::unexpected(LspError::timeout(
        "LSP request: " + name, static_cast<std::uint64_t>(std::chrono::milliseconds(timeout).count())));
  }
  co_return std::unexpected(LspError::transport("Response channel closed"));
}

async::Task<LspResult<Json>> request_json(const LspClient& client, std::string_view method, Json params) {
  static const auto logger = log::get("larkspindle_lsp::lsp::client");
  const std::string name(method);
  for (std::uint32_t attempt = 0;;) {
    // Copies params for every attempt; moving them would leave nothing to send on a retry.
    auto result = co_await request_once_json(client, name, params);
    const auto* error = result ? nullptr : result.error().as_code_message();
    const bool modified =
        error && result.error().kind() == LspError::Kind::LspServerError && error->code == kContentModified;
    // When attempt is 3, a fourth ContentModified error is returned to the caller unchanged.
    if (!modified || attempt >= kMaxContentModifiedRetries) co_return result;
    ++attempt;
    logger->debug("LSP server reported ContentModified; retrying method={} attempt={}", name, attempt);
    co_await async::sleep_for(std::chrono::milliseconds(150) * attempt);
  }
}

}  // namespace larkspindle::lsp
