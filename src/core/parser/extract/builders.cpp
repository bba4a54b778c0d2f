#include "core/parser/extract/builders.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/model/ids.hpp"
#include "core/model/language_rules.hpp"
#include "core/parser/extract/modifiers.hpp"
#include "core/parser/extract/names.hpp"
#include "core/parser/extract/node.hpp"
#include "core/utils/one_of.hpp"
#include "core/utils/text.hpp"

namespace larkspindle::parser {

namespace {

using utils::is_one_of;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& parts) {
  return std::ranges::any_of(parts, [&](std::string_view part) { return contains(text, part); });
}

// Soft keywords are names outside their own construct: Python's match and case, Rust's default
// (`fn default()`) and union.
struct SoftKeywords {
  std::string_view language;
  std::array<std::string_view, 2> words;
};
constexpr std::array<SoftKeywords, 2> kSoftKeywords = {{{"python", {"match", "case"}}, {"rust", {"default", "union"}}}};

// Keywords that error recovery can leave where a name goes (`else if (x) {` read as a function
// named if, `struct (` as one named struct), soft keywords left out.
bool is_keyword_name(TSNode node, std::string_view name, std::string_view language) {
  constexpr std::array<std::string_view, 36> kKeywords = {
      "if",      "else",   "elif",   "elsif", "for",      "foreach",  "while",  "until",    "unless",
      "do",      "switch", "case",   "when",  "match",    "return",   "break",  "continue", "goto",
      "sizeof",  "typeof", "catch",  "try",   "throw",    "default",  "struct", "union",    "enum",
      "typedef", "static", "extern", "const", "volatile", "register", "signed", "unsigned", "void"};
  if (!is_one_of(name, kKeywords)) return false;
  // A member's name may be any word: `default() {...}` in an object, `handler.if = ...`.
  if (node_type(node) == "property_identifier") return false;
  if (const auto own = field_child(node, "name"); own && node_type(*own) == "property_identifier") return false;
  // A Ruby method may be named by any keyword: `def self.for(app)`.
  if (model::applies_to(model::LanguageRule::ruby_keyword_method_names, language) &&
      is_one_of(node_type(node), {"method", "singleton_method"}))
    return false;
  for (const auto& soft : kSoftKeywords)
    if (soft.language == language && is_one_of(name, soft.words)) return false;
  // A keyword of this grammar, not a word another language reserves.
  return ts_language_symbol_for_name(ts_node_language(node), name.data(), static_cast<std::uint32_t>(name.size()),
                                     false) != 0;
}

std::optional<std::string> standard_name(TSNode node, const ExtractionContext& ctx) {
  auto name = extract_node_name(node, ctx.source, ctx.language);
  if (!name || name->empty() || is_keyword_name(node, *name, ctx.language)) return std::nullopt;
  return name;
}

// The common head and tail of every record.
template <typename Record>
Record make_record(TSNode node, const ExtractionContext& ctx, std::string name) {
  Record record;
  record.name = std::move(name);
  record.file_path = std::string(ctx.file_path);
  record.body = extract_body_text(node, ctx.source);
  record.location = node_location(node, ctx.source);
  record.language = std::string(ctx.language);
  record.created_at = ctx.now;
  record.updated_at = ctx.now;
  record.id = model::new_uuid_v4();
  return record;
}

std::optional<std::string> field_text(TSNode node, std::string_view source, std::string_view field) {
  const auto child = field_child(node, field);
  if (!child) return std::nullopt;
  return std::string(node_text(*child, source));
}

// The first of `fields` the node has, as text.
template <std::size_t N>
std::optional<std::string> first_field_text(TSNode node, std::string_view source,
                                            const std::array<std::string_view, N>& fields) {
  for (const std::string_view field : fields)
    if (auto text = field_text(node, source, field)) return text;
  return std::nullopt;
}

// The names of the direct children that `pred` selects, children without a name skipped.
template <typename P>
model::Texts child_names(TSNode node, const ExtractionContext& ctx, P&& pred) {
  model::Texts names;
  for_each_child(node, [&](TSNode child) {
    if (pred(node_type(child)))
      if (auto name = extract_node_name(child, ctx.source, ctx.language)) names.push_back(std::move(*name));
    return true;
  });
  return names;
}

// Where a declaration's members sit: in its "body" field, else in a direct "..._body" child
// (Kotlin's class_body), else, for Go's `type T struct {...}`, in the field list of the struct type;
// a declaration without a body holds its members itself (VB.NET's class_block).
TSNode member_holder(TSNode node) {
  if (const auto body = field_child(node, "body")) return *body;
  if (const auto body = find_child(node, [](TSNode c) { return node_type(c).ends_with("_body"); })) return *body;
  if (const auto type = field_child(node, "type"); type && node_type(*type) == "struct_type")
    if (const auto fields = child_of_type(*type, "field_declaration_list")) return *fields;
  return node;
}

// The names of the members that `pred` selects by type, children without a name skipped; a
// decorated definition (Python's `@property def x`) stands for what it decorates.
template <typename P>
model::Texts member_names(TSNode node, const ExtractionContext& ctx, P&& pred) {
  model::Texts names;
  for_each_child(member_holder(node), [&](TSNode member) {
    if (node_type(member) == "decorated_definition")
      if (const auto definition = field_child(member, "definition")) member = *definition;
    if (pred(node_type(member)))
      if (auto name = extract_node_name(member, ctx.source, ctx.language)) names.push_back(std::move(*name));
    return true;
  });
  return names;
}

// The text of the clause naming a class's bases, when the grammar gives it no field: JavaScript's
// class_heritage holds an extends_clause; C++, C#, PHP, Kotlin, Swift and Solidity have a clause
// of their own.
std::optional<std::string> base_clause_text(TSNode node, std::string_view source) {
  constexpr std::array<std::string_view, 6> kClauses = {"base_class_clause",     "base_list",
                                                        "base_clause",           "delegation_specifiers",
                                                        "inheritance_specifier", "extends_clause"};
  std::optional<std::string> text;
  for_each_child(node, [&](TSNode child) {
    if (node_type(child) == "class_heritage")
      if (const auto clause = child_of_type(child, "extends_clause")) child = *clause;
    if (!is_one_of(node_type(child), kClauses)) return true;
    text = std::string(node_text(child, source));
    return false;
  });
  return text;
}

model::OptTexts unless_empty(model::Texts texts) {
  if (texts.empty()) return std::nullopt;
  return texts;
}

model::OptJson json_unless_empty(const model::Texts& texts) {
  if (texts.empty()) return std::nullopt;
  return model::Json(texts);
}

std::optional<std::string> joined(const model::OptTexts& texts) {
  if (!texts) return std::nullopt;
  std::string out;
  for (const auto& text : *texts) {
    if (!out.empty()) out += ", ";
    out += text;
  }
  return out;
}

bool in_list(std::string_view type, const NodeTypes& types) { return matches_node_type(type, types); }

// Standard name, the common fields, and nothing else of the kind.
template <typename Record>
MaybeEntity named_entity(TSNode node, const ExtractionContext& ctx) {
  auto name = standard_name(node, ctx);
  if (!name) return std::nullopt;
  return model::Entity(make_record<Record>(node, ctx, std::move(*name)));
}

std::optional<std::string> return_type(TSNode node, const ExtractionContext& ctx) {
  constexpr std::array<std::string_view, 3> kFields = {"return_type", "type", "result"};
  if (auto text = first_field_text(node, ctx.source, kFields)) return text;
  if (model::applies_to(model::LanguageRule::go_result_types, ctx.language)) {
    if (const auto signature = field_child(node, "signature")) return field_text(*signature, ctx.source, "result");
    return std::nullopt;
  }
  if (model::applies_to(model::LanguageRule::rust_arrow_return_types, ctx.language)) {
    const std::string_view text = node_text(node, ctx.source);
    const std::size_t arrow = text.find("->");
    if (arrow == std::string_view::npos) return std::nullopt;
    const std::string_view after = text.substr(arrow + 2);
    const std::size_t end = after.find_first_of("{;\n");
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view type = utils::trim(after.substr(0, end));
    if (type.empty()) return std::nullopt;
    return std::string(type);
  }
  return std::nullopt;
}

bool is_class_parent(std::string_view type, const ExtractionContext& ctx) {
  return in_list(type, ctx.config.class_nodes) || type == "class_declaration" || type == "class_definition";
}

// The class that holds a method: its parent, or the class whose body its parent is (Python's
// block, Ruby's body_statement, C++'s field_declaration_list, the class_body of others). A
// decorator (`@property def name`) and a template header stand around the method itself.
std::optional<TSNode> holding_class(TSNode node, const ExtractionContext& ctx) {
  auto parent = parent_node(node);
  while (parent && is_one_of(node_type(*parent), {"decorated_definition", "template_declaration"}))
    parent = parent_node(*parent);
  if (!parent) return std::nullopt;
  if (is_class_parent(node_type(*parent), ctx)) return parent;
  const auto holder = parent_node(*parent);
  if (!holder || !is_class_parent(node_type(*holder), ctx) || !ts_node_eq(member_holder(*holder), *parent))
    return std::nullopt;
  return holder;
}

// Local scopes decline a variable-like node; enclosing types and file roots end the search.
bool is_local(TSNode node) {
  constexpr std::array<std::string_view, 5> kScopeWords = {"function", "method", "lambda", "closure", "arrow"};
  constexpr std::array<std::string_view, 4> kScopes = {"block", "do_block", "statement_block", "compound_statement"};
  constexpr std::array<std::string_view, 7> kTypeWords = {"class", "struct", "interface", "enum",
                                                          "trait", "object", "namespace"};
  constexpr std::array<std::string_view, 7> kRoots = {"chunk",       "module",           "program",         "document",
                                                      "source_file", "translation_unit", "compilation_unit"};
  for (auto ancestor = parent_node(node); ancestor; ancestor = parent_node(*ancestor)) {
    const std::string_view type = node_type(*ancestor);
    if (contains_any(type, kScopeWords) || is_one_of(type, kScopes)) return true;
    if (contains_any(type, kTypeWords) || is_one_of(type, kRoots)) return false;
  }
  return false;
}

bool is_variable_like(std::string_view type) {
  constexpr std::array<std::string_view, 11> kTypes = {"lazy_val",
                                                       "assignment",
                                                       "declaration",
                                                       "val_definition",
                                                       "init_declarator",
                                                       "val_declaration",
                                                       "field_declaration",
                                                       "lexical_declaration",
                                                       "variable_assignment",
                                                       "declaration_command",
                                                       "property_declaration"};
  return is_one_of(type, kTypes);
}

bool is_word_char(char32_t c) {
  if (c == '_' || u_isUAlphabetic(static_cast<UChar32>(c))) return true;
  const auto category = u_charType(static_cast<UChar32>(c));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// Blanks, in `text` (the source from byte `base` on), the parameter lists of the nodes under
// `node` that start inside it.
void blank_parameter_lists(TSNode node, std::uint32_t base, std::string& text) {
  for_each_child(node, [&](TSNode child) {
    const std::uint32_t start = ts_node_start_byte(child);
    if (start >= base + text.size()) return false;
    if (contains(node_type(child), "parameter")) {
      const std::uint32_t end = std::min<std::uint32_t>(ts_node_end_byte(child), base + text.size());
      if (start >= base) std::fill(text.begin() + (start - base), text.begin() + (end - base), ' ');
      return true;
    }
    blank_parameter_lists(child, base, text);
    return true;
  });
}

// The node's text before its first "=", its parameter lists left out: the qualifiers of a
// parameter (`jv f(const char* s);`) are not the declaration's own.
std::string own_words(TSNode node, std::string_view source) {
  const std::string_view text = node_text(node, source);
  std::string head(text.substr(0, text.find('=')));
  blank_parameter_lists(node, ts_node_start_byte(node), head);
  return head;
}

// A prototype (`GIT_EXTERN(const char *) git_remote_name(const git_remote *r);`, `explicit
// operator bool() const;`) declares a function, however constant its words look; a pointer to a
// function (`int (*on_exit)(int) = NULL;`) is a variable.
bool declares_function(TSNode node) {
  auto declarator = field_child(node, "declarator");
  while (declarator && is_one_of(node_type(*declarator), {"pointer_declarator", "reference_declarator"})) {
    const TSNode at = *declarator;
    declarator = field_child(at, "declarator");
    if (!declarator) declarator = find_child(at, [](TSNode c) { return ts_node_is_named(c); });
  }
  if (!declarator) return false;
  const std::string_view type = node_type(*declarator);
  if (type == "operator_cast") return true;
  if (type != "function_declarator") return false;
  const auto inner = field_child(*declarator, "declarator");
  return !inner || node_type(*inner) != "parenthesized_declarator";
}

// The component rule for a name: the node's own (empty allowed when `allow_empty`), else the
// file stem.
std::optional<std::string> name_or_file_stem(TSNode node, const ExtractionContext& ctx, bool allow_empty) {
  auto name = extract_node_name(node, ctx.source, ctx.language);
  if (name && (allow_empty || !name->empty())) return name;
  return utils::file_stem(ctx.file_path);
}

}  // namespace

bool has_soft_keywords(std::string_view language) {
  return std::ranges::any_of(kSoftKeywords, [&](const SoftKeywords& soft) { return soft.language == language; });
}

bool looks_constant(std::string_view name, std::string_view text) {
  bool has_letter = false;
  bool upper_only = true;
  utils::for_each_char(name, [&](char32_t c, std::size_t, std::size_t) {
    const auto u = static_cast<UChar32>(c);
    has_letter = has_letter || u_isUAlphabetic(u);
    upper_only = u_isUUppercase(u) || (c >= '0' && c <= '9') || c == '_';
    return upper_only;
  });
  if (has_letter && upper_only) return true;

  constexpr std::array<std::string_view, 7> kWords = {"const", "readonly", "val",      "lazy",
                                                      "final", "constant", "constexpr"};
  const std::string_view head = text.substr(0, text.find('='));
  bool found = false;
  std::size_t word_start = 0;
  bool in_word = false;
  // The name itself is no word of the declaration: Kotlin's `private var final = false`.
  const auto word_ends = [&](std::size_t end) {
    const std::string_view word = head.substr(word_start, end - word_start);
    if (in_word && word != name && is_one_of(std::string_view(utils::to_lower_unicode(word)), kWords)) found = true;
    in_word = false;
  };
  utils::for_each_char(head, [&](char32_t c, std::size_t start, std::size_t) {
    if (!is_word_char(c)) {
      word_ends(start);
    } else if (!in_word) {
      word_start = start;
      in_word = true;
    }
    return !found;
  });
  word_ends(head.size());
  return found;
}

namespace {

constexpr std::array<std::string_view, 5> kValueWrappers = {"parenthesized_expression", "as_expression",
                                                            "satisfies_expression", "non_null_expression",
                                                            "type_assertion"};

bool is_function_value(TSNode node) {
  return is_one_of(node_type(node), {"arrow_function", "function_expression", "function", "generator_function"});
}

// The expression inside parentheses, `as`, `satisfies`, `!` and type assertions; the node itself
// when it is none of them.
TSNode unwrapped(TSNode node) {
  while (is_one_of(node_type(node), kValueWrappers)) {
    const std::uint32_t count = ts_node_named_child_count(node);
    if (count == 0) break;
    // A type assertion writes its type first: `<Fn>(s => s)`.
    node = ts_node_named_child(node, node_type(node) == "type_assertion" ? count - 1 : 0);
  }
  return node;
}

// `const f = (x) => ...`, `var f = function () {...}`, `Obj.install = function (Vue) {...}` and
// `handler: function (val) {...}`: the function is called by the variable's, the member's or the
// key's name, whatever name of its own it has. A destructuring pattern, a computed member or key
// names no one function, nor does `module.exports`, the module itself.
std::optional<std::string> variable_name(TSNode node, const ExtractionContext& ctx) {
  if (!is_function_value(node)) return std::nullopt;
  auto holder = parent_node(node);
  // `((s) => s) as Create`, `(<T>(s: T) => s) satisfies Fn`, `(f)!`, `<Fn>(s => s)`: the value
  // is the function, whatever a type says of it.
  for (const TSNode function = node; holder && ts_node_eq(unwrapped(*holder), function);) {
    node = *holder;
    holder = parent_node(node);
  }
  if (!holder) return std::nullopt;
  const std::string_view holder_type = node_type(*holder);
  std::optional<TSNode> name;
  if (holder_type == "variable_declarator" || holder_type == "pair") {
    const auto value = field_child(*holder, "value");
    if (value && ts_node_eq(*value, node)) name = field_child(*holder, holder_type == "pair" ? "key" : "name");
  } else if (holder_type == "assignment_expression") {
    const auto right = field_child(*holder, "right");
    const auto left = field_child(*holder, "left");
    if (right && ts_node_eq(*right, node) && left && node_type(*left) == "member_expression" &&
        utils::trim(node_text(*left, ctx.source)) != "module.exports")
      name = field_child(*left, "property");
  }
  if (!name) return std::nullopt;
  const std::string_view name_type = node_type(*name);
  if (name_type == "string") {
    // `'b-c': function () {}` is called by the key's text.
    const auto fragment = child_of_type(*name, "string_fragment");
    if (!fragment) return std::nullopt;
    const std::string_view text = utils::trim(node_text(*fragment, ctx.source));
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
  }
  if (name_type != "identifier" && name_type != "property_identifier") return std::nullopt;
  return standard_name(*name, ctx);
}

// The callee's own name of a call or `new`: `defineComponent` of `defineComponent(...)` and of
// `vue.defineComponent(...)`.
std::optional<std::string_view> callee_name(TSNode call, std::string_view source) {
  auto callee = field_child(call, node_type(call) == "new_expression" ? "constructor" : "function");
  if (callee && node_type(*callee) == "member_expression") callee = field_child(*callee, "property");
  if (!callee) return std::nullopt;
  return utils::trim(node_text(*callee, source));
}

// `useQuery({ queryKey, queryFn: () => fetchAll(), select(d) {...} })`: a function in an object
// literal passed to a call is part of the call's argument, no declaration of the code, however
// deep in the literal it stands. A component definition's options (`defineComponent({ setup()
// {...}, methods: {...} })`) are what a user looks up.
bool is_inline_callback(TSNode node, std::string_view source) {
  auto at = parent_node(node);
  if (!at || !is_one_of(node_type(*at), {"pair", "object"})) return false;
  constexpr std::array<std::string_view, 8> kWithinArgument = {"object",
                                                               "pair",
                                                               "array",
                                                               "parenthesized_expression",
                                                               "as_expression",
                                                               "satisfies_expression",
                                                               "non_null_expression",
                                                               "spread_element"};
  while (at && is_one_of(node_type(*at), kWithinArgument)) at = parent_node(*at);
  if (!at || node_type(*at) != "arguments") return false;
  const auto call = parent_node(*at);
  return !call || callee_name(*call, source) != "defineComponent";
}

}  // namespace

MaybeEntity extract_function(TSNode node, const ExtractionContext& ctx) {
  if (is_inline_callback(node, ctx.source)) return std::nullopt;
  auto name = variable_name(node, ctx);
  if (!name) name = standard_name(node, ctx);
  if (!name) return std::nullopt;
  auto record = make_record<model::Function>(node, ctx, std::move(*name));
  if (const auto holder = holding_class(node, ctx))
    record.parent_class = extract_node_name(*holder, ctx.source, ctx.language);
  record.parameters = extract_parameters(node, ctx.source, ctx.language);
  record.return_type = return_type(node, ctx);
  const Modifiers modifiers = extract_modifiers(node, ctx.source, ctx.language);
  record.modifiers = joined(modifiers.other);
  record.access_modifiers = joined(modifiers.access);
  record.decorators = collect_preceding_decorators(node, ctx.source);
  return model::Entity(std::move(record));
}

MaybeEntity extract_recovered_function(TSNode declarator, TSNode first, TSNode last, const ExtractionContext& ctx) {
  auto name = standard_name(declarator, ctx);
  if (!name) return std::nullopt;
  auto record = make_record<model::Function>(declarator, ctx, std::move(*name));
  const std::uint32_t start = ts_node_start_byte(first);
  const std::uint32_t end = ts_node_end_byte(last);
  if (start <= end && end <= ctx.source.size()) record.body = capped_body(ctx.source.substr(start, end - start));
  const model::SourceLocation from = node_location(first, ctx.source), to = node_location(last, ctx.source);
  record.location = {from.start_line, to.end_line, from.start_column, to.end_column};
  record.parameters = extract_parameters(declarator, ctx.source, ctx.language);
  if (!ts_node_eq(first, declarator)) record.return_type = std::string(node_text(first, ctx.source));
  record.decorators = model::Texts{};
  return model::Entity(std::move(record));
}

MaybeEntity extract_class(TSNode node, const ExtractionContext& ctx) {
  auto name = standard_name(node, ctx);
  if (!name) return std::nullopt;
  auto record = make_record<model::Class>(node, ctx, std::move(*name));
  constexpr std::array<std::string_view, 4> kExtends = {"superclass", "extends_clause", "bases", "superclasses"};
  constexpr std::array<std::string_view, 2> kImplements = {"interfaces", "implements_clause"};
  record.extends = first_field_text(node, ctx.source, kExtends);
  if (!record.extends) record.extends = base_clause_text(node, ctx.source);
  record.implements = first_field_text(node, ctx.source, kImplements);
  record.methods =
      unless_empty(member_names(node, ctx, [&](std::string_view t) { return in_list(t, ctx.config.function_nodes); }));
  record.fields = json_unless_empty(
      member_names(node, ctx, [&](std::string_view t) { return in_list(t, ctx.config.property_nodes); }));
  record.access_modifiers = joined(extract_modifiers(node, ctx.source, ctx.language).access);
  record.decorators = collect_preceding_decorators(node, ctx.source);
  return model::Entity(std::move(record));
}

MaybeEntity extract_interface(TSNode node, const ExtractionContext& ctx) {
  auto name = standard_name(node, ctx);
  if (!name) return std::nullopt;
  auto record = make_record<model::Interface>(node, ctx, std::move(*name));
  // Rust's grammar spells a trait's methods function_signature_item and function_item.
  constexpr std::array<std::string_view, 6> kMethods = {"method_signature",        "function_declaration",
                                                        "method_declaration",      "function_signature",
                                                        "function_signature_item", "function_item"};
  record.methods = unless_empty(member_names(node, ctx, [&](std::string_view t) { return is_one_of(t, kMethods); }));
  constexpr std::array<std::string_view, 2> kExtends = {"extends", "super_interfaces"};
  if (const auto text = first_field_text(node, ctx.source, kExtends)) {
    model::Texts parts;
    std::string_view rest = *text;
    for (;;) {
      const std::size_t comma = rest.find(',');
      parts.emplace_back(utils::trim(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    record.extends = std::move(parts);
  }
  return model::Entity(std::move(record));
}

MaybeEntity extract_struct(TSNode node, const ExtractionContext& ctx) {
  auto name = standard_name(node, ctx);
  if (!name) return std::nullopt;
  auto record = make_record<model::Struct>(node, ctx, std::move(*name));
  record.fields = json_unless_empty(
      member_names(node, ctx, [](std::string_view t) { return contains(t, "field") || contains(t, "member"); }));
  return model::Entity(std::move(record));
}

MaybeEntity extract_enum(TSNode node, const ExtractionContext& ctx) {
  auto name = standard_name(node, ctx);
  if (!name) return std::nullopt;
  auto record = make_record<model::Enum>(node, ctx, std::move(*name));
  // The grammars' names of an enum's cases beside the three words: C#'s enum_member_declaration,
  // VB.NET's enum_member, Kotlin's and Swift's enum_entry, PHP's enum_case, Solidity's enum_value
  // and TypeScript's enum_assignment.
  constexpr std::array<std::string_view, 8> kVariantWords = {
      "variant", "constant", "enumerator", "enum_member", "enum_entry", "enum_case", "enum_value", "enum_assignment"};
  record.variants =
      model::Json(member_names(node, ctx, [&](std::string_view t) { return contains_any(t, kVariantWords); }));
  return model::Entity(std::move(record));
}

MaybeEntity extract_trait(TSNode node, const ExtractionContext& ctx) {
  auto name = standard_name(node, ctx);
  if (!name) return std::nullopt;
  auto record = make_record<model::Trait>(node, ctx, std::move(*name));
  record.methods = unless_empty(member_names(node, ctx, [](std::string_view t) {
    return t == "function_item" || t == "function_signature" || t == "function_signature_item";
  }));
  return model::Entity(std::move(record));
}

MaybeEntity extract_module(TSNode node, const ExtractionContext& ctx) {
  auto name = name_or_file_stem(node, ctx, false);
  if (!name) return std::nullopt;
  auto record = make_record<model::Module>(node, ctx, std::move(*name));
  // A JavaScript or TypeScript file's module is the whole file, whose text the index holds already:
  // stored as its body it would be stored, and searched, twice.
  if (node_type(node) == "program") record.body.clear();
  model::Texts imports;
  for_each_child(node, [&](TSNode child) {
    if (in_list(node_type(child), ctx.config.import_nodes)) imports.emplace_back(node_text(child, ctx.source));
    return true;
  });
  record.imports = unless_empty(std::move(imports));
  return model::Entity(std::move(record));
}

MaybeEntity extract_namespace(TSNode node, const ExtractionContext& ctx) {
  return named_entity<model::Namespace>(node, ctx);
}

MaybeEntity extract_type_alias(TSNode node, const ExtractionContext& ctx) {
  // C#'s `using System;` imports a namespace; only `using Name = ...;` declares an alias.
  if (node_type(node) == "using_directive" && !field_child(node, "name")) return std::nullopt;
  // Python's `type Pair = tuple[int, int]` and `Vector: TypeAlias = list[float]` alias their right
  // side to the type on their left.
  const auto left = field_child(node, "left");
  auto name = left ? standard_name(*left, ctx) : standard_name(node, ctx);
  if (!name) return std::nullopt;
  auto record = make_record<model::TypeAlias>(node, ctx, std::move(*name));
  constexpr std::array<std::string_view, 2> kFields = {"type", "value"};
  auto aliased = left ? field_text(node, ctx.source, "right") : first_field_text(node, ctx.source, kFields);
  record.aliased_type = std::move(aliased).value_or(record.body);
  return model::Entity(std::move(record));
}

void extract_further_type_aliases(TSNode node, const ExtractionContext& ctx, std::vector<model::Entity>& entities) {
  // A declaration the grammar could not read whole holds declarators that are none (`typedef
  // _mfi::BOOST_BIND_MF_NAME(cmf3)<R, T, B1> F;`).
  if (node_type(node) != "type_definition" || ts_node_has_error(node)) return;
  bool first = true;
  for_each_child_with_field(node, [&](TSNode declarator, std::string_view field) {
    if (field != "declarator") return true;
    if (std::exchange(first, false)) return true;
    if (auto name = standard_name(declarator, ctx)) {
      auto record = make_record<model::TypeAlias>(node, ctx, std::move(*name));
      record.aliased_type = field_text(node, ctx.source, "type").value_or(record.body);
      entities.emplace_back(std::move(record));
    }
    return true;
  });
}

namespace {

// The names a declarator binds: its identifier, or each name its destructuring pattern binds
// (`const { GET, POST: post, ...rest } = handlers`, `const [a, b = 1] = pair`), in order.
void bound_names(TSNode pattern, std::vector<TSNode>& names) {
  const std::string_view type = node_type(pattern);
  if (type == "identifier" || type == "shorthand_property_identifier_pattern") {
    names.push_back(pattern);
  } else if (type == "pair_pattern") {
    if (const auto value = field_child(pattern, "value")) bound_names(*value, names);
  } else if (type == "object_assignment_pattern" || type == "assignment_pattern") {
    if (const auto left = field_child(pattern, "left")) bound_names(*left, names);
  } else if (type == "object_pattern" || type == "array_pattern" || type == "rest_pattern") {
    for_each_child(pattern, [&](TSNode child) {
      if (ts_node_is_named(child)) bound_names(child, names);
      return true;
    });
  }
}

// A name a top-level lexical declaration binds, and the declarator binding it.
struct BoundName {
  TSNode declarator;
  TSNode name;
};

// The names the variable_declarator children of a lexical declaration at the top of a file or
// module bind, in order.
std::vector<BoundName> top_level_bound_names(TSNode node) {
  std::vector<BoundName> bound;
  if (node_type(node) != "lexical_declaration" || is_local(node)) return bound;
  for_each_child(node, [&](TSNode declarator) {
    if (node_type(declarator) != "variable_declarator") return true;
    std::vector<TSNode> names;
    if (const auto pattern = field_child(declarator, "name")) bound_names(*pattern, names);
    for (const TSNode name : names) bound.push_back({declarator, name});
    return true;
  });
  return bound;
}

// `export const persist = persistImpl as unknown as Persist`: a lexical declaration is named by
// its declarators' names, as C's declaration is by its init_declarator, one constant for each
// name a destructuring pattern binds. A function value is the function's, named after the
// variable (extract_function).
MaybeEntity bound_constant(TSNode declaration, const BoundName& bound, const ExtractionContext& ctx) {
  const auto value = field_child(bound.declarator, "value");
  if (value && is_function_value(unwrapped(*value))) return std::nullopt;
  // A shorthand pattern (`{ GET }`) is its name's own text.
  auto name = node_type(bound.name) == "identifier"
                  ? standard_name(bound.name, ctx)
                  : std::optional<std::string>(utils::trim(node_text(bound.name, ctx.source)));
  if (!name || name->empty() || !looks_constant(*name, own_words(declaration, ctx.source))) return std::nullopt;
  auto record = make_record<model::Constant>(declaration, ctx, std::move(*name));
  record.value = field_text(bound.declarator, ctx.source, "value");
  // A pattern's names have no type of their own.
  if (const auto own = field_child(bound.declarator, "name"); own && ts_node_eq(*own, bound.name))
    record.constant_type = field_text(bound.declarator, ctx.source, "type");
  return model::Entity(std::move(record));
}

}  // namespace

void extract_further_constants(TSNode node, const ExtractionContext& ctx, std::vector<model::Entity>& entities) {
  const std::vector<BoundName> bound = top_level_bound_names(node);
  for (std::size_t i = 1; i < bound.size(); ++i)
    if (auto entity = bound_constant(node, bound[i], ctx)) entities.push_back(std::move(*entity));
}

MaybeEntity extract_constant(TSNode node, const ExtractionContext& ctx) {
  const std::string_view type = node_type(node);
  if (type == "declaration" && count_init_declarators(node) > 1) return std::nullopt;
  if (type == "init_declarator") {
    const auto parent = parent_node(node);
    if (parent && node_type(*parent) == "declaration" && count_init_declarators(*parent) == 1) return std::nullopt;
  }
  // `NVM_LTS=argon nvm_ls_remote` sets a variable for one command: only an assignment that stands
  // alone is one of the script's.
  if (type == "variable_assignment")
    if (const auto parent = parent_node(node); parent && node_type(*parent) == "command") return std::nullopt;
  const bool variable_like = is_variable_like(type);
  if (variable_like && (is_local(node) || declares_function(node))) return std::nullopt;
  if (type == "lexical_declaration") {
    const std::vector<BoundName> bound = top_level_bound_names(node);
    return bound.empty() ? std::nullopt : bound_constant(node, bound.front(), ctx);
  }
  auto name = standard_name(node, ctx);
  if (!name) return std::nullopt;
  if (variable_like && !looks_constant(*name, own_words(node, ctx.source))) return std::nullopt;
  auto record = make_record<model::Constant>(node, ctx, std::move(*name));
  record.value = field_text(node, ctx.source, "value");
  record.constant_type = field_text(node, ctx.source, "type");
  return model::Entity(std::move(record));
}

MaybeEntity extract_macro(TSNode node, const ExtractionContext& ctx) {
  auto name = standard_name(node, ctx);
  if (!name) {
    const auto identifier = child_of_type(node, "identifier");
    if (!identifier) return std::nullopt;
    name = std::string(node_text(*identifier, ctx.source));
  }
  return model::Entity(make_record<model::Macro>(node, ctx, std::move(*name)));
}

MaybeEntity extract_component(TSNode node, const ExtractionContext& ctx) {
  if (const auto parent = parent_node(node); parent && in_list(node_type(*parent), ctx.config.component_nodes) &&
                                             ts_node_start_byte(*parent) == ts_node_start_byte(node) &&
                                             ts_node_end_byte(*parent) == ts_node_end_byte(node))
    return std::nullopt;
  auto name = name_or_file_stem(node, ctx, true);
  if (!name) return std::nullopt;
  auto record = make_record<model::Component>(node, ctx, std::move(*name));
  record.props = json_unless_empty(
      child_names(node, ctx, [&](std::string_view t) { return in_list(t, ctx.config.property_nodes); }));
  return model::Entity(std::move(record));
}

MaybeEntity extract_union(TSNode node, const ExtractionContext& ctx) { return named_entity<model::Union>(node, ctx); }

MaybeEntity extract_contract(TSNode node, const ExtractionContext& ctx) {
  return named_entity<model::Contract>(node, ctx);
}

MaybeEntity extract_extension(TSNode node, const ExtractionContext& ctx) {
  return named_entity<model::Extension>(node, ctx);
}

MaybeEntity extract_protocol(TSNode node, const ExtractionContext& ctx) {
  return named_entity<model::Protocol>(node, ctx);
}

MaybeEntity extract_decorator(TSNode node, const ExtractionContext& ctx) {
  return named_entity<model::Decorator>(node, ctx);
}

}  // namespace larkspindle::parser
