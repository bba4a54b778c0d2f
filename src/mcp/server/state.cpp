#include "mcp/server/state.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "core/database/damage.hpp"
#include "core/log.hpp"
#include "core/utils/utf8.hpp"

namespace larkspindle::mcp {

namespace fs = std::filesystem;

namespace {

const larkspindle::log::Logger logger{"larkspindle_mcp::server::state"};

constexpr std::string_view kDatabaseFile = "default.db";

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !utils::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// $HOME when set and not empty, else the account's home folder.
std::optional<fs::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

// The per-user data folder: $XDG_DATA_HOME when it is absolute, else ~/.local/share.
std::optional<fs::path> data_local_folder(const std::optional<fs::path>& home) {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && fs::path(xdg).is_absolute()) {
    return fs::path(xdg);
  }
  if (home) return *home / ".local/share";
  return std::nullopt;
}

// Whether the folder may hold the database: some write bit set and this process allowed to
// write there (a bit alone passes a read-only mount or another user's 0755 folder).
bool writable(const fs::path& folder, const struct stat& info) {
  return (info.st_mode & 0222) != 0 && ::access(folder.c_str(), W_OK) == 0;
}

// A folder of the temporary area that is a real folder of ours, made private when we create it.
bool private_folder(const fs::path& folder) {
  ::mkdir(folder.c_str(), 0700);
  struct stat info {};
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

// The temporary fallback. The shared name is tried first; one planted by someone else (a link, a
// file, another user's folder) is passed over for a per-user name, then for a fresh unique folder.
fs::path temporary_folder() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  const fs::path shared = tmp / ".larkspindle";
  if (private_folder(shared)) return shared;
  const fs::path per_user = tmp / fmt::format(".larkspindle-{}", ::geteuid());
  if (private_folder(per_user)) return per_user;
  std::string unique = (per_user.string() + "-XXXXXX");
  if (::mkdtemp(unique.data()) != nullptr) return unique;
  return per_user;
}

}  // namespace

std::vector<DatabaseLocationCandidate> default_db_candidates() {
  std::vector<DatabaseLocationCandidate> candidates;
  const auto home = home_folder();
  if (const auto data = data_local_folder(home))
    candidates.push_back({*data / "larkspindle", "data_local/larkspindle"});
  if (home) candidates.push_back({*home / ".larkspindle", "home/.larkspindle"});
  if (const auto xdg = env_text("XDG_DATA_HOME")) {
    candidates.push_back({fs::path(*xdg) / "larkspindle", "XDG_DATA_HOME/larkspindle"});
  }
  if (const auto env_home = env_text("HOME"))
    candidates.push_back({fs::path(*env_home) / ".larkspindle", "HOME/.larkspindle"});
  return candidates;
}

fs::path default_db_path() {
  for (const auto& [folder, label] : default_db_candidates()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
      logger()->debug("Cannot create directory from {}: {} \u2014 {}", label, folder.string(), ec.message());
      continue;
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
      logger()->debug("Directory from {} not accessible ({}): {}", label, std::strerror(errno), folder.string());
      continue;
    }
    if (writable(folder, info)) {
      logger()->debug("Using database path from {}: {}", label, folder.string());
      return folder / kDatabaseFile;
    }
    logger()->debug("Directory from {} is not writable: {}", label, folder.string());
  }
  const fs::path folder = temporary_folder();
  logger()->warn("All preferred database directories are unavailable; falling back to temp: {}", folder.string());
  return folder / kDatabaseFile;
}

namespace {

// How long a move onto a file another process put at the database path waits for the calls still
// reading the old one.
constexpr std::chrono::milliseconds kFollowWait{2'000};

// No tool reads a finished analysis back: each call answers with its own findings. A session keeps
// a few finished jobs, not the thousand whose findings grew its memory call after call.
constexpr std::uint64_t kSessionAnalysisJobs = 16;

std::shared_ptr<const analysis::AnalysisApi> session_analysis_api(db::Database database) {
  analysis::AnalysisLimits limits;
  limits.max_jobs = kSessionAnalysisJobs;
  return std::make_shared<const analysis::AnalysisApi>(analysis::JobManager::with_config(std::move(database), limits));
}

}  // namespace

LarkspindleServerState::LarkspindleServerState(const fs::path& path, db::Database database)
    : db(std::make_shared<const db::Database>(database)),
      analysis_api(session_analysis_api(database)),
      embedding_service(embeddings::EmbeddingService::create(16, true)),
      context_manager(database, embedding_service),
      searcher{embedding_service, database.pool(), true},
      db_path(path) {}

Result<std::shared_ptr<LarkspindleServerState>> LarkspindleServerState::create() {
  return with_db_path(default_db_path());
}

Result<std::shared_ptr<LarkspindleServerState>> LarkspindleServerState::with_db_path(const fs::path& path) {
  logger()->info("Initializing Larkspindle MCP Server with database: {}", path.string());
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(Error(IoError{ec, {}}));
  }
  db::DatabaseConfig settings;
  settings.path = utils::to_valid_utf8(path.string());
  auto database = LS_TRY(db::Database::open(std::move(settings)));
  return with_shared_database(path, std::move(database));
}

std::shared_ptr<LarkspindleServerState> LarkspindleServerState::with_shared_database(const fs::path& path,
                                                                                     db::Database database) {
  logger()->info("Initializing Larkspindle MCP Server with shared database: {}", path.string());
  auto state = std::make_shared<LarkspindleServerState>(path, std::move(database));
  logger()->info("Larkspindle MCP Server initialized successfully");
  return state;
}

Result<void> LarkspindleServerState::follow_database_file() const {
  LS_TRY(db->follow_path(kFollowWait));
  return {};
}

namespace {

// The report's one form, whatever the state.
nlohmann::json health_report(nlohmann::json database, bool healthy, bool initialized, server::JobTable::Counts jobs,
                             bool watching) {
  return {
      {"database", std::move(database)},
      {"hot_reload", {{"enabled", watching}}},
      {"jobs", {{"active", jobs.running}, {"in_memory", jobs.total}}},
      {"larkspindle", {{"initialized", initialized}}},
      {"status", healthy ? "healthy" : "unhealthy"},
      {"version", LARKSPINDLE_VERSION},
  };
}

}  // namespace

nlohmann::json unopened_health_status(const fs::path& path, std::string_view error) {
  return health_report({{"connected", false}, {"error", error}, {"path", utils::to_valid_utf8(path.string())}}, false,
                       false, {}, false);
}

nlohmann::json LarkspindleServerState::get_health_status() const {
  const auto job_counts = jobs->counts();
  struct stat info {};
  bool connected = false;
  // Connected to the file at the path, not to one another process took away from it.
  if (::stat(db_path.c_str(), &info) == 0 && db->pool().file_in_place()) {
    if (const int fd = ::open(db_path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
      ::close(fd);
      connected = true;
    }
  }
  bool watching = false;
  {
    const std::shared_lock watcher_lock(config_watcher->mutex);
    watching = config_watcher->value != nullptr;
  }
  nlohmann::json database = {{"connected", connected}, {"path", utils::to_valid_utf8(db_path.string())}};
  // What statements already met: no check of the whole file on every call.
  const auto damage = db->pool().damage_seen();
  if (damage) database["error"] = db::with_damage_advice("Database error: " + *damage);
  return health_report(std::move(database), connected && !damage, true, job_counts, watching);
}

}  // namespace larkspindle::mcp
