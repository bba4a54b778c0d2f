// The built-in servers and configuration, used when no resolver can say what is installed.
#include "lsp/config/config.hpp"

namespace larkspindle::lsp {
namespace {

// Every argument is taken by value and moved in, so callers can pass literals. The three lists
// share one type: swapping args, extensions and markers still compiles. Fields not set here keep
// their defaults.
LspServerConfig preset(std::string language_id, std::string command, std::vector<std::string> args,
                       std::vector<std::string> extensions, std::vector<std::string> markers) {
  LspServerConfig config;
  config.language_id = std::move(language_id);
  config.command = std::move(command);
  config.args = std::move(args);
  config.extensions = std::move(extensions);
  config.heuristics = ServerHeuristics{std::move(markers), 3};
  return config;
}

}  // namespace

LspServerConfig LspServerConfig::rust_analyzer() {
  // Neither marker holds a pattern character, so is_applicable tests each by plain existence, and
  // one hit is enough.
  return preset("rust", "rust-analyzer", {}, {"rs"}, {"Cargo.toml", "Cargo.lock"});
}

LspServerConfig LspServerConfig::pyright() {
  auto config = preset("python", "pyright-langserver", {"--stdio"}, {"py", "pyw", "pyi"},
                       {"pyproject.toml", "setup.py", "requirements.txt"});
  // Set after the call because preset takes no options. The braces nest as settings, python,
  // analysis, then typeCheckingMode.
  config.initialization_options =
      nlohmann::json{{"settings", {{"python", {{"analysis", {{"typeCheckingMode", "basic"}}}}}}}};
  return config;
}

LspServerConfig LspServerConfig::typescript() {
  // JavaScript files go to this server too; extensions are written without a dot.
  return preset("typescript", "typescript-language-server", {"--stdio"}, {"ts", "tsx", "js", "jsx"},
                {"package.json", "tsconfig.json"});
}

Config Config::default_config() {
  Config config;
  config.workspace = WorkspaceConfig{};
  config.lsp_servers = {LspServerConfig::rust_analyzer(), LspServerConfig::pyright(), LspServerConfig::typescript()};
  return config;
}

}  // namespace larkspindle::lsp
