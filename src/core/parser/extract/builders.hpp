// The kind builders: one syntax node the walk has classified becomes one entity of that kind, or
// none when the node cannot be named (or, for constants and components, is declined).
//
// Every builder: decline tests that need no name; the name (no name, no entity); tests that need
// the name; body text and location; the kind's fields; a fresh random id.
#pragma once

#include <tree_sitter/api.h>

#include <optional>
#include <string_view>
#include <vector>

#include "core/model/date_time.hpp"
#include "core/model/entity.hpp"
#include "core/parser/language_node_config.hpp"

namespace larkspindle::parser {

// What every builder reads besides the node; all borrowed.
struct ExtractionContext {
  std::string_view source;
  std::string_view language;
  std::string_view file_path;
  const LanguageNodeConfig& config;
  const model::DateTime& now;
};

using MaybeEntity = std::optional<model::Entity>;

MaybeEntity extract_function(TSNode node, const ExtractionContext& ctx);
// A function that error recovery left as a bare declarator among the children of an ERROR node
// (a C function whose body an `#ifdef` unbalanced): named by `declarator`, spanning the siblings
// `first` (its return type, else the declarator) to `last`.
MaybeEntity extract_recovered_function(TSNode declarator, TSNode first, TSNode last, const ExtractionContext& ctx);
MaybeEntity extract_class(TSNode node, const ExtractionContext& ctx);
MaybeEntity extract_interface(TSNode node, const ExtractionContext& ctx);
MaybeEntity extract_struct(TSNode node, const ExtractionContext& ctx);
MaybeEntity extract_enum(TSNode node, const ExtractionContext& ctx);
MaybeEntity extract_trait(TSNode node, const ExtractionContext& ctx);
MaybeEntity extract_module(TSNode node, const ExtractionContext& ctx);
MaybeEntity extract_namespace(TSNode node, const ExtractionContext& ctx);
MaybeEntity extract_type_alias(TSNode node, const ExtractionContext& ctx);
// C's `typedef struct {...} A, *PA;` declares an alias per declarator: extract_type_alias names
// the first; this appends one for each after it, with the whole declaration's body and lines.
void extract_further_type_aliases(TSNode node, const ExtractionContext& ctx, std::vector<model::Entity>& entities);
MaybeEntity extract_constant(TSNode node, const ExtractionContext& ctx);
// JavaScript's `export const a = 1, b = 2;` and `export const { GET, POST } = handlers;` declare a
// constant per name their declarators bind: extract_constant names the first; this appends one for
// each after it, with the whole declaration's body and lines.
void extract_further_constants(TSNode node, const ExtractionContext& ctx, std::vector<model::Entity>& entities);
MaybeEntity extract_macro(TSNode node, const ExtractionContext& ctx);
MaybeEntity extract_component(TSNode node, const ExtractionContext& ctx);
MaybeEntity extract_union(TSNode node, const ExtractionContext& ctx);
MaybeEntity extract_contract(TSNode node, const ExtractionContext& ctx);
MaybeEntity extract_extension(TSNode node, const ExtractionContext& ctx);
MaybeEntity extract_protocol(TSNode node, const ExtractionContext& ctx);
MaybeEntity extract_decorator(TSNode node, const ExtractionContext& ctx);

// A name made only of uppercase letters, ASCII digits and "_" with at least one letter, or a
// declaration whose words before its first "=" include const, readonly, val, lazy, final,
// constant or constexpr, the name itself not counted.
bool looks_constant(std::string_view name, std::string_view node_text);

// Whether the language has keywords that may name an entity (Python's match, Rust's default).
bool has_soft_keywords(std::string_view language);

}  // namespace larkspindle::parser
