#include "core/parser/relations/site_reader.hpp"

#include <algorithm>
#include <optional>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "core/model/language_registry.hpp"
#include "core/model/language_rules.hpp"
#include "core/parser/relations/syntax.hpp"
#include "core/utils/one_of.hpp"
#include "core/utils/text.hpp"

namespace larkspindle::parser {

namespace {

using model::applies_to;
using model::LanguageRule;
using relations::field_child;
using relations::node_text;
using relations::node_type;
using utils::is_one_of;

using Types = std::initializer_list<std::string_view>;

}  // namespace

enum class SiteReader::BindingForm : std::uint8_t {
  none,
  parameter,        // one parameter: its name (field name, pattern or declarator, else its first name) and type
  parameter_names,  // a parameter list whose bare names are parameters (the others are nodes of their own)
  field_parameter,  // a function whose field "parameter" (or "parameters") is one bare name: x => x
  declaration,      // a type (field type) for each of its declarators (C, C++, Java, C#)
  assignment,       // names (field left, name or pattern) given a value (field right or value) and a type
  name_fields,      // several fields named name, each given its place's value of the value list, one type (Go's var)
  kotlin_property,  // Kotlin's property_declaration: its variable declarations, then the value
  variable_names,   // the variable declarations of a Kotlin lambda's parameters
  loop,             // names (and a stated type) given each element of a collection
  keyed_loop,       // a loop whose names are a key or an index, then the element (Go's for k, v := range)
  as_pattern,       // Python's `with X() as v` (v is what X() gives) and `except E as e` (e is an E)
  catch_clause,     // the exception a handler catches: its name and type
  pattern,          // the names a pattern binds (Rust's if let and match arms)
};

// How a node holds names written as values: a function passed, stored or returned by name.
enum class SiteReader::ReferenceForm : std::uint8_t {
  none,
  children,     // each of its named children (argument lists, returns, arrays, decorators)
  value_field,  // its value (field value or right: keyword arguments, pairs, assignments)
  itself,       // the node is one (Java's method_reference, Kotlin's callable_reference, a shorthand property)
};

namespace {

using BindingForm = SiteReader::BindingForm;
using ReferenceForm = SiteReader::ReferenceForm;

}  // namespace

// A grammar's node types as the reader sees them.
struct SiteSyntax {
  std::vector<std::string_view> lambdas;  // functions written as values, entities or not
  std::vector<std::pair<std::string_view, BindingForm>> bindings;
  std::vector<std::pair<std::string_view, ReferenceForm>> references;
  std::vector<std::string_view> constructions;  // values that construct their type: new T(), T{}, T { .. }
  bool type_scope_visible;                      // a method sees the names its type's body binds, its fields
  std::vector<std::string_view> member_reads = {};  // x.y, called or read
  std::vector<std::string_view> annotations = {};   // type annotations, whose names are types used
  std::vector<std::string_view> texts = {};         // string literals, which may name code
  std::vector<std::string_view> symbols = {};       // symbol literals, which a call passes to name a method
  // Functions looking a member up by a name the code builds: getattr(obj, name), obj.send(name);
  // the argument holding the name.
  std::vector<std::string_view> dispatchers = {};
  std::uint32_t dispatched_argument = 0;
};

namespace {

using B = BindingForm;
using R = ReferenceForm;

const SiteSyntax kPython{{"lambda"},
                         {{"parameters", B::parameter_names},
                          {"lambda_parameters", B::parameter_names},
                          {"typed_parameter", B::parameter},
                          {"default_parameter", B::parameter},
                          {"typed_default_parameter", B::parameter},
                          {"list_splat_pattern", B::parameter},
                          {"dictionary_splat_pattern", B::parameter},
                          {"assignment", B::assignment},
                          {"named_expression", B::assignment},
                          {"for_statement", B::loop},
                          {"for_in_clause", B::loop},
                          {"as_pattern", B::as_pattern}},
                         {{"argument_list", R::children},
                          {"keyword_argument", R::value_field},
                          {"return_statement", R::children},
                          {"assignment", R::value_field},
                          {"pair", R::value_field},
                          {"list", R::children},
                          {"tuple", R::children},
                          {"set", R::children},
                          {"decorator", R::children},
                          {"default_parameter", R::value_field},
                          {"typed_default_parameter", R::value_field},
                          {"subscript", R::children},
                          {"raise_statement", R::children},  // raise Stop, an exception class named
                          {"except_clause", R::children},
                          {"as_pattern", R::children}},      // except Stop as e
                         {},
                         false,
                         {"attribute"},
                         {"type"},
                         {"string"},
                         {},
                         {"getattr", "hasattr"},
                         1};

const SiteSyntax kScript{{"arrow_function", "function_expression", "function"},
                         {{"formal_parameters", B::parameter_names},
                          {"required_parameter", B::parameter},
                          {"optional_parameter", B::parameter},
                          {"arrow_function", B::field_parameter},
                          {"variable_declarator", B::assignment},
                          {"for_in_statement", B::loop},
                          {"catch_clause", B::catch_clause}},
                         {{"arguments", R::children},
                          {"return_statement", R::children},
                          {"variable_declarator", R::value_field},
                          {"assignment_expression", R::value_field},
                          {"pair", R::value_field},
                          {"array", R::children},
                          {"shorthand_property_identifier", R::itself},
                          {"jsx_expression", R::children},
                          {"decorator", R::children}},
                         {"new_expression"},
                         false,
                         {"member_expression"},
                         {"type_annotation"}};

const SiteSyntax kJava{{"lambda_expression"},
                       {{"formal_parameter", B::parameter},
                        {"spread_parameter", B::parameter},
                        {"inferred_parameters", B::parameter_names},
                        {"lambda_expression", B::field_parameter},
                        {"local_variable_declaration", B::declaration},
                        {"field_declaration", B::declaration},
                        {"enhanced_for_statement", B::loop},
                        {"resource", B::assignment},
                        {"catch_formal_parameter", B::catch_clause}},
                       {{"method_reference", R::itself}},
                       {"object_creation_expression"},
                       true,
                       {"field_access"}};

const SiteSyntax kKotlin{{"lambda_literal", "anonymous_function"},
                         {{"parameter", B::parameter},
                          {"class_parameter", B::parameter},
                          {"property_declaration", B::kotlin_property},
                          {"lambda_parameters", B::variable_names},
                          {"for_statement", B::loop},
                          {"catch_block", B::catch_clause}},
                         {{"callable_reference", R::itself}},
                         {},
                         true,
                         {"navigation_expression"}};

const SiteSyntax kGo{{"func_literal"},
                     {{"parameter_declaration", B::parameter},
                      {"variadic_parameter_declaration", B::parameter},
                      {"short_var_declaration", B::assignment},
                      {"var_spec", B::name_fields},
                      {"range_clause", B::keyed_loop}},
                     {{"argument_list", R::children},
                      {"return_statement", R::children},
                      {"short_var_declaration", R::value_field},
                      {"assignment_statement", R::value_field}},
                     {"composite_literal"},
                     false,
                     {"selector_expression"}};

const SiteSyntax kRust{{"closure_expression"},
                       {{"parameter", B::parameter},
                        {"closure_parameters", B::parameter_names},
                        {"let_declaration", B::assignment},
                        {"for_expression", B::loop},
                        {"let_condition", B::pattern},
                        {"match_arm", B::pattern}},
                       {{"arguments", R::children},
                        {"return_expression", R::children},
                        {"let_declaration", R::value_field},
                        {"field_initializer", R::value_field},
                        {"array_expression", R::children}},
                       {"struct_expression"},
                       false,
                       {"scoped_identifier", "field_expression"}};

const SiteSyntax kCFamily{{"lambda_expression"},
                          {{"parameter_declaration", B::parameter},
                           {"optional_parameter_declaration", B::parameter},
                           {"declaration", B::declaration},
                           {"field_declaration", B::declaration},
                           {"for_range_loop", B::loop}},
                          {{"argument_list", R::children},
                           {"return_statement", R::children},
                           {"init_declarator", R::value_field},
                           {"assignment_expression", R::value_field},
                           {"initializer_list", R::children},
                           {"initializer_pair", R::value_field}},
                          {"new_expression"},
                          true,
                          {"field_expression", "qualified_identifier"}};

const SiteSyntax kCSharp{
    {"lambda_expression", "anonymous_method_expression"},
    {{"parameter", B::parameter},
     {"lambda_expression", B::field_parameter},
     {"variable_declaration", B::declaration},
     {"foreach_statement", B::loop},
     {"catch_declaration", B::catch_clause}},
    {{"argument", R::children}, {"return_statement", R::children}, {"assignment_expression", R::value_field}},
    {"object_creation_expression"},
    true,
    {"member_access_expression"}};

const SiteSyntax kSwift{
    {"lambda_literal"},
    {{"parameter", B::parameter}, {"property_declaration", B::assignment}, {"for_statement", B::loop}},
    {{"value_argument", R::value_field}},
    {},
    true,
    {"navigation_expression"}};

const SiteSyntax kRuby{{"block", "do_block", "lambda"},
                       {{"method_parameters", B::parameter_names},
                        {"block_parameters", B::parameter_names},
                        {"lambda_parameters", B::parameter_names},
                        {"optional_parameter", B::parameter},
                        {"keyword_parameter", B::parameter},
                        {"assignment", B::assignment}},
                       {},
                       {},
                       false,
                       {},
                       {},
                       {},
                       {"simple_symbol"},
                       {"send", "public_send", "__send__", "method", "respond_to?"},
                       0};

const SiteSyntax kPhp{{"anonymous_function_creation_expression", "anonymous_function", "arrow_function"},
                      {{"simple_parameter", B::parameter}, {"assignment_expression", B::assignment}},
                      {},
                      {"object_creation_expression"},
                      false,
                      {"member_access_expression", "class_constant_access_expression"}};

const SiteSyntax kScala{
    {"lambda_expression"},
    {{"parameter", B::parameter}, {"val_definition", B::assignment}, {"var_definition", B::assignment}},
    {},
    {"instance_expression"},
    true,
    {"field_expression"}};

const SiteSyntax kNone{{}, {}, {}, {}, false};

// The syntax of each grammar the reader knows: a dialect read with another language's grammar
// shares its syntax.
struct GrammarSyntax {
  std::string_view grammar;
  const SiteSyntax* syntax;
};
constexpr GrammarSyntax kSyntaxOfGrammar[] = {
    {"python", &kPython},  {"javascript", &kScript}, {"typescript", &kScript},
    {"tsx", &kScript},     {"java", &kJava},         {"kotlin", &kKotlin},
    {"go", &kGo},          {"rust", &kRust},         {"c", &kCFamily},
    {"cpp", &kCFamily},    {"cuda", &kCFamily},      {"objc", &kCFamily},
    {"c_sharp", &kCSharp}, {"swift", &kSwift},       {"ruby", &kRuby},
    {"php", &kPhp},        {"scala", &kScala},
};

const SiteSyntax& syntax_of_grammar(std::string_view grammar) {
  const auto found = std::ranges::find(kSyntaxOfGrammar, grammar, &GrammarSyntax::grammar);
  return found == std::end(kSyntaxOfGrammar) ? kNone : *found->syntax;
}

// `language` a stored name, or a grammar's.
const SiteSyntax& syntax_of(std::string_view language) {
  const model::Language* row = model::find_language(language);
  return syntax_of_grammar(row == nullptr ? language : row->grammar);
}

// Nodes that are one name, as a binding writes it or a value names it.
bool is_name(std::string_view type) {
  return is_one_of(type, {"identifier", "simple_identifier", "shorthand_property_identifier_pattern",
                          "shorthand_property_identifier", "variable_name"});
}

// Nodes that name a member of something, not a variable: a binding of one binds no name.
bool is_member_access(std::string_view type) {
  return is_one_of(type, {"attribute", "subscript", "member_expression", "subscript_expression", "field_expression",
                          "selector_expression", "index_expression", "element_access_expression",
                          "navigation_expression", "member_access_expression", "call", "call_expression",
                          "function_declarator", "scoped_identifier", "qualified_identifier"});
}

// Nodes whose text is a name or a chain of names, as a value that may stand for a function.
bool is_name_chain(std::string_view type) {
  return is_name(type) || is_one_of(type, {"attribute", "member_expression", "selector_expression", "field_expression",
                                           "scoped_identifier", "qualified_identifier", "member_access_expression",
                                           "navigation_expression"});
}

// Wrappers a value is written in that leave it the same value.
TSNode unwrapped(TSNode value) {
  for (int steps = 0; steps < 6 && !ts_node_is_null(value); ++steps) {
    const std::string_view type = node_type(value);
    if (is_one_of(type, {"parenthesized_expression", "await", "await_expression", "non_null_expression",
                         "try_expression", "reference_expression"}) ||
        (type == "expression_list" && ts_node_named_child_count(value) == 1) ||
        (is_one_of(type, {"unary_expression", "pointer_expression"}) && ts_node_child_count(value) == 2 &&
         std::string_view(ts_node_type(ts_node_child(value, 0))) == "&")) {
      value = ts_node_named_child(value, ts_node_named_child_count(value) - 1);
      continue;
    }
    break;
  }
  return value;
}

// The first named child for which `keep` holds, or a null node.
template <typename Keep>
TSNode first_named(TSNode node, Keep keep) {
  const std::uint32_t count = ts_node_named_child_count(node);
  for (std::uint32_t i = 0; i < count; ++i)
    if (const TSNode child = ts_node_named_child(node, i); keep(child)) return child;
  return TSNode{};
}

TSNode first_field(TSNode node, Types fields) {
  for (const std::string_view field : fields)
    if (const TSNode child = field_child(node, field); !ts_node_is_null(child)) return child;
  return TSNode{};
}

bool is_type_node(TSNode node) { return std::string_view(ts_node_type(node)).find("type") != std::string_view::npos; }

// Whether a function declarator in a body is C++'s `std::ifstream in(path, std::ios::binary);`: the
// grammar reads arguments that are all names as parameters' types, but a body declares variables
// so. A parameter with a name, a qualifier, a primitive type or nothing at all is a prototype's.
bool constructs_variable(TSNode declaration, TSNode declarator) {
  if (node_type(ts_node_parent(declaration)) != "compound_statement") return false;
  const TSNode parameters = field_child(declarator, "parameters");
  const std::uint32_t count = ts_node_named_child_count(parameters);
  if (count == 0) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const TSNode parameter = ts_node_named_child(parameters, i);
    if (node_type(parameter) != "parameter_declaration" || ts_node_named_child_count(parameter) != 1 ||
        !is_one_of(node_type(field_child(parameter, "type")), {"type_identifier", "qualified_identifier"}))
      return false;
  }
  return true;
}

// The type a node states: its field "type", else a child whose node type is a type's.
TSNode type_of(TSNode node) {
  if (const TSNode type = field_child(node, "type"); !ts_node_is_null(type)) return type;
  return first_named(node, is_type_node);
}

// Each name a binding's name side binds, as written; members and calls bind none.
void collect_names(TSNode node, std::string_view src, std::vector<std::string_view>& out, int depth = 0) {
  if (ts_node_is_null(node) || depth > 16) return;
  const std::string_view type = node_type(node);
  if (is_name(type)) {
    out.push_back(node_text(node, src));
    return;
  }
  if (is_member_access(type) || is_type_node(node)) return;
  if (type == "init_declarator") return collect_names(field_child(node, "declarator"), src, out, depth + 1);
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      const TSNode child = ts_tree_cursor_current_node(&cursor);
      if (!ts_node_is_named(child)) continue;
      const char* field = ts_tree_cursor_current_field_name(&cursor);
      // A pattern's type (Some in Some(x)), and defaults, bind nothing.
      if (field && is_one_of(field, {"type", "right", "default_value", "arguments", "function", "parameters"}))
        continue;
      collect_names(child, src, out, depth + 1);
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
}

// Go's F[T](x) and pkg.F[T](x), which the grammar reads as a conversion to a generic type: a call
// of F, or a conversion, whose type is then what the call reaches.
constexpr std::string_view kGenericCall = "type_conversion_expression";

// The text a call node's callee is written as: up to its arguments, else to the end of the name it
// calls, else its first child.
std::string_view callee_text(TSNode node, std::string_view src) {
  const std::uint32_t start = ts_node_start_byte(node);
  std::uint32_t end = 0;
  const TSNode callee = field_child(node, "function");
  if (node_type(node) == kGenericCall) {
    const TSNode type = field_child(node, "type");
    if (ts_node_is_null(type) || node_type(type) != "generic_type") return {};  // []byte(s): no call
    end = ts_node_end_byte(field_child(type, "type"));
  } else if (const TSNode types = field_child(node, "type_arguments"); !ts_node_is_null(types)) {  // F[K, V](x)
    end = ts_node_start_byte(types);
  } else if (const TSNode arguments = field_child(node, "arguments"); !ts_node_is_null(arguments))
    end = ts_node_start_byte(arguments);
  else if (const TSNode method = field_child(node, "method"); !ts_node_is_null(method))
    end = ts_node_end_byte(method);
  else if (const TSNode name = field_child(node, "name"); !ts_node_is_null(name))
    end = ts_node_end_byte(name);
  else if (!ts_node_is_null(callee))
    end = ts_node_end_byte(callee);
  else if (ts_node_child_count(node) > 0)
    end = ts_node_end_byte(ts_node_child(node, 0));
  if (end <= start || end > src.size()) return {};
  return src.substr(start, end - start);
}

// The callee of a call as a path read again at resolution: "make", "re.compile", "self.make".
std::string callee_path(const CallSite& site) {
  switch (site.receiver) {
    case Receiver::none:
      return site.name;
    case Receiver::self:
      return "self." + site.name;
    case Receiver::named:
      return site.path + "." + site.name;
    default:
      return {};
  }
}

bool is_import_call(const CallSite& site) {
  return site.receiver == Receiver::none && is_one_of(site.name, {"require", "import", "__import__"});
}

// What a string literal holds, from its opening quote's end: "name" of `"name"`, `f'name'`,
// `"""name"""`; `closed` when the literal ends right after a name, rather than holding more
// (an interpolation, other words). Empty when no quote opens it.
struct StringStart {
  std::string_view content;  // up to the closing quote, or the whole rest
  std::string_view name;     // the leading name of the content: [A-Za-z_][A-Za-z0-9_]*
  bool closed = false;       // the content is the name alone
};
StringStart string_start(std::string_view literal) {
  std::size_t at = 0;
  while (at < literal.size() && std::string_view("rRbBuUfF").find(literal[at]) != std::string_view::npos) ++at;
  if (at >= literal.size() || (literal[at] != '"' && literal[at] != '\'')) return {};
  const char quote = literal[at];
  std::size_t quotes = 1;
  if (literal.substr(at, 3) == std::string(3, quote)) quotes = 3;
  const std::size_t open = at + quotes;
  const std::size_t close = literal.find(quote, open);
  const std::string_view content = literal.substr(open, close == std::string_view::npos ? close : close - open);
  std::size_t end = 0;
  if (!content.empty() && utils::is_ascii_word_start(content[0]))
    while (end < content.size() && utils::is_ascii_word_char(content[end])) ++end;
  return {content, content.substr(0, end), end > 0 && end == content.size()};
}

// The code a string literal may name: a name, or a dotted path of names ("app.backends.Email").
std::optional<std::string_view> code_named_by(std::string_view literal) {
  const StringStart start = string_start(literal);
  if (start.name.empty()) return std::nullopt;
  for (std::size_t at = 0; at < start.content.size(); ++at) {
    const char c = start.content[at];
    if (utils::is_ascii_word_char(c)) continue;
    if (c != '.' || at + 1 >= start.content.size() || !utils::is_ascii_word_start(start.content[at + 1]))
      return std::nullopt;
  }
  return start.content;
}

}  // namespace

bool has_site_syntax(std::string_view grammar) { return &syntax_of_grammar(grammar) != &kNone; }

SiteReader::SiteReader(std::string_view source, std::string_view language)
    : source_(source), language_(language), config_(get_language_config(language)), syntax_(syntax_of(language)) {
  scopes_.push_back({0, ScopeKind::file});
}

void SiteReader::bind(std::string_view name, Value value, std::string text, std::string element, bool declared) {
  if (name.empty()) return;
  bindings_by_name_[name].push_back(static_cast<std::uint32_t>(bindings_.size()));
  bindings_.push_back({scope(), name, value, std::move(text), std::move(element), binding_from_, declared});
}

void SiteReader::bind_names(TSNode names, Value value, const std::string& text, const std::string& element,
                            bool declared) {
  std::vector<std::string_view> found;
  collect_names(names, source_, found);
  // A value given to several names at once (a, b = f()) is none of theirs alone.
  for (const std::string_view name : found)
    if (found.size() == 1)
      bind(name, value, text, element, declared);
    else
      bind(name, Value::opaque);
}

void SiteReader::bind_value(TSNode names, TSNode value, TSNode type) {
  if (ts_node_is_null(names)) return;
  if (!ts_node_is_null(type)) {
    StatedType stated = stated_type(node_text(type, source_), language_);
    if (!stated.type.empty()) return bind_names(names, Value::typed, stated.type, stated.element, true);
    if (stated.any) return bind_names(names, Value::typed, "Any", {}, true);  // a type no tree defines
  }
  // Names and values paired by position: a, b = x, y; Go's a, b := x, y.
  const std::uint32_t name_count = ts_node_named_child_count(names);
  const bool listed = is_one_of(node_type(names), {"expression_list", "pattern_list", "tuple_pattern"});
  if (!ts_node_is_null(value) && listed && is_one_of(node_type(value), {"expression_list", "tuple"}) &&
      name_count > 1 && name_count == ts_node_named_child_count(value)) {
    for (std::uint32_t i = 0; i < name_count; ++i)
      bind_value(ts_node_named_child(names, i), ts_node_named_child(value, i), TSNode{});
    return;
  }
  value = unwrapped(value);
  // Go's nc, err := nats.Connect(url) and v, ok := x.(T): the first name holds the value, the others
  // what comes with it.
  if (listed && name_count > 1 && !ts_node_is_null(value) && applies_to(LanguageRule::go_call_values, language_)) {
    bind_value(ts_node_named_child(names, 0), value, TSNode{});
    for (std::uint32_t i = 1; i < name_count; ++i) bind_names(ts_node_named_child(names, i), Value::opaque, {}, {});
    return;
  }
  if (ts_node_is_null(value)) return bind_names(names, Value::opaque, {}, {});
  const std::string_view value_type = node_type(value);
  if (is_one_of(value_type, syntax_.constructions)) {
    const TSNode constructed = first_field(value, {"type", "constructor", "name"});
    if (!ts_node_is_null(constructed))
      if (StatedType stated = stated_type(node_text(constructed, source_), language_); !stated.type.empty())
        return bind_names(names, Value::typed, stated.type, stated.element);
    return bind_names(names, Value::opaque, {}, {});
  }
  if (is_one_of(value_type, {"as_expression", "type_assertion", "cast_expression", "type_assertion_expression"})) {
    const TSNode as = type_of(value);
    if (!ts_node_is_null(as))
      if (StatedType stated = stated_type(node_text(as, source_), language_); !stated.type.empty())
        return bind_names(names, Value::typed, stated.type, stated.element);
    return bind_names(names, Value::opaque, {}, {});
  }
  if (matches_node_type(value_type, config_.call_nodes)) {
    const auto site = read_call_site(callee_text(value, source_), language_);
    if (!site) return bind_names(names, Value::opaque, {}, {});
    if (is_import_call(*site)) return;  // an import binds the name, as the file's imports say
    // Type::new(x) and Type.new(x) construct their type, Go's new(T) a T.
    if (site->name == "new" && site->receiver == Receiver::named)
      return bind_names(names, Value::typed, site->path, {});
    if (site->name == "new" && site->receiver == Receiver::none && applies_to(LanguageRule::go_call_values, language_))
      if (const TSNode arguments = field_child(value, "arguments"); ts_node_named_child_count(arguments) == 1)
        if (StatedType made = stated_type(node_text(ts_node_named_child(arguments, 0), source_), language_);
            !made.type.empty())
          return bind_names(names, Value::typed, made.type, made.element);
    if (std::string path = callee_path(*site); !path.empty()) return bind_names(names, Value::returned, path, {});
    return bind_names(names, Value::opaque, {}, {});
  }
  if (is_one_of(value_type, syntax_.lambdas) || matches_node_type(value_type, config_.function_nodes)) {
    bind_names(names, Value::function, {}, {});
    if (!bindings_.empty() && bindings_.back().value == Value::function)
      bindings_.back().function_at = ts_node_start_point(value);
    return;
  }
  if (is_name(value_type)) return bind_names(names, Value::alias, std::string(node_text(value, source_)), {});
  bind_names(names, Value::opaque, {}, {});
}

void SiteReader::bind_parameter(TSNode node) {
  TSNode type = field_child(node, "type");
  // Go's a, b int: a field "name" for each name; Swift's second "name" is the type.
  std::vector<TSNode> named;
  const std::uint32_t count = ts_node_child_count(node);
  for (std::uint32_t i = 0; i < count; ++i)
    if (const char* field = ts_node_field_name_for_child(node, i); field && std::string_view(field) == "name") {
      const TSNode child = ts_node_child(node, i);
      if (!is_type_node(child))
        named.push_back(child);
      else if (ts_node_is_null(type))
        type = child;
    }
  if (named.empty()) {
    TSNode names = first_field(node, {"pattern", "declarator"});
    if (ts_node_is_null(names)) names = first_named(node, [](TSNode child) { return is_name(node_type(child)); });
    if (ts_node_is_null(names)) names = first_named(node, [](TSNode child) { return !is_type_node(child); });
    if (ts_node_is_null(names)) return;
    named.push_back(names);
  }
  if (ts_node_is_null(type)) type = first_named(node, is_type_node);
  for (const TSNode names : named) bind_value(names, TSNode{}, type);
}

void SiteReader::bind_declaration(TSNode node) {
  TSNode type = field_child(node, "type");
  const std::uint32_t count = ts_node_child_count(node);
  for (std::uint32_t i = 0; i < count; ++i) {
    const TSNode child = ts_node_child(node, i);
    const char* field = ts_node_field_name_for_child(node, i);
    const bool declarator = (field && std::string_view(field) == "declarator") ||
                            std::string_view(ts_node_type(child)) == "variable_declarator";
    if (!declarator) continue;
    const std::string_view child_type = node_type(child);
    if (child_type == "function_declarator") {
      // A function's declaration names no variable; a variable constructed from names reads as one.
      if (applies_to(LanguageRule::constructor_declarations, language_) && constructs_variable(node, child))
        bind_value(field_child(child, "declarator"), TSNode{}, type);
      continue;
    }
    if (child_type == "init_declarator")
      bind_value(field_child(child, "declarator"), field_child(child, "value"), type);
    else if (child_type == "variable_declarator") {
      const TSNode name = field_child(child, "name");
      TSNode value = field_child(child, "value");
      if (ts_node_is_null(value))  // C#'s declarator holds its value unlabelled after the name
        value = first_named(child, [&](TSNode part) { return !ts_node_eq(part, name); });
      bind_value(name, value, type);
    } else {
      bind_value(child, TSNode{}, type);
    }
  }
}

void SiteReader::bind_assignment(TSNode node) {
  TSNode names = first_field(node, {"left", "name", "pattern"});
  if (ts_node_is_null(names) || is_member_access(node_type(names))) return;
  bind_value(names, first_field(node, {"right", "value"}), type_of(node));
}

void SiteReader::bind_name_fields(TSNode node) {
  const TSNode type = field_child(node, "type");
  const TSNode value = field_child(node, "value");
  std::vector<TSNode> named;
  for (std::uint32_t i = 0; i < ts_node_child_count(node); ++i)
    if (const char* field = ts_node_field_name_for_child(node, i); field && std::string_view(field) == "name")
      named.push_back(ts_node_child(node, i));
  const bool paired = !ts_node_is_null(value) && ts_node_named_child_count(value) == named.size();
  for (std::size_t i = 0; i < named.size(); ++i)
    bind_value(named[i], paired ? ts_node_named_child(value, static_cast<std::uint32_t>(i)) : TSNode{}, type);
}

void SiteReader::bind_kotlin_property(TSNode node) {
  TSNode declared{}, value{};
  const std::uint32_t count = ts_node_named_child_count(node);
  for (std::uint32_t i = 0; i < count; ++i) {
    const TSNode child = ts_node_named_child(node, i);
    const std::string_view type = node_type(child);
    if (type == "variable_declaration" || type == "multi_variable_declaration")
      declared = child;
    else if (!ts_node_is_null(declared) && !is_one_of(type, {"property_delegate", "getter", "setter"}) &&
             !is_type_node(child))
      value = child;
  }
  if (ts_node_is_null(declared)) return;
  if (node_type(declared) == "multi_variable_declaration") return bind_names(declared, Value::opaque, {}, {});
  bind_value(declared, value, type_of(declared));
}

void SiteReader::bind_loop(TSNode node, bool keyed) {
  TSNode names = first_field(node, {"left", "pattern", "name", "item", "declarator"});
  TSNode collection = first_field(node, {"right", "value", "collection"});
  if (ts_node_is_null(names)) {  // Kotlin's for (x in xs): a variable declaration, then the collection
    names = first_named(node, [](TSNode child) { return node_type(child) == "variable_declaration"; });
    if (!ts_node_is_null(names))
      collection = first_named(node, [&](TSNode child) {
        return !ts_node_eq(child, names) && ts_node_start_byte(child) > ts_node_start_byte(names);
      });
  }
  if (ts_node_is_null(names)) return;
  if (const TSNode type = field_child(node, "type"); !ts_node_is_null(type)) {
    const StatedType stated = stated_type(node_text(type, source_), language_);
    if (!stated.type.empty()) return bind_names(names, Value::typed, stated.type, stated.element, true);
  }
  // for k, v := range xs: the element is the second name, the first an index or key.
  if (keyed && node_type(names) == "expression_list") {
    const std::uint32_t count = ts_node_named_child_count(names);
    for (std::uint32_t i = 0; i + 1 < count; ++i) bind_names(ts_node_named_child(names, i), Value::opaque, {}, {});
    if (count < 2) return;
    names = ts_node_named_child(names, count - 1);
  }
  collection = unwrapped(collection);
  if (!ts_node_is_null(collection) && is_name(node_type(collection)))
    return bind_names(names, Value::element, std::string(node_text(collection, source_)), {});
  if (!ts_node_is_null(collection) && matches_node_type(node_type(collection), config_.call_nodes))
    if (const auto site = read_call_site(callee_text(collection, source_), language_))
      if (std::string path = callee_path(*site); !path.empty())
        return bind_names(names, Value::returned_element, std::move(path), {});
  return bind_names(names, Value::opaque, {}, {});
}

void SiteReader::bind_as_pattern(TSNode node) {
  const TSNode alias = field_child(node, "alias");
  const TSNode parent = ancestor(1);
  if (ts_node_is_null(alias) || ts_node_is_null(parent)) return;
  const TSNode value = ts_node_named_child(node, 0);
  if (node_type(parent) == "with_item") return bind_value(alias, value, TSNode{});
  if (node_type(parent) == "except_clause" && !ts_node_is_null(value) && is_name_chain(node_type(value)))
    return bind_names(alias, Value::typed, stated_type(node_text(value, source_), language_).type, {});
  return bind_names(alias, Value::opaque, {}, {});
}

void SiteReader::read_bindings(TSNode node, const Roles& roles) {
  switch (roles.binding) {
    case BindingForm::none:
      return;
    case BindingForm::parameter:
      return bind_parameter(node);
    case BindingForm::parameter_names: {
      const std::uint32_t count = ts_node_named_child_count(node);
      for (std::uint32_t i = 0; i < count; ++i)
        if (const TSNode child = ts_node_named_child(node, i); is_name(node_type(child)))
          bind(node_text(child, source_), Value::opaque);
      return;
    }
    case BindingForm::field_parameter: {
      for (const std::string_view field : {"parameter", "parameters"})
        if (const TSNode name = field_child(node, field); !ts_node_is_null(name) && is_name(node_type(name)))
          bind(node_text(name, source_), Value::opaque);
      return;
    }
    case BindingForm::declaration:
      return bind_declaration(node);
    case BindingForm::assignment:
      return bind_assignment(node);
    case BindingForm::name_fields:
      return bind_name_fields(node);
    case BindingForm::kotlin_property:
      return bind_kotlin_property(node);
    case BindingForm::variable_names: {
      const std::uint32_t count = ts_node_named_child_count(node);
      for (std::uint32_t i = 0; i < count; ++i)
        if (const TSNode child = ts_node_named_child(node, i); node_type(child) == "variable_declaration")
          bind_value(child, TSNode{}, type_of(child));
      return;
    }
    case BindingForm::loop:
    case BindingForm::keyed_loop:
      return bind_loop(node, roles.binding == BindingForm::keyed_loop);
    case BindingForm::as_pattern:
      return bind_as_pattern(node);
    case BindingForm::catch_clause: {
      TSNode names = first_field(node, {"name", "parameter"});
      if (ts_node_is_null(names)) names = first_named(node, [](TSNode child) { return is_name(node_type(child)); });
      TSNode type = type_of(node);
      if (!ts_node_is_null(type) && node_type(type) == "catch_type") type = ts_node_named_child(type, 0);
      bind_value(names, TSNode{}, type);
      return;
    }
    case BindingForm::pattern:
      bind_names(field_child(node, "pattern"), Value::opaque, {}, {});
      return;
  }
}

void SiteReader::reference(TSNode value, int depth) {
  value = unwrapped(value);
  if (ts_node_is_null(value) || depth > 4) return;
  const std::string_view type = node_type(value);
  if (is_name_chain(type) || is_one_of(type, {"method_reference", "callable_reference"}))
    return raw_.push_back({scope(), value, Written::value});
  // A value chosen among several is each of them: `on_error if on_error else self.default_on_error`,
  // `handler or self.fallback`.
  if (is_one_of(type, {"conditional_expression", "ternary_expression", "boolean_operator"}))
    for (std::uint32_t i = 0; i < ts_node_named_child_count(value); ++i)
      reference(ts_node_named_child(value, i), depth + 1);
}

// A member read not called (`Color.RED`, `self.default_on_error`, `callbacks.on_done`) is a value
// whose receiver's head, when it names no variable, is used, and which may be a method passed on.
// A call's callee is read with the call, a chain once as a whole; an assignment's target and a
// definition's own name (C++'s `int Shape::area()`) are no reads.
void SiteReader::read_member(TSNode node) {
  const TSNode parent = ancestor(1);
  if (!ts_node_is_null(parent)) {
    const std::string_view parent_type = node_type(parent);
    if (parent_type.ends_with("declarator")) return;
    const TSNode first = ts_node_named_child(parent, 0);
    if (matches_node_type(parent_type, config_.call_nodes) || is_one_of(parent_type, syntax_.member_reads))
      if (ts_node_eq(first, node)) return;
    if (const TSNode left = field_child(parent, "left"); !ts_node_is_null(left) && ts_node_eq(left, node)) return;
  }
  raw_.push_back({scope(), node, Written::value});
}

// The names of the types an annotation writes, each a value: `items: List[ListItem]`.
void SiteReader::read_annotation(TSNode node, int depth) {
  if (ts_node_is_null(node) || depth > 8) return;
  const std::string_view type = node_type(node);
  if (is_name_chain(type) || is_one_of(type, {"type_identifier", "nested_type_identifier"}))
    return raw_.push_back({scope(), node, Written::value});
  if (type.find("string") != std::string_view::npos) return;
  for (std::uint32_t i = 0; i < ts_node_named_child_count(node); ++i)
    read_annotation(ts_node_named_child(node, i), depth + 1);
}

// A symbol among a call's arguments (`before_action :authenticate!`, `alias_method :old, :new`,
// `only: [:show]`) names a method to be called by name.
void SiteReader::read_symbol(TSNode node) {
  for (std::size_t levels = 1; levels <= 4; ++levels) {
    const TSNode at = ancestor(levels);
    if (ts_node_is_null(at)) return;
    const std::string_view type = node_type(at);
    if (is_one_of(type, {"argument_list", "alias"})) return raw_.push_back({scope(), node, Written::symbol});
    if (!is_one_of(type, {"array", "pair", "hash"})) return;
  }
}

void SiteReader::read_references(TSNode node, const Roles& roles) {
  switch (roles.reference) {
    case ReferenceForm::none:
      return;
    case ReferenceForm::children: {
      // Arguments of a call only: a class's list of bases is no call (class A(Base)).
      if (is_one_of(node_type(node), {"argument_list", "arguments"})) {
        const TSNode parent = ancestor(1);
        if (ts_node_is_null(parent) || !matches_node_type(node_type(parent), config_.call_nodes)) return;
      }
      const std::uint32_t count = ts_node_named_child_count(node);
      for (std::uint32_t i = 0; i < count; ++i) {
        const TSNode child = ts_node_named_child(node, i);
        if (node_type(child) == "expression_list") {  // Go's return a, b
          const std::uint32_t listed = ts_node_named_child_count(child);
          for (std::uint32_t k = 0; k < listed; ++k) reference(ts_node_named_child(child, k));
        } else {
          reference(child);
        }
      }
      return;
    }
    case ReferenceForm::value_field: {
      const TSNode value = first_field(node, {"value", "right"});
      if (ts_node_is_null(value)) return;
      if (node_type(value) == "expression_list")  // Go's a, b = f, g
        for (std::uint32_t i = 0; i < ts_node_named_child_count(value); ++i) reference(ts_node_named_child(value, i));
      else
        reference(value);
      return;
    }
    case ReferenceForm::itself:
      raw_.push_back({scope(), node, Written::value});
      return;
  }
}

TSNode SiteReader::ancestor(std::size_t levels) const {
  return levels < path_.size() ? path_[path_.size() - 1 - levels] : TSNode{};
}

void SiteReader::visit(TSNode node, std::size_t depth) {
  while (!open_.empty() && open_.back().second >= depth) open_.pop_back();
  path_.resize(depth);
  path_.push_back(node);
  const Roles& roles = roles_.of(node, [&](std::string_view type) {
    Roles out;
    if (is_one_of(type, syntax_.lambdas))
      out.scope = ScopeKind::lambda;
    else if (matches_node_type(type, config_.function_nodes))
      out.scope = ScopeKind::function;
    else if (matches_node_type(type, config_.class_nodes) || matches_node_type(type, config_.struct_nodes) ||
             matches_node_type(type, config_.interface_nodes) || matches_node_type(type, config_.trait_nodes))
      out.scope = ScopeKind::type;
    out.call = (matches_node_type(type, config_.call_nodes) && type != "message_expression") || type == kGenericCall;
    out.member_read = is_one_of(type, syntax_.member_reads);
    out.annotation = is_one_of(type, syntax_.annotations);
    out.text = is_one_of(type, syntax_.texts);
    out.symbol = is_one_of(type, syntax_.symbols);
    for (const auto& [binding_type, form] : syntax_.bindings)
      if (binding_type == type) out.binding = form;
    for (const auto& [reference_type, form] : syntax_.references)
      if (reference_type == type) out.reference = form;
    return out;
  });
  if (roles.scope) {
    // A function defined inside another binds its name there from its definition on, over a
    // parameter or local of that name: `wrapper = wraps(f)(wrapper)`, `return finalize`.
    const ScopeKind enclosing = scopes_[scope()].kind;
    if (*roles.scope == ScopeKind::function && (enclosing == ScopeKind::function || enclosing == ScopeKind::lambda))
      if (const TSNode name = field_child(node, "name"); !ts_node_is_null(name)) {
        binding_from_ = ts_node_start_byte(node);
        bind(node_text(name, source_), Value::definition);
      }
    scopes_.push_back({scope(), *roles.scope});
    open_.emplace_back(scopes_.size() - 1, depth);
  }
  if (roles.call) raw_.push_back({scope(), node, Written::call});
  if (roles.member_read) read_member(node);
  if (roles.annotation) read_annotation(ts_node_named_child(node, 0), 0);
  if (roles.symbol) read_symbol(node);
  // A string naming a member of the class whose body holds it, or a dotted path naming code.
  if (roles.text)
    if (const auto named = code_named_by(node_text(node, source_));
        named && (named->find('.') != std::string_view::npos || scopes_[scope()].kind == ScopeKind::type))
      raw_.push_back({scope(), node, Written::text});
  if (roles.binding != BindingForm::none) {
    // An assignment holds once its value is made; a parameter, a loop's or a handler's variable
    // inside all of its node.
    const bool assigns = roles.binding == BindingForm::assignment || roles.binding == BindingForm::name_fields ||
                         roles.binding == BindingForm::declaration || roles.binding == BindingForm::kotlin_property;
    binding_from_ = assigns ? ts_node_end_byte(node) : ts_node_start_byte(node);
    read_bindings(node, roles);
  }
  if (roles.reference != ReferenceForm::none) read_references(node, roles);
}

namespace {

// The names a file's imports bind, which no variable of its top level shadows.
using ImportedNames = std::unordered_set<std::string_view>;

}  // namespace

const SiteReader::Binding* SiteReader::lookup(std::size_t scope, std::string_view name, std::uint32_t at) const {
  const auto found = bindings_by_name_.find(name);
  if (found == bindings_by_name_.end()) return nullptr;
  for (std::size_t here = scope, steps = 0; steps < 64; ++steps) {
    const Scope& of = scopes_[here];
    // A method does not see the names of its type's body, unless the language's fields are so seen.
    if (!(of.kind == ScopeKind::type && here != scope && !syntax_.type_scope_visible)) {
      const Binding* first = nullptr;
      const Binding* last_before = nullptr;
      for (const std::uint32_t i : found->second) {
        const Binding& binding = bindings_[i];
        if (binding.scope != here) continue;
        if (binding.declared) return &binding;
        if (!first) first = &binding;
        if (binding.after <= at) last_before = &binding;
      }
      if (first) return last_before ? last_before : first;
    }
    if (here == 0) break;
    here = of.parent;
  }
  return nullptr;
}

void SiteReader::binding_head(const Binding& binding, CallSite& site, int depth) const {
  site.head = Head::local;
  if (depth > 4) return;
  switch (binding.value) {
    case Value::typed:
      if (binding.text.empty()) return;
      site.head = Head::typed;
      site.type = binding.text;
      return;
    case Value::returned:
      returned_head(binding.scope, binding.after, binding.text, site, depth);
      return;
    case Value::returned_element:
      returned_head(binding.scope, binding.after, binding.text, site, depth);
      site.element = site.head == Head::returned;
      return;
    case Value::element:
      if (const Binding* collection = lookup(binding.scope, binding.text, binding.after);
          collection && collection->value == Value::typed && !collection->element.empty()) {
        site.head = Head::typed;
        site.type = collection->element;
      }
      return;
    case Value::alias:
      if (const Binding* aliased = lookup(binding.scope, binding.text, binding.after); aliased && aliased != &binding)
        binding_head(*aliased, site, depth + 1);
      return;
    case Value::opaque:
    case Value::function:
    case Value::definition:
      return;
  }
}

void SiteReader::returned_head(std::size_t scope, std::uint32_t at, std::string_view call_text, CallSite& site,
                               int depth) const {
  site.head = Head::local;
  const auto call = call_of_path(call_text, language_);
  if (!call) return;
  if (call->receiver == Receiver::none) {
    // A call of a variable of the caller's, not of a function.
    if (const Binding* called = lookup(scope, call->name, at); called && called->value != Value::function && called->value != Value::definition)
      return;
  } else if (call->receiver == Receiver::named) {
    // client.get() where the code types client: what the type's get returns.
    const std::string_view path = call->path;
    const std::string_view first = path.substr(0, path.find('.'));
    if (const Binding* of = is_own_object(first) ? nullptr : lookup(scope, first, at)) {
      CallSite head_of_call;
      binding_head(*of, head_of_call, depth + 1);
      if (head_of_call.element) return;  // of what an element's method returns, nothing is said
      const std::string_view rest = first.size() < path.size() ? path.substr(first.size() + 1) : std::string_view();
      const std::string member = rest.empty() ? call->name : std::string(rest) + "." + call->name;
      if (head_of_call.head == Head::typed) {
        site.head = Head::returned;
        site.type = head_of_call.type;
        site.call = member;
      } else if (head_of_call.head == Head::returned) {
        // client := redis.NewClient(); client.Set(k): what Set of what NewClient returns returns;
        // typ := current.Type() of a current a member returned: through that member.
        site.head = Head::returned;
        const std::string of =
            head_of_call.type.empty() ? head_of_call.call : head_of_call.type + "." + head_of_call.call;
        site.type.clear();
        site.call = of + "()." + member;
      }
      return;
    }
  } else if (call->receiver != Receiver::self) {
    return;
  }
  site.head = Head::returned;
  site.type.clear();
  site.call = std::string(call_text);
}

bool SiteReader::in_lambda(std::size_t scope) const {
  for (std::size_t at = scope, steps = 0; steps < 64 && at != 0; ++steps, at = scopes_[at].parent) {
    if (scopes_[at].kind == ScopeKind::lambda) return true;
    if (scopes_[at].kind == ScopeKind::function) return false;
  }
  return false;
}

namespace {

// A position in a file as entities give theirs: lines from 1, byte columns from 0.
using Point = std::pair<std::uint32_t, std::uint32_t>;

Point start_of(const SiteCaller& e) { return {e.location.start_line, e.location.start_column}; }
Point end_of(const SiteCaller& e) { return {e.location.end_line, e.location.end_column}; }

// How much an entity is the caller of the code it holds: a function before a type, a type before
// a module, a module before any other kind.
int caller_rank(std::string_view type) {
  if (type == "function" || type == "macro") return 0;
  if (is_one_of(type, {"class", "struct", "interface", "trait", "enum", "protocol", "extension", "contract", "union",
                       "component"}))
    return 1;
  if (type == "module" || type == "namespace") return 2;
  return 3;
}

// Per site starting at `starts`, the entity holding it: of the entities open there, the one
// caller_rank puts first, the innermost of a rank. Entities by start, the outer first; sites by
// position, each given the entities open there.
std::vector<std::optional<std::size_t>> callers_at(std::span<const SiteCaller> entities,
                                                   std::span<const Point> starts) {
  std::vector<std::size_t> by_start(entities.size());
  for (std::size_t i = 0; i < by_start.size(); ++i) by_start[i] = i;
  std::ranges::sort(by_start, [&](std::size_t a, std::size_t b) {
    return std::tuple(start_of(entities[a]), end_of(entities[b])) <
           std::tuple(start_of(entities[b]), end_of(entities[a]));
  });
  std::vector<std::size_t> order(starts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return starts[a] < starts[b]; });
  std::vector<std::optional<std::size_t>> caller(starts.size());
  std::vector<std::size_t> open;
  std::size_t next = 0;
  for (const std::size_t site : order) {
    const Point at = starts[site];
    for (; next < by_start.size() && start_of(entities[by_start[next]]) <= at; ++next) {
      while (!open.empty() && end_of(entities[open.back()]) <= start_of(entities[by_start[next]])) open.pop_back();
      open.push_back(by_start[next]);
    }
    while (!open.empty() && end_of(entities[open.back()]) <= at) open.pop_back();
    int best_rank = 4;
    for (auto e = open.rbegin(); e != open.rend(); ++e) {
      if (!(start_of(entities[*e]) <= at && at < end_of(entities[*e]))) continue;
      if (const int rank = caller_rank(entities[*e].type); rank < best_rank) {
        caller[site] = *e;
        best_rank = rank;
      }
    }
  }
  return caller;
}

}  // namespace

std::vector<SiteCaller> callers_of(std::span<const model::Entity> entities) {
  std::vector<SiteCaller> out;
  out.reserve(entities.size());
  for (const model::Entity& entity : entities) out.push_back({entity.location(), entity.type_name(), entity.name()});
  return out;
}

std::vector<FoundSite> SiteReader::sites(std::span<const SiteCaller> entities,
                                         std::span<const ImportInfo> imports) const {
  std::vector<FoundSite> out;
  if (entities.empty() || raw_.empty()) return out;
  ImportedNames imported;
  for (const ImportInfo& import : imports)
    if (!declares_package(import)) imported.insert(import.local_name);
  std::vector<Point> starts;
  starts.reserve(raw_.size());
  for (const RawSite& raw : raw_) {
    const TSPoint p = ts_node_start_point(raw.node);
    starts.push_back({p.row + 1, p.column});
  }
  const std::vector<std::optional<std::size_t>> caller = callers_at(entities, starts);
  // The names a binding shadows: a bare call or reference of a parameter or local is of no function,
  // unless a function defined in that scope before the site also binds the name (`func = bool` in
  // one branch, `def func` in the other).
  const auto defined_before = [&](const Binding& binding, std::uint32_t at) {
    return std::ranges::any_of(bindings_by_name_.at(binding.name), [&](std::uint32_t i) {
      const Binding& other = bindings_[i];
      return other.scope == binding.scope && other.value == Value::definition && other.after <= at;
    });
  };
  // A function value the file's entities hold under its name (a JavaScript arrow function held in a
  // const) is reached as they are; one they do not (a C++ or Python lambda held in a local) is no
  // function of the tree.
  const auto is_entity = [&](const Binding& binding) {
    const Point at{binding.function_at.row + 1, binding.function_at.column};
    return std::ranges::any_of(entities, [&](const SiteCaller& entity) {
      return entity.name == binding.name && start_of(entity) <= at && at <= end_of(entity);
    });
  };
  const auto bound = [&](std::size_t scope, std::uint32_t at, std::string_view name, bool any_scope) -> bool {
    const Binding* binding = lookup(scope, name, at);
    if (!binding || (binding->value == Value::function && is_entity(*binding)) ||
        binding->value == Value::definition || imported.contains(name) || defined_before(*binding, at))
      return false;
    return any_scope || scopes_[binding->scope].kind == ScopeKind::function ||
           scopes_[binding->scope].kind == ScopeKind::lambda;
  };
  for (std::size_t i = 0; i < raw_.size(); ++i) {
    if (!caller[i]) continue;
    const RawSite& raw = raw_[i];
    const auto keep = [&](CallSite site) {
      site.in_lambda = in_lambda(raw.scope);
      out.push_back({*caller[i], std::move(site), ts_node_start_point(raw.node), ts_node_end_point(raw.node)});
    };
    std::vector<CallSite> written;
    if (raw.written == Written::text || raw.written == Written::symbol) {
      written_sites(raw, written);
      for (CallSite& site : written) keep(std::move(site));
      continue;
    }
    const bool reference = raw.written == Written::value;
    std::string_view text = reference ? node_text(raw.node, source_) : callee_text(raw.node, source_);
    while (text.starts_with(':')) text.remove_prefix(1);  // Kotlin's ::helper
    auto site = read_call_site(text, language_);
    if (!site || site->name.empty()) continue;
    // A lower-case element (<a>, <main>) is one of the renderer's own, no component of the tree.
    if (!reference && site->receiver == Receiver::none && site->name[0] >= 'a' && site->name[0] <= 'z' &&
        is_one_of(node_type(raw.node), {"jsx_opening_element", "jsx_self_closing_element"}))
      continue;
    if (!reference && is_one_of(site->name, syntax_.dispatchers)) {
      written_sites(raw, written);
      for (CallSite& named : written) keep(std::move(named));
    }
    if (is_runtime_site(*site, language_)) continue;
    const std::uint32_t at = ts_node_start_byte(raw.node);
    site->reference = reference;
    // A data model name (__name__, __file__) stands for no function of the tree.
    if (reference && site->name.starts_with("__") && site->name.ends_with("__")) continue;
    if (site->receiver == Receiver::none && bound(raw.scope, at, site->name, reference)) continue;
    // A named receiver whose head is no variable of the caller's names a module, a type or the
    // caller's object: the receiver is a value used (Color of Color.RED, views.Detail of
    // views.Detail.as_view(), self.client of self.client.get()).
    std::optional<CallSite> receiver;
    if (site->receiver == Receiver::named) {
      const std::string_view first = std::string_view(site->path).substr(0, site->path.find('.'));
      const Binding* binding = is_own_object(first) ? nullptr : lookup(raw.scope, first, at);
      if (binding && !(binding->scope == 0 && imported.contains(first)))
        binding_head(*binding, *site, 0);
      else if (site->path != first || !is_own_object(first))
        receiver = read_call_site(site->path, language_);
    } else if (site->receiver == Receiver::expression && site->head == Head::returned) {
      const std::string call = std::move(site->call);  // make(x).run(): what make returns
      returned_head(raw.scope, at, call, *site, 0);
    }
    keep(std::move(*site));
    if (receiver && !receiver->name.empty() && !is_runtime_site(*receiver, language_)) {
      receiver->reference = true;
      keep(std::move(*receiver));
    }
  }
  return out;
}

void SiteReader::written_sites(const RawSite& raw, std::vector<CallSite>& out) const {
  CallSite site;
  site.reference = true;
  switch (raw.written) {
    case Written::text: {
      const auto named = code_named_by(node_text(raw.node, source_));
      if (!named) return;
      if (const auto dot = named->rfind('.'); dot != std::string_view::npos) {
        // A dotted path names a module's definition, found as a scoped path is.
        site.name = named->substr(dot + 1);
        site.receiver = Receiver::named;
        site.path = named->substr(0, dot);
        site.scoped = true;
      } else {
        site.name = *named;  // a name in a class's body names a member of the class
        site.receiver = Receiver::self;
      }
      break;
    }
    case Written::symbol: {
      std::string_view text = node_text(raw.node, source_);
      while (text.starts_with(':')) text.remove_prefix(1);
      if (text.empty() || !utils::is_ascii_word_start(text.front())) return;
      site.name = text;  // a method of whatever receives it
      site.receiver = Receiver::expression;
      break;
    }
    case Written::call: {
      // getattr(obj, "visit_" + kind), obj.send("visit_#{kind}"): the name's literal start.
      const TSNode arguments = field_child(raw.node, "arguments");
      if (ts_node_is_null(arguments) || ts_node_named_child_count(arguments) <= syntax_.dispatched_argument) return;
      TSNode literal = ts_node_named_child(arguments, syntax_.dispatched_argument);
      const std::uint32_t starts = ts_node_start_byte(literal);
      for (int steps = 0;
           steps < 3 && !ts_node_is_null(literal) && node_type(literal).find("string") == std::string_view::npos;
           ++steps) {
        literal = ts_node_named_child(literal, 0);
        if (!ts_node_is_null(literal) && ts_node_start_byte(literal) != starts) return;
      }
      if (ts_node_is_null(literal) || node_type(literal).find("string") == std::string_view::npos) return;
      const StringStart start = string_start(node_text(literal, source_));
      if (start.name.empty()) return;
      site.name = start.name;
      site.prefix = !start.closed || !ts_node_eq(literal, ts_node_named_child(arguments, syntax_.dispatched_argument));
      // The object looked in: the argument before the name, else the call's own receiver.
      const auto callee = read_call_site(callee_text(raw.node, source_), language_);
      const std::string_view object = syntax_.dispatched_argument > 0
                                          ? node_text(ts_node_named_child(arguments, 0), source_)
                                      : callee && callee->receiver == Receiver::named ? std::string_view(callee->path)
                                      : callee && callee->receiver != Receiver::none  ? std::string_view("?")
                                                                                      : std::string_view("self");
      site.receiver = is_own_object(object) ? Receiver::self : Receiver::expression;
      break;
    }
    case Written::value:
      return;
  }
  out.push_back(std::move(site));
}

std::vector<std::vector<CallSite>> sites_by_entity(std::span<const FoundSite> found, std::size_t count) {
  std::vector<std::vector<CallSite>> out(count);
  for (const FoundSite& site : found) {
    if (site.caller >= count) continue;
    std::vector<CallSite>& of = out[site.caller];
    if (std::ranges::find(of, site.site) == of.end()) of.push_back(site.site);
  }
  return out;
}

}  // namespace larkspindle::parser
