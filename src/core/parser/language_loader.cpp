/*
 * Resolves a language name to its tree-sitter grammar in two steps: a table built once from the
 * language registry turns the lower-cased name into a grammar name, which is then looked up among
 * the compiled grammars.
 */
#include "core/parser/language_loader.hpp"

#include <fmt/format.h>

#include <string>
#include <unordered_map>

#include "core/model/language_registry.hpp"
#include "core/parser/compiled_grammars.hpp"
#include "core/utils/text.hpp"

namespace larkspindle::parser::language_loader {

namespace {

// Alias or stored name -> grammar name, for the parsed languages; an alias wins over a name.
const std::unordered_map<std::string_view, std::string_view>& grammar_names() {
  static const auto table = [] {
    std::unordered_map<std::string_view, std::string_view> map;
    // emplace keeps a key's first value, so aliases must go in before names.
    for (const auto& row : model::language_registry())
      for (const auto alias : row.aliases) map.emplace(alias, row.grammar);
    for (const auto& row : model::language_registry())
      if (row.kind == model::LanguageKind::parsed) map.emplace(row.name, row.grammar);
    return map;
  }();
  return table;
}

}  // namespace

Result<const TSLanguage*> get_language(std::string_view name) {
  const auto found = grammar_names().find(utils::to_lower_unicode(name));
  // A name the table lacks and a grammar that is not compiled in both end as null, and so in the
  // same error.
  const TSLanguage* grammar = found == grammar_names().end() ? nullptr : compiled_grammar(found->second);
  if (!grammar)
    return std::unexpected(Error::unsupported_language(fmt::format("Language '{}' is not supported", name)));
  return grammar;
}

}  // namespace larkspindle::parser::language_loader
