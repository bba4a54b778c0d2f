// The code-action tools: the fixes and refactorings a server offers for a range, and the details of
// one passed back. An action keeps the server's `data`, which a server that fills in actions
// lazily needs on resolve to know which one it was.
#include "lsp/results/code_actions.hpp"

#include "lsp/client/conversions.hpp"
#include "lsp/client/requests.hpp"
#include "lsp/queries/navigation.hpp"
#include "lsp/results/convert.hpp"
#include "mcp/lsp_tools/bodies.hpp"
#include "mcp/lsp_tools/resolve.hpp"

// Every argument of a co_await expression here is a named object: g++ 12 may destroy the
// temporaries of such an expression twice.
namespace larkspindle::mcp::lsp_tools {
namespace {

namespace tools = lsp::tools;
namespace types = lsp::types;
using lsp::Json;

// Only the "changes" map is carried, one pair per file in the map's (URI) order; an edit given as
// "documentChanges" alone comes out with no files.
tools::WorkspaceEdit workspace_edit_from_lsp(const types::WorkspaceEdit& edit) {
  tools::WorkspaceEdit out;
  if (!edit.changes) return out;
  for (const auto& [uri, edits] : *edit.changes) {
    auto& file = out.changes.emplace_back(lsp::uri_to_path(uri), std::vector<tools::TextEdit>{});
    for (const auto& text_edit : edits)
      file.second.push_back({tools::range_from_lsp(text_edit.range), text_edit.new_text});
  }
  return out;
}

// Its diagnostics, preference and disabled reason are not carried.
tools::CodeAction action_from_lsp(types::CodeAction action) {
  tools::CodeAction out;
  out.title = std::move(action.title);
  out.kind = std::move(action.kind);
  if (action.edit) out.edit = workspace_edit_from_lsp(*action.edit);
  if (action.command) out.command = std::move(action.command->command);
  out.data = action.data.value_or(nullptr);
  return out;
}

// A bare command has a title and an identifier; its arguments are dropped.
tools::CodeAction action_from_command(types::Command command) {
  tools::CodeAction out;
  out.title = std::move(command.title);
  out.command = std::move(command.command);
  out.data = nullptr;
  return out;
}

// The protocol action of a passed-back action: the command's identifier serves as its title too;
// the edit is not sent back (the server makes it anew); absent fields are left out.
Json action_to_lsp(const tools::CodeAction& action) {
  Json out = {{"title", action.title}};
  if (action.kind) out["kind"] = *action.kind;
  if (action.command) out["command"] = {{"title", *action.command}, {"command", *action.command}};
  if (!action.data.is_null()) out["data"] = action.data;
  return out;
}

}  // namespace

// The context carries no diagnostics and no kinds: the server offers what it has for the range.
LARKSPINDLE_LSP_TOOL_BODY(get_code_actions_impl) {
  auto file_path = text_arg(arguments, "file_path");
  const auto language = translator->get_language_id(file_path);
  const types::Range range{{u32_arg(arguments, "start_line", 0), u32_arg(arguments, "start_character", 0)},
                           {u32_arg(arguments, "end_line", 0), u32_arg(arguments, "end_character", 0)}};
  auto document = co_await lsp::queries::open_document(*translator, std::move(file_path));
  if (!document) co_return lsp_failure(document.error());
  Json params = {{"textDocument", {{"uri", std::move(document->uri)}}},
                 {"range", range.to_json()},
                 {"context", {{"diagnostics", Json::array()}}}};
  auto answer = co_await lsp::request<types::ListOf<types::CodeActionOrCommand>>(
      document->client, "textDocument/codeAction", std::move(params));
  if (!answer) co_return lsp_failure(answer.error());
  tools::CodeActionList result;
  if (*answer) {
    for (auto& element : (*answer)->items) {
      result.actions.push_back(std::visit(
          [](auto& value) {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, types::Command>) {
              return action_from_command(std::move(value));
            } else {
              return action_from_lsp(std::move(value));
            }
          },
          element.value));
      translator->remember_origin(action_to_lsp(result.actions.back()).dump(), language);
    }
  }
  co_return record_text(result);
}

LARKSPINDLE_LSP_TOOL_BODY(get_code_action_resolve_impl) {
  co_return co_await resolve_passed_back<tools::ResolvedCodeAction>(std::move(translator), std::move(arguments),
                                                                    "action", "action", "codeAction/resolve",
                                                                    action_to_lsp, action_from_lsp);
}

}  // namespace larkspindle::mcp::lsp_tools
