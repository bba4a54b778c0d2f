#include "cli/commands/definition.hpp"

#include <fmt/core.h>

#include <cstdio>
#include <functional>

#include "lsp/bridge/config_sources.hpp"
#include "lsp/bridge/translator.hpp"
#include "lsp/queries/navigation.hpp"

namespace larkspindle::cli::commands::lsp {
namespace {

namespace bridge = larkspindle::lsp;
namespace queries = bridge::queries;
namespace tools = bridge::tools;

// The user's file when it loads; otherwise the servers this machine has. A file that is there but
// cannot be loaded, or that the working folder holds and the user has not trusted, is not silently
// passed over: why it is not used is shown before going on.
bridge::Config choose_config() {
  auto startup = bridge::startup_config();
  if (!startup) {
    fmt::print(stderr, "Warning: ignoring the language-server configuration: {}\n", startup.error().message());
    std::fflush(stderr);
    return bridge::from_installed_servers();
  }
  if (startup->held_back) {
    fmt::print(stderr, "Warning: {}\n", *startup->held_back);
    std::fflush(stderr);
  }
  return std::move(startup->config);
}

using Ask = std::function<bridge::async::Task<bridge::LspResult<std::vector<tools::Location>>>(bridge::Translator&)>;

// Starts the servers, asks about `file`, prints; `command` names the request in its failure.
CliResult<void> print_locations(std::string_view command, const std::string& file, const Ask& ask) {
  auto initialized = bridge::initialize(choose_config());
  if (!initialized) return std::unexpected(CliError(fmt::format("LSP init failed: {}", initialized.error().message())));
  auto& translator = *initialized->translator;
  auto locations = translator.block_on(ask(translator));
  if (!locations) {
    return std::unexpected(CliError(fmt::format("{} request failed: {}", command, locations.error().message())));
  }
  std::string text;
  try {
    text = tools::to_json(tools::DefinitionResult{std::move(*locations)}).dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(CliError(fmt::format("Failed to serialize result: {}", e.what())));
  }
  fmt::print("{}\n", text);
  std::fflush(stdout);
  if (const auto missing = translator.missing_compile_database(file)) {
    fmt::print(stderr, "Warning: {}\n", *missing);
    std::fflush(stderr);
  }
  return {};
}

}  // namespace

CliResult<void> execute_definition(const Definition& command) {
  return print_locations("definition", command.file_path, [&](bridge::Translator& translator) {
    return queries::definition_locations(translator, "textDocument/definition", command.file_path,
                                         {command.line, command.character});
  });
}

CliResult<void> execute_references(const References& command) {
  return print_locations("references", command.file_path, [&](bridge::Translator& translator) {
    return queries::reference_locations(translator, command.file_path, {command.line, command.character},
                                        command.include_declaration);
  });
}

}  // namespace larkspindle::cli::commands::lsp
