// The call and type hierarchy tools: the items at a position, and the walks from an item an
// earlier call returned (callers, callees, subtypes, supertypes). An item carries all a walk
// needs, the server's `data` and selection range included, so nothing is kept between calls.
#include "lsp/results/hierarchy.hpp"

#include <fmt/format.h>

#include "lsp/client/conversions.hpp"
#include "lsp/client/requests.hpp"
#include "lsp/edits/text_edits.hpp"
#include "lsp/queries/navigation.hpp"
#include "lsp/results/convert.hpp"
#include "mcp/lsp_tools/bodies.hpp"

// Every argument of a co_await expression here is a named object: g++ 12 may destroy the
// temporaries of such an expression twice.
namespace larkspindle::mcp::lsp_tools {
namespace {

namespace tools = lsp::tools;
namespace types = lsp::types;
using lsp::Json;

// The server item's range is the symbol's whole extent; its detail and tags are not carried.
template <class Item>
Item item_from_lsp(types::HierarchyItem item) {
  Item out;
  out.name = std::move(item.name);
  out.kind = lsp::symbol_kind_name(item.kind);
  out.location = {lsp::uri_to_path(item.uri), tools::range_from_lsp(item.range)};
  out.data = item.data.value_or(nullptr);
  out.selection_range = tools::range_from_lsp(item.selection_range);
  return out;
}

Json range_json(const tools::Range& range) {
  const auto position = [](tools::Position2D p) { return Json{{"line", p.line}, {"character", p.character}}; };
  return {{"start", position(range.start)}, {"end", position(range.end)}};
}

// The protocol item of a passed-back item: without a selection range its range serves as one, and
// "data" is written even when null.
template <class Item>
Json item_to_lsp(const Item& item, const std::string& uri) {
  const auto& range = item.location.range;
  return {{"name", item.name},
          {"kind", lsp::parse_symbol_kind(item.kind)},
          {"uri", uri},
          {"range", range_json(range)},
          {"selectionRange", range_json(item.selection_range.value_or(range))},
          {"data", item.data}};
}

// The items at the position, by "textDocument/prepareCallHierarchy" or "textDocument/prepareTypeHierarchy".
template <class Item>
lsp::async::Task<lsp::LspResult<std::vector<Item>>> prepare(lsp::Translator& translator, const Arguments& arguments,
                                                            std::string method) {
  auto [file_path, position] = read_position(arguments);
  auto document = co_await lsp::queries::open_document(translator, std::move(file_path));
  if (!document) co_return std::unexpected(std::move(document.error()));
  Json params = {{"textDocument", {{"uri", std::move(document->uri)}}},
                 {"position", {{"line", position.line}, {"character", position.character}}}};
  auto answer = co_await lsp::request<types::ListOf<types::HierarchyItem>>(document->client, method, std::move(params));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  std::vector<Item> items;
  if (*answer) {
    for (auto& item : (*answer)->items) items.push_back(item_from_lsp<Item>(std::move(item)));
  }
  co_return items;
}

// One step of a walk from a passed-back item: `method` with {"item": the protocol item}.
template <class Answer, class Item>
lsp::async::Task<lsp::LspResult<std::optional<types::ListOf<Answer>>>> walk(lsp::Translator& translator, Item item,
                                                                            std::string method) {
  // The item comes back from the client: its file is checked as a "file_path" is.
  if (auto inside = lsp::ensure_inside(item.location.file_path, translator.roots()); !inside)
    co_return std::unexpected(std::move(inside.error()));
  auto document = co_await lsp::queries::open_document(translator, item.location.file_path);
  if (!document) co_return std::unexpected(std::move(document.error()));
  Json params = {{"item", item_to_lsp(item, document->uri)}};
  auto answer = co_await lsp::request<types::ListOf<Answer>>(document->client, method, std::move(params));
  co_return answer;
}

template <class Result>
lsp::async::Task<LspToolOutcome> type_walk(lsp::Translator& translator, const Arguments& arguments,
                                           std::string method) {
  auto item = passed_back<tools::TypeHierarchyItem>(arguments, "item");
  if (!item) co_return std::unexpected(fmt::format("Invalid item: {}", item.error()));
  auto answer = co_await walk<types::HierarchyItem>(translator, std::move(*item), std::move(method));
  if (!answer) co_return lsp_failure(answer.error());
  Result result;
  const auto items = std::get<0>(Result::fields()).member;  // the one list of the result
  if (*answer) {
    for (auto& found : (*answer)->items)
      (result.*items).push_back(item_from_lsp<tools::TypeHierarchyItem>(std::move(found)));
  }
  co_return record_text(result);
}

template <class Call, class Answer>
lsp::async::Task<LspToolOutcome> call_walk(lsp::Translator& translator, const Arguments& arguments,
                                           std::string method) {
  auto item = passed_back<tools::CallHierarchyItem>(arguments, "item");
  if (!item) co_return std::unexpected(fmt::format("Invalid item: {}", item.error()));
  auto answer = co_await walk<Answer>(translator, std::move(*item), std::move(method));
  if (!answer) co_return lsp_failure(answer.error());
  tools::CallList<Call> result;
  if (*answer) {
    for (auto& call : (*answer)->items) {
      std::vector<tools::Range> ranges;
      for (const auto& range : call.from_ranges) ranges.push_back(tools::range_from_lsp(range));
      if constexpr (std::is_same_v<Call, tools::IncomingCall>) {
        result.calls.push_back({item_from_lsp<tools::CallHierarchyItem>(std::move(call.from)), std::move(ranges)});
      } else {
        result.calls.push_back({item_from_lsp<tools::CallHierarchyItem>(std::move(call.to)), std::move(ranges)});
      }
    }
  }
  co_return record_text(result);
}

}  // namespace

LARKSPINDLE_LSP_TOOL_BODY(get_call_hierarchy_impl) {
  std::string method = "textDocument/prepareCallHierarchy";
  auto items = co_await prepare<tools::CallHierarchyItem>(*translator, arguments, std::move(method));
  if (!items) co_return lsp_failure(items.error());
  co_return record_text(tools::CallHierarchyItems{std::move(*items)});
}

LARKSPINDLE_LSP_TOOL_BODY(get_type_hierarchy_impl) {
  std::string method = "textDocument/prepareTypeHierarchy";
  auto items = co_await prepare<tools::TypeHierarchyItem>(*translator, arguments, std::move(method));
  if (!items) co_return lsp_failure(items.error());
  co_return record_text(tools::TypeHierarchyItems{std::move(*items)});
}

LARKSPINDLE_LSP_TOOL_BODY(get_subtypes_impl) {
  std::string method = "typeHierarchy/subtypes";
  co_return co_await type_walk<tools::Subtypes>(*translator, arguments, std::move(method));
}

LARKSPINDLE_LSP_TOOL_BODY(get_supertypes_impl) {
  std::string method = "typeHierarchy/supertypes";
  co_return co_await type_walk<tools::Supertypes>(*translator, arguments, std::move(method));
}

LARKSPINDLE_LSP_TOOL_BODY(get_incoming_calls_impl) {
  std::string method = "callHierarchy/incomingCalls";
  co_return co_await call_walk<tools::IncomingCall, types::CallHierarchyIncomingCall>(*translator, arguments,
                                                                                      std::move(method));
}

LARKSPINDLE_LSP_TOOL_BODY(get_outgoing_calls_impl) {
  std::string method = "callHierarchy/outgoingCalls";
  co_return co_await call_walk<tools::OutgoingCall, types::CallHierarchyOutgoingCall>(*translator, arguments,
                                                                                      std::move(method));
}

}  // namespace larkspindle::mcp::lsp_tools
