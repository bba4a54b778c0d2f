#include "core/analysis/python_exports.hpp"

#include "core/utils/text.hpp"

namespace larkspindle::analysis {

namespace {

constexpr std::string_view kAll = "__all__";

// The string literals of the bracketed expression opening at `at` ('[' or '('), until it closes;
// none when it does not close.
std::optional<std::vector<std::string>> literals_within(std::string_view text, std::size_t at) {
  std::vector<std::string> out;
  int depth = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '#') {
      at = text.find('\n', at);
      if (at == std::string_view::npos) return std::nullopt;
    } else if (c == '[' || c == '(') {
      ++depth;
    } else if (c == ']' || c == ')') {
      if (--depth == 0) return out;
    } else if (c == '"' || c == '\'') {
      const auto end = text.find(c, at + 1);
      if (end == std::string_view::npos) return std::nullopt;
      out.emplace_back(text.substr(at + 1, end - at - 1));
      at = end;
    }
  }
  return std::nullopt;
}

// Where the bracketed value of an `__all__` statement opens, given the text just after the name.
std::optional<std::size_t> value_opening(std::string_view text, std::size_t at) {
  const auto skip_blanks = [&] {
    while (at < text.size() && utils::is_ascii_blank(text[at])) ++at;
  };
  skip_blanks();
  const std::string_view rest = text.substr(at);
  if (rest.starts_with(".append(")) return at + 7;  // its parentheses hold the one name
  if (rest.starts_with(".extend(")) {
    at += 8;
  } else {
    if (rest.starts_with(':')) at = text.find('=', at);  // an annotation before the value
    if (at == std::string_view::npos) return std::nullopt;
    if (text.substr(at).starts_with("+=")) ++at;
    if (at >= text.size() || text[at] != '=' || text.substr(at).starts_with("==")) return std::nullopt;
    ++at;
  }
  skip_blanks();
  if (at < text.size() && (text[at] == '[' || text[at] == '(')) return at;
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> names_in_all(std::string_view source) {
  std::optional<std::vector<std::string>> out;
  for (std::size_t line = 0; line < source.size();) {
    const auto feed = source.find('\n', line);
    if (source.substr(line).starts_with(kAll)) {
      const std::size_t after = line + kAll.size();
      if (after >= source.size() || !utils::is_ascii_word_char(source[after])) {
        if (const auto opening = value_opening(source, after)) {
          if (auto names = literals_within(source, *opening)) {
            if (!out) out.emplace();
            for (auto& name : *names) out->push_back(std::move(name));
          }
        }
      }
    }
    if (feed == std::string_view::npos) break;
    line = feed + 1;
  }
  return out;
}

}  // namespace larkspindle::analysis
