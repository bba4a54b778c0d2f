/*
 * Matches file names against wildcards and walks the file system for the paths a pattern
 * describes. expand cuts the pattern at "/" into literal, "**" and wildcard components, compiling
 * the wildcards into tokens before anything is visited. Expansion then takes the components in
 * order, with step and descend calling each other as the path grows. Finds go to the visitor at
 * once; a false from it travels back up the calls and ends the walk.
 */
#include "lsp/config/glob.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace larkspindle::lsp::glob {
namespace {

namespace fs = std::filesystem;

// Characters of a name: UTF-8 code points; a byte that starts no valid sequence stands for itself,
// moved out of the code-point range so it never equals a real character.
std::vector<char32_t> characters(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    bool valid = length != 0 && i + length <= text.size();
    // The data bits of the lead byte go into cp, and each following byte adds six: 0xC3 0xA9 gives
    // 3, then 3 << 6 | 0x29 = 0xE9, one character for a "?" to match.
    char32_t cp = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3F);
    }
    if (valid) {
      out.push_back(cp);
      i += length;
    } else {
      // One byte is consumed, so decoding starts afresh at the next: a stray 0xFF becomes 0x1100FF
      // and what follows is still read.
      out.push_back(0x110000 + lead);
      ++i;
    }
  }
  return out;
}

struct AnyChar {};
struct AnyRun {};
struct Set {
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;  // inclusive
  bool contains(char32_t c) const {
    for (const auto& [low, high] : ranges) {
      if (low <= c && c <= high) return true;
    }
    return false;
  }
};
using Token = std::variant<char32_t, AnyChar, AnyRun, Set>;

// The tokens of one pattern component; none when a "[" is not closed.
std::optional<std::vector<Token>> compile(std::string_view component) {
  const auto chars = characters(component);
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (c == U'*') {
      if (tokens.empty() || !std::holds_alternative<AnyRun>(tokens.back())) tokens.emplace_back(AnyRun{});
    } else if (c == U'?') {
      tokens.emplace_back(AnyChar{});
    } else if (c == U'[') {
      Set set;
      std::size_t j = i + 1;
      if (j < chars.size() && chars[j] == U'!') {
        set.negated = true;
        ++j;
      }
      const std::size_t first = j;
      // A "]" in the first place is a member; the set ends at the next one.
      while (j < chars.size() && (chars[j] != U']' || j == first)) {
        // A "-" makes a range when a member stands on both sides: "[a-c]" stores a to c, while in
        // "[a-]" the "-" is a member itself.
        if (j + 2 < chars.size() && chars[j + 1] == U'-' && chars[j + 2] != U']') {
          set.ranges.emplace_back(chars[j], chars[j + 2]);
          j += 3;
        } else {
          set.ranges.emplace_back(chars[j], chars[j]);
          ++j;
        }
      }
      if (j >= chars.size()) return std::nullopt;
      tokens.emplace_back(std::move(set));
      i = j;
    } else {
      tokens.emplace_back(c);
    }
  }
  return tokens;
}

// The token must not be an AnyRun, which would fall through to true; `matches` handles those
// first. For a set, "[!a]" against "b" compares false with true: unequal, so a match.
bool matches_one(const Token& token, char32_t c) {
  if (const auto* literal = std::get_if<char32_t>(&token)) return *literal == c;
  if (const auto* set = std::get_if<Set>(&token)) return set->contains(c) != set->negated;
  return true;  // AnyChar
}

// Wildcard matching with one back-tracking point: the latest "*" and where its run ends.
bool matches(const std::vector<Token>& tokens, const std::vector<char32_t>& name) {
  // The whole name must match. With "*.rs" and "a.b.rs" the "." token first meets the "." after
  // "a", then "r" fails on "b"; the star takes in one more character and the search resumes at
  // "b". Going back to the latest star is enough, as an earlier one gains nothing by taking more.
  std::size_t t = 0, n = 0;
  std::optional<std::size_t> star;
  std::size_t star_name = 0;
  while (n < name.size()) {
    if (t < tokens.size() && std::holds_alternative<AnyRun>(tokens[t])) {
      star = t++;
      star_name = n;
    } else if (t < tokens.size() && matches_one(tokens[t], name[n])) {
      ++t;
      ++n;
    } else if (star) {
      t = *star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (t < tokens.size() && std::holds_alternative<AnyRun>(tokens[t])) ++t;
  return t == tokens.size();
}

struct Literal {
  std::string text;
};
struct Recursive {};
struct Wildcard {
  std::vector<Token> tokens;
};
using Component = std::variant<Literal, Recursive, Wildcard>;

// An empty base stands for the working folder and adds no "./", so finds from a relative pattern
// stay relative; "/" gets no second slash.
std::string join(const std::string& base, std::string_view name) {
  if (base.empty()) return std::string(name);
  if (base.back() == '/') return base + std::string(name);
  return base + "/" + std::string(name);
}

// Follows symbolic links, as a folder reached through a link is listed like any other.
bool is_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.empty() ? "." : path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// lstat does not follow a link, so one whose target is gone still counts as existing.
bool lexists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

class Expansion {
 public:
  Expansion(std::vector<Component> components, const std::function<bool(const Entry&)>& visit)
      : components_(std::move(components)), visit_(visit) {}

  // False once the visitor asked to stop.
  bool run(const std::string& base) { return step(0, base); }

 private:
  bool emit(std::string path, bool error) { return visit_(Entry{std::move(path), error}); }

  // The names in a folder, in listing order; none (after reporting the folder) when unreadable.
  std::optional<std::vector<std::string>> list(const std::string& folder, bool& keep_going) {
    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? "." : folder, ec);
    std::vector<std::string> names;
    // The names are collected in full before the walk goes deeper, so no folder stays open during
    // the recursion. An error half-way drops the names read so far.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) names.push_back(it->path().filename().string());
    if (ec) {
      keep_going = emit(folder.empty() ? "." : folder, true);
      return std::nullopt;
    }
    return names;
  }

  // Matches components from `index` on, below `base` (a path already matched).
  bool step(std::size_t index, const std::string& base) {
    // Reached after a final "**", or when the pattern has no components, as with "/".
    if (index == components_.size()) return emit(base, false);
    const bool last = index + 1 == components_.size();
    const auto& component = components_[index];
    if (const auto* literal = std::get_if<Literal>(&component)) {
      const std::string next = join(base, literal->text);
      if (last) return lexists(next) ? emit(next, false) : true;
      return is_directory(next) ? step(index + 1, next) : true;
    }
    if (!is_directory(base)) return true;
    if (std::holds_alternative<Recursive>(component)) return descend(index, base);
    bool keep_going = true;
    const auto names = list(base, keep_going);
    if (!names) return keep_going;
    const auto& tokens = std::get<Wildcard>(component).tokens;
    for (const auto& name : *names) {
      // Names with a leading dot get no special treatment, so "*" matches them too.
      if (!matches(tokens, characters(name))) continue;
      const std::string next = join(base, name);
      if (last) {
        if (!emit(next, false)) return false;
      } else if (is_directory(next) && !step(index + 1, next)) {
        return false;
      }
    }
    return true;
  }

  // "**": the rest of the pattern below `base` itself and below every folder under it.
  bool descend(std::size_t index, const std::string& base) {
    if (!step(index + 1, base)) return false;
    bool keep_going = true;
    const auto names = list(base, keep_going);
    if (!names) return keep_going;
    for (const auto& name : *names) {
      const std::string next = join(base, name);
      if (is_directory(next) && !descend(index, next)) return false;
    }
    return true;
  }

  std::vector<Component> components_;
  // Kept as a reference, so the visitor must outlive the Expansion; expand uses both within one
  // call.
  const std::function<bool(const Entry&)>& visit_;
};

}  // namespace

bool is_pattern(std::string_view text) { return text.find_first_of("*?[") != std::string_view::npos; }

// The pattern is taken as one component: "/" has no special meaning and "**" acts like "*".
std::optional<bool> matches_component(std::string_view pattern, std::string_view name) {
  const auto tokens = compile(pattern);
  if (!tokens) return std::nullopt;
  return matches(*tokens, characters(name));
}

bool expand(std::string_view pattern, const std::function<bool(const Entry&)>& visit) {
  std::vector<Component> components;
  std::size_t start = 0;
  while (start <= pattern.size()) {
    std::size_t end = pattern.find('/', start);
    if (end == std::string_view::npos) end = pattern.size();
    const auto text = pattern.substr(start, end - start);
    start = end + 1;
    if (text.empty()) continue;  // "a//b" and a final "/"
    // Tested before is_pattern, which would also take "**" for a wildcard and match a single level
    // with it.
    if (text == "**") {
      components.emplace_back(Recursive{});
    } else if (!is_pattern(text)) {
      components.emplace_back(Literal{std::string(text)});
    } else {
      auto tokens = compile(text);
      if (!tokens) return false;
      components.emplace_back(Wildcard{std::move(*tokens)});
    }
  }
  // The empty component before a leading "/" was skipped above, so the root is put back as the
  // base. The result of run is dropped: false from expand means a malformed pattern, not a stopped
  // walk.
  Expansion(std::move(components), visit).run(pattern.starts_with('/') ? "/" : "");
  return true;
}

std::optional<bool> yields_any(std::string_view pattern) {
  bool found = false;
  // Stops at the first entry, an unreadable folder included, so a yes needs no full walk.
  if (!expand(pattern, [&found](const Entry&) {
        found = true;
        return false;
      })) {
    return std::nullopt;
  }
  return found;
}

}  // namespace larkspindle::lsp::glob
