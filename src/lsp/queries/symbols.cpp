#include "lsp/queries/symbols.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>

#include "core/parser/languages.hpp"
#include "lsp/client/conversions.hpp"
#include "lsp/client/requests.hpp"
#include "lsp/results/convert.hpp"

// Every argument of a co_await expression here is a named object: g++ 12 may destroy the
// temporaries of such an expression twice.
namespace larkspindle::lsp::queries {
namespace {

const std::string kWorkspaceSymbolProvider = "workspaceSymbolProvider";
const std::string kWorkspaceSymbols = "workspace symbols";

async::Task<LspResult<std::vector<tools::WorkspaceSymbol>>> search_workspace(const LspClient& client,
                                                                             std::string query) {
  const auto params = types::WorkspaceSymbolParams{std::move(query)}.to_json();
  auto answer = co_await request<types::WorkspaceSymbolResponse>(client, "workspace/symbol", params);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return tools::workspace_symbols_from_lsp(std::move(*answer));
}

// A language of the project: the files of the workspace roots its server handles.
struct ProjectLanguage {
  std::string id;
  std::size_t files = 0;
  std::filesystem::path file;  // the first one met
};

// The project's languages: those of a configured server, and the source languages of the other files.
struct ProjectLanguages {
  std::vector<ProjectLanguage> served;  // most files first, then by id
  std::vector<std::string> unserved;    // by name
};

// How many entries of the roots a count looks at, so a huge tree costs a bounded walk.
constexpr std::size_t kCountedEntries = 20000;

// The configured languages with files under the workspace roots, and the parsed languages of files
// no configured server takes (data and prose formats left out); hidden folders and node_modules
// are not entered, links not followed.
ProjectLanguages project_languages(const Translator& translator) {
  std::map<std::string, ProjectLanguage> by_id;
  std::set<std::string> unserved;
  std::size_t seen = 0;
  for (const auto& root : translator.roots()) {
    std::error_code ec;
    auto it = std::filesystem::recursive_directory_iterator(
        root, std::filesystem::directory_options::skip_permission_denied, ec);
    for (; !ec && it != std::filesystem::recursive_directory_iterator() && seen < kCountedEntries;
         it.increment(ec), ++seen) {
      const auto name = it->path().filename().string();
      std::error_code status;
      if (it->is_directory(status)) {
        if (name.starts_with('.') || name == "node_modules") it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file(status) || it->is_symlink(status)) continue;
      const auto extension = file_extension(it->path());
      if (!extension) continue;
      const auto language = translator.extension_map().find(*extension);
      if (language == translator.extension_map().end()) {
        if (const auto parsed = parser::extension_to_language(*extension);
            parsed && !parser::is_simple_file_language(*parsed))
          unserved.insert(*parsed);
        continue;
      }
      auto& entry = by_id.try_emplace(language->second, ProjectLanguage{language->second, 0, it->path()}).first->second;
      ++entry.files;
    }
  }
  ProjectLanguages languages{{}, {unserved.begin(), unserved.end()}};
  for (auto& [_, language] : by_id) languages.served.push_back(std::move(language));
  std::ranges::stable_sort(languages.served, std::ranges::greater(), &ProjectLanguage::files);
  return languages;
}

// Why no server searched: each language tried and what it answered, the languages without a
// running server and those no server is configured for. One language tried and nothing else to
// say keeps that language's own failure.
LspError nothing_searched(const std::vector<std::pair<std::string, LspError>>& tried,
                          const std::vector<std::string>& not_running, const std::vector<std::string>& unserved) {
  if (tried.size() == 1 && not_running.empty() && unserved.empty()) return tried.front().second;
  std::vector<std::string> answers;
  for (const auto& [language, error] : tried) {
    answers.push_back(error.kind() == LspError::Kind::Unsupported
                          ? fmt::format("{} (its server does not support {})", language, kWorkspaceSymbols)
                          : fmt::format("{} ({})", language, first_error_line(error.message())));
  }
  std::string text = "no running server searched the workspace symbols";
  if (!answers.empty()) text += fmt::format("; tried {}", fmt::join(answers, ", "));
  if (!not_running.empty())
    text += fmt::format("; not running: {} (start_server starts one)", fmt::join(not_running, ", "));
  if (!unserved.empty()) text += fmt::format("; no server configured for {}", fmt::join(unserved, ", "));
  return LspError::no_servers_available(std::move(text));
}

}  // namespace

async::Task<LspResult<std::vector<tools::Symbol>>> handle_document_symbols(Translator& translator,
                                                                           std::string file_path) {
  const std::filesystem::path path = file_path;
  auto client = co_await translator.get_client_for_file(path);
  if (!client) co_return std::unexpected(std::move(client.error()));
  const std::string capability = "documentSymbolProvider";
  const std::string feature = "document symbols";
  auto supported = co_await translator.ensure_capability(path, capability, feature);
  if (!supported) co_return std::unexpected(std::move(supported.error()));
  auto uri = path_to_uri(file_path);
  if (!uri) co_return std::unexpected(std::move(uri.error()));
  const auto params = types::DocumentSymbolParams{{std::move(*uri)}}.to_json();
  auto answer = co_await request<types::DocumentSymbolResponse>(*client, "textDocument/documentSymbol", params);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return tools::document_symbols_from_lsp(std::move(*answer), file_path);
}

async::Task<LspResult<WorkspaceSearch>> handle_workspace_symbol(Translator& translator, std::string query) {
  const auto project = project_languages(translator);
  const auto& languages = project.served;
  if (languages.empty() && project.unserved.empty())
    co_return std::unexpected(LspError::no_server_for_language("No servers available"));
  // A search starts no server beside running ones: the one of the main language when none runs.
  const bool none_running = std::ranges::none_of(
      languages, [&](const ProjectLanguage& language) { return translator.client_registry().contains(language.id); });
  WorkspaceSearch search;
  std::vector<std::pair<std::string, LspError>> tried;  // the languages whose server did not search
  bool asked = false;
  for (const auto& language : languages) {
    const bool started_here = none_running && &language == &languages.front();
    if (!started_here && !translator.client_registry().contains(language.id)) {
      search.languages_without_server.push_back(language.id);
      continue;
    }
    // A server answers for the project of a document it holds (typescript-language-server has no
    // project before one is opened), so a file of the language is opened first.
    const std::filesystem::path file = language.file;
    auto client = co_await translator.get_client_for_file(file);
    if (!client) {
      tried.emplace_back(language.id, std::move(client.error()));
      continue;
    }
    std::string id = language.id;
    if (!co_await translator.server_supports(std::move(id), kWorkspaceSymbolProvider)) {
      tried.emplace_back(language.id, LspError::unsupported(language.id, kWorkspaceSymbols));
      continue;
    }
    auto found = co_await search_workspace(*client, query);
    if (!found) {
      tried.emplace_back(language.id, std::move(found.error()));
      continue;
    }
    asked = true;
    std::ranges::move(*found, std::back_inserter(search.symbols));
  }
  if (!asked)
    co_return std::unexpected(nothing_searched(tried, search.languages_without_server, project.unserved));
  co_return search;
}

async::Task<LspResult<std::vector<tools::WorkspaceSymbol>>> handle_project_symbols(Translator& translator,
                                                                                   std::string language_id,
                                                                                   std::string query) {
  auto language = translator.resolve_language(language_id);
  if (!language) co_return std::unexpected(std::move(language.error()));
  if (!co_await translator.server_supports(*language, kWorkspaceSymbolProvider)) {
    co_return std::unexpected(LspError::unsupported(*language, kWorkspaceSymbols));
  }
  const auto client = translator.client_registry().get(*language);
  if (!client) co_return std::unexpected(LspError::no_server_for_language(*language));
  co_return co_await search_workspace(*client, std::move(query));
}

}  // namespace larkspindle::lsp::queries
