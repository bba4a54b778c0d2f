/*
 * Locates language servers that are already on the machine, using two built-in tables keyed by
 * server id. The system search walks one table row through its detector, PATH, install folders and
 * environment variable, and returns at the first hit. The extension search matches a row of the
 * other table against the folder names below a single editor extensions folder. The two searches
 * do not call each other, and an id without a row gives nullopt rather than an error. The
 * extension search shares one index per process and scans the folder again when the index has no
 * entry, so the order of those two steps decides what a late install looks like.
 */
#include "lsp/manager/detection.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/log.hpp"
#include "core/utils/utf8.hpp"
#include "lsp/manager/prerequisites.hpp"
#include "lsp/manager/server_tables.hpp"

namespace larkspindle::lsp {
namespace {

namespace fs = std::filesystem;

const log::Logger logger{"larkspindle_lsp::manager::detection"};

// An install folder of the tables as detection reads it: "~/..." under the home folder, an absolute
// one under LARKSPINDLE_TEST_SYSTEM_ROOT when that is set. Detection's tests search a machine of
// their own making that way, whatever language servers the machine running them has installed.
std::optional<fs::path> install_folder(std::string_view folder) {
  // Without a known home folder there is no sensible place for a "~" entry, so it gives nullopt
  // and the callers move on to their next folder.
  if (folder.starts_with("~")) {
    const auto home = home_dir();
    if (!home) return std::nullopt;
    // Both characters of "~/" must go: "~/go/bin" leaves "go/bin", which joins below home. Cutting
    // only "~" would leave "/go/bin", and joining an absolute path replaces the left side, losing
    // home. A bare "~" has nothing after it, so the cut is one character and the rest is empty.
    return *home / folder.substr(folder.size() > 1 ? 2 : 1);
  }
  const char* root = std::getenv("LARKSPINDLE_TEST_SYSTEM_ROOT");
  if (root == nullptr || *root == '\0') return fs::path(folder);
  // relative_path() drops the leading "/" for the same reason: with the root at /tmp/m, "/usr/bin"
  // becomes /tmp/m/usr/bin, while joining it unchanged would give /usr/bin again.
  return fs::path(root) / fs::path(folder).relative_path();
}

// The rows keep the view they are given and do not copy the text, so exe must outlive the table.
// The calls below pass string literals, which do.
std::vector<SdkPath> npm_global(std::string_view exe) {
  return {{"~/.npm-global/bin", exe, "npm global"}, {"/usr/local/bin", exe, "System local"}};
}

// Builds the rows by position: id, PATH names, install folders, environment variable, detector. An
// empty {} in the last two places means the row has none. The order inside a row is the search
// order, so moving a name or folder changes which of several installed copies is chosen. The texts
// are views of literals; a row built from a temporary string would dangle.
std::vector<SystemLspEntry> make_system_table() {
  std::vector<SystemLspEntry> t;
  // No check of the host platform is needed for the toolchain folders: one that belongs to another
  // system or processor is not there, and the search goes on to the next.
  t.push_back(
      {"rust-analyzer",
       {"rust-analyzer"},
       {{"~/.cargo/bin", "rust-analyzer", "Cargo bin directory"},
        {"~/.rustup/toolchains/stable-x86_64-unknown-linux-gnu/bin", "rust-analyzer",
         "Rustup toolchain (Linux x86_64)"},
        {"~/.rustup/toolchains/stable-aarch64-unknown-linux-gnu/bin", "rust-analyzer",
         "Rustup toolchain (Linux ARM64)"},
        {"~/.rustup/toolchains/stable-x86_64-apple-darwin/bin", "rust-analyzer", "Rustup toolchain (macOS x86_64)"},
        {"~/.rustup/toolchains/stable-aarch64-apple-darwin/bin", "rust-analyzer", "Rustup toolchain (macOS ARM64)"}},
       {},
       {}});
  // The plain name comes before the numbered ones, so a clangd on PATH is preferred to clangd-18,
  // and clangd-18 to clangd-17. The LLVM folders are reached only when none of the six names is on
  // PATH, and they too run from the highest number down.
  t.push_back({"clangd",
               {"clangd", "clangd-18", "clangd-17", "clangd-16", "clangd-15", "clangd-14"},
               {{"/usr/lib/llvm-18/bin", "clangd", "LLVM 18 (Linux)"},
                {"/usr/lib/llvm-17/bin", "clangd", "LLVM 17 (Linux)"},
                {"/usr/lib/llvm-16/bin", "clangd", "LLVM 16 (Linux)"},
                {"/usr/lib/llvm-15/bin", "clangd", "LLVM 15 (Linux)"},
                {"/usr/lib/llvm-14/bin", "clangd", "LLVM 14 (Linux)"},
                {"/usr/local/opt/llvm/bin", "clangd", "Homebrew LLVM (macOS Intel)"},
                {"/opt/homebrew/opt/llvm/bin", "clangd", "Homebrew LLVM (macOS ARM64)"},
                {"/Applications/Xcode.app/Contents/Developer/Toolchains/XcodeDefault.xctoolchain/usr/bin", "clangd",
                 "Xcode toolchain (macOS)"},
                {"/usr/bin", "clangd", "System PATH"}},
               {},
               {}});
  // The one row with an environment variable. It is read last, after PATH and the three folders.
  t.push_back({"gopls",
               {"gopls"},
               {{"~/go/bin", "gopls", "Go bin directory"},
                {"/usr/local/go/bin", "gopls", "System Go installation"},
                {"/usr/bin", "gopls", "System bin"}},
               "GOPATH",
               {}});
  t.push_back({"pyright",
               {"pyright-langserver", "pyright"},
               {{"~/.npm-global/bin", "pyright-langserver", "npm global"},
                {"~/.local/bin", "pyright-langserver", "User local bin"},
                {"/usr/local/bin", "pyright-langserver", "System local bin"},
                {"/usr/bin", "pyright-langserver", "System bin"}},
               {},
               {}});
  t.push_back({"typescript-language-server",
               {"typescript-language-server", "tsserver"},
               {{"~/.npm-global/bin", "typescript-language-server", "npm global"},
                {"/usr/local/bin", "typescript-language-server", "System local"},
                {"~/.volta/bin", "typescript-language-server", "Volta"}},
               {},
               {}});
  t.push_back({"volar", {"vue-language-server"}, npm_global("vue-language-server"), {}, {}});
  t.push_back(
      {"svelte-language-server", {"svelteserver", "svelte-language-server"}, npm_global("svelteserver"), {}, {}});
  t.push_back({"html-languageserver",
               {"vscode-html-language-server", "html-languageserver"},
               npm_global("vscode-html-language-server"),
               {},
               {}});
  t.push_back({"sql-language-server", {"sql-language-server"}, npm_global("sql-language-server"), {}, {}});
  t.push_back(
      {"graphql-language-service", {"graphql-lsp", "graphql-language-service-cli"}, npm_global("graphql-lsp"), {}, {}});
  t.push_back({"nomicfoundation-solc",
               {"nomicfoundation-solidity-language-server"},
               npm_global("nomicfoundation-solidity-language-server"),
               {},
               {}});
  // With no folders, variable or detector, this server is found on PATH or not at all.
  t.push_back({"bash-language-server", {"bash-language-server"}, {}, {}, {}});
  t.push_back({"jdtls",
               {"jdtls"},
               {{"/usr/share/java/jdtls/bin", "jdtls", "System jdtls"},
                {"~/jdtls/bin", "jdtls", "User jdtls"},
                {"~/.local/bin", "jdtls", "User local bin"}},
               {},
               {}});
  t.push_back({"kotlin-language-server",
               {"kotlin-language-server"},
               {{"~/.local/bin", "kotlin-language-server", "User local bin"}},
               {},
               {}});
  t.push_back(
      {"metals",
       {"metals"},
       {{"~/.local/bin", "metals", "Coursier installed"}, {"~/.cache/coursier/bin", "metals", "Coursier cache"}},
       {},
       {}});
  t.push_back({"csharp-ls",
               {"csharp-ls"},
               {{"~/.dotnet/tools", "csharp-ls", "dotnet tools (csharp-ls)"},
                {"/usr/share/dotnet/tools", "csharp-ls", "System dotnet (csharp-ls)"}},
               {},
               {}});
  t.push_back({"fsautocomplete",
               {"fsautocomplete"},
               {{"~/.dotnet/tools", "fsautocomplete", "dotnet tools (fsautocomplete)"},
                {"/usr/share/dotnet/tools", "fsautocomplete", "System dotnet (fsautocomplete)"}},
               {},
               {}});
  // The one row with a detector. As detectors run before the PATH lookup, a dart inside a Flutter
  // SDK is chosen over a separate dart on PATH; the folders listed here matter only when both of
  // those fail.
  t.push_back({"dart-ls",
               {"dart"},
               {{"/opt/dart-sdk/bin", "dart", "System Dart SDK"},
                {"~/flutter/bin/cache/dart-sdk/bin", "dart", "Flutter embedded Dart SDK"},
                {"~/development/flutter/bin/cache/dart-sdk/bin", "dart", "Flutter dev directory"}},
               {},
               detect_flutter_dart});
  t.push_back({"sourcekit-lsp",
               {"sourcekit-lsp"},
               {{"/usr/bin", "sourcekit-lsp", "System sourcekit-lsp"},
                {"/usr/local/bin", "sourcekit-lsp", "Local sourcekit-lsp"}},
               {},
               {}});
  t.push_back({"ruby-lsp",
               {"ruby-lsp"},
               {{"~/.gem/bin", "ruby-lsp", "User gem bin"},
                {"~/.rbenv/shims", "ruby-lsp", "rbenv shims"},
                {"~/.rvm/bin", "ruby-lsp", "RVM bin"}},
               {},
               {}});
  t.push_back({"phpactor",
               {"phpactor"},
               {{"~/bin", "phpactor", "User bin"}, {"~/.local/bin", "phpactor", "Local bin"}},
               {},
               {}});
  return t;
}

// Paths in a row are relative to the extension's own folder. The table is a function-local static,
// so pointers to its rows stay valid for the rest of the process. It covers fewer servers than the
// system table: pyright, sql-language-server and sourcekit-lsp have no row here, so the extension
// search cannot find them.
const std::vector<VsCodeExtensionEntry>& extension_table() {
  static const std::vector<VsCodeExtensionEntry> t{
      {"rust-analyzer", "rust-lang", "rust-analyzer", "server/rust-analyzer", {"rust-analyzer"}},
      {"clangd", "llvm-vs-code-extensions", "vscode-clangd", "bin/clangd", {}},
      {"gopls", "golang", "go", "bin/gopls", {"gopls"}},
      {"typescript-language-server",
       "vscode",
       "typescript-language-features",
       "server/typescript-language-server",
       {"server/tsserver", "node_modules/.bin/typescript-language-server"}},
      {"volar", "vue", "volar", "server/vue-language-server", {"node_modules/.bin/vue-language-server"}},
      {"svelte-language-server", "svelte", "svelte-vscode", "server/svelteserver", {"node_modules/.bin/svelteserver"}},
      {"html-languageserver",
       "vscode",
       "html-language-features",
       "server/html-language-server",
       {"node_modules/.bin/vscode-html-language-server"}},
      {"jdtls", "redhat", "java", "server/jdtls", {"server/bin/jdtls"}},
      {"kotlin-language-server",
       "fwcd",
       "kotlin",
       "server/bin/kotlin-language-server",
       {"server/kotlin-language-server"}},
      {"metals", "scala-lang", "scala", "server/metals", {}},
      {"csharp-ls", "csharp-ls", "csharp-ls", "bin/csharp-ls", {}},
      {"fsautocomplete", "ionide", "ionide-fsharp", "server/fsautocomplete", {}},
      {"dart-ls", "dart-code", "dart-code", "server/dart", {"bin/dart"}},
      {"ruby-lsp", "shopify", "ruby-lsp", "server/ruby-lsp", {"bin/ruby-lsp"}},
      {"phpactor", "phpactor", "vscode-phpactor", "phpactor", {"out/phpactor"}},
      {"bash-language-server",
       "mads-hartmann",
       "bash-ide-vscode",
       "server/bash-language-server",
       {"node_modules/.bin/bash-language-server"}},
      {"graphql-language-service",
       "graphql",
       "vscode-graphql",
       "server/graphql-lsp",
       {"node_modules/.bin/graphql-lsp"}},
      {"nomicfoundation-solc",
       "nomicfoundation",
       "hardhat-solidity",
       "server/nomicfoundation-solidity-language-server",
       {}},
  };
  return t;
}

// The names of the folder's entries in listing order; none when it cannot be listed.
std::optional<std::vector<std::string>> list_names(const fs::path& folder) {
  std::error_code ec;
  // The error_code form keeps a missing or unreadable folder from throwing; it becomes nullopt,
  // which callers can tell from an empty folder.
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A failure partway through the listing keeps the names already read.
    if (ec) break;
    names.push_back(utils::to_valid_utf8(it->path().filename().string()));
  }
  return names;
}

// Tells which kind of path matched. detect_lsp_server uses it to word its log line; the index
// drops it.
enum class Hit : std::uint8_t { Main, Alternative };

// The first extension folder of the row, in listing order, that holds the main or an alternative path.
std::optional<std::pair<fs::path, Hit>> scan_row(const VsCodeExtensionEntry& row, const fs::path& folder,
                                                 const std::vector<std::string>& names) {
  // Installed folders carry a version after this prefix, as in "golang.go-0.41.0", so the
  // comparison is on the beginning of the name and not on the whole.
  const auto prefix = fmt::format("{}.{}", row.publisher, row.extension_name);
  for (const auto& name : names) {
    if (!name.starts_with(prefix)) continue;
    // Both kinds of path are tried in one folder before the next is looked at. An alternative in
    // an earlier folder therefore wins over the main path in a later one, and a folder that
    // matches by name but holds neither does not end the search.
    if (auto main = folder / name / row.executable_path; path_exists(main)) return std::pair{main, Hit::Main};
    for (const auto alt : row.alt_paths)
      if (auto candidate = folder / name / alt; path_exists(candidate)) return std::pair{candidate, Hit::Alternative};
  }
  return std::nullopt;
}

}  // namespace

// The table is built on the first call and never changed, so the returned pointer needs no release
// and stays valid. Null means the id has no row.
const SystemLspEntry* find_system_lsp(std::string_view server_id) {
  static const auto table = make_system_table();
  const auto it = std::ranges::find(table, server_id, &SystemLspEntry::server_id);
  return it == table.end() ? nullptr : &*it;
}

std::optional<fs::path> detect_system_lsp(std::string_view server_id) {
  const SystemLspEntry* row = find_system_lsp(server_id);
  if (row == nullptr) return std::nullopt;
  logger()->trace("Detecting {} in system paths", server_id);
  // An empty std::function tests false; calling it unchecked would throw. A detector that finds
  // nothing is not final, and the ordinary steps below still run.
  if (row->special_detector) {
    if (auto path = row->special_detector()) {
      logger()->debug("Found {} via special detector: {}", server_id, path->string());
      return path;
    }
  }
  // Each name is looked up through the whole of PATH before the next one is tried: clangd in the
  // last PATH folder beats clangd-18 in the first.
  for (const auto name : row->executable_names) {
    if (auto path = find_on_path(name)) {
      logger()->debug("Found {} in PATH: {}", server_id, path->string());
      return path;
    }
  }
  for (const auto& sdk : row->sdk_paths) {
    const auto folder = install_folder(sdk.base_dir);
    // An unknown home folder rules out only the "~" entries; absolute folders in the same row are
    // still tried.
    if (!folder) continue;
    if (auto candidate = *folder / sdk.executable; path_exists(candidate)) {
      logger()->debug("Found {} at SDK path ({}): {}", server_id, sdk.label, candidate.string());
      return candidate;
    }
  }
  if (row->env_var) {
    // getenv needs a terminated string and a string_view does not promise one, hence the
    // std::string. That temporary lives until the call has returned.
    const char* value = std::getenv(std::string(*row->env_var).c_str());
    if (value != nullptr && utils::is_valid_utf8(value)) {
      // Only the first name of the row is tried here, so a row with a variable must list at least
      // one: front() on an empty vector is undefined. GOPATH=/work/go gives /work/go/bin/gopls.
      // The value is used as it stands, without the redirection that install_folder applies.
      if (auto candidate = fs::path(value) / "bin" / row->executable_names.front(); path_exists(candidate)) {
        logger()->debug("Found {} via {}: {}", server_id, *row->env_var, candidate.string());
        return candidate;
      }
    }
  }
  logger()->trace("Could not find {} in system paths", server_id);
  return std::nullopt;
}

// Looks for the dart that comes with a Flutter SDK, first in the usual SDK folders and then beside
// the flutter command. It is the detector of the dart-ls row, but can be called alone as it reads
// neither table.
std::optional<fs::path> detect_flutter_dart() {
  for (const auto folder : {"~/develop/flutter", "~/development/flutter", "~/flutter", "/opt/flutter"}) {
    const auto sdk = install_folder(folder);
    if (!sdk) continue;
    if (auto candidate = *sdk / "bin/dart"; path_exists(candidate)) {
      logger()->debug("Found Flutter dart at: {}", candidate.string());
      return candidate;
    }
  }
  const auto flutter = find_on_path("flutter");
  if (!flutter || !flutter->has_parent_path()) return std::nullopt;
  // The command lies in the SDK's bin folder, and the embedded Dart SDK is below that same folder:
  // /opt/flutter/bin/flutter leads to /opt/flutter/bin/cache/dart-sdk/bin/dart.
  if (auto candidate = flutter->parent_path() / "cache" / "dart-sdk" / "bin" / "dart"; path_exists(candidate)) {
    logger()->debug("Found Flutter dart via flutter command: {}", candidate.string());
    return candidate;
  }
  return std::nullopt;
}

const VsCodeExtensionEntry* find_by_server_id(std::string_view server_id) {
  const auto& table = extension_table();
  const auto it = std::ranges::find(table, server_id, &VsCodeExtensionEntry::server_id);
  return it == table.end() ? nullptr : &*it;
}

// Picks one folder, the first of the list that exists, and the extension search looks in that one
// alone. With both .vscode/extensions and .cursor/extensions present, only the former is searched.
std::optional<fs::path> get_vscode_extensions_dir() {
  const auto home = home_dir();
  if (!home) return std::nullopt;
  for (const char* sub : {".vscode/extensions", ".vscode-server/extensions", ".cursor/extensions",
                          ".windsurf/extensions", ".code-oss/extensions"}) {
    if (auto folder = *home / sub; path_exists(folder)) {
      logger()->debug("Found VS Code extensions directory: {}", folder.string());
      return folder;
    }
  }
  // When none exists the default is returned all the same, so a result does not prove that the
  // folder is there; list_names then reports the failure. Only an unknown home folder gives
  // nullopt.
  return *home / ".vscode/extensions";
}

// Lists the folder once and matches every row against that one list. Servers that are not found
// get no entry, and an unknown home or a folder that cannot be listed gives an empty map, so
// callers cannot tell these cases apart.
std::map<std::string, fs::path> build_extension_index() {
  std::map<std::string, fs::path> index;
  const auto folder = get_vscode_extensions_dir();
  if (!folder) return index;
  const auto names = list_names(*folder);
  if (!names) return index;
  for (const auto& row : extension_table())
    if (auto hit = scan_row(row, *folder, *names)) index.emplace(row.server_id, std::move(hit->first));
  return index;
}

std::optional<fs::path> detect_lsp_server(std::string_view server_id) {
  const VsCodeExtensionEntry* row = find_by_server_id(server_id);
  // Tested before the index is touched, so an id without a row never causes the folder to be read.
  if (row == nullptr) return std::nullopt;
  // Built by the first call that gets this far; other threads arriving meanwhile wait for it. It
  // is not refreshed afterwards, which is why a miss leads to a direct scan instead of a final
  // answer.
  static const auto index = build_extension_index();
  if (const auto it = index.find(std::string(server_id)); it != index.end()) {
    logger()->debug("Found {} in VS Code extension index: {}", server_id, it->second.string());
    return it->second;
  }
  logger()->debug("{} not in index; scanning VS Code extensions directly", server_id);
  // The folder is chosen anew, since one that did not exist when the index was built may exist
  // now.
  const auto folder = get_vscode_extensions_dir();
  if (!folder) return std::nullopt;
  const auto names = list_names(*folder);
  if (!names) return std::nullopt;
  if (auto hit = scan_row(*row, *folder, *names)) {
    if (hit->second == Hit::Main)
      logger()->debug("Found {} at: {}", server_id, hit->first.string());
    else
      logger()->debug("Found {} at alternative path: {}", server_id, hit->first.string());
    return hit->first;
  }
  logger()->warn("Could not find {} in VS Code extensions", server_id);
  return std::nullopt;
}

}  // namespace larkspindle::lsp
