// The one object every MCP core tool call shares: the server's open database and the services on
// it, the background job table, the default configuration and the database path. Start-up builds
// it once per connection; tools and job tasks hold it through shared handles.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "core/analysis/job_manager.hpp"
#include "core/config/app_config.hpp"
#include "core/config/watcher.hpp"
#include "core/context_graph/manager.hpp"
#include "core/database/database.hpp"
#include "core/embeddings/embedding_provider.hpp"
#include "core/error.hpp"
#include "core/search/codebase_searcher.hpp"
#include "mcp/server/code_watch.hpp"
#include "mcp/server/job_table.hpp"

namespace larkspindle::mcp {

// One place the default database may go, with the label its log lines name it by.
struct DatabaseLocationCandidate {
  std::filesystem::path folder;
  std::string label;  // e.g. "XDG_DATA_HOME/larkspindle"
};

// The four preferred folders, in order of preference, from the environment and the user's home.
std::vector<DatabaseLocationCandidate> default_db_candidates();

// "default.db" in the first candidate that exists or can be made and that this process can write
// to, else in a private temporary folder. Never fails.
std::filesystem::path default_db_path();

// The health report of a server whose database at `path` did not open: unhealthy, not connected,
// "error" saying why (with the way out where the file is damaged), not initialized.
nlohmann::json unopened_health_status(const std::filesystem::path& path, std::string_view error);

class LarkspindleServerState {
 public:
  // On the default database location.
  static Result<std::shared_ptr<LarkspindleServerState>> create();
  // Opens (creating if needed) the database at `path`, making its folder first.
  static Result<std::shared_ptr<LarkspindleServerState>> with_db_path(const std::filesystem::path& path);
  static std::shared_ptr<LarkspindleServerState> with_shared_database(const std::filesystem::path& path,
                                                                      db::Database database);

  // {"database": {"connected", "path"}, "hot_reload": {"enabled"}, "jobs": {"active", "in_memory"},
  //  "larkspindle": {"initialized"}, "status", "version"}. Of the file at the database path: one
  // another process put there is followed before every tool call (follow_database_file). The
  // database counts as connected when that file is the one the server has open, and its metadata can
  // be read and the file opened for reading. The status is "healthy" when it is connected and the file is not known
  // damaged (by this process or another: DamageVerdict); one that is adds "error" to "database",
  // SQLite's message with the way out.
  nlohmann::json get_health_status() const;

  // Before a tool call: when another process put a new database file at the path (`clean` or
  // `rm`, then `scan`), moves the server's database, and every service over it, onto that file,
  // so that the call reads and writes the file a user sees there. Fails, the call then refused with
  // why, while calls under way keep using the old file past a short wait. A file removed and not
  // made again is not made here: the server's writes are refused until one is.
  Result<void> follow_database_file() const;

  // A value and the lock that guards it, shared by the state and the tasks that outlive a call.
  template <class T, class Mutex = std::mutex>
  struct Locked {
    mutable Mutex mutex;
    T value{};
  };

  const std::shared_ptr<const db::Database> db;
  const std::shared_ptr<const analysis::AnalysisApi> analysis_api;
  const embeddings::EmbeddingService embedding_service;  // one provider, loaded on first use
  const context_graph::ContextGraphManager context_manager;  // its semantic note search uses that provider
  // Over the pool of `db` with the same provider; embeds on demand.
  const search::CodebaseSearcher searcher;
  const std::shared_ptr<server::JobTable> jobs = std::make_shared<server::JobTable>();
  const std::filesystem::path db_path;  // as given, not made canonical
  // The configuration file's built-in defaults; no file is read.
  const std::shared_ptr<Locked<config::AppConfig, std::shared_mutex>> config =
      std::make_shared<Locked<config::AppConfig, std::shared_mutex>>();
  // Empty and never filled; the health report shows whether it holds a watcher.
  const std::shared_ptr<Locked<std::shared_ptr<config::ConfigWatcher>, std::shared_mutex>> config_watcher =
      std::make_shared<Locked<std::shared_ptr<config::ConfigWatcher>, std::shared_mutex>>();

  // Empty until start_watching; holds at most one watch.
  const std::shared_ptr<server::CodeWatchSlot> code_watch = std::make_shared<server::CodeWatchSlot>();

  LarkspindleServerState(const std::filesystem::path& path, db::Database database);
};

}  // namespace larkspindle::mcp
