#include "core/parser/extract/walk.hpp"

#include <optional>
#include <utility>

#include "core/model/language_rules.hpp"
#include "core/parser/extract/node.hpp"
#include "core/parser/relations/syntax.hpp"
#include "core/utils/text.hpp"

namespace larkspindle::parser {

namespace {

using Builder = decltype(EntityTypeRule::builder);

// The configuration lists in the order they are tested, with the builder each one calls.
struct ListStep {
  NodeTypes LanguageNodeConfig::*list;
  Builder builder;
};

MaybeEntity extract_sql_class(TSNode node, const ExtractionContext& ctx) {
  MaybeEntity entity = extract_class(node, ctx);
  if (!entity) return entity;
  auto& record = std::get<model::Class>(*entity);
  if (node_type(node) == "create_index") return model::Entity(model::Index{std::move(record)});
  return model::Entity(model::Table{std::move(record)});
}

MaybeEntity extract_class_step(TSNode node, const ExtractionContext& ctx) {
  if (model::applies_to(model::LanguageRule::sql_tables, ctx.language)) return extract_sql_class(node, ctx);
  if (model::applies_to(model::LanguageRule::kotlin_interfaces, ctx.language) && child_of_type(node, "interface"))
    return extract_interface(node, ctx);
  return extract_class(node, ctx);
}

// Go declares structs and interfaces alike with a type_spec; its type tells them apart.
MaybeEntity extract_struct_step(TSNode node, const ExtractionContext& ctx) {
  if (model::applies_to(model::LanguageRule::go_interfaces, ctx.language))
    if (const auto type = field_child(node, "type"); type && node_type(*type) == "interface_type")
      return extract_interface(node, ctx);
  return extract_struct(node, ctx);
}

// Python's `Vector: TypeAlias = list[float]` declares a type alias, as `type Vector = ...` does.
bool annotated_type_alias(TSNode node, std::string_view source) {
  const auto annotation = node_type(node) == "assignment" ? field_child(node, "type") : std::nullopt;
  if (!annotation) return false;
  const std::string_view text = utils::trim(node_text(*annotation, source));
  return text == "TypeAlias" || text.ends_with(".TypeAlias");
}

MaybeEntity extract_constant_step(TSNode node, const ExtractionContext& ctx) {
  if (model::applies_to(model::LanguageRule::python_type_alias_annotations, ctx.language) &&
      annotated_type_alias(node, ctx.source))
    return extract_type_alias(node, ctx);
  return extract_constant(node, ctx);
}

constexpr ListStep kListSteps[] = {
    {&LanguageNodeConfig::function_nodes, extract_function},
    {&LanguageNodeConfig::class_nodes, extract_class_step},
    {&LanguageNodeConfig::struct_nodes, extract_struct_step},
    {&LanguageNodeConfig::enum_nodes, extract_enum},
    {&LanguageNodeConfig::interface_nodes, extract_interface},
    {&LanguageNodeConfig::trait_nodes, extract_trait},
    {&LanguageNodeConfig::module_nodes, extract_module},
    {&LanguageNodeConfig::namespace_nodes, extract_namespace},
    {&LanguageNodeConfig::type_alias_nodes, extract_type_alias},
    {&LanguageNodeConfig::constant_nodes, extract_constant_step},
    {&LanguageNodeConfig::macro_nodes, extract_macro},
    {&LanguageNodeConfig::component_nodes, extract_component},
};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A node that declares something, as opposed to one that uses a declared name: TypeScript's and
// Python's `T | None` are union_type nodes, F#'s union cases union_type_case, Objective-C's
// `<NSCopying>` after a class or protocol name a protocol_reference_list.
bool is_declaring(std::string_view type) {
  return type.ends_with("_specifier") || type.ends_with("_item") || type.ends_with("_definition") ||
         type.ends_with("_defn") || type.ends_with("_declaration");
}

Builder word_builder(std::string_view type) {
  if (contains(type, "union")) return is_declaring(type) ? extract_union : nullptr;
  if (contains(type, "contract")) return extract_contract;
  // C's `__extension__ expr` is an extension_expression: it marks an expression, it declares nothing.
  if (contains(type, "extension")) return type == "extension_expression" ? nullptr : extract_extension;
  if (contains(type, "protocol")) return is_declaring(type) ? extract_protocol : nullptr;
  if (contains(type, "decorator") || contains(type, "annotation") || type == "attribute") return extract_decorator;
  return nullptr;
}

bool is_type(TSNode node) {
  const std::string_view type = node_type(node);
  return ts_node_is_named(node) &&
         (type.ends_with("type") || type.ends_with("type_identifier") || type.ends_with("_specifier"));
}

// The functions of an ERROR node: each function declarator among its children that a body
// follows begins one (with the type just before it), which runs up to the child before the next
// declarator or function. A declarator followed by anything else is a prototype.
void recover_functions(TSNode error, const ExtractionContext& ctx, std::vector<model::Entity>& entities) {
  std::optional<TSNode> declarator, first, previous, before_previous;
  bool body_seen = false;
  const auto close = [&](const std::optional<TSNode>& last) {
    if (declarator && body_seen && last)
      if (auto entity = extract_recovered_function(*declarator, *first, *last, ctx))
        entities.push_back(std::move(*entity));
  };
  for_each_child(error, [&](TSNode child) {
    const std::string_view type = node_type(child);
    if (declarator && previous && ts_node_eq(*previous, *declarator)) {
      body_seen = type == "{" || type == "compound_statement";
      if (!body_seen) declarator.reset();
    }
    if (type == "function_declarator" || matches_node_type(type, ctx.config.function_nodes)) {
      const bool typed = previous && is_type(*previous);
      close(typed ? before_previous : previous);
      declarator.reset();
      if (type == "function_declarator") {
        declarator = child;
        first = typed ? *previous : child;
        body_seen = false;
      }
    }
    before_previous = previous;
    previous = child;
    return true;
  });
  close(previous);
}

// Error recovery that loses a closing brace (an #ifdef whose branches each open one) nests the
// functions after it in the body, which a missing brace then closes at the end of the file.
bool nested_by_recovery(TSNode node) {
  const auto parent = parent_node(node);
  if (!parent || node_type(*parent) != "compound_statement") return false;
  const std::uint32_t count = ts_node_child_count(*parent);
  return count > 0 && ts_node_is_missing(ts_node_child(*parent, count - 1));
}

// The enclosing function of such a nested one ends where the nested one begins, comments aside.
void end_enclosing_before(TSNode nested, const ExtractionContext& ctx, std::vector<model::Entity>& entities) {
  auto enclosing = parent_node(nested);
  while (enclosing && !matches_node_type(node_type(*enclosing), ctx.config.function_nodes))
    enclosing = parent_node(*enclosing);
  TSNode before = ts_node_prev_sibling(nested);
  while (!ts_node_is_null(before) && matches_node_type(node_type(before), ctx.config.comment_nodes))
    before = ts_node_prev_sibling(before);
  if (!enclosing || ts_node_is_null(before)) return;
  const model::SourceLocation from = node_location(*enclosing, ctx.source);
  const model::SourceLocation to = node_location(before, ctx.source);
  for (auto it = entities.rbegin(); it != entities.rend(); ++it) {
    auto* function = std::get_if<model::Function>(&*it);
    if (!function || function->location.start_line != from.start_line ||
        function->location.start_column != from.start_column)
      continue;
    // Only the first nested function cuts it.
    if (function->location.end_line < node_location(nested, ctx.source).start_line) return;
    const std::uint32_t start = ts_node_start_byte(*enclosing);
    const std::uint32_t end = ts_node_end_byte(before);
    if (start <= end && end <= ctx.source.size()) function->body = capped_body(ctx.source.substr(start, end - start));
    function->location.end_line = to.end_line;
    function->location.end_column = to.end_column;
    return;
  }
}

// The builder a node of this type goes to: the first list holding the type, else a word in it.
Builder builder_for(std::string_view type, const LanguageNodeConfig& config) {
  for (const auto& step : kListSteps)
    if (matches_node_type(type, config.*step.list)) return step.builder;
  return word_builder(type);
}

EntityTypeRule type_rule(std::string_view type, const ExtractionContext& ctx) {
  // `struct stats *s` and `enum mode m` name a type declared elsewhere; only a specifier with a
  // body declares one.
  return {builder_for(type, ctx.config), type.ends_with("_specifier")};
}

MaybeEntity extract_by_rule(TSNode node, const EntityTypeRule& rule, const ExtractionContext& ctx) {
  // Keywords share their spelling with node types ("module", "class", "union"): a keyword is never
  // an entity, else Ruby's "module" keyword would become a second module named after the file.
  if (!rule.builder || !ts_node_is_named(node)) return std::nullopt;
  if (rule.specifier && !field_child(node, "body")) return std::nullopt;
  return rule.builder(node, ctx);
}

}  // namespace

EntityCollector::EntityCollector(const ExtractionContext& ctx, std::vector<model::Entity>& entities,
                                 bool with_decorators)
    : ctx_(ctx), entities_(entities), with_decorators_(with_decorators) {}

void EntityCollector::visit(TSNode node, std::size_t depth) {
  if (depth > kMaxWalkDepth) return;
  const EntityTypeRule& rule = rules_.of(node, [&](std::string_view type) {
    EntityTypeRule found = type_rule(type, ctx_);
    if (!with_decorators_ && found.builder == extract_decorator) found.builder = nullptr;
    return found;
  });
  if (auto entity = extract_by_rule(node, rule, ctx_)) {
    entities_.push_back(std::move(*entity));
    if (rule.builder == extract_function && nested_by_recovery(node)) end_enclosing_before(node, ctx_, entities_);
    if (rule.builder == extract_type_alias) extract_further_type_aliases(node, ctx_, entities_);
  }
  // The first of a declaration's declarators may hold a function, which names no constant.
  if (rule.builder == extract_constant_step) extract_further_constants(node, ctx_, entities_);
  if (ts_node_is_error(node)) recover_functions(node, ctx_, entities_);
}

void traverse_and_extract(TSNode node, std::string_view source, std::string_view language, std::string_view file_path,
                          std::vector<model::Entity>& entities, const LanguageNodeConfig& config,
                          const model::DateTime& now, std::uint32_t depth) {
  EntityCollector collector({source, language, file_path, config, now}, entities);
  relations::visit_preorder(node, depth, kMaxWalkDepth, [&](TSNode at, std::size_t at_depth) {
    collector.visit(at, at_depth);
    return relations::Step::into;
  });
}

}  // namespace larkspindle::parser
