// The tree-sitter grammars compiled into the program, by grammar name: the entry points of the
// language registry's parsed rows (core/model/language_registry.hpp), which name their grammar.
#pragma once

#include <span>
#include <string_view>

#include <tree_sitter/api.h>

namespace larkspindle::parser {

struct GrammarEntry {
  std::string_view name;                 // e.g. "c_sharp"
  const TSLanguage* (*language)();       // the grammar's entry point, e.g. tree_sitter_c_sharp
};

// Every compiled grammar; GraphQL only when set-up generated it.
std::span<const GrammarEntry> compiled_grammars();

// The entry point for a grammar name, or nullptr when that grammar is not compiled in.
const TSLanguage* compiled_grammar(std::string_view name);

}  // namespace larkspindle::parser
