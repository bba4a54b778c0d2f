// The Translator: the bridge between callers that want answers from language servers and the server
// processes. It keeps at most one running server per language id (started at start-up for the first
// workspace root where it applies, or on demand under the project root of a file), keeps the text of
// the documents it sends in step with the disk, and checks what the servers declare they can do.
//
// Threading: every asynchronous member is a task for the Translator's runtime (a single-threaded
// executor); callers on other threads run them with `block_on`. `config`, `roots` and
// `extension_map` never change after construction and are read without a lock.
//
// Lock order wherever locks nest: `start_lock`, then `running_servers`, then the registry's own lock.
// The registry's lock is held only inside one of its map operations. `open_documents` is never held
// together with the others; its write lock is held while a didOpen or didChange is queued.
//
// Invariant: for each language id, `client_registry` holds a client exactly when `running_servers`
// holds a server, and that client is a copy of the server's client handle. Every change to either
// table happens under the write lock of `running_servers` (use `register_servers` and
// `remove_server`, which keep both and the open documents in step).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lsp/client/async.hpp"
#include "lsp/client/client.hpp"
#include "lsp/client/server.hpp"
#include "lsp/config/config.hpp"
#include "lsp/error.hpp"

namespace larkspindle::lsp {

// The running clients by language id. Copies of a registry share one table; each operation takes
// the table's lock for itself alone. A client taken out stays usable after its entry is removed.
class ClientRegistry {
 public:
  std::optional<LspClient> get(std::string_view language_id) const;
  // Replaces an existing entry for the language.
  void insert(const std::string& language_id, LspClient client) const;
  std::optional<LspClient> remove(std::string_view language_id) const;
  bool contains(std::string_view language_id) const;
  // In no defined order.
  std::vector<std::string> languages() const;

 private:
  struct Table {
    mutable std::shared_mutex lock;
    std::unordered_map<std::string, LspClient> clients;
  };
  std::shared_ptr<Table> table_ = std::make_shared<Table>();
};

// A file's modification time as the file system keeps it.
struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  bool operator==(const FileTime&) const = default;
};

// One document sent to a server. The text is not kept: it is read from disk when it must be sent.
struct OpenDocument {
  std::int32_t version = 0;          // one more after each didOpen or didChange of the path
  std::optional<FileTime> modified;  // read just before that version was sent; none when unreadable
  std::string language_id;           // whose server holds it: replacing that server forgets the entry
  std::string text_hash;             // utils::hash_bytes of the text sent, which the server's edits fit
};

// The server processes the Translator owns, at most one per language id.
struct RunningServers {
  async::AsyncRwLock lock;
  std::unordered_map<std::string, LspServer> servers;
};

// The documents sent to servers, by document key: the canonical path of the file (the caller's
// path when it cannot be made canonical).
struct OpenDocuments {
  async::AsyncRwLock lock;
  std::unordered_map<std::string, OpenDocument> documents;
  // The last version sent of each path, kept when its document is closed: a document opened again
  // gets a newer version, so that a push for the text before can be told from one for the new.
  std::unordered_map<std::string, std::int32_t> last_versions;
};

// The text after the last "." of the path's final name, when that name is a plain one, its dot is
// not the first character and the text is UTF-8: "gz" for archive.tar.gz, "" for "notes.", none for
// Makefile and .bashrc.
std::optional<std::string> file_extension(const std::filesystem::path& path);

// The capability rule: `capabilities` is an object whose member `name` (exact, case-sensitive) is
// present and neither null nor false.
bool capability_supported(const Json& capabilities, std::string_view name);

class Translator {
 public:
  // Builds the extension map (a later server's extension wins) and empty tables. Never fails. The
  // servers' tasks run on `runtime`; without one the Translator makes its own.
  explicit Translator(Config config, std::shared_ptr<async::Runtime> runtime = nullptr);
  ~Translator();
  Translator(const Translator&) = delete;
  Translator& operator=(const Translator&) = delete;

  // Runs one of the asynchronous members from a thread other than the runtime's.
  template <class T>
  T block_on(async::Task<T> task) {
    return runtime_->block_on(std::move(task));
  }
  async::Runtime& runtime() { return *runtime_; }

  const Config& config() const { return config_; }
  // Why a configuration file of the workspace is not used (config_sources' StartupConfig), for the
  // tools to say with every answer; none when none was held back.
  void hold_back_configuration(std::optional<std::string> note) { held_back_ = std::move(note); }
  const std::optional<std::string>& held_back_configuration() const { return held_back_; }
  const std::vector<std::filesystem::path>& roots() const { return roots_; }
  const std::unordered_map<std::string, std::string>& extension_map() const { return extension_map_; }
  const ClientRegistry& client_registry() const { return client_registry_; }
  // Shared handles: a task that holds one may outlive the call that gave it out.
  const std::shared_ptr<RunningServers>& running_servers() const { return running_servers_; }
  const std::shared_ptr<OpenDocuments>& open_documents() const { return open_documents_; }
  const std::shared_ptr<async::AsyncMutex>& start_lock() const { return start_lock_; }

  // The first configured server of the language, in list order; none when not configured.
  const LspServerConfig* config_for_language(std::string_view language_id) const;

  // The language of a file by its extension (exact, case-sensitive); "plaintext" when unknown.
  std::string get_language_id(const std::filesystem::path& path) const;
  // The requested language unchanged; when empty, the one running language, else NoServerForLanguage.
  LspResult<std::string> resolve_language(std::string_view requested) const;
  // The folder under which `server` is started for `path`: the outermost candidate holding one of
  // its markers, from the file's folder up to the one holding ".git" (at most 64 folders); the
  // file's folder when none does, except for rust, scala, csharp and fsharp, which get none.
  static std::optional<std::filesystem::path> workspace_root_for(const LspServerConfig& server,
                                                                 const std::filesystem::path& path);

  // Starts the servers that apply to the workspace roots and registers those that started; fails
  // with AllServersFailedToInit when servers applied and none started. A server applies by a
  // project marker within the workspace's marker depth, a server without markers by a file of its
  // language within that depth; the others start on first use. May be called again: a server
  // started later replaces the one of its language.
  async::Task<LspResult<void>> initialize();

  // Enters started servers in both tables under the write lock of `running_servers`; a server
  // already there for a language is ended. Documents sent to a replaced server are forgotten, so the
  // new one is sent didOpen. Returns the number of registered languages afterwards.
  async::Task<std::size_t> register_servers(std::unordered_map<std::string, LspServer> started);
  // Takes a language's server out of both tables (the registry entry goes whether or not a server
  // was running) and forgets the documents sent to it. The caller ends the returned server.
  async::Task<std::optional<LspServer>> remove_server(std::string language_id);

  // Whether the running server of the language declares the capability; no server answers false.
  async::Task<bool> server_supports(std::string language_id, std::string capability);
  // Unsupported when the running server of the file's language lacks the capability; succeeds when
  // no server of that language runs.
  async::Task<LspResult<void>> ensure_capability(std::filesystem::path path, std::string capability,
                                                 std::string feature);

  // The client that serves the file: registered, or started now under the file's project root. The
  // file's current text is on the server and the server looks ready when this returns: a started
  // server is waited for once its first document is sent, so a server that reports no progress
  // gets its grace once (LspClient::wait_until_ready).
  async::Task<LspResult<LspClient>> get_client_for_file(std::filesystem::path path);
  // The lazy start: under `start_lock`, unless a concurrent start registered the language meanwhile;
  // returns after the handshake, before the server looks ready.
  // A language whose server failed to start is not started again (the failure is answered at once,
  // its first line) until forget_failed_start.
  async::Task<LspResult<LspClient>> start_server_for_file(std::string language_id, std::filesystem::path path);
  // Sends didOpen (first use) or didChange with the whole text (modification time changed); true
  // when a notification was sent, false when the server's copy was current.
  async::Task<LspResult<bool>> ensure_document_open(LspClient client, std::filesystem::path path);
  // What an answer about the file says of the flags its server reads it with: none, unless the
  // server reads a compile database and the file has none (compile_database.hpp).
  std::optional<std::string> missing_compile_database(const std::filesystem::path& path) const;
  // Which language's server produced an item a tool handed out (a completion, a code action), by
  // the item's protocol form, so a resolve finds the server without a file. The newest items are
  // kept: past kRememberedItems the table starts again.
  static constexpr std::size_t kRememberedItems = 10000;
  void remember_origin(std::string item_key, std::string language_id);
  std::optional<std::string> origin_of(const std::string& item_key) const;
  // The first line of the error of the language's failed lazy start, kept for the session.
  std::optional<std::string> failed_start(std::string_view language_id) const;
  // An explicit start or restart tries the server again.
  void forget_failed_start(std::string_view language_id);
  // After this program wrote the files: a server holding one open is sent its text (didChange),
  // the others that watch it told it changed (didChangeWatchedFiles), its own server if neither
  // sent it (didOpen). Failures are logged; on return, requests are answered from the new text.
  async::Task<void> files_written(std::vector<std::filesystem::path> paths);
  // The hash of the text each open document was last sent with, by document key: what the edits a
  // server is asked for next are made from.
  async::Task<std::unordered_map<std::string, std::string>> sent_text_hashes();
  // Sends didClose for the file and forgets it, so that the next use opens it again rather than
  // changing a document the server no longer holds. A connection that is gone is no failure.
  async::Task<void> close_document(LspClient client, std::filesystem::path path);
  // Closes the document and opens it again with the file's text, for a server that reports a
  // document's state afresh only when it is opened. Fails as ensure_document_open does.
  async::Task<LspResult<void>> reopen_document(LspClient client, std::filesystem::path path);

 private:
  // The work of ensure_document_open; with `written`, an open document is sent again whatever
  // its time says, and one not open is left closed.
  async::Task<LspResult<bool>> sync_document(LspClient client, std::filesystem::path path, bool written);
  // Drops the open documents recorded for these languages.
  async::Task<void> forget_documents(std::vector<std::string> language_ids);

  // Declared first, destroyed last: the servers' tasks need it while they are ended.
  std::shared_ptr<async::Runtime> runtime_;
  Config config_;
  std::optional<std::string> held_back_;
  std::vector<std::filesystem::path> roots_;
  std::unordered_map<std::string, std::string> extension_map_;
  ClientRegistry client_registry_;
  std::shared_ptr<RunningServers> running_servers_ = std::make_shared<RunningServers>();
  std::shared_ptr<async::AsyncMutex> start_lock_ = std::make_shared<async::AsyncMutex>();
  std::shared_ptr<OpenDocuments> open_documents_ = std::make_shared<OpenDocuments>();
  mutable std::mutex origins_lock_;
  std::unordered_map<std::string, std::string> origins_;
  mutable std::mutex failed_starts_lock_;
  std::map<std::string, std::string, std::less<>> failed_starts_;
};

// Builds a Translator from a copy of `config` and starts its servers: the configuration and the
// Translator, or the error of `initialize` (the Translator is then discarded).
struct InitializedTranslator {
  Config config;
  std::shared_ptr<Translator> translator;
};
LspResult<InitializedTranslator> initialize(const Config& config);

}  // namespace larkspindle::lsp
