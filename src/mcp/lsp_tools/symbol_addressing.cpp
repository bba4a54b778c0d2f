#include "mcp/lsp_tools/symbol_addressing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "core/search/name_lookup.hpp"
#include "core/utils/text.hpp"
#include "core/utils/utf8.hpp"
#include "lsp/client/conversions.hpp"
#include "lsp/edits/text_edits.hpp"

namespace larkspindle::mcp::lsp_tools {
namespace {

using utils::is_ascii_word_char;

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

// The entities with exactly this name whose files lie inside the workspace (no other file is read),
// in the order the searches give them: definitions in code before module entities and sections, a
// library's before a test's. A module or section is a candidate only when no code bears the name.
std::expected<std::vector<model::Entity>, std::string> candidates_in(const db::Database& database,
                                                                     std::span<const std::filesystem::path> workspace,
                                                                     const std::string& name) {
  auto hits = search::find_by_name(
      database.pool(),
      {.text = name, .order = search::NameOrder::stored, .exact_first = true, .limit = kSymbolCandidateLimit});
  if (!hits) return std::unexpected(fmt::format("symbol lookup failed for '{}': {}", name, hits.error().message()));
  auto found = search::entities_of(std::move(*hits));
  // A qualified name's members (the lookup's answer when no entity bears it) are weighed below.
  std::erase_if(found, [&](const model::Entity& e) {
    return e.name() != name || !lsp::ensure_inside(e.file_path(), workspace);
  });
  const auto in_code = [](const model::Entity& e) { return search::stands_for_code(e.type_name()); };
  if (std::ranges::any_of(found, in_code)) std::erase_if(found, std::not_fn(in_code));
  return found;
}

// The entities of the candidates' files, read once a file and only when a parent is asked for.
class FileEntities {
 public:
  explicit FileEntities(const db::Database& database) : database_(database) {}

  // The entities of its file that enclose `entity`, innermost first; none when the file's
  // entities cannot be read.
  std::vector<const model::Entity*> ancestors(const model::Entity& entity) {
    auto [it, added] = by_file_.try_emplace(entity.file_path());
    if (added) {
      if (auto read = database_.get_entities_by_file(entity.file_path())) it->second = std::move(*read);
    }
    return search::enclosing_entities(entity, it->second);
  }

  // The names of the scopes `entity` stands in, innermost first (search::scope_chain).
  std::vector<std::string> scopes(const model::Entity& entity) {
    std::vector<std::string> enclosing;
    for (const model::Entity* around : ancestors(entity)) enclosing.push_back(around->name());
    return search::scope_chain(entity, enclosing);
  }

 private:
  const db::Database& database_;
  std::map<std::string, std::vector<model::Entity>> by_file_;
};

// A candidate as the agent can name it again: its file, the 0-based line the tools take, its kind
// and its innermost parent.
std::string described(const model::Entity& entity, FileEntities& files) {
  const auto start = entity.location().start_line;
  auto text = fmt::format("{} \"line\": {}: {} {}", entity.file_path(), start > 0 ? start - 1 : 0,
                          entity.type_name(), entity.name());
  if (const auto chain = files.ancestors(entity); !chain.empty())
    text += fmt::format(" in {} {}", chain.front()->type_name(), chain.front()->name());
  return text;
}

constexpr std::size_t kListedCandidates = 20;

std::string listing(const std::vector<const model::Entity*>& entities, FileEntities& files) {
  std::string text;
  for (std::size_t i = 0; i < entities.size() && i < kListedCandidates; ++i) {
    if (i > 0) text += '\n';
    text += "  " + described(*entities[i], files);
  }
  if (entities.size() > kListedCandidates)
    text += fmt::format("\n  and {} more: a \"file_path\" narrows them", entities.size() - kListedCandidates);
  return text;
}

// ", or with "name" as "Dep.track"" from the first of them whose innermost scope narrows the
// choice: not every one stands in a scope of that name, and the name differs from the one asked
// with. Empty when none does. The tools take the form back, as they read a qualified name by the
// same scopes.
std::string qualified_example(const std::vector<const model::Entity*>& entities, std::string_view identifier,
                              std::string_view asked, FileEntities& files) {
  const auto parent_name = [&](const model::Entity& e) -> std::optional<std::string> {
    const auto chain = files.scopes(e);
    if (chain.empty()) return std::nullopt;
    return chain.front();
  };
  for (const auto* entity : entities) {
    const auto parent = parent_name(*entity);
    if (!parent) continue;
    const auto qualified = fmt::format("{}.{}", *parent, identifier);
    const bool narrows =
        !std::ranges::all_of(entities, [&](const model::Entity* e) { return parent_name(*e) == parent; });
    if (narrows && qualified != asked) return fmt::format(", or with \"name\" as \"{}\"", qualified);
  }
  return {};
}

// Where the server would be asked about each candidate: its file's line and UTF-16 character. None
// when one of them is not found where the index places it.
std::optional<std::vector<lsp::tools::Position2D>> identifier_places(const std::vector<const model::Entity*>& entities,
                                                                     std::string_view identifier) {
  std::vector<lsp::tools::Position2D> places;
  std::map<std::string, std::optional<std::string>> sources;
  for (const auto* entity : entities) {
    auto [source, added] = sources.try_emplace(entity->file_path());
    if (added) source->second = read_source(entity->file_path());
    if (!source->second) return std::nullopt;
    const auto lines = split_source_lines(*source->second);
    const auto start = entity->location().start_line;
    const auto found = locate_identifier(lines, start > 0 ? start - 1 : 0, identifier);
    if (!found) return std::nullopt;
    places.push_back({found->line, utf16_column(lines[found->line], found->byte_offset)});
  }
  return places;
}

// Candidates that may be one symbol to a language server: overloads, all of one kind, in one file
// and one parent (a class, or the module).
bool may_be_overloads(const std::vector<const model::Entity*>& entities, FileEntities& files) {
  const auto& first = *entities.front();
  const auto parent_of = [&](const model::Entity& e) {
    const auto chain = files.ancestors(e);
    return chain.empty() ? nullptr : chain.front();
  };
  const auto* parent = parent_of(first);
  return std::ranges::all_of(entities, [&](const model::Entity* e) {
    return e->file_path() == first.file_path() && e->type_name() == first.type_name() && parent_of(*e) == parent;
  });
}

// "2", or "at least 50" when the look-up stopped at its limit.
std::string counted(std::size_t count, bool limited) {
  return limited ? fmt::format("at least {}", count) : std::to_string(count);
}

}  // namespace

SymbolChoice choose_symbol(const std::vector<model::Entity>& candidates, const SymbolHints& hints,
                           const Scopes& scopes) {
  const auto fits_type = [&](const model::Entity& e) {
    return !hints.entity_type || equal_ignoring_ascii_case(e.type_name(), *hints.entity_type);
  };
  const auto fits_path = [&](const model::Entity& e) { return !hints.path || fits_hint(e.file_path(), *hints.path); };
  const auto fits_line = [&](const model::Entity& e) {
    if (!hints.line) return true;
    const auto& where = e.location();
    const std::uint32_t first = where.start_line > 0 ? where.start_line - 1 : 0;
    const std::uint32_t last = where.end_line > 0 ? where.end_line - 1 : 0;
    return *hints.line >= first && *hints.line <= std::max(first, last);
  };
  const auto fits_parents = [&](const model::Entity& e) {
    return hints.parents.empty() || search::names_scopes(scopes(e), hints.parents);
  };
  const std::function<bool(const model::Entity&)> passes[] = {
      [&](const model::Entity& e) { return fits_parents(e) && fits_type(e) && fits_path(e) && fits_line(e); },
      [&](const model::Entity& e) { return fits_parents(e) && fits_type(e) && fits_path(e); },
      [&](const model::Entity& e) { return fits_parents(e) && fits_type(e); },
      [&](const model::Entity& e) { return fits_parents(e); },
  };
  for (const auto& fits : passes) {
    SymbolChoice choice;
    for (const auto& candidate : candidates) {
      if (fits(candidate)) choice.fitting.push_back(&candidate);
    }
    if (!choice.fitting.empty()) {
      choice.chosen = choice.fitting.front();
      return choice;
    }
  }
  return {};
}

const model::Entity* pick_symbol(const std::vector<model::Entity>& candidates,
                                 const std::optional<std::string>& entity_type,
                                 const std::optional<std::string>& path_hint) {
  const SymbolHints hints{entity_type, path_hint, std::nullopt, {}};
  return choose_symbol(candidates, hints, [](const model::Entity&) { return std::vector<std::string>{}; }).chosen;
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

std::optional<std::size_t> find_word(std::string_view line, std::size_t from, std::string_view identifier) {
  while (is_char_boundary(line, from)) {
    const auto at = line.find(identifier, from);
    if (at == std::string_view::npos) return std::nullopt;
    const auto end = at + identifier.size();
    const bool starts_word = at == 0 || !is_ascii_word_char(line[at - 1]);
    const bool ends_word = end == line.size() || !is_ascii_word_char(line[end]);
    if (starts_word && ends_word) return at;
    from = at + 1;
  }
  return std::nullopt;  // searching from inside a character ends the line's search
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

std::string_view identifier_at(std::string_view line, std::uint32_t character) {
  std::size_t at = lsp::position_to_byte_offset(line, 0, character);
  const auto in_word = [](char c) {
    return is_ascii_word_char(c) || c == '$' || static_cast<unsigned char>(c) >= 0x80;
  };
  if ((at == line.size() || !in_word(line[at])) && at > 0 && in_word(line[at - 1])) --at;  // just after a name
  if (at >= line.size() || !in_word(line[at])) return {};
  std::size_t start = at;
  while (start > 0 && in_word(line[start - 1])) --start;
  std::size_t end = at;
  while (end < line.size() && in_word(line[end])) ++end;
  return line.substr(start, end - start);
}

std::expected<std::optional<std::string>, std::string> resolve_symbol_args(
    const db::Database& database, std::span<const std::filesystem::path> workspace, Arguments& arguments, NameUse use,
    std::string_view tool, const SameSymbol& same_symbol) {
  const auto name = string_arg(arguments, "name");
  if (!name) return std::nullopt;
  const auto* line = find_arg(arguments, "line");
  if (is_non_negative_integer(line) && is_non_negative_integer(find_arg(arguments, "character"))) {
    return std::nullopt;  // an explicit position wins over a name
  }
  SymbolHints hints;
  hints.entity_type = string_arg(arguments, "entity_type");
  hints.path = string_arg(arguments, "file_path");
  if (is_non_negative_integer(line)) hints.line = static_cast<std::uint32_t>(line->get<std::uint64_t>());

  // A name stored with its separators is taken whole; otherwise "Dep.track" is track inside Dep.
  std::string identifier = *name;
  auto candidates = candidates_in(database, workspace, identifier);
  if (!candidates) return std::unexpected(candidates.error());
  if (auto [parents, last] = search::split_qualified(*name); candidates->empty() && !parents.empty()) {
    identifier = std::move(last);
    hints.parents = std::move(parents);
    candidates = candidates_in(database, workspace, identifier);
    if (!candidates) return std::unexpected(candidates.error());
  }
  FileEntities files(database);
  const auto choice = choose_symbol(*candidates, hints, [&files](const model::Entity& e) { return files.scopes(e); });
  if (!choice.chosen) {
    const auto of_type = hints.entity_type ? fmt::format(" of type '{}'", *hints.entity_type) : std::string();
    return std::unexpected(fmt::format(
        "no indexed symbol named '{}'{}. Run scan_codebase first, or pass explicit line/character.", *name, of_type));
  }
  const bool limited = candidates->size() >= kSymbolCandidateLimit;
  // Overloads of one method are one symbol to rename when the server takes them for one.
  const auto one_symbol = [&] {
    if (!same_symbol || limited || !may_be_overloads(choice.fitting, files)) return false;
    const auto places = identifier_places(choice.fitting, identifier);
    return places && same_symbol(choice.chosen->file_path(), *places);
  };
  const bool overloads = choice.fitting.size() > 1 && use == NameUse::edit && one_symbol();
  if (choice.fitting.size() > 1 && use == NameUse::edit && !overloads) {
    return std::unexpected(fmt::format(
        "{} indexed symbols fit '{}', and {} does not edit on a guess: nothing was changed. Call it again with the "
        "\"file_path\" and \"line\" of one of them{}:\n{}",
        counted(choice.fitting.size(), limited), *name, tool,
        qualified_example(choice.fitting, identifier, *name, files), listing(choice.fitting, files)));
  }

  // Asked at a position that does not hold the name, a server answers nothing, which would pass for
  // a symbol without definition or uses.
  const auto* chosen = choice.chosen;
  const auto& where = chosen->location();
  const std::uint32_t indexed_line = where.start_line > 0 ? where.start_line - 1 : 0;
  const auto source = read_source(chosen->file_path());
  const auto lines = source ? split_source_lines(*source) : std::vector<std::string_view>{};
  const auto found = locate_identifier(lines, indexed_line, identifier);
  if (!found) {
    return std::unexpected(fmt::format(
        "symbol '{}' is not at {}:{} where the index places it{}. Run scan_codebase again, or pass explicit "
        "line/character.",
        identifier, chosen->file_path(), indexed_line + 1,
        source ? " (nor on the lines around it)" : " (the file cannot be read)"));
  }
  std::optional<std::string> note;
  if (choice.fitting.size() > 1 && !overloads) {
    const std::vector<const model::Entity*> others(choice.fitting.begin() + 1, choice.fitting.end());
    const auto other_count = counted(others.size(), limited);
    note = fmt::format(
        "This answer is for {}; {} other indexed {} '{}' too. To ask about {}, call again with its \"file_path\" and "
        "\"line\"{}:\n{}",
        described(*chosen, files), other_count, others.size() == 1 && !limited ? "symbol fits" : "symbols fit", *name,
        others.size() == 1 && !limited ? "it" : "one of them", qualified_example(others, identifier, *name, files),
        listing(others, files));
  }
  auto& object = *arguments;
  object["file_path"] = chosen->file_path();
  object["line"] = found->line;
  object["character"] = utf16_column(lines[found->line], found->byte_offset);
  return note;
}

}  // namespace larkspindle::mcp::lsp_tools
