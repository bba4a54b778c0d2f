// The steps the resolve tools share. The record an earlier call wrote is read back first, so an
// unreadable one fails before the file is looked at; the record goes to the server that produced
// it, or to the server of "file_path" when given or when the record is not one this session
// handed out; it goes back in its protocol form and the server's answer is converted.
#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

#include "lsp/client/requests.hpp"
#include "mcp/lsp_tools/frame.hpp"

namespace larkspindle::mcp::lsp_tools {

// `Result` holds the one converted record; `what` names the record in "Invalid {what}: {fault}".
template <class Result, class Record, class Answer>
lsp::async::Task<LspToolOutcome> resolve_passed_back(std::shared_ptr<lsp::Translator> translator, Arguments arguments,
                                                     std::string_view key, std::string_view what,
                                                     std::string_view method, lsp::Json (*to_lsp)(const Record&),
                                                     Record (*from_lsp)(Answer)) {
  auto record = passed_back<Record>(arguments, key);
  if (!record) co_return std::unexpected(fmt::format("Invalid {}: {}", what, record.error()));
  lsp::Json params = to_lsp(*record);
  const std::filesystem::path file_path = text_arg(arguments, "file_path");
  std::optional<lsp::LspClient> client;
  if (const auto origin = file_path.empty() ? translator->origin_of(params.dump()) : std::nullopt) {
    client = translator->client_registry().get(*origin);
    if (!client) co_return lsp_failure(lsp::LspError::no_server_for_language(*origin));
  } else {
    auto found = co_await translator->get_client_for_file(file_path);
    if (!found) co_return lsp_failure(found.error());
    client = std::move(*found);
  }
  auto answer = co_await lsp::request<std::remove_cvref_t<Answer>>(*client, method, std::move(params));
  if (!answer) co_return lsp_failure(answer.error());
  co_return record_text(Result{from_lsp(std::move(*answer))});
}

}  // namespace larkspindle::mcp::lsp_tools
