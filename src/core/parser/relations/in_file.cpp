/*
 * Turns the syntax tree of one file, with the entities already found in it, into the relationships
 * between those entities. A single pre-order walk feeds three collectors; the sites they keep
 * become hierarchy, foreign-key and import edges through a name index, and call edges through a
 * symbol table built from the same entities. Containment comes from line ranges alone: a sorted
 * line index yields the holder of an entity and the innermost entity at a line. The sites hold
 * tree nodes and the indexes hold pointers or positions into the entity vector, so tree, source
 * and entities must stay alive and unchanged until the edges are made.
 */
#include "core/parser/relations/in_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <queue>

#include "core/model/language_rules.hpp"
#include "core/parser/node_type_memo.hpp"
#include "core/parser/relations/call_sites.hpp"
#include "core/parser/relations/imports.hpp"
#include "core/parser/relations/reverse.hpp"
#include "core/parser/relations/symbol_table.hpp"
#include "core/parser/relations/syntax.hpp"
#include "core/utils/one_of.hpp"

namespace larkspindle::parser {

namespace {

using utils::is_one_of;

using relations::children;
using relations::field_child;
using relations::node_text;
using relations::node_type;
using relations::Step;
using relations::trim_space;
using relations::visit_preorder;
using Edges = std::vector<model::Relationship>;

// Null when the file has no entity of that name. Callers take this as "no edge", so a base class
// or table defined elsewhere adds nothing here.
const model::Entity* lookup(const NameIndex& names, std::string_view name) {
  const auto it = names.find(name);
  return it == names.end() ? nullptr : it->second;
}

// The id is fresh on every call, so extracting the same file twice gives edges with different ids.
// The default time is read per call; a caller making many edges passes its own so that they agree.
model::Relationship make_edge(const model::Uuid& source, const model::Uuid& target, model::RelationshipType type,
                              nlohmann::json metadata, const model::DateTime& now = model::DateTime::now()) {
  return {model::new_uuid_v4(), source, target, type, std::move(metadata), now};
}

// The file's entities as the symbol table's entries, each placed in the entity that holds it, so
// that a call is resolved in the file by the same rules as across files.
struct FileCalls {
  SymbolTable table;
  std::unordered_map<model::Uuid, const SymbolEntry*, model::UuidHash> by_id;

  // The entries are built in entity order because `holders` refers to entities by position;
  // containers and left-out lines are therefore set before the entries move into the table. The
  // pointers of by_id are taken only after the last add_entry, when the entries no longer move.
  FileCalls(const std::vector<model::Entity>& entities, const std::vector<std::optional<std::size_t>>& holders,
            const LeftOutLines& left_out) {
    std::vector<SymbolEntry> entries;
    entries.reserve(entities.size());
    for (const model::Entity& entity : entities) entries.push_back(SymbolEntry::from_entity(entity, false));
    set_containers(entries, holders);
    set_left_out(entries, left_out);
    table.reserve(entries.size());
    for (SymbolEntry& entry : entries) table.add_entry(std::move(entry));
    for (const SymbolEntry& entry : table.entries()) by_id.emplace(entry.entity_id, &entry);
  }
};

// Rows are counted from 0 in the tree and written from 1, while columns stay as they are: a call
// from row 4, column 2 to row 4, column 9 is recorded as "5:2-5:9".
model::Relationship call_edge(const FoundSite& found, const model::Uuid& caller, const model::Uuid& target) {
  return make_edge(
      caller, target, model::RelationshipType::Calls,
      model::call_metadata(found.site.name,
                           fmt::format("{}:{}-{}:{}", found.start.row + 1, found.start.column, found.end.row + 1,
                                       found.end.column),
                           false));
}

// Gathers parent names from the direct children of a class node, then tries an edge for each. A
// node without a name gives nothing, and neither does a parent the file does not define.
void hierarchy_edges(TSNode node, std::string_view src, const NameIndex& names, Edges& out) {
  const TSNode name_node = field_child(node, "name");
  if (ts_node_is_null(name_node)) return;
  const std::string_view class_name = node_text(name_node, src);
  if (class_name.empty()) return;
  std::vector<std::string> parents;
  for (TSNode child : children(node)) {
    const std::string_view type = node_type(child);
    if (is_one_of(type, {"superclass", "base_clause", "extends_clause", "super_interfaces", "implements_clause",
                         "delegation_specifier", "inheritance_specifier", "delegation_specifiers",
                         "type_inheritance_clause"})) {
      collect_type_names(child, src, parents);
    } else if (type == "class_heritage") {
      for (TSNode part : children(child)) collect_type_names(part, src, parents);
    } else if (is_one_of(type, {"superclasses", "argument_list"})) {
      // A base list written like call arguments is read one level deep, so a keyword argument such
      // as `metaclass=Meta` is not taken for a parent. A dotted base keeps its whole text:
      // "models.Model" matches only an entity of exactly that name.
      for (TSNode part : children(child))
        if (is_one_of(node_type(part), {"attribute", "dotted_name", "identifier"}))
          if (const std::string_view text = trim_space(node_text(part, src)); !text.empty()) parents.emplace_back(text);
    }
  }
  for (const std::string& parent : parents)
    if (auto edge = build_hierarchy_rel(class_name, parent, names)) out.push_back(std::move(*edge));
}

// An impl block without a trait has no "trait" field and gives no edge. In `impl Shape for
// Circle<T>` the type arguments are skipped, so the edge runs from "Circle" to "Shape". A type
// with no name in it, such as `()`, gives an empty string, which build_hierarchy_rel turns down.
void rust_impl_edge(TSNode node, std::string_view src, const NameIndex& names, Edges& out) {
  const TSNode trait = field_child(node, "trait"), type = field_child(node, "type");
  if (ts_node_is_null(trait) || ts_node_is_null(type)) return;
  const auto first_name = [&](TSNode under) {
    std::vector<std::string> found;
    collect_type_names(under, src, found);
    return found.empty() ? std::string{} : found.front();
  };
  if (auto edge = build_hierarchy_rel(first_name(type), first_name(trait), names)) out.push_back(std::move(*edge));
}

// Makes a uses edge for a reference written within a column definition: in table orders,
// `customer_id INT REFERENCES customers(id)` links orders to customers. Two columns that reference
// the same table give two edges.
void sql_foreign_keys(TSNode node, std::string_view src, const NameIndex& names, Edges& out) {
  const auto table = sql_object_ref_name(node, src);
  if (!table) return;
  for (TSNode group : children(node)) {
    if (node_type(group) != "column_definitions") continue;
    for (TSNode column : children(group)) {
      if (node_type(column) != "column_definition") continue;
      // Only the first object reference after the keyword names the target table. One before it,
      // such as a column type, is passed over, and the flag is cleared so that a later one in the
      // same column is not taken either.
      bool after_references = false;
      for (TSNode part : children(column)) {
        if (node_type(part) == "keyword_references") {
          after_references = true;
        } else if (node_type(part) == "object_reference" && after_references) {
          after_references = false;
          const auto referenced = sql_object_ref_name(part, src);
          if (!referenced) continue;
          const model::Entity* from = lookup(names, *table);
          const model::Entity* to = lookup(names, *referenced);
          // Both tables must be entities of this file. A table that references itself, like
          // employees through a manager column, gets no edge.
          if (from && to && from->id() != to->id())
            out.push_back(make_edge(from->id(), to->id(), model::RelationshipType::Uses,
                                    model::text_metadata({{"from", *table}, {"to", *referenced}})));
        }
      }
    }
  }
}

// Which of the kinds of edge sites a node of this type is.
EdgeSite site_kinds(std::string_view type, std::string_view language, const LanguageNodeConfig& config) {
  // The answer must depend on type and language alone, because EdgeSiteCollector remembers it per
  // node type. The node is left unset here for that reason. The kinds are independent flags, so
  // one node can be several.
  EdgeSite kinds;
  kinds.class_node = matches_node_type(type, config.class_nodes);
  kinds.rust_impl = type == "impl_item";
  kinds.sql_table = model::applies_to(model::LanguageRule::sql_foreign_keys, language) && type == "create_table";
  kinds.import = matches_node_type(type, config.import_nodes);
  return kinds;
}

// Only the import step can fail, and its failure is handed on in place of the edges already
// gathered for the site.
Result<Edges> edges_of(const EdgeSite& site, std::string_view source, std::string_view language, const NameIndex& names,
                       const LineIndex& lines) {
  Edges out;
  const TSNode node = site.node;
  if (site.class_node) hierarchy_edges(node, source, names, out);
  if (site.rust_impl) rust_impl_edge(node, source, names, out);
  if (site.sql_table) sql_foreign_keys(node, source, names, out);
  if (site.import) {
    auto imports = LS_TRY(extract_import_relationship(node, source, language, names, lines));
    out.insert(out.end(), std::make_move_iterator(imports.begin()), std::make_move_iterator(imports.end()));
  }
  return out;
}

// Per entity, the latest-starting other entity whose lines cover its own (on equal starts the later
// in entity order, on equal lines the earlier), by its place in `entities`. One pass over the entries by start line keeps a
// stack of those that may still hold a later one: an entry whose end is below a later entry's can
// hold nothing the later one does not, so the stack's ends never rise and a binary search finds
// the holder.
std::vector<std::optional<std::size_t>> holders_in(const std::vector<model::Entity>& entities, const LineIndex& lines) {
  const std::vector<LineEntry>& entries = lines.entries;
  std::vector<std::uint32_t> holder(entries.size(), LineIndex::kNoEntry);
  std::vector<std::uint32_t> open;
  for (std::size_t group = 0; group < entries.size();) {
    // All entries with the same start are pushed before any of them looks for its holder.
    // Otherwise an entry on 1-5 would miss a longer one on 1-20 that follows it in the order.
    std::size_t group_end = group;
    while (group_end < entries.size() && entries[group_end].start_line == entries[group].start_line) ++group_end;
    for (std::size_t i = group; i < group_end; ++i) {
      while (!open.empty() && entries[open.back()].end_line < entries[i].end_line) open.pop_back();
      open.push_back(static_cast<std::uint32_t>(i));
    }
    for (std::size_t i = group; i < group_end; ++i) {
      const std::uint32_t end = entries[i].end_line;
      auto covering =
          std::partition_point(open.begin(), open.end(), [&](std::uint32_t at) { return entries[at].end_line >= end; });
      // Of entities over the same lines (a module and the one function of its file) the earlier
      // holds the later, never each the other.
      while (covering != open.begin() &&
             (*(covering - 1) == i || (*(covering - 1) > i && entries[*(covering - 1)].end_line == end)))
        --covering;
      if (covering != open.begin()) holder[i] = *(covering - 1);
    }
    group = group_end;
  }
  // Holders are found in start-line order but reported in entity order. One map leads from an
  // entity's id to its place in the sorted entries, the other from the holder's id back to its
  // place in `entities`.
  std::unordered_map<model::Uuid, std::uint32_t, model::UuidHash> position;
  for (std::size_t i = 0; i < entries.size(); ++i)
    position.emplace(entries[i].entity_id, static_cast<std::uint32_t>(i));
  std::unordered_map<model::Uuid, std::size_t, model::UuidHash> entity_at;
  for (std::size_t i = 0; i < entities.size(); ++i) entity_at.emplace(entities[i].id(), i);

  std::vector<std::optional<std::size_t>> out(entities.size());
  for (std::size_t i = 0; i < entities.size(); ++i) {
    const model::SourceLocation& at = entities[i].location();
    if (at.start_line < 1 || at.start_line > at.end_line) continue;
    const std::uint32_t held_by = holder[position.at(entities[i].id())];
    if (held_by != LineIndex::kNoEntry) out[i] = entity_at.at(entries[held_by].entity_id);
  }
  return out;
}

// A has_method and a method_of edge between each entity and its holder.
void membership_pairs(const std::vector<model::Entity>& entities,
                      const std::vector<std::optional<std::size_t>>& holders, Edges& out) {
  // One time for the whole batch, so the two edges of a pair carry the same stamp.
  const model::DateTime now = model::DateTime::now();
  for (std::size_t i = 0; i < entities.size(); ++i) {
    if (!holders[i]) continue;
    const model::Entity& entity = entities[i];
    const model::Uuid container_id = entities[*holders[i]].id();
    const std::string_view container = entities[*holders[i]].name();
    // The pair stands for containment by lines whatever the kinds of the two entities: a class
    // inside a module also gets has_method, with its real kind in contained_type.
    out.push_back(make_edge(
        container_id, entity.id(), model::RelationshipType::HasMethod,
        model::text_metadata(
            {{"container_name", container}, {"contained_name", entity.name()}, {"contained_type", entity.type_name()}}),
        now));
    out.push_back(make_edge(entity.id(), container_id, model::RelationshipType::MethodOf,
                            model::text_metadata({{"member_name", entity.name()}, {"parent_name", container}}), now));
  }
}

}  // namespace

LineIndex build_line_index(const std::vector<model::Entity>& entities) {
  LineIndex index;
  auto& entries = index.entries;
  entries.reserve(entities.size());
  for (const model::Entity& e : entities) entries.push_back({e.location().start_line, e.location().end_line, e.id()});
  // The sort has to be stable: entities with equal starts keep their order, and both the tie rule
  // below and the one in holders_in rest on it.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const LineEntry& a, const LineEntry& b) { return a.start_line < b.start_line; });

  // The enclosing entity changes only where one starts or the line after one ends. Sweeping those
  // lines in order with the entries begun so far, best first (the smallest span, then the later
  // entry), the best whose end is not yet passed encloses the run of lines that follows.
  std::vector<std::uint32_t> lines;
  lines.reserve(2 * entries.size());
  for (const LineEntry& e : entries) {
    lines.push_back(e.start_line);
    // An end at the largest value has no line after it; adding 1 would wrap to 0 and put a false
    // boundary at the front.
    if (e.end_line < UINT32_MAX) lines.push_back(e.end_line + 1);
  }
  std::ranges::sort(lines);
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  // priority_queue keeps its greatest element on top, so ordering by "worse" brings up the best.
  // The spans are unsigned and would wrap for an entry that ends before it starts, which is why
  // such entries are never pushed.
  const auto worse = [&](std::uint32_t a, std::uint32_t b) {
    const std::uint32_t span_a = entries[a].end_line - entries[a].start_line;
    const std::uint32_t span_b = entries[b].end_line - entries[b].start_line;
    return span_a != span_b ? span_a > span_b : a < b;
  };
  std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, decltype(worse)> begun(worse);
  std::size_t next = 0;
  // Only the top of the queue is checked for having ended. An ended entry further down does no
  // harm and is dropped when it surfaces, so an entry is pushed and popped at most once.
  for (const std::uint32_t line : lines) {
    for (; next < entries.size() && entries[next].start_line <= line; ++next)
      if (entries[next].start_line <= entries[next].end_line) begun.push(static_cast<std::uint32_t>(next));
    while (!begun.empty() && entries[begun.top()].end_line < line) begun.pop();
    const std::uint32_t best = begun.empty() ? LineIndex::kNoEntry : begun.top();
    // A boundary that leaves the best entry unchanged adds no row, so neighbouring rows always
    // differ.
    if (index.innermost.empty() || index.innermost.back().second != best) index.innermost.emplace_back(line, best);
  }
  return index;
}

std::vector<std::optional<std::size_t>> holders_of(const std::vector<model::Entity>& entities) {
  return holders_in(entities, build_line_index(entities));
}

std::optional<model::Uuid> find_enclosing_entity(const LineIndex& index, std::uint32_t line) {
  auto run = std::upper_bound(index.innermost.begin(), index.innermost.end(), line,
                              [](std::uint32_t l, const auto& row) { return l < row.first; });
  if (run == index.innermost.begin() || (--run)->second == LineIndex::kNoEntry) return std::nullopt;
  return index.entries[run->second].entity_id;
}

// Tries the most specific source first: the node itself if it is an identifier, then its "name"
// field, then the last member of an access, so `self.store.save` gives "save". A node of any other
// shape gives its whole text, so the result may be more than a plain name.
std::string_view extract_identifier_name(TSNode node, std::string_view source) {
  const std::string_view type = node_type(node);
  if (type == "identifier" || type == "IDENTIFIER") return node_text(node, source);
  if (const TSNode name = field_child(node, "name"); !ts_node_is_null(name)) return node_text(name, source);
  if (type == "attribute" || type == "member_expression") {
    if (const TSNode property = field_child(node, "property"); !ts_node_is_null(property))
      return extract_identifier_name(property, source);
    if (const TSNode attribute = field_child(node, "attribute"); !ts_node_is_null(attribute))
      return node_text(attribute, source);
  }
  return node_text(node, source);
}

// Appends names in source order, which rust_impl_edge relies on when it takes the first. Argument
// and type-parameter lists are cut off whole, so `Base<Item>` yields "Base" and never makes Item a
// parent.
void collect_type_names(TSNode node, std::string_view source, std::vector<std::string>& names) {
  const std::string_view type = node_type(node);
  if (is_one_of(type, {"arguments", "argument_list", "type_arguments", "value_arguments", "type_parameters"})) return;
  if (type == "identifier" || type == "type_identifier") {
    if (const std::string_view text = trim_space(node_text(node, source)); !text.empty()) names.emplace_back(text);
    return;
  }
  for (TSNode child : children(node)) collect_type_names(child, source, names);
}

// Both ends must be entities of the file and differ. The listed root names are refused before any
// lookup, so they give no edge even where the file defines an entity so named.
std::optional<model::Relationship> build_hierarchy_rel(std::string_view child, std::string_view parent,
                                                       const NameIndex& names) {
  if (child.empty() || parent.empty() || names.empty() ||
      is_one_of(parent, {"Any", "Exception", "AnyObject", "object", "Object"}))
    return std::nullopt;
  const model::Entity* parent_entity = lookup(names, parent);
  const model::Entity* child_entity = lookup(names, child);
  if (!parent_entity || !child_entity || parent_entity->id() == child_entity->id()) return std::nullopt;
  // The kind follows what the parent is, not the keyword in the source: an interface that extends
  // another interface gets an implements edge.
  const bool implements = is_one_of(parent_entity->type_name(), {"interface", "trait", "protocol"});
  return make_edge(child_entity->id(), parent_entity->id(),
                   implements ? model::RelationshipType::Implements : model::RelationshipType::Inherits,
                   model::text_metadata({{"child", child}, {"parent", parent}}));
}

// Accepts a reference itself or a node that has one as a direct child, of which the first counts;
// for a create_table node that is the table's own name. Only the "name" field is read, so a schema
// prefix is not part of the result.
std::optional<std::string> sql_object_ref_name(TSNode node, std::string_view source) {
  TSNode object = node;
  if (node_type(node) != "object_reference") {
    // A zeroed node is what ts_node_is_null reports as null, so it stands for "none found" until
    // the loop sets it.
    object = TSNode{};
    for (TSNode child : children(node))
      if (node_type(child) == "object_reference") {
        object = child;
        break;
      }
    if (ts_node_is_null(object)) return std::nullopt;
  }
  const TSNode name = field_child(object, "name");
  if (ts_node_is_null(name)) return std::nullopt;
  const std::string_view text = trim_space(node_text(name, source));
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

EdgeSiteCollector::EdgeSiteCollector(std::string_view language)
    : sites_{std::string(language), {}}, config_(get_language_config(language)) {}

// Meant to be called for the nodes of a walk in order, since sites, and later their edges, keep
// the order of the visits. Nodes below the depth limit are ignored, so the walk itself may go
// deeper.
void EdgeSiteCollector::visit(TSNode node, std::size_t depth) {
  if (depth > kMaxEdgeSiteDepth) return;
  const EdgeSite& kinds =
      kinds_.of(node, [&](std::string_view type) { return site_kinds(type, sites_.language, config_); });
  if (kinds.class_node || kinds.rust_impl || kinds.sql_table || kinds.import) {
    // The remembered kinds are copied first and the node is set on the copy; the memo's own value
    // is shared by later nodes of the same type.
    EdgeSite& site = sites_.sites.emplace_back(kinds);
    site.node = node;
  }
}

// A failure at one site fails the whole call. Membership edges are added before the reverse ones
// are generated, so that step sees them too, and self-edges are removed last, which covers the
// reverse edges as well.
Result<std::vector<model::Relationship>> extract_relationships(const EdgeSites& sites, std::string_view source,
                                                               const std::vector<model::Entity>& entities) {
  if (entities.empty()) return Edges{};
  NameIndex names;
  // The index points into `entities`, so that vector must not change while the sites are being
  // resolved.
  for (const model::Entity& e : entities) names.emplace(e.name(), &e);
  const LineIndex lines = build_line_index(entities);
  const std::vector<std::optional<std::size_t>> holders = holders_in(entities, lines);

  Edges out;
  for (const EdgeSite& site : sites.sites) {
    auto found = LS_TRY(edges_of(site, source, sites.language, names, lines));
    out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  membership_pairs(entities, holders, out);
  auto reverse = generate_reverse_relationships(out);
  out.insert(out.end(), std::make_move_iterator(reverse.begin()), std::make_move_iterator(reverse.end()));
  std::erase_if(out, [](const model::Relationship& r) { return r.source_id == r.target_id; });
  return out;
}

// The symbol table is costly to build, so it is skipped when the sites hold nothing but
// references. Edges from an entity to itself are not filtered here, so a recursive call resolved
// to its own caller is kept.
std::vector<model::Relationship> call_edges(std::span<const FoundSite> calls,
                                            const std::vector<model::Entity>& entities, const LeftOutLines& left_out) {
  Edges out;
  if (entities.empty() || std::ranges::none_of(calls, [](const FoundSite& f) { return !f.site.reference; })) return out;
  const FileCalls table(entities, holders_of(entities), left_out);
  for (const FoundSite& found : calls) {
    // `caller` is a position in `entities`; one past the end means that no entity contains the
    // call, and the site is passed over.
    if (found.site.reference || found.caller >= entities.size()) continue;
    const model::Uuid& caller = entities[found.caller].id();
    if (const auto target = table.table.resolve_call(*table.by_id.at(caller), found.site, true))
      out.push_back(call_edge(found, caller, target->entity_id));
  }
  auto reverse = generate_reverse_relationships(out);
  out.insert(out.end(), std::make_move_iterator(reverse.begin()), std::make_move_iterator(reverse.end()));
  return out;
}

// The language is taken from the first entity, so all entities must come from this one file.
Result<std::vector<model::Relationship>> extract_relationships(const TSTree& tree, std::string_view source,
                                                               const std::vector<model::Entity>& entities) {
  if (entities.empty()) return Edges{};
  const std::string language = entities.front().language();
  EdgeSiteCollector collector(language);
  SiteReader calls(source, language);
  // The collector keeps a reference to this vector and fills it during the walk, so it is complete
  // only once the walk has ended.
  std::vector<ImportInfo> imports;
  ImportCollector import_collector(source, language, imports);
  // The walk always descends and ignores the step import_collector returns: a subtree without
  // imports may still hold classes and calls for the other two.
  visit_preorder(ts_tree_root_node(&tree), 0, kMaxEdgeSiteDepth, [&](TSNode node, std::size_t depth) {
    collector.visit(node, depth);
    calls.visit(node, depth);
    import_collector.visit(node, depth);
    return Step::into;
  });
  // The call edges bring their own reverse edges, so they are appended after this step; passing
  // them through it would generate those a second time.
  Edges out = LS_TRY(extract_relationships(collector.sites(), source, entities));
  Edges called =
      call_edges(calls.sites(callers_of(entities), imports), entities, left_out_lines(tree, source, language));
  out.insert(out.end(), std::make_move_iterator(called.begin()), std::make_move_iterator(called.end()));
  return out;
}

}  // namespace larkspindle::parser
