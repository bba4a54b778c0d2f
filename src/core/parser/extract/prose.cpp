/*
 * Turns Markdown text into section entities in two passes: the text is split into line views and
 * scanned for headings, then each heading gets the slice of lines it covers. Levels decide where a
 * slice ends, so a subsection's lines also appear in the body of the section above it. The views
 * point into the input text until section_entity joins them into an owned body.
 */
#include "core/parser/extract/prose.hpp"

#include <algorithm>

#include "core/model/ids.hpp"
#include "core/utils/text.hpp"

namespace larkspindle::parser {

namespace {

struct Heading {
  std::string title;
  std::uint32_t level = 1;
  std::uint32_t line = 0;
};

// A final line feed adds no empty last line: "a\r\nb\n" gives "a" and "b". A carriage return is
// removed only when a line feed follows it.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

bool is_fence(std::string_view t) { return t.size() >= 3 && (t.starts_with("```") || t.starts_with("~~~")); }

std::optional<std::uint32_t> underline_level(std::string_view t) {
  // A single '-' or '=' does not count, so a bare list dash makes no heading of the line above it.
  if (t.size() < 2) return std::nullopt;
  if (std::ranges::all_of(t, [](char c) { return c == '='; })) return 1;
  if (std::ranges::all_of(t, [](char c) { return c == '-'; })) return 2;
  return std::nullopt;
}

std::vector<Heading> find_headings(const std::vector<std::string_view>& lines) {
  std::vector<Heading> headings;
  bool in_fence = false;
  for (std::uint32_t i = 0; i < lines.size(); ++i) {
    const std::string_view t = utils::trim(lines[i]);
    if (is_fence(t)) {
      in_fence = !in_fence;
      continue;
    }
    if (in_fence) continue;
    if (const auto level = atx_level(t)) {
      // "## Setup ##" has level 2; what follows the marks is cut to "Setup ##", then "Setup " and,
      // after the second trim, "Setup". A line of marks alone has no title and gives no heading.
      std::string_view title = utils::trim(t.substr(*level));
      while (title.ends_with('#')) title.remove_suffix(1);
      title = utils::trim(title);
      if (!title.empty()) headings.push_back({std::string(title), *level, i});
      continue;
    }
    // An underline makes a heading of the line above, so the heading starts at i - 1. Dashes below
    // an ATX heading add no second heading for that line, which keeps the headings in strictly
    // ascending line order.
    if (const auto level = underline_level(t); level && i > 0) {
      const std::string_view previous = utils::trim(lines[i - 1]);
      if (!previous.empty() && !atx_level(previous)) headings.push_back({std::string(previous), *level, i - 1});
    }
  }
  return headings;
}

std::vector<std::string_view> slice(const std::vector<std::string_view>& lines, std::size_t begin, std::size_t end) {
  return {lines.begin() + static_cast<std::ptrdiff_t>(begin), lines.begin() + static_cast<std::ptrdiff_t>(end)};
}

}  // namespace

std::optional<std::uint32_t> atx_level(std::string_view line) {
  // A line of nothing but '#' makes the search return npos, which min turns into the line's
  // length. "#tag" fails the white space test below, and seven marks fail the limit of 6.
  const std::size_t count = std::min(line.find_first_not_of('#'), line.size());
  if (count == 0 || count > 6) return std::nullopt;
  if (count == line.size()) return static_cast<std::uint32_t>(count);
  std::size_t pos = count;
  if (!utils::is_unicode_whitespace(utils::next_char(line, pos))) return std::nullopt;
  return static_cast<std::uint32_t>(count);
}

model::Entity section_entity(std::string name, const std::vector<std::string_view>& lines, std::uint32_t start_line,
                             std::uint32_t end_line, std::string_view file_path, std::string_view language,
                             const model::DateTime& now) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  model::Section section;
  section.id = model::new_uuid_v4();
  section.name = std::move(name);
  section.file_path = std::string(file_path);
  section.body = std::string(utils::trim(joined));
  section.location = {start_line, end_line, 0, 0};
  section.language = std::string(language);
  section.doc_type = "section";
  section.created_at = now;
  section.updated_at = now;
  return model::Entity(std::move(section));
}

std::vector<model::Entity> extract_sections(std::string_view text, std::string_view file_path,
                                            std::string_view language) {
  const model::DateTime now = model::DateTime::now();
  const std::vector<std::string_view> lines = split_lines(text);
  const std::vector<Heading> headings = find_headings(lines);
  const auto line_count = static_cast<std::uint32_t>(lines.size());

  std::vector<model::Entity> sections;
  const std::uint32_t lead_end = headings.empty() ? line_count : headings.front().line;
  // A non-blank line here means lead_end is at least 1, so lead_end - 1 cannot wrap.
  if (std::any_of(lines.begin(), lines.begin() + lead_end, [](std::string_view l) { return !utils::is_blank(l); })) {
    std::string name = utils::file_stem(file_path).value_or(std::string(file_path));
    sections.push_back(
        section_entity(std::move(name), slice(lines, 0, lead_end), 0, lead_end - 1, file_path, language, now));
  }
  for (std::size_t h = 0; h < headings.size(); ++h) {
    const Heading& heading = headings[h];
    const auto next = std::find_if(headings.begin() + static_cast<std::ptrdiff_t>(h) + 1, headings.end(),
                                   [&](const Heading& later) { return later.level <= heading.level; });
    const std::uint32_t end = next == headings.end() ? line_count : next->line;
    sections.push_back(section_entity(heading.title, slice(lines, heading.line, end), heading.line, end - 1, file_path,
                                      language, now));
  }
  return sections;
}

}  // namespace larkspindle::parser
