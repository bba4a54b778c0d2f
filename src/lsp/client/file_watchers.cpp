#include "lsp/client/file_watchers.hpp"

#include "lsp/client/conversions.hpp"

namespace larkspindle::lsp {
namespace {

constexpr std::string_view kWatchedFiles = "workspace/didChangeWatchedFiles";
constexpr int kWatchChange = 2;      // WatchKind.Change
constexpr int kWatchEverything = 7;  // Create | Change | Delete, when a watcher names no kind

// The text of a string member, else none.
const std::string* text_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// A folder's path as glob text that matches only itself.
std::string escaped(std::string_view path) {
  std::string out;
  for (const char c : path) {
    if (std::string_view("*?[]{}\\,!").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// A watcher's pattern as a glob over absolute paths: a relative pattern is put below its base
// folder (a URI, or a workspace folder with one).
std::optional<std::string> absolute_glob(const Json& pattern) {
  if (pattern.is_string()) return pattern.get<std::string>();
  const std::string* relative = text_member(pattern, "pattern");
  if (relative == nullptr || !pattern.contains("baseUri")) return std::nullopt;
  const Json& base = pattern["baseUri"];
  const std::string* base_uri = base.is_string() ? &base.get_ref<const std::string&>() : text_member(base, "uri");
  if (base_uri == nullptr) return std::nullopt;
  std::string folder = uri_to_path(*base_uri);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return escaped(folder) + "/" + *relative;
}

// The globs of the registration's watchers that ask for changes; none when it holds none.
std::shared_ptr<processing::GlobSet> change_globs(const Json& options) {
  if (!options.is_object() || !options.contains("watchers") || !options["watchers"].is_array()) return nullptr;
  auto globs = std::make_shared<processing::GlobSet>();
  for (const auto& watcher : options["watchers"]) {
    if (!watcher.is_object() || !watcher.contains("globPattern")) continue;
    const auto kind =
        watcher.contains("kind") && watcher["kind"].is_number_integer() ? watcher["kind"].get<int>() : kWatchEverything;
    if ((kind & kWatchChange) == 0) continue;
    if (const auto glob = absolute_glob(watcher["globPattern"])) globs->add(*glob, processing::GlobDialect::standard);
  }
  if (globs->size() == 0 || !globs->compile()) return nullptr;
  return globs;
}

// The entries of a registration or unregistration list, when `params` holds one under `key`.
const Json* entries(const Json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  const auto it = params.find(key);
  return it != params.end() && it->is_array() ? &*it : nullptr;
}

}  // namespace

void FileWatchers::registered(const Json& params) {
  const Json* list = entries(params, "registrations");
  if (list == nullptr) return;
  const std::lock_guard guard(lock_);
  for (const auto& registration : *list) {
    const std::string* id = text_member(registration, "id");
    const std::string* method = text_member(registration, "method");
    if (id == nullptr || method == nullptr || *method != kWatchedFiles) continue;
    auto globs = change_globs(registration.value("registerOptions", Json()));
    if (globs) {
      registrations_.insert_or_assign(*id, std::move(globs));
    } else {
      registrations_.erase(*id);
    }
  }
}

void FileWatchers::unregistered(const Json& params) {
  // The protocol spells the list's key "unregisterations".
  const Json* list = entries(params, "unregisterations");
  if (list == nullptr) list = entries(params, "unregistrations");
  if (list == nullptr) return;
  const std::lock_guard guard(lock_);
  for (const auto& unregistration : *list) {
    if (const std::string* id = text_member(unregistration, "id")) registrations_.erase(*id);
  }
}

bool FileWatchers::watches_change(std::string_view path) const {
  const std::lock_guard guard(lock_);
  for (const auto& [id, globs] : registrations_) {
    if (globs->matches_any(path)) return true;
  }
  return false;
}

}  // namespace larkspindle::lsp
