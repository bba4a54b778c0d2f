// The completion tools: the candidates at a position, and the details of one candidate passed
// back. A candidate keeps the server's `data`, which servers such as typescript-language-server
// need on resolve to find the item again.
#include "lsp/client/conversions.hpp"
#include "lsp/client/requests.hpp"
#include "lsp/queries/navigation.hpp"
#include "mcp/lsp_tools/bodies.hpp"
#include "mcp/lsp_tools/resolve.hpp"

// Every argument of a co_await expression here is a named object: g++ 12 may destroy the
// temporaries of such an expression twice.
namespace larkspindle::mcp::lsp_tools {
namespace {

namespace tools = lsp::tools;
namespace types = lsp::types;
using lsp::Json;

// An agent reads every candidate it is given, and a large project's server sends thousands.
constexpr std::size_t kMaxCompletions = 100;

// A text edit's text is not used: an item with only a text edit has no insert text.
tools::Completion completion_from_lsp(types::CompletionItem item) {
  return {std::move(item.label),       item.kind ? std::optional(lsp::completion_kind_name(*item.kind)) : std::nullopt,
          std::move(item.detail),      plain_or_markup_text(item.documentation),
          std::move(item.insert_text), item.data.value_or(nullptr)};
}

// The protocol item of a passed-back completion; absent fields are left out.
Json completion_to_lsp(const tools::Completion& completion) {
  Json item = {{"label", completion.label}};
  if (completion.kind) {
    if (const auto kind = lsp::parse_completion_kind(*completion.kind)) item["kind"] = *kind;
  }
  if (completion.detail) item["detail"] = *completion.detail;
  if (completion.documentation) item["documentation"] = {{"kind", "markdown"}, {"value", *completion.documentation}};
  if (completion.insert_text) item["insertText"] = *completion.insert_text;
  if (!completion.data.is_null()) item["data"] = completion.data;
  return item;
}

}  // namespace

LARKSPINDLE_LSP_TOOL_BODY(get_completions_impl) {
  auto [file_path, position] = read_position(arguments);
  const auto language = translator->get_language_id(file_path);
  auto document = co_await lsp::queries::open_document(*translator, std::move(file_path));
  if (!document) co_return lsp_failure(document.error());
  Json params = {{"textDocument", {{"uri", std::move(document->uri)}}},
                 {"position", {{"line", position.line}, {"character", position.character}}}};
  auto answer =
      co_await lsp::request<types::CompletionResponse>(document->client, "textDocument/completion", std::move(params));
  if (!answer) co_return lsp_failure(answer.error());
  std::vector<types::CompletionItem> items;
  if (*answer) {
    items = std::visit(
        [](auto& value) -> std::vector<types::CompletionItem> {
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, types::CompletionList>) {
            return std::move(value.items);  // "isIncomplete" is not reported
          } else {
            return std::move(value);
          }
        },
        (*answer)->value);
  }
  // The first of the server's ranking: its sort texts, the label of an item without one.
  std::ranges::stable_sort(items, {}, [](const types::CompletionItem& item) -> const std::string& {
    return item.sort_text ? *item.sort_text : item.label;
  });
  const auto offered = items.size();
  if (offered > kMaxCompletions) items.resize(kMaxCompletions);
  tools::CompletionItems result;
  for (auto& item : items) {
    result.items.push_back(completion_from_lsp(std::move(item)));
    translator->remember_origin(completion_to_lsp(result.items.back()).dump(), language);
  }
  auto written = tools::to_json(result);
  if (offered > result.items.size()) written["left_out"] = offered - result.items.size();
  co_return serialized(written);
}

LARKSPINDLE_LSP_TOOL_BODY(get_completion_resolve_impl) {
  co_return co_await resolve_passed_back<tools::ResolvedCompletion>(std::move(translator), std::move(arguments), "item",
                                                                    "item", "completionItem/resolve", completion_to_lsp,
                                                                    completion_from_lsp);
}

}  // namespace larkspindle::mcp::lsp_tools
