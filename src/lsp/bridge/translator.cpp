// The Translator's tables, its three look-ups (file to language, language when none is given,
// workspace root of a file), start-up and the capability checks.
#include "lsp/bridge/translator.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "core/log.hpp"
#include "core/utils/utf8.hpp"
#include "lsp/bridge/spawn.hpp"

namespace larkspindle::lsp {
namespace {

namespace fs = std::filesystem;

const log::Logger logger{"larkspindle_lsp::bridge"};

// Candidates above a file's folder are looked at no further than this.
constexpr std::size_t kMaxRootCandidates = 64;

// Whether `dir` or a folder below it, `depth` levels deep as for markers, holds a file with one of
// the extensions. Links to folders are not followed.
bool holds_file_of(const fs::path& dir, const std::vector<std::string>& extensions, std::uint64_t depth) {
  // Depth 1 looks at the files of `dir` alone and depth 2 adds its direct subfolders; an empty
  // extension list matches nothing, so the disk is not read for it.
  if (depth == 0 || extensions.empty()) return false;
  std::vector<fs::path> folders;
  std::error_code ec;
  // An error on opening or advancing the listing ends the loop without a report, so an unreadable
  // folder simply counts as having no more entries.
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    // symlink_status looks at the link itself, so a linked folder is not collected and cannot lead
    // the recursion in a circle. The regular-file test below does follow links, so a link to a
    // matching file counts.
    if (it->symlink_status(type_ec).type() == fs::file_type::directory) {
      // Subfolders are set aside so that the files of this level are all checked before any
      // descent.
      folders.push_back(it->path());
    } else if (it->is_regular_file(type_ec)) {
      const auto extension = file_extension(it->path());
      if (extension && std::ranges::find(extensions, *extension) != extensions.end()) return true;
    }
  }
  if (depth == 1) return false;
  return std::ranges::any_of(folders, [&](const auto& folder) { return holds_file_of(folder, extensions, depth - 1); });
}

// Whether the server is started under `root` before it is first needed: a server with project
// markers where one lies within `depth`; one without (bash, HTML), which would apply anywhere,
// only where a file of its language does.
bool starts_up_front(const LspServerConfig& server, const fs::path& root, std::uint64_t depth) {
  return server.heuristics ? applies_under(server, root, depth) : holds_file_of(root, server.extensions, depth);
}

}  // namespace

// ---- ClientRegistry ------------------------------------------------------------------------

std::optional<LspClient> ClientRegistry::get(std::string_view language_id) const {
  // Readers share the lock. The client is returned as a copy, so the caller uses it after the lock
  // is released and a later remove does not pull it away.
  std::shared_lock lock(table_->lock);
  const auto it = table_->clients.find(std::string(language_id));
  if (it == table_->clients.end()) return std::nullopt;
  return it->second;
}

void ClientRegistry::insert(const std::string& language_id, LspClient client) const {
  std::unique_lock lock(table_->lock);
  table_->clients.insert_or_assign(language_id, std::move(client));
}

std::optional<LspClient> ClientRegistry::remove(std::string_view language_id) const {
  std::unique_lock lock(table_->lock);
  const auto it = table_->clients.find(std::string(language_id));
  if (it == table_->clients.end()) return std::nullopt;
  // The client must be moved out before the erase, which destroys the entry that `it` points to.
  auto client = std::move(it->second);
  table_->clients.erase(it);
  return client;
}

bool ClientRegistry::contains(std::string_view language_id) const {
  std::shared_lock lock(table_->lock);
  return table_->clients.contains(std::string(language_id));
}

std::vector<std::string> ClientRegistry::languages() const {
  std::shared_lock lock(table_->lock);
  std::vector<std::string> out;
  out.reserve(table_->clients.size());
  for (const auto& [language, client] : table_->clients) out.push_back(language);
  return out;
}

// ---- construction and look-ups ---------------------------------------------------------------

bool capability_supported(const Json& capabilities, std::string_view name) {
  if (!capabilities.is_object()) return false;
  const auto it = capabilities.find(name);
  // A server may declare a capability as true or as an options object, and even an empty object
  // counts: {"hoverProvider": {}} passes, while false, null or a missing member does not.
  return it != capabilities.end() && !it->is_null() && *it != false;
}

// `roots_` is copied from the member `config_`, since the parameter has been moved from by then.
// This relies on `config_` being declared before `roots_` in the class.
Translator::Translator(Config config, std::shared_ptr<async::Runtime> runtime)
    : runtime_(runtime ? std::move(runtime) : std::make_shared<async::Runtime>()),
      config_(std::move(config)),
      roots_(config_.workspace.roots) {
  for (const auto& server : config_.lsp_servers) {
    // If a server for c and a later one for cpp both list "h", the map ends with cpp for "h".
    for (const auto& extension : server.extensions) extension_map_.insert_or_assign(extension, server.language_id);
  }
}

// Called on the runtime's own thread, block_on would wait for work that only this thread can do,
// so there the servers are left to end when the last handle to the shared table goes.
Translator::~Translator() {
  // The servers are ended on the runtime's thread, where their connections live.
  if (!runtime_->in_this_thread()) {
    // The table is passed as a parameter, not captured, because a coroutine copies its parameters
    // into its frame while captures stay in the lambda object.
    runtime_->block_on([](std::shared_ptr<RunningServers> running) -> async::Task<void> {
      auto guard = co_await running->lock.write();
      running->servers.clear();
    }(running_servers_));
  }
}

// The pointer leads into `config_`, which does not change after construction, so it stays valid as
// long as the Translator lives.
const LspServerConfig* Translator::config_for_language(std::string_view language_id) const {
  const auto it = std::find_if(config_.lsp_servers.begin(), config_.lsp_servers.end(),
                               [&](const auto& server) { return server.language_id == language_id; });
  return it == config_.lsp_servers.end() ? nullptr : &*it;
}

std::optional<std::string> file_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  // A dot at position 0 marks a hidden file such as .bashrc, not an extension. For "notes." the
  // dot is at 5 and the substring from 6, the name's length, is empty, which is a valid result.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = name.substr(dot + 1);
  if (!utils::is_valid_utf8(extension)) return std::nullopt;
  return extension;
}

std::string Translator::get_language_id(const fs::path& path) const {
  if (const auto extension = file_extension(path)) {
    if (const auto it = extension_map_.find(*extension); it != extension_map_.end()) return it->second;
  }
  return "plaintext";
}

// A requested language is not checked against the running servers, so success here does not mean
// that a server for it exists.
LspResult<std::string> Translator::resolve_language(std::string_view requested) const {
  if (!requested.empty()) return std::string(requested);
  auto languages = client_registry_.languages();
  if (languages.empty()) {
    return std::unexpected(LspError::no_server_for_language(
        "no language server is running; call an LSP tool on a file first, or pass `language_id`"));
  }
  if (languages.size() == 1) return std::move(languages.front());
  // The registry lists languages in no fixed order; sorting gives the same message for the same
  // set of servers.
  std::sort(languages.begin(), languages.end());
  return std::unexpected(LspError::no_server_for_language(
      fmt::format("several servers are running ({}); pass `language_id` to choose one", fmt::join(languages, ", "))));
}

std::optional<fs::path> Translator::workspace_root_for(const LspServerConfig& server, const fs::path& path) {
  std::error_code ec;
  // A relative path is taken from the working folder, so the walk can go above it.
  const fs::path absolute = path.empty() ? path : fs::absolute(path, ec).lexically_normal();
  if (absolute.empty() || ec) return std::nullopt;
  // A path that does not exist counts as a file, so its parent folder is used. The file system
  // root is kept out here and ends in the check below, because its parent is itself.
  const bool is_folder = fs::is_directory(absolute, ec) && absolute != absolute.root_path();
  const fs::path start = is_folder ? absolute : absolute.parent_path();
  if (start.empty() || (!is_folder && start == absolute)) return std::nullopt;  // the root has no parent
  if (!server.heuristics) return start;

  std::vector<fs::path> candidates;
  // Candidates are gathered from the inside out. Each folder is added before the stop test, so the
  // one holding ".git" is itself a candidate; the file system root ends the walk as its own
  // parent.
  for (fs::path folder = start; candidates.size() < kMaxRootCandidates; folder = folder.parent_path()) {
    candidates.push_back(folder);
    if (fs::exists(folder / ".git", ec) || folder == folder.parent_path()) break;
  }
  // Walking backwards tries the outermost folder first. For /w/a/src/m.rs with ".git" in /w, the
  // candidates are /w/a/src, /w/a and /w; if both /w and /w/a hold a marker, /w is returned.
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    if (server.heuristics->is_applicable(*it)) return *it;
  }
  static constexpr std::string_view kNeedMarkers[] = {"rust", "scala", "csharp", "fsharp"};
  if (std::find(std::begin(kNeedMarkers), std::end(kNeedMarkers), server.language_id) != std::end(kNeedMarkers)) {
    return std::nullopt;
  }
  return start;
}

// ---- start-up and registration ---------------------------------------------------------------

async::Task<LspResult<void>> Translator::initialize() {
  const auto depth = config_.workspace.heuristics_max_depth;
  std::vector<LspServerConfig> applicable;
  for (const auto& server : config_.lsp_servers) {
    if (std::any_of(roots_.begin(), roots_.end(),
                    [&](const auto& root) { return starts_up_front(server, root, depth); })) {
      applicable.push_back(server);
    }
  }
  if (applicable.empty()) {
    logger()->info("No applicable LSP servers found for this workspace");
    co_return LspResult<void>{};
  }
  logger()->info("Attempting to spawn {} applicable LSP server(s)...", applicable.size());
  // The same depth as the applicability test above, so no applicable server goes untried.
  auto result = co_await spawn_servers(std::move(applicable), roots_, depth);
  if (result.started.empty()) {
    // The count is taken first because the order in which arguments are evaluated is not fixed,
    // and the list might already be moved from when its size is read.
    const auto count = result.failures.size();
    co_return std::unexpected(LspError::all_servers_failed_to_init(count, std::move(result.failures)));
  }
  if (!result.failures.empty()) {
    logger()->warn("Partial server initialization: {} succeeded, {} failed", result.started.size(),
                   result.failures.size());
    for (const auto& failure : result.failures) logger()->error("Server initialization failed: {}", failure.message());
  }
  const auto registered = co_await register_servers(std::move(result.started));
  logger()->info("Proceeding with {} LSP server(s)", registered);
  co_return LspResult<void>{};
}

async::Task<std::size_t> Translator::register_servers(std::unordered_map<std::string, LspServer> started) {
  std::vector<std::string> languages;
  std::size_t registered = 0;
  {
    // The local handle keeps the table alive while this task is suspended. The inner scope
    // releases the write lock before forget_documents takes the lock of the open documents, as the
    // two are not held together.
    auto running = running_servers_;
    auto guard = co_await running->lock.write();
    for (auto& [language, server] : started) {
      // The client handle must be taken before the server is moved into the table. Both tables
      // change under this one lock, so a task holding it sees them agree.
      client_registry_.insert(language, server.client());
      // A server already there for the language is ended as it is replaced.
      running->servers.insert_or_assign(language, std::move(server));
      languages.push_back(language);
    }
    // Counted while the lock is still held, so no other registration or removal can slip in
    // between; it includes languages registered earlier.
    registered = client_registry_.languages().size();
  }
  // Whatever was sent for these languages went to servers that are gone.
  co_await forget_documents(std::move(languages));
  co_return registered;
}

async::Task<std::optional<LspServer>> Translator::remove_server(std::string language_id) {
  std::optional<LspServer> removed;
  {
    auto running = running_servers_;
    auto guard = co_await running->lock.write();
    if (const auto it = running->servers.find(language_id); it != running->servers.end()) {
      // The server is moved out rather than destroyed here, so that ending it happens with the
      // caller, after the lock is released.
      removed.emplace(std::move(it->second));
      running->servers.erase(it);
    }
    client_registry_.remove(language_id);
  }
  // The id is given away only now, since both tables needed it above.
  std::vector<std::string> languages(1, std::move(language_id));  // g++ 12: no braced list in a co_await
  co_await forget_documents(std::move(languages));
  co_return removed;
}

async::Task<void> Translator::forget_documents(std::vector<std::string> language_ids) {
  auto open = open_documents_;
  auto guard = co_await open->lock.write();
  // The predicate also erases from `last_versions`, which is a different map, so the iteration
  // over `documents` is not disturbed.
  std::erase_if(open->documents, [&](const auto& entry) {
    const bool forgotten =
        std::find(language_ids.begin(), language_ids.end(), entry.second.language_id) != language_ids.end();
    if (forgotten) open->last_versions.erase(entry.first);  // a new server counts from 1
    return forgotten;
  });
}

// ---- capability checks -----------------------------------------------------------------------

async::Task<bool> Translator::server_supports(std::string language_id, std::string capability) {
  auto running = running_servers_;
  // The read lock is held to the end because `it` points into the table, which a start or removal
  // could change.
  auto guard = co_await running->lock.read();
  const auto it = running->servers.find(language_id);
  co_return it != running->servers.end() && capability_supported(it->second.capabilities(), capability);
}

async::Task<LspResult<void>> Translator::ensure_capability(fs::path path, std::string capability, std::string feature) {
  const std::string language = get_language_id(path);
  auto running = running_servers_;
  auto guard = co_await running->lock.read();
  const auto it = running->servers.find(language);
  // A language without a running server passes here, whereas server_supports answers false for it;
  // callers cannot take success as proof that the capability was declared.
  if (it == running->servers.end() || capability_supported(it->second.capabilities(), capability)) {
    co_return LspResult<void>{};
  }
  co_return std::unexpected(LspError::unsupported(language, std::move(feature)));
}

// ---- the library entry -----------------------------------------------------------------------

LspResult<InitializedTranslator> initialize(const Config& config) {
  auto translator = std::make_shared<Translator>(config);
  // This blocks the calling thread until the starts have finished. No runtime is passed in, so the
  // Translator made its own, and the caller is not on that runtime's thread.
  if (auto started = translator->block_on(translator->initialize()); !started) {
    return std::unexpected(std::move(started.error()));
  }
  return InitializedTranslator{config, std::move(translator)};
}

}  // namespace larkspindle::lsp
