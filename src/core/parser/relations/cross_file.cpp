/*
 * Turns the entries of the symbol table into edges between entities. The whole-table run settles
 * the mode, takes the table chunk by chunk, reads back the call sites the table lacks, makes each
 * entry's edges in parallel, then adds the reverses and stores the lot. Both that run and the
 * name-collecting queries get an entry's sites from one helper, so the mode and the call search
 * switch gate them alike. The queries look only at what the entry itself holds, while the edge
 * maker also takes sites read back from the store.
 */
#include "core/parser/relations/cross_file.hpp"

#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>

#include "core/parser/relations/filters.hpp"
#include "core/parser/relations/reverse.hpp"
#include "core/utils/one_of.hpp"

namespace larkspindle::parser {

using utils::is_one_of;

namespace {

// Each edge gets a fresh random id, so two edges between the same entities never compare equal by
// id; keeping duplicates out is up to the caller and the store.
model::Relationship edge(const SymbolEntry& from, const model::Uuid& to, model::RelationshipType type,
                         nlohmann::json metadata, const model::DateTime& now) {
  return {model::new_uuid_v4(), from.entity_id, to, type, std::move(metadata), now};
}

// A type extending a base: implements where the base is an interface, trait or protocol.
model::Relationship base_edge(const SymbolEntry& type, const SymbolEntry& base, const model::DateTime& now) {
  const bool implements = is_one_of(base.entity_type, {"interface", "trait", "protocol"});
  return edge(type, base.entity_id,
              implements ? model::RelationshipType::Implements : model::RelationshipType::Inherits,
              {{"child", type.name}, {"cross_file", true}, {"parent", base.name}, {"resolved", true}}, now);
}

}  // namespace

CrossFileMode CrossFileRelationshipExtractor::effective_mode() const {
  // An explicit mode wins whatever the table's size. The limit is inclusive: 500,000 symbols still
  // get the call search, 500,001 do not.
  if (mode != CrossFileMode::automatic) return mode;
  return symbol_table.size() <= auto_mode_limit ? CrossFileMode::calls_and_type_uses : CrossFileMode::type_uses;
}

namespace {

// The call sites the entry's edges are made from, when its edges include calls: its own, else those
// read back for it.
std::span<const CallSite> call_sites(const SymbolEntry& entry, CrossFileMode entry_mode, bool call_search,
                                     const SitesById& read_back = {}) {
  if (entry_mode != CrossFileMode::calls_and_type_uses || !call_search) return {};
  // Sites that are present but empty count as known, so the read-back map is consulted only when
  // the entry has none set. The span borrows from the entry or from `read_back`, which must
  // outlive it; the defaulted map is empty, so no span ever points into that temporary.
  if (entry.call_sites) return *entry.call_sites;
  const auto found = read_back.find(entry.entity_id);
  return found == read_back.end() ? std::span<const CallSite>{} : std::span<const CallSite>(found->second);
}

// Appends the non-empty pieces between dots: "a.b" gives "a" and "b", and "a..b" gives the same
// two, since a piece of zero length is skipped. An empty path adds nothing.
void add_parts(std::string_view path, std::vector<std::string>& names) {
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t dot = std::min(path.find('.', at), path.size());
    if (dot > at) names.emplace_back(path.substr(at, dot - at));
    at = dot + 1;
  }
}

}  // namespace

std::vector<std::string> CrossFileRelationshipExtractor::names_to_resolve(const SymbolEntry& entry,
                                                                          CrossFileMode entry_mode,
                                                                          const std::set<std::string>* referable) const {
  std::vector<std::string> names;
  for (const CallSite& site : call_sites(entry, entry_mode, call_search_enabled)) {
    // A prefix site resolves to no one entity, so its name is not worth looking up. Skipping a
    // site drops its path, type and call parts as well as its name.
    if (site.prefix || (site.reference && referable && !referable->contains(site.name))) continue;
    names.push_back(site.name);
    add_parts(site.path, names);
    add_parts(site.type, names);
    add_parts(site.call, names);
  }
  // Referenced types go in whole, dots included, while bases are split into their parts.
  // Duplicates are kept, so a caller wanting each name once must remove them.
  names.insert(names.end(), entry.referenced_types.begin(), entry.referenced_types.end());
  for (const std::string& base : entry.bases()) add_parts(base, names);
  return names;
}

std::vector<std::string> CrossFileRelationshipExtractor::referenced_names(const SymbolEntry& entry,
                                                                          CrossFileMode entry_mode) const {
  std::vector<std::string> names;
  for (const CallSite& site : call_sites(entry, entry_mode, call_search_enabled))
    if (site.reference) names.push_back(site.name);
  return names;
}

std::vector<std::string> CrossFileRelationshipExtractor::guessed_names(const SymbolEntry& entry,
                                                                       CrossFileMode entry_mode) const {
  std::vector<std::string> names;
  // A receiver of self or super passes this test too, as long as its head is not typed; bare calls
  // and references do not.
  for (const CallSite& site : call_sites(entry, entry_mode, call_search_enabled))
    if (!site.reference && site.receiver != Receiver::none && site.head != Head::typed) names.push_back(site.name);
  return names;
}

std::vector<std::string> CrossFileRelationshipExtractor::result_callees(const SymbolEntry& entry,
                                                                        CrossFileMode entry_mode) const {
  std::vector<std::string> names;
  // Keeps the last part of the callee: "re.compile" gives "compile". Without a dot, rfind gives
  // npos, and adding 1 wraps to 0, so "make_client" is kept whole.
  for (const CallSite& site : call_sites(entry, entry_mode, call_search_enabled))
    if (site.head == Head::returned) names.push_back(site.call.substr(site.call.rfind('.') + 1));
  return names;
}

bool CrossFileRelationshipExtractor::reads_attributes(const SymbolEntry& entry, CrossFileMode entry_mode) const {
  return std::ranges::any_of(call_sites(entry, entry_mode, call_search_enabled), [](const CallSite& site) {
    return site.path.find('.') != std::string::npos || site.call.find('.') != std::string::npos;
  });
}

std::vector<model::Relationship> CrossFileRelationshipExtractor::extract_entry_relationships(
    const SymbolEntry& entry, CrossFileMode entry_mode, const SitesById& sites) const {
  const model::DateTime now = model::DateTime::now();
  std::vector<model::Relationship> out;
  // Calls and references are deduplicated apart: a target both called and passed as a value gets
  // one edge of each kind. The first site to reach a target gives the edge its name; a later call
  // fails the insert and matches neither branch.
  std::unordered_set<model::Uuid, model::UuidHash> called, referenced;
  for (const CallSite& site : call_sites(entry, entry_mode, call_search_enabled, sites)) {
    const auto reached = symbol_table.resolve_call(entry, site);
    if (!reached) continue;
    const model::Uuid& target = reached->entity_id;
    if (!site.reference && called.insert(target).second)
      out.push_back(edge(entry, target, model::RelationshipType::Calls, model::call_metadata(site.name, {}, true), now));
    else if (site.reference && referenced.insert(target).second)
      out.push_back(edge(entry, target, model::RelationshipType::References,
                         {{"cross_file", true}, {"reference_target", site.name}, {"resolved", true}}, now));
  }
  // A type extends its bases wherever they are declared (those of its own file the in-file edges
  // mostly hold already, and keep).
  for (const SymbolEntry* base : symbol_table.resolve_bases(entry)) out.push_back(base_edge(entry, *base, now));
  for (const std::string& type : entry.referenced_types) {
    const SymbolResolution resolution = symbol_table.resolve_symbol(type, entry.file_path);
    // An edge is made only when the name resolves to a single symbol; any other outcome is dropped
    // silently.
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
  // With neither filter set every entry is a source. With both set an entry needs to match just
  // one of them.
  const auto is_source = [&](const SymbolEntry& entry) {
    if (!source_files && !source_entities) return true;
    return (source_files && source_files->contains(entry.file_path)) ||
           (source_entities && source_entities->contains(entry.entity_id));
  };
  // A table of 10,000 entries runs as chunks of 4096, 4096 and 1808, which bounds the sites and
  // edges held in memory at once.
  for (std::size_t start = 0; start < entries.size(); start += chunk_size) {
    const std::span<const SymbolEntry> chunk(entries.data() + start, std::min(chunk_size, entries.size() - start));
    SitesById read_back;
    if (search_calls) {
      // The set makes each file asked for once per chunk, however many of its entries lack sites.
      // Its views point into the table's entries, so the paths are copied before the store is
      // called.
      std::set<std::string_view> files;
      for (const SymbolEntry& entry : chunk)
        if (!entry.call_sites && is_source(entry)) files.insert(entry.file_path);
      const std::vector<std::string> paths(files.begin(), files.end());
      if (!paths.empty()) read_back = LS_TRY(store.call_sites(paths));
    }
    // Each entry's edges apart, joined in table order: the same list a single pass makes.
    std::vector<std::vector<model::Relationship>> made(chunk.size());
    tbb::parallel_for(std::size_t{0}, chunk.size(), [&](std::size_t i) {
      if (is_source(chunk[i])) made[i] = extract_entry_relationships(chunk[i], effective, read_back);
    });
    std::size_t made_count = 0;
    for (const auto& of_entry : made) made_count += of_entry.size();
    std::vector<model::Relationship> edges;
    edges.reserve(2 * made_count);
    for (auto& of_entry : made)
      edges.insert(edges.end(), std::make_move_iterator(of_entry.begin()), std::make_move_iterator(of_entry.end()));
    // The reverses are made while `edges` holds forward edges only; appending first would feed
    // reverses back in.
    auto reverse = generate_reverse_relationships(edges);
    edges.insert(edges.end(), std::make_move_iterator(reverse.begin()), std::make_move_iterator(reverse.end()));
    if (!edges.empty()) count += LS_TRY(store.insert_relationships(edges));
  }
  return count;
}

}  // namespace larkspindle::parser
