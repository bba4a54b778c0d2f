/*
 * Holds the fixed facts about each server as tables in code, together with the helpers the
 * resolver builds on: filling in the server folder placeholder, testing paths and choosing the
 * home and install folders. Table lookups compare the exact id and answer nullopt for one without
 * a row, which leaves the fallback to the caller. The folder helpers read the environment anew on
 * each call and, when one place gives nothing, go on to the next instead of reporting an error.
 */
#include "lsp/manager/server_tables.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace larkspindle::lsp {

bool is_catalogue_server(std::string_view server_id) {
  return std::ranges::find(kCatalogueServerIds, server_id) != kCatalogueServerIds.end();
}

// A server without a row, such as pyright, gives nullopt, and version_probe_failure then reports
// no failure for it.
std::optional<std::string_view> version_argument(std::string_view server_id) {
  // The size must equal the number of rows: a larger one would leave blank rows at the end, which
  // an empty id would match.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kArguments{{
      {"rust-analyzer", "--version"},
      {"clangd", "--version"},
      {"gopls", "version"},
      {"typescript-language-server", "--version"},
      {"metals", "--version"},
      {"csharp-ls", "--version"},
      {"fsautocomplete", "--version"},
      {"ruby-lsp", "--version"},
      {"bash-language-server", "--version"},
      {"nomicfoundation-solc", "--version"},
      {"phpactor", "--version"},
  }};
  const auto* found = std::ranges::find(kArguments, server_id, &std::pair<std::string_view, std::string_view>::first);
  if (found == kArguments.end()) return std::nullopt;
  return found->second;
}

namespace generated_registry {
namespace {

// The views point at string literals, so a row owns no text. max_depth is read only when there are
// markers, so its 0 in the other rows has no effect.
struct Row {
  std::string_view server_id;
  std::string_view language_id;
  std::vector<std::string_view> extensions;
  std::vector<std::string_view> markers;  // empty: no heuristics
  std::uint64_t max_depth;
};

// Mirrors the "extensions" and "heuristics" of the catalogue document (a test checks they agree).
const Row kRows[] = {
    {"rust-analyzer", "rust", {"rs"}, {"Cargo.toml", "Cargo.lock"}, 3},
    {"clangd", "cpp", {"c", "cpp", "cc", "h", "hpp", "cu", "cuh"}, {"compile_commands.json", "CMakeLists.txt"}, 3},
    {"gopls", "go", {"go"}, {"go.mod", "go.sum"}, 3},
    {"typescript-language-server", "typescript", {"ts", "tsx", "js", "jsx"}, {"package.json", "tsconfig.json"}, 3},
    {"volar", "vue", {"vue"}, {"vite.config.ts", "nuxt.config.ts"}, 2},
    {"svelte-language-server", "svelte", {"svelte"}, {"svelte.config.js"}, 2},
    {"html-languageserver", "html", {"html", "htm"}, {}, 0},
    {"graphql-language-service", "graphql", {"graphql", "gql"}, {".graphqlrc"}, 2},
    {"pyright", "python", {"py", "pyw", "pyi"}, {"pyproject.toml", "requirements.txt"}, 3},
    {"sql-language-server", "sql", {"sql"}, {}, 0},
    {"jdtls", "java", {"java"}, {"pom.xml", "build.gradle"}, 3},
    {"kotlin-language-server", "kotlin", {"kt", "kts"}, {"build.gradle.kts"}, 3},
    {"metals", "scala", {"scala", "sc"}, {"build.sbt"}, 3},
    {"csharp-ls", "csharp", {"cs", "vb"}, {"*.csproj", "*.vbproj", "*.sln"}, 3},
    {"fsautocomplete", "fsharp", {"fs", "fsx", "fsi"}, {"*.fsproj", "*.sln"}, 3},
    {"sourcekit-lsp", "swift", {"swift"}, {"Package.swift"}, 3},
    {"dart-ls", "dart", {"dart"}, {"pubspec.yaml"}, 3},
    {"ruby-lsp", "ruby", {"rb", "erb"}, {"Gemfile"}, 3},
    {"bash-language-server", "bash", {"sh", "bash", "zsh"}, {}, 0},
    {"nomicfoundation-solc", "solidity", {"sol"}, {"hardhat.config.js", "foundry.toml"}, 3},
    {"phpactor", "php", {"php"}, {"composer.json"}, 3},
};

// The pointer leads into kRows, which is constant and lasts as long as the program.
const Row* find_row(std::string_view server_id) {
  const auto it = std::ranges::find(kRows, server_id, &Row::server_id);
  return it == std::end(kRows) ? nullptr : &*it;
}

}  // namespace

std::optional<std::string_view> language_id(std::string_view server_id) {
  if (const Row* row = find_row(server_id)) return row->language_id;
  return std::nullopt;
}

std::optional<std::vector<std::string>> extensions(std::string_view server_id) {
  const Row* row = find_row(server_id);
  if (row == nullptr) return std::nullopt;
  return std::vector<std::string>(row->extensions.begin(), row->extensions.end());
}

// Two cases give nullopt: an unknown id, and a row without markers such as that of
// sql-language-server.
std::optional<ServerHeuristics> heuristics(std::string_view server_id) {
  const Row* row = find_row(server_id);
  if (row == nullptr || row->markers.empty()) return std::nullopt;
  return ServerHeuristics{std::vector<std::string>(row->markers.begin(), row->markers.end()), row->max_depth};
}

}  // namespace generated_registry

// Goes through the text once, from left to right. With "/s" as folder,
// "{server_dir}/a:{server_dir}/b" becomes "/s/a:/s/b".
std::string replace_server_dir(std::string_view text, std::string_view server_dir) {
  std::string out;
  std::size_t from = 0;
  for (auto at = text.find(kServerDirPlaceholder); at != std::string_view::npos;
       at = text.find(kServerDirPlaceholder, from)) {
    out.append(text.substr(from, at - from)).append(server_dir);
    // The search goes on behind the placeholder in the source text, so inserted text is not
    // searched again and a folder name that holds the placeholder cannot cause an endless loop.
    from = at + kServerDirPlaceholder.size();
  }
  // The rest after the last placeholder, or the whole text when there was none.
  out.append(text.substr(from));
  return out;
}

// Builds a new value and leaves the given one as it is. Object keys are copied unchanged, as are
// numbers, booleans and null.
nlohmann::json substitute_server_dir(const nlohmann::json& value, std::string_view server_dir) {
  if (value.is_string()) return replace_server_dir(value.get_ref<const std::string&>(), server_dir);
  if (value.is_array()) {
    auto out = nlohmann::json::array();
    for (const auto& item : value) out.push_back(substitute_server_dir(item, server_dir));
    return out;
  }
  if (value.is_object()) {
    auto out = nlohmann::json::object();
    for (const auto& [key, item] : value.items()) out[key] = substitute_server_dir(item, server_dir);
    return out;
  }
  return value;
}

bool holds_server_dir(const nlohmann::json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>().find(kServerDirPlaceholder) != std::string::npos;
  // Iterating over an object gives its values, so a placeholder in a key does not count. An empty
  // container gives false.
  if (value.is_structured()) return std::ranges::any_of(value, [](const auto& item) { return holds_server_dir(item); });
  return false;
}

bool path_exists(const std::filesystem::path& path) {
  // With the error code, a path that cannot be examined, say for lack of permission, counts as
  // absent instead of throwing.
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::optional<std::filesystem::path> home_dir() {
  // An empty HOME counts as unset and leads to the user database.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::filesystem::path(home);
  passwd entry{};
  passwd* found = nullptr;
  std::array<char, 4096> buffer{};
  // A user without an entry gives status 0 with a null `found`, so both are tested. An entry that
  // does not fit the buffer gives an error status and ends in nullopt.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0')
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

std::filesystem::path install_root() {
  std::filesystem::path cache;
  // A relative or empty value is ignored, as it would make the folder depend on the working
  // directory. With /c the result is /c/larkspindle/lsp-servers; without the variable and with
  // home /home/u it is /home/u/.cache/larkspindle/lsp-servers.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
    cache = xdg;
  } else if (const auto home = home_dir()) {
    cache = *home / ".cache";
  } else {
    std::error_code ec;
    cache = std::filesystem::temp_directory_path(ec);
    if (ec) cache = "/tmp";
  }
  return cache / "larkspindle" / "lsp-servers";
}

}  // namespace larkspindle::lsp
