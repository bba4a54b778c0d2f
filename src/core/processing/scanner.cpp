#include "core/processing/scanner.hpp"

#include <oneapi/tbb/parallel_sort.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <tuple>

#include "core/log.hpp"
#include "core/processing/file_read.hpp"
#include "core/processing/walker.hpp"

namespace larkspindle::processing {
namespace {

const log::Logger logger{"larkspindle_core::processing::scanner"};

// The root as the walk uses it: absolute, normalised, without a trailing "/".
std::string walk_root(const std::filesystem::path& root) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(root, ec);
  std::string text = (ec ? root : absolute).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// A manifest larger than this is no manifest anyone wrote.
constexpr std::uint64_t kMaxManifestBytes = 1 << 20;

// The manifest of the walked file `entry` named `name`, read beneath `root` where its kind needs
// its text; a text that cannot be read joins nothing and names no package.
ProjectManifest manifest_of(const WalkEntry& entry, std::string_view name, std::uint64_t size,
                            const ScannedRoot& root) {
  std::string folder(entry.path.substr(0, entry.path.size() - name.size() - 1));
  std::string text;
  if (manifest_text_matters(name) && size <= kMaxManifestBytes)
    if (auto file = root.open(std::string(entry.path)); !file || !file->read_into(text, kMaxManifestBytes)) text.clear();
  return read_manifest(std::move(folder), name, text);
}

}  // namespace

namespace {

// A text whose plain byte order is the component order of the path: "/" becomes the lowest byte,
// which no file name contains.
std::string component_order_key(std::string_view path) {
  std::string key(path);
  std::ranges::replace(key, '/', '\0');
  return key;
}

}  // namespace

bool path_component_less(std::string_view a, std::string_view b) {
  return component_order_key(a) < component_order_key(b);
}

std::vector<std::string> FileScanner::override_lines() const {
  std::vector<std::string> lines;
  for (const auto& p : filter.exclude_patterns()) {
    lines.push_back("!" + p);
    if (p.starts_with('*') || p.find('/') != std::string::npos) continue;
    lines.push_back("!**/" + p);
    lines.push_back("!**/" + p + "/**");
  }
  return lines;
}

Result<std::vector<FileEntry>> FileScanner::scan(const std::filesystem::path& root, std::stop_token cancel) const {
  return std::move(LS_TRY(scan_tree(root, cancel)).files);
}

Result<ScannedTree> FileScanner::scan_tree(const std::filesystem::path& root, std::stop_token cancel) const {
  const std::string root_text = walk_root(root);
  struct stat root_stat {};
  if (::stat(root_text.c_str(), &root_stat) != 0) return std::unexpected(Error(IoError::last()));
  if (!S_ISDIR(root_stat.st_mode))
    return std::unexpected(Error::generic(fmt::format("Path is not a directory: {}", root.string())));
  logger()->debug("Scanning directory: {}", root_text);

  WalkOptions options;
  options.git_rules = respect_gitignore;
  options.hidden = hidden;
  options.overrides = Overrides(override_lines());

  std::atomic<bool> cancelled = false;
  std::mutex entries_mutex;
  // Each path is stored as its sort key, made on the walker's thread, so that sorting compares
  // plain bytes; the separators are put back once the list is in order.
  std::vector<FileEntry> entries;
  std::vector<ProjectManifest> manifests;
  const ScannedRoot beneath(root_text);
  walk_parallel(root_text, options, [&](const WalkEntry& entry) {
    if (cancelled.load(std::memory_order_relaxed)) return WalkState::quit;
    if (cancel.stop_requested()) {
      cancelled = true;
      return WalkState::quit;
    }
    if (!entry.error.empty()) {
      logger()->warn("Error walking directory: {}", entry.error);
      return WalkState::proceed;
    }
    if (entry.kind != EntryKind::file) return WalkState::proceed;
    const auto metadata = entry.metadata();
    if (!metadata) {
      logger()->trace("Cannot read metadata for {}: {}", entry.path, metadata.error().message());
      return WalkState::proceed;
    }
    if (!S_ISREG(metadata->st_mode)) return WalkState::proceed;  // replaced since it was listed
    const auto size = static_cast<std::uint64_t>(metadata->st_size);
    if (const std::string_view name(entry.name); is_project_manifest(name)) {
      ProjectManifest manifest = manifest_of(entry, name, size, beneath);
      const std::lock_guard lock(entries_mutex);
      manifests.push_back(std::move(manifest));
    }
    if (!filter.matches(entry.relative, size)) return WalkState::proceed;
    FileEntry accepted{component_order_key(entry.path), file_extension(entry.relative), size,
                       static_cast<std::uint64_t>(std::max<time_t>(metadata->st_mtim.tv_sec, 0)),
                       std::int64_t{metadata->st_ctim.tv_sec} * 1'000'000'000 + metadata->st_ctim.tv_nsec};
    const std::lock_guard lock(entries_mutex);
    entries.push_back(std::move(accepted));
    return WalkState::proceed;
  });

  if (cancelled) {
    logger()->debug("Scan cancelled for {}", root_text);
    return std::unexpected(Error::cancelled());
  }
  tbb::parallel_sort(entries.begin(), entries.end(),
                     [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });
  for (FileEntry& entry : entries) std::ranges::replace(entry.path, '\0', '/');
  std::ranges::sort(manifests, [](const ProjectManifest& a, const ProjectManifest& b) {
    return std::tie(a.folder, a.workspace, a.package_kind, a.package, a.entry) <
           std::tie(b.folder, b.workspace, b.package_kind, b.package, b.entry);
  });
  logger()->debug("Found {} files in {}", entries.size(), root_text);
  return ScannedTree{std::move(entries), std::move(manifests)};
}

}  // namespace larkspindle::processing
