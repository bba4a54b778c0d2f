#include "core/parser/svelte.hpp"

#include <algorithm>
#include <cstring>

#include "core/model/language_rules.hpp"
#include "core/parser/extract/node.hpp"
#include "core/parser/grammar_text.hpp"
#include "core/parser/relations/syntax.hpp"
#include "core/parser/ts_handles.hpp"
#include "core/parser/utf8.hpp"
#include "core/utils/text.hpp"

namespace larkspindle::parser {

namespace {

// Calls `f(raw_text, script_element)` for each script's code, in document order.
template <typename F>
void for_each_script(TSNode node, F&& f) {
  for_each_node(node, [&](TSNode current) {
    if (std::strcmp(ts_node_type(current), "raw_text") != 0) return;
    const TSNode parent = ts_node_parent(current);
    if (!ts_node_is_null(parent) && std::strcmp(ts_node_type(parent), "script_element") == 0) f(current, parent);
  });
}

// The value of the element's lang attribute, lower-cased; "" without one.
std::string lang_of(TSNode element, std::string_view text) {
  std::string lang;
  const auto tag = child_of_type(element, "start_tag");
  if (!tag) return lang;
  for_each_child(*tag, [&](TSNode attribute) {
    const auto name = node_type(attribute) == "attribute" ? child_of_type(attribute, "attribute_name") : std::nullopt;
    if (!name || utils::trim(node_text(*name, text)) != "lang") return true;
    if (const auto quoted = child_of_type(attribute, "quoted_attribute_value")) attribute = *quoted;
    if (const auto value = child_of_type(attribute, "attribute_value"))
      lang = utils::to_lower_unicode(utils::trim(node_text(*value, text)));
    return false;
  });
  return lang;
}

std::string_view script_grammar(TSNode element, std::string_view text, std::string_view language) {
  if (!model::applies_to(model::LanguageRule::vue_script_lang, language)) return "javascript";
  const std::string lang = lang_of(element, text);
  return lang == "ts" ? "typescript" : lang == "tsx" ? "tsx" : "javascript";
}

// The scripts read with one grammar, parsed together; `callers`, the entities before theirs.
Result<TreeExtraction> extract_scripts(ParserCache& cache, std::string_view text, const ComponentScripts& scripts,
                                       const std::filesystem::path& path, std::string_view language,
                                       std::uint64_t budget_base_micros, std::vector<SiteCaller>& callers) {
  TsParserPtr parser = LS_TRY(cache.get_parser(scripts.grammar));
  // Ranges in document order never overlap, which is all the runtime asks of them.
  if (!ts_parser_set_included_ranges(parser.get(), scripts.code.data(),
                                     static_cast<std::uint32_t>(scripts.code.size())))
    return TreeExtraction{};
  // The scripts' grammar may be given a text of its own, as a file of its language is.
  std::optional<std::string> read_as = grammar_text(scripts.grammar, text);
  const auto parsed =
      parse_within_budget(std::move(parser), read_as ? std::move(*read_as) : std::string(text), budget_base_micros);
  if (!parsed) return TreeExtraction{};
  const TsTreePtr& script_tree = *parsed;
  TreeScan scan = scan_tree(*script_tree, text, scripts.grammar, path_text(path), get_language_config(scripts.grammar),
                            model::DateTime::now(), true);
  TreeExtraction script;
  script.entities = std::move(scan.entities);
  // The scripts' module is the component's own script module, not one of the script grammar's.
  std::erase_if(script.entities, [](const model::Entity& e) { return e.type_name() == "module"; });
  // The language first: it chooses the node lists the relationships are sought with.
  for (auto& entity : script.entities)
    std::visit([&](auto& record) { record.language = std::string(language); },
               static_cast<model::EntityVariant&>(entity));
  // The edges but calls by the component's node lists; the calls, of all its entities, come later.
  EdgeSiteCollector edge_sites(language);
  relations::visit_preorder(ts_tree_root_node(script_tree.get()), 0, kMaxEdgeSiteDepth,
                            [&](TSNode node, std::size_t depth) {
                              edge_sites.visit(node, depth);
                              return relations::Step::into;
                            });
  script.relationships = LS_TRY(extract_relationships(edge_sites.sites(), text, script.entities));
  for (const SiteCaller& caller : callers_of(script.entities)) callers.push_back(caller);
  script.call_sites = scan.call_sites.sites(callers, scan.imports);
  // A component's imports are its scripts'.
  script.imports = std::move(scan.imports);
  return script;
}

}  // namespace

std::vector<ComponentScripts> component_scripts(const TSTree& tree, std::string_view text, std::string_view language) {
  std::vector<ComponentScripts> groups;
  for_each_script(ts_tree_root_node(&tree), [&](TSNode code, TSNode element) {
    const std::string_view grammar = script_grammar(element, text, language);
    auto group = std::ranges::find(groups, grammar, &ComponentScripts::grammar);
    if (group == groups.end()) group = groups.insert(group, {grammar, {}});
    group->code.push_back(
        {ts_node_start_point(code), ts_node_end_point(code), ts_node_start_byte(code), ts_node_end_byte(code)});
  });
  return groups;
}

bool has_component_scripts(std::string_view language) {
  return model::applies_to(model::LanguageRule::component_scripts, language);
}

Result<TreeExtraction> extract_component_scripts(ParserCache& cache, const TSTree& tree, std::string_view text,
                                                 const std::filesystem::path& path, std::string_view language,
                                                 std::uint64_t budget_base_micros,
                                                 std::span<const model::Entity> component) {
  TreeExtraction all;
  std::vector<SiteCaller> callers = callers_of(component);
  for (const ComponentScripts& scripts : component_scripts(tree, text, language)) {
    TreeExtraction extracted =
        LS_TRY(extract_scripts(cache, text, scripts, path, language, budget_base_micros, callers));
    std::ranges::move(extracted.entities, std::back_inserter(all.entities));
    std::ranges::move(extracted.relationships, std::back_inserter(all.relationships));
    std::ranges::move(extracted.call_sites, std::back_inserter(all.call_sites));
    std::ranges::move(extracted.imports, std::back_inserter(all.imports));
  }
  return all;
}

}  // namespace larkspindle::parser
