#include "core/processing/gitignore.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/processing/glob.hpp"

namespace larkspindle::processing {
namespace {

// Cuts trailing blanks, keeping one that a backslash escapes (git's trim_trailing_spaces).
std::string_view trim_trailing_spaces(std::string_view line) {
  std::size_t keep = line.size();
  std::size_t first_space = std::string_view::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      if (first_space == std::string_view::npos) first_space = i;
    } else {
      if (line[i] == '\\' && ++i == line.size()) return line;
      first_space = std::string_view::npos;
    }
  }
  if (first_space != std::string_view::npos) keep = first_space;
  return line.substr(0, keep);
}

// Where the first character that makes a glob of a line is ("*", "?", "[" or "\\"); a plain loop,
// since find_first_of searches its set once per character and lines may be megabytes long.
std::size_t first_wild(std::string_view text) {
  const auto found = std::ranges::find_if(text, [](char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; });
  return found == text.end() ? std::string_view::npos : static_cast<std::size_t>(found - text.begin());
}

// Whether a glob in the gitignore dialect compiles; only a class or an escape can fail to.
bool compiles(std::string_view glob) {
  return glob.find_first_of("[\\") == std::string_view::npos || glob_to_regex(glob, GlobDialect::gitignore);
}

}  // namespace

// The lines of one file sorted into buckets, so that matching a path costs a few look-ups whatever
// the number of lines: most lines of a large ignore file are a name, a path, "*" and a name's end,
// a name's start and "*", or a glob below a literal folder ("build/*.o"). Only the other globs go
// to the regular-expression set.
struct Gitignore::Compiled {
  struct Rule {
    bool negated = false;
    bool dir_only = false;
  };
  // The last line of a key, and the last one of it that also applies to files.
  struct Last {
    int any = -1;
    int files = -1;
  };
  using Bucket = std::unordered_map<std::string_view, Last>;
  // Globs and the rules they stand for, compiled as one set.
  struct Globs {
    GlobSet set;
    std::vector<int> rules;  // the rule of each glob in the set, ascending
  };
  // A line below a literal folder: the rest of its pattern, after the folder and its "/".
  struct FolderLine {
    std::string_view rest;
    int rule;
    int previous;  // the folder's line before this one, or -1
  };
  // The lines below one folder, chained from the last; their rests are compiled into a set at the
  // folder's first look-up, so that a large file compiles only what the tree's folders meet.
  struct Folder {
    int last = -1;  // in folder_lines
    mutable std::once_flag once;
    mutable std::unique_ptr<const Globs> globs;
  };

  std::string text;         // the file's text, which the buckets' keys point into
  std::vector<Rule> rules;  // in line order
  std::size_t whitelists = 0;
  Bucket names;     // the last component is the key
  Bucket paths;     // the whole path is the key
  Bucket suffixes;  // the last component ends with the key
  Bucket prefixes;  // the last component starts with the key
  std::vector<std::size_t> suffix_lengths, prefix_lengths;  // the keys' lengths, ascending, each once
  std::unordered_map<std::string_view, Folder> folders;  // the folder is the key
  std::vector<FolderLine> folder_lines;
  Globs globs;  // the rest

  void add(Bucket& bucket, std::string_view key, int rule) {
    Last& last = bucket[key];
    last.any = rule;
    if (!rules[static_cast<std::size_t>(rule)].dir_only) last.files = rule;
  }

  void add_below(std::string_view folder, std::string_view rest, int rule) {
    Folder& lines = folders[folder];
    folder_lines.push_back({rest, rule, lines.last});
    lines.last = static_cast<int>(folder_lines.size() - 1);
  }

  const Globs& globs_of(const Folder& folder) const {
    std::call_once(folder.once, [&] {
      std::vector<const FolderLine*> chain;
      for (int line = folder.last; line >= 0; line = folder_lines[static_cast<std::size_t>(line)].previous)
        chain.push_back(&folder_lines[static_cast<std::size_t>(line)]);
      auto compiled = std::make_unique<Globs>();
      for (auto below = chain.rbegin(); below != chain.rend(); ++below)
        if (compiled->set.add((*below)->rest, GlobDialect::gitignore)) compiled->rules.push_back((*below)->rule);
      if (!compiled->set.compile()) compiled->rules.clear();
      folder.globs = std::move(compiled);
    });
    return *folder.globs;
  }

  // Files a line into its bucket: `pattern` is a name (no "/") when `name_only`, else a path
  // relative to the file's folder. False when it does not compile.
  bool file(std::string_view pattern, bool name_only, int rule) {
    if (!name_only && pattern.starts_with("**/") && pattern.find('/', 3) == std::string_view::npos) {
      pattern.remove_prefix(3);  // the same as the name alone
      name_only = true;
    }
    const std::size_t wild = first_wild(pattern);
    if (wild == std::string_view::npos) {
      add(name_only ? names : paths, pattern, rule);
      return true;
    }
    if (name_only && pattern.size() > 1) {
      // One "*" at either end and nothing else wild.
      const bool one_wild = wild + 1 == pattern.size() || first_wild(pattern.substr(wild + 1)) == std::string_view::npos;
      if (one_wild && wild == 0 && pattern.front() == '*') {
        add(suffixes, pattern.substr(1), rule);
        return true;
      }
      if (one_wild && wild == pattern.size() - 1 && pattern.back() == '*') {
        add(prefixes, pattern.substr(0, wild), rule);
        return true;
      }
    }
    if (!name_only) {
      // A literal folder before the first wild character: the line is looked up by that folder.
      if (const std::size_t slash = pattern.rfind('/', wild); slash != std::string_view::npos && slash > 0) {
        const std::string_view rest = pattern.substr(slash + 1);
        if (!compiles(rest)) return false;
        add_below(pattern.substr(0, slash), rest, rule);
        return true;
      }
    }
    if (!globs.set.add(name_only ? "**/" + std::string(pattern) : std::string(pattern), GlobDialect::gitignore))
      return false;
    globs.rules.push_back(rule);
    return true;
  }

  // Raises `best` to the last rule of `globs` that matches `text` and applies to it.
  void take_hits(const Globs& globs, std::string_view text, bool is_dir, int& best) const {
    // The set's lines count only when they come after the best found so far.
    if (globs.rules.empty() || globs.rules.back() <= best || !globs.set.matches_any(text)) return;
    for (const int hit : globs.set.matching(text)) {
      const int rule = globs.rules[static_cast<std::size_t>(hit)];
      if (rule > best && (is_dir || !rules[static_cast<std::size_t>(rule)].dir_only)) best = rule;
    }
  }

  static std::vector<std::size_t> lengths_of(const Bucket& bucket) {
    std::vector<std::size_t> lengths;
    for (const auto& [key, last] : bucket) lengths.push_back(key.size());
    std::ranges::sort(lengths);
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    return lengths;
  }

  // The last line matching `relative` that applies to it, or -1.
  int last_match(std::string_view relative, bool is_dir) const {
    int best = -1;
    const auto take = [&](const Bucket& bucket, std::string_view key) {
      if (const auto found = bucket.find(key); found != bucket.end())
        best = std::max(best, is_dir ? found->second.any : found->second.files);
    };
    const std::size_t slash = relative.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    if (!paths.empty()) take(paths, relative);
    if (!names.empty()) take(names, name);
    for (const std::size_t length : suffix_lengths) {
      if (length > name.size()) break;
      take(suffixes, name.substr(name.size() - length));
    }
    for (const std::size_t length : prefix_lengths) {
      if (length > name.size()) break;
      take(prefixes, name.substr(0, length));
    }
    if (!folders.empty()) {
      // Each folder of the path, with what follows it.
      for (std::size_t end = relative.find('/'); end != std::string_view::npos; end = relative.find('/', end + 1)) {
        const auto found = folders.find(relative.substr(0, end));
        if (found == folders.end() || folder_lines[static_cast<std::size_t>(found->second.last)].rule <= best) continue;
        take_hits(globs_of(found->second), relative.substr(end + 1), is_dir, best);
      }
    }
    take_hits(globs, relative, is_dir, best);
    return best;
  }
};

Gitignore::Gitignore() = default;

Gitignore::Gitignore(std::string_view source) {
  auto compiled = std::make_shared<Compiled>();
  compiled->text = std::string(source);
  std::string_view text = compiled->text;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_trailing_spaces(line);

    Compiled::Rule rule;
    if (line.starts_with('!')) {
      rule.negated = true;
      line.remove_prefix(1);
    }
    if (line.ends_with('/')) {
      rule.dir_only = true;
      line.remove_suffix(1);
    }
    if (line.empty()) continue;
    const int index = static_cast<int>(compiled->rules.size());
    compiled->rules.push_back(rule);
    const bool name_only = line.find('/') == std::string_view::npos;
    if (!name_only && line.front() == '/') line.remove_prefix(1);
    const bool filed = compiled->file(line, name_only, index);
    if (!filed) {
      compiled->rules.pop_back();
      continue;
    }
    if (rule.negated) ++compiled->whitelists;
  }
  if (!compiled->globs.rules.empty() && !compiled->globs.set.compile()) compiled->globs.rules.clear();
  compiled->suffix_lengths = Compiled::lengths_of(compiled->suffixes);
  compiled->prefix_lengths = Compiled::lengths_of(compiled->prefixes);
  if (!compiled->rules.empty()) compiled_ = std::move(compiled);
}

std::size_t Gitignore::size() const { return compiled_ ? compiled_->rules.size() : 0; }
std::size_t Gitignore::whitelist_count() const { return compiled_ ? compiled_->whitelists : 0; }

IgnoreMatch Gitignore::matched(std::string_view relative, bool is_dir) const {
  if (!compiled_) return IgnoreMatch::none;
  const int last = compiled_->last_match(relative, is_dir);
  if (last < 0) return IgnoreMatch::none;
  return compiled_->rules[static_cast<std::size_t>(last)].negated ? IgnoreMatch::whitelist : IgnoreMatch::ignore;
}

Overrides::Overrides(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text.append(line).push_back('\n');
  rules_ = Gitignore(text);
}

IgnoreMatch Overrides::matched(std::string_view relative, bool is_dir) const {
  switch (rules_.matched(relative, is_dir)) {
    case IgnoreMatch::ignore:
      return IgnoreMatch::whitelist;
    case IgnoreMatch::whitelist:
      return IgnoreMatch::ignore;
    case IgnoreMatch::none:
      break;
  }
  // Lines without "!" include; once there is one, whatever no line names is left out.
  const bool has_includes = rules_.size() > rules_.whitelist_count();
  return has_includes && !is_dir ? IgnoreMatch::ignore : IgnoreMatch::none;
}

}  // namespace larkspindle::processing
