#include "core/parser/relations/cross_file.hpp"

#include <oneapi/tbb/parallel_for.h>
#include <re2/re2.h>

#include <cstdlib>
#include <unordered_set>
#include <utility>

#include "core/log.hpp"
#include "core/parser/relations/filters.hpp"
#include "core/parser/relations/reverse.hpp"

namespace larkspindle::parser {

namespace {

struct Patterns {
  RE2 comment{R"((?m)(#|//).*$)"};
  RE2 string{R"((?:"[^"\n]*"|'[^'\n]*'))"};
  RE2 call{R"(([a-zA-Z_][a-zA-Z0-9_]*)(?:\.[a-zA-Z_][a-zA-Z0-9_]*)*\s*\()"};
  RE2 method{R"(\.([a-zA-Z_][a-zA-Z0-9_]*)\s*\()"};

  // The patterns are fixed: a failure here is a broken build, not bad input.
  Patterns() {
    for (const auto& [re, what] :
         {std::pair{&comment, "comment regex is valid"}, std::pair{&string, "string regex is valid"},
          std::pair{&call, "call regex is valid"}, std::pair{&method, "method regex is valid"}})
      if (!re->ok()) {
        log::get("larkspindle_core::parser::cross_file")->critical("{}", what);
        std::abort();
      }
  }
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

void collect_group(std::string_view text, const RE2& re, std::vector<std::string>& out) {
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece name;
  while (RE2::FindAndConsume(&input, re, &name)) out.emplace_back(name.data(), name.size());
}

model::Relationship edge(const SymbolEntry& from, const model::Uuid& to, model::RelationshipType type,
                         nlohmann::json metadata, const model::DateTime& now) {
  return {model::new_uuid_v4(), from.entity_id, to, type, std::move(metadata), now};
}

}  // namespace

std::string strip_strings_and_comments(std::string_view text) {
  std::string out(text);
  RE2::GlobalReplace(&out, patterns().comment, "");
  RE2::GlobalReplace(&out, patterns().string, " ");
  return out;
}

std::vector<std::string> extract_calls_from_body(std::string_view text) {
  std::vector<std::string> names;
  collect_group(text, patterns().call, names);
  collect_group(text, patterns().method, names);
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> out;
  for (const std::string& name : names)
    if (!is_keyword(name) && !cross_file::is_common_builtin(name, "") && seen.insert(name).second) out.push_back(name);
  return out;
}

bool searches_body(const SymbolEntry& entry) {
  return entry.has_body && (entry.entity_type == "function" || entry.entity_type == "macro");
}

std::vector<std::string> called_names_in(const SymbolEntry& entry, std::string_view body) {
  std::vector<std::string> names = extract_calls_from_body(strip_strings_and_comments(body));
  std::erase(names, entry.name);
  return names;
}

CrossFileMode CrossFileRelationshipExtractor::effective_mode() const {
  if (mode != CrossFileMode::automatic) return mode;
  return symbol_table.size() <= auto_mode_limit ? CrossFileMode::calls_and_type_uses : CrossFileMode::type_uses;
}

namespace {

// The called names of the entry's body, when its edges include calls.
std::vector<std::string> called_names(const SymbolEntry& entry, CrossFileMode entry_mode, bool call_search,
                                      const BodyMap& bodies) {
  if (entry_mode != CrossFileMode::calls_and_type_uses || !call_search || !searches_body(entry)) return {};
  if (entry.called_names) return *entry.called_names;
  const auto body = bodies.find(entry.entity_id);
  if (body == bodies.end()) return {};
  return called_names_in(entry, body->second);
}

}  // namespace

std::vector<std::string> CrossFileRelationshipExtractor::names_to_resolve(const SymbolEntry& entry,
                                                                          CrossFileMode entry_mode,
                                                                          const BodyMap& bodies) const {
  std::vector<std::string> names = called_names(entry, entry_mode, call_search_enabled, bodies);
  names.insert(names.end(), entry.referenced_types.begin(), entry.referenced_types.end());
  return names;
}

std::vector<model::Relationship> CrossFileRelationshipExtractor::extract_entry_relationships_from_map(
    const SymbolEntry& entry, CrossFileMode entry_mode, const BodyMap& bodies) const {
  const model::DateTime now = model::DateTime::now();
  std::vector<model::Relationship> out;
  for (const std::string& name : called_names(entry, entry_mode, call_search_enabled, bodies)) {
    const SymbolResolution resolution = symbol_table.resolve_symbol(name, entry.file_path);
    const auto* found = std::get_if<Resolved>(&resolution);
    if (found && found->entity_id != entry.entity_id)
      out.push_back(edge(entry, found->entity_id, model::RelationshipType::Calls,
                         {{"call_target", name}, {"cross_file", true}, {"resolved", true}}, now));
  }
  for (const std::string& type : entry.referenced_types) {
    const SymbolResolution resolution = symbol_table.resolve_symbol(type, entry.file_path);
    if (const auto* found = std::get_if<Resolved>(&resolution))
      out.push_back(edge(entry, found->entity_id, model::RelationshipType::Uses,
                         {{"cross_file", true}, {"resolved", true}, {"type_reference", type}}, now));
  }
  return out;
}

Result<std::size_t> CrossFileRelationshipExtractor::extract_all_relationships(const CrossFileStore& store) const {
  const CrossFileMode effective = effective_mode();
  if (effective == CrossFileMode::off) return 0;
  const bool search_calls = effective == CrossFileMode::calls_and_type_uses && call_search_enabled;
  const auto& entries = symbol_table.entries();
  std::size_t count = 0;
  const auto is_source = [&](const SymbolEntry& entry) {
    if (!source_files && !source_entities) return true;
    return (source_files && source_files->contains(entry.file_path)) ||
           (source_entities && source_entities->contains(entry.entity_id));
  };
  for (std::size_t start = 0; start < entries.size(); start += chunk_size) {
    const std::span<const SymbolEntry> chunk(entries.data() + start, std::min(chunk_size, entries.size() - start));
    BodyMap bodies;
    if (search_calls) {
      std::vector<model::Uuid> ids;
      for (const SymbolEntry& entry : chunk)
        if (searches_body(entry) && !entry.called_names && is_source(entry)) ids.push_back(entry.entity_id);
      if (!ids.empty()) bodies = LS_TRY(store.get_entity_bodies(ids));
    }
    // Each entry's edges apart, joined in table order: the same list a single pass makes.
    std::vector<std::vector<model::Relationship>> made(chunk.size());
    tbb::parallel_for(std::size_t{0}, chunk.size(), [&](std::size_t i) {
      if (is_source(chunk[i])) made[i] = extract_entry_relationships_from_map(chunk[i], effective, bodies);
    });
    std::size_t made_count = 0;
    for (const auto& of_entry : made) made_count += of_entry.size();
    std::vector<model::Relationship> edges;
    edges.reserve(2 * made_count);
    for (auto& of_entry : made)
      edges.insert(edges.end(), std::make_move_iterator(of_entry.begin()), std::make_move_iterator(of_entry.end()));
    auto reverse = generate_reverse_relationships(edges);
    edges.insert(edges.end(), std::make_move_iterator(reverse.begin()), std::make_move_iterator(reverse.end()));
    if (!edges.empty()) count += LS_TRY(store.insert_relationships(edges));
  }
  return count;
}

}  // namespace larkspindle::parser
