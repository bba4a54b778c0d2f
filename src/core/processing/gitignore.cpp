#include "core/processing/gitignore.hpp"

#include <algorithm>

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

}  // namespace

Gitignore::Gitignore() = default;

Gitignore::Gitignore(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto set = std::make_shared<GlobSet>();
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_trailing_spaces(line);

    Rule rule;
    if (line.starts_with('!')) {
      rule.negated = true;
      line.remove_prefix(1);
    }
    if (line.ends_with('/')) {
      rule.dir_only = true;
      line.remove_suffix(1);
    }
    if (line.empty()) continue;
    std::string glob;
    if (line.find('/') == std::string_view::npos) {
      glob = "**/" + std::string(line);  // a name: matches the last component at any depth
    } else {
      if (line.front() == '/') line.remove_prefix(1);
      glob = std::string(line);
    }
    if (!set->add(glob, GlobDialect::gitignore)) continue;
    rules_.push_back(rule);
    if (rule.negated) ++whitelists_;
  }
  if (set->compile()) {
    set_ = std::move(set);
  } else {
    rules_.clear();
    whitelists_ = 0;
  }
}

IgnoreMatch Gitignore::matched(std::string_view relative, bool is_dir) const {
  // Most paths match no line; the yes-or-no test is the cheaper one for the set.
  if (!set_ || !set_->matches_any(relative)) return IgnoreMatch::none;
  std::vector<int> hits = set_->matching(relative);
  std::ranges::sort(hits, std::greater<>());
  for (const int index : hits) {
    const Rule& rule = rules_[static_cast<std::size_t>(index)];
    if (rule.dir_only && !is_dir) continue;
    return rule.negated ? IgnoreMatch::whitelist : IgnoreMatch::ignore;
  }
  return IgnoreMatch::none;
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
