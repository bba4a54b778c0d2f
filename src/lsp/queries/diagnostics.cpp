/*
 * Fetches the diagnostics of one file from its language server and turns them into tool records.
 * The entry point opens the document, asks whether the server declared the pull capability, and
 * then either sends a request or waits for a notification. Both routes meet in the same
 * item-by-item conversion, so callers cannot tell which one was taken. Errors travel back as
 * values through each step, and closing the document is the last step of a successful run.
 */
#include "lsp/queries/diagnostics.hpp"

#include <fmt/format.h>

#include "lsp/client/requests.hpp"
#include "lsp/queries/navigation.hpp"
#include "lsp/results/convert.hpp"

// Every argument of a co_await expression here is a named object: g++ 12 may destroy the
// temporaries of such an expression twice.
namespace larkspindle::lsp::queries {
namespace {

// Stands in for a request name in the time-out error, since a push answers no request.
constexpr std::string_view kPushOperation = "LSP push: textDocument/publishDiagnostics";
// How long a change's own push is waited for before the document is opened anew.
constexpr auto kChangePushGrace = std::chrono::seconds(1);

// Takes the list by value so that each item can be moved into its record instead of copied; the
// order stays.
LspResult<std::vector<tools::Diagnostic>> converted(types::ListOf<types::Diagnostic> diagnostics) {
  std::vector<tools::Diagnostic> out;
  out.reserve(diagnostics.items.size());
  for (auto& diagnostic : diagnostics.items) out.push_back(diagnostic_from_lsp(std::move(diagnostic)));
  return out;
}

async::Task<LspResult<std::vector<tools::Diagnostic>>> pull(const LspClient& client, std::string uri) {
  // Both null fields mean that no earlier result is held, so the server has nothing to compare
  // with and is asked for the whole list.
  const Json params = {
      {"textDocument", {{"uri", std::move(uri)}}}, {"identifier", nullptr}, {"previousResultId", nullptr}};
  auto answer = co_await request_json(client, "textDocument/diagnostic", params);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return pulled_diagnostics(*answer);
}

async::Task<LspResult<std::vector<tools::Diagnostic>>> pushed(Translator& translator, const LspClient& client,
                                                              std::string uri, std::filesystem::path path) {
  // Bounds only the last wait below, and is the figure the time-out error reports. The first wait
  // and the reopening come on top of it.
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(client.request_timeout());
  std::optional<Json> diagnostics;
  // A change may get no push at all (its diagnostics stayed as they were); an opened document
  // always gets one, so a change unanswered after a moment is sent again as an opened document.
  if (const auto changed = client.unanswered_change(uri)) {
    // What remains of the grace period, counted from when the change was sent: a change 300 ms old
    // leaves 700 ms, one 1200 ms old leaves -200 ms and is not waited for at all.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(kChangePushGrace - (async::Clock::now() - *changed));
    // The URI is copied here because the second wait below may still need it.
    if (left.count() > 0) diagnostics = co_await client.pushed_diagnostics(uri, left);
    if (!diagnostics) {
      if (auto reopened = co_await translator.reopen_document(client, std::move(path)); !reopened)
        co_return std::unexpected(std::move(reopened.error()));
    }
  }
  // Reached with nothing in hand either when no change was pending or after the reopening; both
  // get the full limit.
  if (!diagnostics) diagnostics = co_await client.pushed_diagnostics(std::move(uri), limit);
  if (!diagnostics) {
    co_return std::unexpected(
        LspError::timeout(std::string(kPushOperation), static_cast<std::uint64_t>(limit.count())));
  }
  auto read = types::ListOf<types::Diagnostic>::from_json(*diagnostics);
  if (!read) co_return std::unexpected(LspError::json("Failed to read pushed diagnostics: " + read.error()));
  co_return converted(std::move(*read));
}

}  // namespace

std::string severity_name(std::int32_t severity) {
  switch (severity) {
    case 1:
      return "error";
    case 2:
      return "warning";
    case 4:
      return "hint";
    default:
      return "information";
  }
}

tools::Diagnostic diagnostic_from_lsp(types::Diagnostic diagnostic) {
  std::optional<std::string> code;
  if (diagnostic.code) {
    // The visitor takes the value by mutable reference, so a text code is moved out, while a
    // number such as 2304 becomes "2304".
    code = std::visit(
        [](auto& value) -> std::string {
          if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
            return std::move(value);
          } else {
            return std::to_string(value);
          }
        },
        *diagnostic.code);
  }
  // A missing severity stays missing; it does not fall into the "information" default, which is
  // for numbers without a case of their own.
  return {tools::range_from_lsp(diagnostic.range),
          diagnostic.severity ? std::optional(severity_name(*diagnostic.severity)) : std::nullopt, std::move(code),
          std::move(diagnostic.source), std::move(diagnostic.message)};
}

LspResult<std::vector<tools::Diagnostic>> pulled_diagnostics(const Json& answer) {
  // Checked before parsing, because a failed parse of an object counts as an empty result below,
  // while a null or an array must be an error.
  if (!answer.is_object()) {
    return std::unexpected(
        LspError::json("Failed to deserialize response: data did not match any variant of untagged enum "
                       "DocumentDiagnosticReportResult"));
  }
  auto read = types::DocumentDiagnosticReportResult::from_json(answer);
  if (!read) return std::vector<tools::Diagnostic>{};  // a partial result
  // Null when the report is of the other kind, which carries no items.
  auto* full = std::get_if<types::FullDocumentDiagnosticReport>(&read->report);
  if (!full) return std::vector<tools::Diagnostic>{};
  return converted({std::move(full->items)});
}

async::Task<LspResult<std::vector<tools::Diagnostic>>> file_diagnostics(Translator& translator, std::string file_path) {
  auto document = co_await open_document(translator, file_path);
  if (!document) co_return std::unexpected(std::move(document.error()));
  // Made from the caller's path, which open_document received as a copy.
  const std::filesystem::path path = file_path;
  auto language = translator.get_language_id(path);
  std::string capability = "diagnosticProvider";
  const bool pulls = co_await translator.server_supports(std::move(language), std::move(capability));
  LspResult<std::vector<tools::Diagnostic>> diagnostics;
  if (pulls) {
    // Both helpers take the client by reference and run as coroutines; `document` lives in this
    // frame until they finish.
    diagnostics = co_await pull(document->client, document->uri);
  } else {
    diagnostics = co_await pushed(translator, document->client, document->uri, path);
  }
  if (!diagnostics) co_return std::unexpected(std::move(diagnostics.error()));
  // Comes after the answer is complete, since both routes need the document open on the server
  // while they wait.
  co_await translator.close_document(document->client, path);
  co_return diagnostics;
}

}  // namespace larkspindle::lsp::queries
