/*
 * Ties the C entry points of the tree-sitter parsers linked into the program to the names they are
 * looked up by. The declarations give the table its function pointers, and the table is the one
 * source for both accessors: one hands it out whole, the other searches it and calls the entry
 * point it finds. A new grammar needs a declaration and a row.
 */
#include "core/parser/compiled_grammars.hpp"

#include <array>

extern "C" {
// Declared by hand with C linkage, so each name must match the symbol its parser defines, or
// linking fails.
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_typescript();
const TSLanguage* tree_sitter_tsx();
const TSLanguage* tree_sitter_python();
const TSLanguage* tree_sitter_rust();
const TSLanguage* tree_sitter_java();
const TSLanguage* tree_sitter_c();
const TSLanguage* tree_sitter_cpp();
const TSLanguage* tree_sitter_c_sharp();
const TSLanguage* tree_sitter_ruby();
const TSLanguage* tree_sitter_php();
const TSLanguage* tree_sitter_swift();
const TSLanguage* tree_sitter_kotlin();
const TSLanguage* tree_sitter_scala();
const TSLanguage* tree_sitter_dart();
const TSLanguage* tree_sitter_bash();
const TSLanguage* tree_sitter_html();
const TSLanguage* tree_sitter_sql();
const TSLanguage* tree_sitter_solidity();
const TSLanguage* tree_sitter_fsharp();
const TSLanguage* tree_sitter_go();
#if LARKSPINDLE_HAVE_GRAPHQL
// Under the same condition as its row in the table: a row without the declaration would not
// compile.
const TSLanguage* tree_sitter_graphql();
#endif
const TSLanguage* tree_sitter_objc();
const TSLanguage* tree_sitter_cuda();
const TSLanguage* tree_sitter_svelte();
const TSLanguage* tree_sitter_vue();
const TSLanguage* tree_sitter_vb_dotnet();
}

namespace larkspindle::parser {

namespace {
// The array's size is deduced from the rows, so a conditional row needs no count kept in step.
constexpr std::array kGrammars{
    GrammarEntry{"javascript", tree_sitter_javascript},
    GrammarEntry{"typescript", tree_sitter_typescript},
    GrammarEntry{"tsx", tree_sitter_tsx},
    GrammarEntry{"python", tree_sitter_python},
    GrammarEntry{"rust", tree_sitter_rust},
    GrammarEntry{"java", tree_sitter_java},
    GrammarEntry{"c", tree_sitter_c},
    GrammarEntry{"cpp", tree_sitter_cpp},
    GrammarEntry{"c_sharp", tree_sitter_c_sharp},
    GrammarEntry{"ruby", tree_sitter_ruby},
    GrammarEntry{"php", tree_sitter_php},
    GrammarEntry{"swift", tree_sitter_swift},
    GrammarEntry{"kotlin", tree_sitter_kotlin},
    GrammarEntry{"scala", tree_sitter_scala},
    GrammarEntry{"dart", tree_sitter_dart},
    GrammarEntry{"bash", tree_sitter_bash},
    GrammarEntry{"html", tree_sitter_html},
    GrammarEntry{"sql", tree_sitter_sql},
    GrammarEntry{"solidity", tree_sitter_solidity},
    GrammarEntry{"fsharp", tree_sitter_fsharp},
    GrammarEntry{"go", tree_sitter_go},
#if LARKSPINDLE_HAVE_GRAPHQL
    GrammarEntry{"graphql", tree_sitter_graphql},
#endif
    GrammarEntry{"objc", tree_sitter_objc},
    GrammarEntry{"cuda", tree_sitter_cuda},
    GrammarEntry{"svelte", tree_sitter_svelte},
    GrammarEntry{"vue", tree_sitter_vue},
    GrammarEntry{"vb_dotnet", tree_sitter_vb_dotnet},
};
}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const GrammarEntry> compiled_grammars() { return kGrammars; }

// The match is exact, case included, and the first row wins, so names must stay unique.
const TSLanguage* compiled_grammar(std::string_view name) {
  for (const auto& g : kGrammars)
    if (g.name == name) return g.language();
  return nullptr;
}

}  // namespace larkspindle::parser
