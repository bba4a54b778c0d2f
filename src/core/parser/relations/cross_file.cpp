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

  // The patterns are fixed: a failure here is a broken build, not bad input.
  Patterns() {
    for (const auto& [re, what] :
         {std::pair{&comment, "comment regex is valid"}, std::pair{&string, "string regex is valid"}})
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

bool searches_body(const SymbolEntry& entry) {
  return entry.has_body && (entry.entity_type == "function" || entry.entity_type == "macro");
}

std::vector<CallSite> call_sites_in(const SymbolEntry& entry, std::string_view body) {
  return extract_call_sites(strip_strings_and_comments(body), entry.name, entry.language, body);
}

CrossFileMode CrossFileRelationshipExtractor::effective_mode() const {
  if (mode != CrossFileMode::automatic) return mode;
  return symbol_table.size() <= auto_mode_limit ? CrossFileMode::calls_and_type_uses : CrossFileMode::type_uses;
}

namespace {

// The call sites of the entry's body, when its edges include calls.
std::vector<CallSite> call_sites(const SymbolEntry& entry, CrossFileMode entry_mode, bool call_search,
                                 const BodyMap& bodies) {
  if (entry_mode != CrossFileMode::calls_and_type_uses || !call_search || !searches_body(entry)) return {};
  if (entry.call_sites) return *entry.call_sites;
  const auto body = bodies.find(entry.entity_id);
  if (body == bodies.end()) return {};
  return call_sites_in(entry, body->second);
}

void add_parts(std::string_view path, std::vector<std::string>& names) {
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t dot = std::min(path.find('.', at), path.size());
    names.emplace_back(path.substr(at, dot - at));
    at = dot + 1;
  }
}

}  // namespace

std::vector<std::string> CrossFileRelationshipExtractor::names_to_resolve(const SymbolEntry& entry,
                                                                          CrossFileMode entry_mode,
                                                                          const BodyMap& bodies) const {
  std::vector<std::string> names;
  for (const CallSite& site : call_sites(entry, entry_mode, call_search_enabled, bodies)) {
    names.push_back(site.name);
    add_parts(site.path, names);
    add_parts(site.receiver_type, names);
  }
  names.insert(names.end(), entry.referenced_types.begin(), entry.referenced_types.end());
  return names;
}

std::vector<model::Relationship> CrossFileRelationshipExtractor::extract_entry_relationships_from_map(
    const SymbolEntry& entry, CrossFileMode entry_mode, const BodyMap& bodies) const {
  const model::DateTime now = model::DateTime::now();
  std::vector<model::Relationship> out;
  std::unordered_set<model::Uuid, model::UuidHash> called;
  for (const CallSite& site : call_sites(entry, entry_mode, call_search_enabled, bodies))
    if (const auto target = symbol_table.resolve_call(entry, site); target && called.insert(*target).second)
      out.push_back(edge(entry, *target, model::RelationshipType::Calls,
                         {{"call_target", site.name}, {"cross_file", true}, {"resolved", true}}, now));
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
        if (searches_body(entry) && !entry.call_sites && is_source(entry)) ids.push_back(entry.entity_id);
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
