// Client look-up for a file: the registered client of its language, or a server started on demand
// under the file's project root, then the file's text brought in and the server's readiness awaited
// once, after the text (some servers begin loading a project only when they have a document).
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.hpp"
#include "lsp/bridge/compile_database.hpp"
#include "lsp/bridge/translator.hpp"

namespace larkspindle::lsp {
namespace {

const log::Logger logger{"larkspindle_lsp::bridge"};

}  // namespace

// The extension picks the language and the language picks the client. A path without an extension
// is reported as an invalid path, while an extension missing from the map is reported as having no
// server, so callers can tell the two apart.
async::Task<LspResult<LspClient>> Translator::get_client_for_file(std::filesystem::path path) {
  const auto extension = file_extension(path);
  if (!extension) {
    co_return std::unexpected(
        LspError::invalid_path(fmt::format("Cannot determine file extension: {}", path.string())));
  }
  const auto language = extension_map_.find(*extension);
  if (language == extension_map_.end()) {
    co_return std::unexpected(
        LspError::no_server_for_file(fmt::format("No LSP server for extension: .{}", *extension)));
  }
  auto client = client_registry_.get(language->second);
  // Taken before the start below fills `client`; it decides just whether the ready line is logged.
  const bool fresh = !client;
  if (!client) {
    auto started = co_await start_server_for_file(language->second, path);
    if (!started) co_return std::unexpected(std::move(started.error()));
    client.emplace(std::move(*started));
  }
  auto sent = co_await ensure_document_open(*client, path);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  // True means that a didOpen or didChange went out. A file whose current text the server already
  // holds skips the wait.
  if (*sent) co_await client->wait_until_ready();
  if (fresh) logger()->info("{} server ready for {}", language->second, path.string());
  co_return std::move(*client);
}

// Starts at most one server per language for concurrent callers: the start lock is held from the
// registry check until the new client is registered.
async::Task<LspResult<LspClient>> Translator::start_server_for_file(std::string language_id,
                                                                    std::filesystem::path path) {
  auto start_lock = start_lock_;
  auto held = co_await start_lock->lock();
  // Looked up again under the lock. When two requests for one language both found no client, the
  // second waits above and takes the first one's server here instead of spawning another.
  if (auto client = client_registry_.get(language_id)) co_return std::move(*client);

  // A remembered failure answers at once, so each further file of the language does not cost
  // another spawn attempt. An explicit start or restart clears it through forget_failed_start.
  if (auto failed = failed_start(language_id)) {
    co_return std::unexpected(LspError::no_server_for_language(fmt::format(
        "{}: did not start earlier in this session: {} (restart_server tries again)", language_id, *failed)));
  }
  const auto* configured = config_for_language(language_id);
  if (!configured) co_return std::unexpected(LspError::no_server_for_language(language_id));
  // Copied, so that nothing after the suspensions below relies on the pointer into the
  // translator's configuration.
  const LspServerConfig config = *configured;
  const auto root = workspace_root_for(config, path);
  if (!root) {
    const auto markers = config.heuristics ? fmt::format("{}", fmt::join(config.heuristics->markers, ", ")) : "";
    co_return std::unexpected(LspError::no_server_for_language(
        fmt::format("{}: no project root above {} (looked for: {})", language_id, path.string(), markers)));
  }
  logger()->info("Lazily starting {} server for {} (workspace root: {})", language_id, path.string(), root->string());
  auto started_config = with_fallback_flags(config, *root);  // g++ 12: no temporary in a co_await
  auto server = co_await LspServer::spawn(std::move(started_config), *root);
  if (!server) {
    // The rest (a server's whole error output, often) is in the log.
    const auto message = first_error_line(server.error().message());
    {
      // Just a failed spawn is remembered. A missing project root returned earlier without a
      // record, because it depends on the path and another file of the same language may have one.
      // The braces release the mutex before the answer is built.
      std::lock_guard held_failures(failed_starts_lock_);
      failed_starts_.insert_or_assign(language_id, message);
    }
    co_return std::unexpected(LspError::no_server_for_language(
        fmt::format("{}: failed to start for {}: {}", language_id, root->string(), message)));
  }
  std::unordered_map<std::string, LspServer> started;
  started.emplace(language_id, std::move(*server));
  co_await register_servers(std::move(started));

  // The server itself was moved into register_servers, so the client is read back from the
  // registry.
  auto client = client_registry_.get(language_id);
  if (!client) co_return std::unexpected(LspError::no_server_for_language(language_id));
  logger()->info("{} server started for {}", language_id, root->string());
  co_return std::move(*client);
}

// The root is worked out as for a lazy start, so the include folder in the notice is looked for
// under the same root that with_fallback_flags was given. A language with no configuration, or a
// path with no root, gives no notice.
std::optional<std::string> Translator::missing_compile_database(const std::filesystem::path& path) const {
  const auto* server = config_for_language(get_language_id(path));
  if (server == nullptr) return std::nullopt;
  const auto root = workspace_root_for(*server, path);
  if (!root) return std::nullopt;
  return lsp::missing_compile_database(*server, path, *root);
}

// Bounded by dropping everything rather than the oldest entry. With a limit of 3 and three items
// held, the next call empties the map and leaves one, even if its key was already there. Callers
// must therefore expect origin_of to return none for an item remembered earlier.
void Translator::remember_origin(std::string item_key, std::string language_id) {
  std::lock_guard held(origins_lock_);
  if (origins_.size() >= kRememberedItems) origins_.clear();
  origins_.insert_or_assign(std::move(item_key), std::move(language_id));
}

// Returns a copy, because another call may clear or overwrite the entry once the lock is released.
std::optional<std::string> Translator::origin_of(const std::string& item_key) const {
  std::lock_guard held(origins_lock_);
  const auto it = origins_.find(item_key);
  if (it == origins_.end()) return std::nullopt;
  return it->second;
}

// The text is the first error line stored by start_server_for_file, again copied out under the
// lock.
std::optional<std::string> Translator::failed_start(std::string_view language_id) const {
  std::lock_guard held(failed_starts_lock_);
  const auto it = failed_starts_.find(language_id);
  if (it == failed_starts_.end()) return std::nullopt;
  return it->second;
}

// Does nothing when no failure is recorded. It must run before a new attempt, or later files would
// still be refused with the old message.
void Translator::forget_failed_start(std::string_view language_id) {
  std::lock_guard held(failed_starts_lock_);
  if (const auto it = failed_starts_.find(language_id); it != failed_starts_.end()) failed_starts_.erase(it);
}

}  // namespace larkspindle::lsp
