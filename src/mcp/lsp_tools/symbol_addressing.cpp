#include "mcp/lsp_tools/symbol_addressing.hpp"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "core/search/name_lookup.hpp"
#include "core/utils/utf8.hpp"

namespace larkspindle::mcp::lsp_tools {
namespace {

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_char_boundary(std::string_view text, std::size_t offset) {
  return offset >= text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

bool is_non_negative_integer(const nlohmann::json* value) {
  return value && value->is_number_integer() && (value->is_number_unsigned() || value->get<std::int64_t>() >= 0);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view last_component(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool fits_hint(std::string_view stored, std::string_view hint) {
  return stored.ends_with(hint) || last_component(stored) == last_component(hint);
}

// The whole file as UTF-8 text; none when it cannot be read or is not UTF-8.
std::optional<std::string> read_source(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  auto out = std::move(text).str();
  if (!utils::is_valid_utf8(out)) return std::nullopt;
  return out;
}

// The first accepted occurrence in one line at or after `from`.
std::optional<std::size_t> find_word(std::string_view line, std::size_t from, std::string_view identifier) {
  while (is_char_boundary(line, from)) {
    const auto at = line.find(identifier, from);
    if (at == std::string_view::npos) return std::nullopt;
    const auto end = at + identifier.size();
    const bool starts_word = at == 0 || !is_word_byte(line[at - 1]);
    const bool ends_word = end == line.size() || !is_word_byte(line[end]);
    if (starts_word && ends_word) return at;
    from = at + 1;
  }
  return std::nullopt;  // searching from inside a character ends the line's search
}

}  // namespace

const model::Entity* pick_symbol(const std::vector<model::Entity>& candidates,
                                 const std::optional<std::string>& entity_type,
                                 const std::optional<std::string>& path_hint) {
  const auto fits_type = [&](const model::Entity& e) {
    return !entity_type || equal_ignoring_ascii_case(e.type_name(), *entity_type);
  };
  if (path_hint) {
    for (const auto& candidate : candidates) {
      if (fits_type(candidate) && fits_hint(candidate.file_path(), *path_hint)) return &candidate;
    }
  }
  for (const auto& candidate : candidates) {
    if (fits_type(candidate)) return &candidate;
  }
  return candidates.empty() ? nullptr : &candidates.front();
}

std::vector<std::string_view> split_source_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto feed = text.find('\n');
    auto line = text.substr(0, feed);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

std::optional<LocatedIdentifier> locate_identifier(const std::vector<std::string_view>& lines, std::uint32_t line,
                                                   std::string_view identifier) {
  if (identifier.empty() || line >= lines.size()) return std::nullopt;
  const auto found_on = [&](std::size_t index) -> std::optional<LocatedIdentifier> {
    const auto at = find_word(lines[index], 0, identifier);
    if (!at) return std::nullopt;
    return LocatedIdentifier{static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(*at)};
  };
  for (std::size_t index = line; index < lines.size() && index <= std::size_t{line} + 3; ++index) {
    if (auto found = found_on(index)) return found;
  }
  if (line > 0) return found_on(line - 1);  // `const name =` above the function it holds
  return std::nullopt;
}

std::uint32_t utf16_column(std::string_view line, std::uint32_t byte_offset) {
  const auto prefix = line.substr(0, std::min<std::size_t>(byte_offset, line.size()));
  std::uint32_t units = 0;
  utils::scan_utf8(
      prefix, [&](std::size_t, std::size_t length) { units += length == 4 ? 2 : 1; },
      [&](std::size_t, std::size_t) { units += 1; });
  return units + static_cast<std::uint32_t>(byte_offset - prefix.size());
}

std::expected<void, std::string> resolve_symbol_args(const db::Database& database, Arguments& arguments) {
  const auto name = string_arg(arguments, "name");
  if (!name) return {};
  if (is_non_negative_integer(find_arg(arguments, "line")) &&
      is_non_negative_integer(find_arg(arguments, "character"))) {
    return {};  // an explicit position wins over a name
  }
  const auto entity_type = string_arg(arguments, "entity_type");
  const auto path_hint = string_arg(arguments, "file_path");

  auto hits = search::find_by_name(database.pool(),
                                   {.text = *name, .order = search::NameOrder::stored, .limit = kSymbolCandidateLimit});
  if (!hits) return std::unexpected(fmt::format("symbol lookup failed for '{}': {}", *name, hits.error().message()));
  const auto candidates = search::entities_of(std::move(*hits));
  const auto* chosen = pick_symbol(candidates, entity_type, path_hint);
  if (!chosen) {
    const auto of_type = entity_type ? fmt::format(" of type '{}'", *entity_type) : std::string();
    return std::unexpected(fmt::format(
        "no indexed symbol named '{}'{}. Run scan_codebase first, or pass explicit line/character.", *name, of_type));
  }

  // Asked at a position that does not hold the name, a server answers nothing, which would pass for
  // a symbol without definition or uses.
  const auto& where = chosen->location();
  const std::uint32_t indexed_line = where.start_line > 0 ? where.start_line - 1 : 0;
  const auto source = read_source(chosen->file_path());
  const auto lines = source ? split_source_lines(*source) : std::vector<std::string_view>{};
  const auto found = locate_identifier(lines, indexed_line, *name);
  if (!found) {
    return std::unexpected(fmt::format(
        "symbol '{}' is not at {}:{} where the index places it{}. Run scan_codebase again, or pass explicit "
        "line/character.",
        *name, chosen->file_path(), indexed_line + 1,
        source ? " (nor on the lines around it)" : " (the file cannot be read)"));
  }
  auto& object = *arguments;
  object["file_path"] = chosen->file_path();
  object["line"] = found->line;
  object["character"] = utf16_column(lines[found->line], found->byte_offset);
  return {};
}

}  // namespace larkspindle::mcp::lsp_tools
