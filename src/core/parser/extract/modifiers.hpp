// Modifier keywords and decorators of declarations.
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <string_view>

#include "core/model/entity.hpp"

namespace larkspindle::parser {

struct Modifiers {
  model::OptTexts other;   // e.g. static, async; none when empty
  model::OptTexts access;  // e.g. public, pub(crate); none when empty
};

// The language's modifier words found on the lower-cased first line of the node's text, in table
// order (cpp, java, kotlin, rust, c_sharp test tokens; swift, vb_net substrings; python "async" and
// "@property" anywhere in the text). Other languages have none.
Modifiers extract_modifiers(TSNode node, std::string_view source, std::string_view language);
// Whether extract_modifiers has words for the language.
bool has_modifier_words(std::string_view language);

// A modifier with a blank or parenthesis is a substring test; otherwise a token test, tokens being
// cut at white space and ( ) { ; , < >.
bool line_has_modifier(std::string_view line, std::string_view modifier);

// The decorators, annotations and attributes directly before the node, topmost first.
model::Texts collect_preceding_decorators(TSNode node, std::string_view source);

std::uint32_t count_init_declarators(TSNode node);

}  // namespace larkspindle::parser
