#include "core/processing/ignore_rules.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

#include "core/utils/regular_file.hpp"

namespace larkspindle::processing {
namespace {

// The whole content of a regular file, `name` taken relative to the open folder `dir_fd` (or
// AT_FDCWD); anything else a tree may hold at an ignore file's place (a FIFO, a socket, a device)
// reads as no file, without waiting on it.
std::optional<std::string> read_text(const std::string& name, int dir_fd = AT_FDCWD) {
  auto text = utils::read_regular_file(name, dir_fd);
  if (!text) return std::nullopt;
  return std::move(*text);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string xdg_config_home() {
  auto dir = env("XDG_CONFIG_HOME");
  return dir.empty() ? join(env("HOME"), ".config") : dir;
}

std::string trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

// A git config value: quotes removed, escapes resolved, an unquoted ";" or "#" starts a comment.
std::string config_value(std::string_view raw) {
  std::string out;
  bool quoted = false;
  std::size_t kept = 0;  // length of `out` up to the last character that was quoted or not blank
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '"') {
      quoted = !quoted;
      kept = out.size();
    } else if (!quoted && (c == ';' || c == '#')) {
      break;
    } else if (c == '\\' && i + 1 < raw.size()) {
      const char e = raw[++i];
      out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
      kept = out.size();
    } else {
      out.push_back(c);
      if (quoted || !std::isspace(static_cast<unsigned char>(c))) kept = out.size();
    }
  }
  out.resize(kept);
  return trim(out);
}

// core.excludesFile from one git config file, if it sets it.
std::optional<std::string> excludes_file_setting(const std::string& config_path) {
  const auto text = read_text(config_path);
  if (!text) return std::nullopt;
  std::optional<std::string> found;
  bool in_core = false;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    const std::string stripped = trim(line);
    if (stripped.empty() || stripped.front() == '#' || stripped.front() == ';') continue;
    if (stripped.front() == '[') {
      const auto close = stripped.find(']');
      std::string section = trim(std::string_view(stripped).substr(1, close == std::string::npos ? 0 : close - 1));
      for (auto& c : section) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      in_core = section == "core";
      if (close == std::string::npos || !in_core) continue;
      line = stripped.substr(close + 1);  // a key may follow the header on the same line
      if (trim(line).empty()) continue;
    }
    if (!in_core) continue;
    const auto eq = line.find('=');
    std::string key = trim(std::string_view(line).substr(0, eq));
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key == "excludesfile" && eq != std::string::npos) found = config_value(std::string_view(line).substr(eq + 1));
  }
  return found;
}

std::string expand_home(const std::string& path) {
  return path.starts_with("~/") ? join(env("HOME"), path.substr(2)) : path;
}

std::string global_excludes_path() {
  std::optional<std::string> setting;
  for (const auto& config : {join(xdg_config_home(), "git/config"), join(env("HOME"), ".gitconfig")}) {
    if (auto value = excludes_file_setting(config)) setting = std::move(value);
  }
  return setting ? expand_home(*setting) : join(xdg_config_home(), "git/ignore");
}

Gitignore read_rules(const std::string& name, int dir_fd = AT_FDCWD) {
  const auto text = read_text(name, dir_fd);
  return text ? Gitignore(*text) : Gitignore();
}

// The git folder of the work tree whose top is `dir` (open as `dir_fd`), if `dir` is one: its
// ".git" folder, or the folder a ".git" file names ("gitdir: ..."); it must hold a HEAD, as git
// requires.
std::optional<std::string> git_dir_of(const std::string& dir, int dir_fd) {
  struct stat st {};
  if (::fstatat(dir_fd, ".git", &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  std::string git_dir = join(dir, ".git");
  if (S_ISREG(st.st_mode)) {
    const auto text = read_text(".git", dir_fd);
    if (!text || !text->starts_with("gitdir:")) return std::nullopt;
    git_dir = trim(std::string_view(*text).substr(7));
    if (!git_dir.starts_with('/')) git_dir = join(dir, git_dir);
  } else if (!S_ISDIR(st.st_mode)) {
    return std::nullopt;
  }
  if (!exists(join(git_dir, "HEAD"))) return std::nullopt;
  return git_dir;
}

// The folder holding info/exclude and config: the git folder itself, or for a linked work tree
// the one its "commondir" names.
std::string common_git_dir(const std::string& git_dir) {
  if (const auto common = read_text(join(git_dir, "commondir"))) {
    std::string dir = trim(*common);
    if (!dir.empty()) return dir.starts_with('/') ? dir : join(git_dir, dir);
  }
  return git_dir;
}

}  // namespace

struct IgnoreRules::Shared {
  bool git_rules = false;
  std::shared_ptr<const Gitignore> global_excludes = std::make_shared<Gitignore>();
};

struct IgnoreRules::Node {
  std::shared_ptr<const Node> parent;
  std::string dir;
  Gitignore dot_ignore;
  Gitignore gitignore;
  bool in_repo = false;                            // dir lies in a git work tree
  bool repo_top = false;                           // dir is the top of that work tree
  Gitignore info_exclude;                          // with repo_top only
  std::shared_ptr<const Gitignore> excludes_file;  // with repo_top: the global one, or the repository's own

  // The path below this node's folder.
  std::string_view relative(std::string_view path) const { return path.substr(dir.size() == 1 ? 1 : dir.size() + 1); }
};

IgnoreRules IgnoreRules::above(const std::string& root, bool git_rules) {
  auto shared = std::make_shared<Shared>();
  shared->git_rules = git_rules;
  if (git_rules) shared->global_excludes = std::make_shared<Gitignore>(read_rules(global_excludes_path()));
  IgnoreRules rules;
  rules.shared_ = std::move(shared);
  const std::filesystem::path root_path(root);
  std::vector<std::string> parents;
  for (auto p = root_path; p != p.parent_path();) {
    p = p.parent_path();
    parents.push_back(p.string());
  }
  for (auto it = parents.rbegin(); it != parents.rend(); ++it) rules = rules.enter(*it);
  return rules;
}

IgnoreRules IgnoreRules::enter(const std::string& dir, int dir_fd) const {
  if (dir_fd < 0) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return *this;
    IgnoreRules rules = enter(dir, fd);
    ::close(fd);
    return rules;
  }
  auto node = std::make_shared<Node>();
  node->dir = dir;
  node->dot_ignore = read_rules(".ignore", dir_fd);
  node->in_repo = node_ && node_->in_repo;
  if (shared_->git_rules) {
    if (const auto git_dir = git_dir_of(dir, dir_fd)) {
      node->in_repo = node->repo_top = true;
      const auto common = common_git_dir(*git_dir);
      node->info_exclude = read_rules(join(common, "info/exclude"));
      // The repository's own core.excludesFile wins over the global setting, as git reads it last.
      if (const auto own = excludes_file_setting(join(common, "config"))) {
        const auto path = expand_home(*own);
        node->excludes_file = std::make_shared<Gitignore>(read_rules(path.starts_with('/') ? path : join(dir, path)));
      } else {
        node->excludes_file = shared_->global_excludes;
      }
    }
    if (node->in_repo) node->gitignore = read_rules(".gitignore", dir_fd);
  }
  if (!node->repo_top && node->dot_ignore.empty() && node->gitignore.empty()) return *this;
  node->parent = node_;
  IgnoreRules child;
  child.shared_ = shared_;
  child.node_ = std::move(node);
  return child;
}

IgnoreMatch IgnoreRules::matched(std::string_view path, bool is_dir) const {
  for (const Node* n = node_.get(); n; n = n->parent.get()) {
    if (n->dot_ignore.empty()) continue;
    if (const auto m = n->dot_ignore.matched(n->relative(path), is_dir); m != IgnoreMatch::none) return m;
  }
  if (!shared_->git_rules) return IgnoreMatch::none;
  for (const Node* n = node_.get(); n && n->in_repo; n = n->parent.get()) {
    const auto relative = n->relative(path);
    if (const auto m = n->gitignore.matched(relative, is_dir); m != IgnoreMatch::none) return m;
    if (!n->repo_top) continue;
    if (const auto m = n->info_exclude.matched(relative, is_dir); m != IgnoreMatch::none) return m;
    return n->excludes_file->matched(relative, is_dir);
  }
  return IgnoreMatch::none;
}

}  // namespace larkspindle::processing
