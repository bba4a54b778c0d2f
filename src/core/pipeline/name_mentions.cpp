#include "core/pipeline/name_mentions.hpp"

#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <limits>

#include "core/parser/source_reader.hpp"

namespace larkspindle::pipeline {

namespace {

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_identifier_start(char c) { return is_identifier_char(c) && !(c >= '0' && c <= '9'); }
bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }

bool is_plain_identifier(std::string_view name) {
  return !name.empty() && is_identifier_start(name.front()) && std::ranges::all_of(name, is_identifier_char);
}

}  // namespace

NameMentions::NameMentions(const std::set<std::string>& names) {
  for (const std::string& name : names) {
    if (name.empty()) continue;
    if (is_plain_identifier(name))
      identifiers_.insert(name);
    else
      others_.push_back(name);
  }
}

bool NameMentions::in(std::string_view text) const {
  for (const std::string& name : others_)
    if (text.find(name) != std::string_view::npos) return true;
  if (identifiers_.empty()) return false;
  const std::size_t size = text.size();
  for (std::size_t at = 0; at < size;) {
    if (!is_identifier_char(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    std::size_t start = std::string_view::npos;
    std::size_t capital = std::string_view::npos;
    for (; end < size && is_identifier_char(text[end]); ++end) {
      if (start == std::string_view::npos && is_identifier_start(text[end])) start = end;
      if (capital == std::string_view::npos && is_capital(text[end])) capital = end;
    }
    if (start != std::string_view::npos && identifiers_.contains(text.substr(start, end - start))) return true;
    if (capital != std::string_view::npos && capital != start &&
        identifiers_.contains(text.substr(capital, end - capital)))
      return true;
    at = end;
  }
  return false;
}

std::vector<bool> NameMentions::in_files(std::span<const std::filesystem::path> files) const {
  // Not std::vector<bool>: its elements share bytes, and the workers write them side by side.
  std::vector<char> found(files.size(), 0);
  tbb::parallel_for(std::size_t{0}, files.size(), [&](std::size_t i) {
    const auto text = parser::read_source_file(files[i], std::numeric_limits<std::uint64_t>::max());
    found[i] = !text || in(*text) ? 1 : 0;
  });
  return {found.begin(), found.end()};
}

}  // namespace larkspindle::pipeline
