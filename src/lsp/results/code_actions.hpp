// The result objects of the code-action tools. Their actions (records.hpp) are what the client
// passes back to resolve, so every action written here reads back unchanged.
#pragma once

#include <string_view>
#include <tuple>
#include <vector>

#include "lsp/results/records.hpp"

namespace larkspindle::lsp::tools {

struct CodeActionList {
  std::vector<CodeAction> actions;
  static constexpr std::string_view kName = "CodeActionList";
  static constexpr auto fields() { return std::tuple{field("actions", &CodeActionList::actions)}; }
};

struct ResolvedCodeAction {
  CodeAction action;
  static constexpr std::string_view kName = "ResolvedCodeAction";
  static constexpr auto fields() { return std::tuple{field("action", &ResolvedCodeAction::action)}; }
};

}  // namespace larkspindle::lsp::tools
