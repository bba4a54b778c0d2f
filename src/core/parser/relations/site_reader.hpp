// The call sites of a file read from its syntax tree, in the parser's one walk of it (a node at a
// time, as the entity and import walks are): the calls (the language's call nodes), the names
// written where a value goes (a function or class passed, stored, returned, chosen by a
// conditional or used as a decorator by name, a type named in an annotation, an attribute read
// but not called, and the head of a member call's or attribute's receiver that names no variable:
// `Color` of `Color.RED` and of `Color.parse(x)`), and what the code binds a receiver to:
// parameters and locals, their stated or constructed types, the calls whose values they hold, loop
// variables over collections of a stated element type, `with X() as v`. A parameter or local
// shadows a function of its name: a bare call or reference of it is no site. No comment holds a
// site, nor does a string, but where a language names code by text: a string of a class's body
// naming a member (`list_display = ("name", "get_status")`), a dotted path naming a module's
// definition (`"app.backends.EmailBackend"`), the literal start of a name a `getattr` or `send`
// looks up (`getattr(self, f"visit_{kind}")`, a prefix site), and a Ruby symbol passed to a call
// (`before_action :authenticate!`, a member of a receiver the code does not identify). Calls
// inside f-strings and template literals are sites like any other.
//
// Each site belongs to the entity whose code holds it: the innermost function around it, else the
// innermost type, else the file's module, else the innermost entity of any kind; a site outside
// every entity belongs to none and is dropped.
#pragma once

#include <tree_sitter/api.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/model/entity.hpp"
#include "core/parser/language_node_config.hpp"
#include "core/parser/node_type_memo.hpp"
#include "core/parser/relations/call_sites.hpp"
#include "core/parser/relations/imports.hpp"

namespace larkspindle::parser {

struct FoundSite {
  std::size_t caller = 0;  // the entity holding it, by its place among the callers the reader was given
  CallSite site;
  TSPoint start{}, end{};  // of the call node, or of the name
};

// An entity as the reader places sites in it: where it lies and its type tag.
struct SiteCaller {
  model::SourceLocation location;
  std::string_view type;
  std::string_view name;
};
std::vector<SiteCaller> callers_of(std::span<const model::Entity> entities);

struct SiteSyntax;

// Whether the reader knows the syntax of a grammar (by its name, a registry row's `grammar`): its
// bindings, the names it writes as values, its lambdas. A dialect read with another language's
// grammar shares it. Without, a language's calls alone are read, no binding shadowing them.
bool has_site_syntax(std::string_view grammar);

class SiteReader {
 public:
  // `source` is the text the tree was parsed from positions of; `language` the tree's grammar.
  SiteReader(std::string_view source, std::string_view language);

  // `node` at `depth` below the root, met in pre-order.
  void visit(TSNode node, std::size_t depth);

  // The sites the walk met, each with the entity of `callers` holding it, in the order met;
  // `imports`, the file's, bind names that no variable of the file's top level shadows. The tree
  // must still be alive.
  std::vector<FoundSite> sites(std::span<const SiteCaller> callers, std::span<const ImportInfo> imports) const;

  // How a node binds names, and how it holds names written as values (site_reader.cpp).
  enum class BindingForm : std::uint8_t;
  enum class ReferenceForm : std::uint8_t;

 private:
  enum class ScopeKind : std::uint8_t { file, function, lambda, type };
  // What a node of some type is to the reader.
  struct Roles {
    std::optional<ScopeKind> scope;
    bool call = false;
    bool member_read = false;   // x.y, which may be read without a call
    bool annotation = false;    // a type annotation, whose names are types used
    bool text = false;          // a string literal
    bool symbol = false;        // a symbol literal
    BindingForm binding{};      // none
    ReferenceForm reference{};  // none
  };
  struct Scope {
    std::size_t parent;
    ScopeKind kind;
  };
  // What a binding's value is, as far as the code says.
  enum class Value : std::uint8_t {
    opaque,    // anything else: a literal, an index, an operation
    typed,     // of `text`, a type path; `element`, the type of its elements when a collection
    returned,  // what the call written `text` returns
    element,   // an element of the collection named `text`
    returned_element,  // an element of what the call written `text` returns
    alias,     // the value of the name `text`
    function,    // a function or lambda: calling the name calls it
    definition,  // a function defined in the scope under the name, one of the tree's entities
  };
  struct Binding {
    std::size_t scope;
    std::string_view name;
    Value value;
    std::string text;
    std::string element;
    std::uint32_t after = 0;  // the byte it holds from: where its assignment ends, or its node starts
    bool declared = false;    // its type is stated (an annotation, a declaration), for the whole scope
    TSPoint function_at{};    // a function value's start
  };
  // What a node kept for the sites is.
  enum class Written : std::uint8_t {
    call,    // a call node
    value,   // a name or a chain of names written as a value
    text,    // a string literal that may name code
    symbol,  // a symbol passed to a call
  };
  struct RawSite {
    std::size_t scope;
    TSNode node;
    Written written;
  };

  std::size_t scope() const { return open_.empty() ? 0 : open_.back().first; }
  void bind(std::string_view name, Value value, std::string text = {}, std::string element = {}, bool declared = false);
  void bind_names(TSNode names, Value value, const std::string& text, const std::string& element,
                  bool declared = false);
  void bind_value(TSNode names, TSNode value, TSNode type);
  void read_bindings(TSNode node, const Roles& roles);
  // The names a node of each longer BindingForm binds.
  void bind_parameter(TSNode node);
  void bind_declaration(TSNode node);
  void bind_assignment(TSNode node);
  void bind_name_fields(TSNode node);
  void bind_kotlin_property(TSNode node);
  void bind_loop(TSNode node, bool keyed);  // keyed: a keyed_loop
  void bind_as_pattern(TSNode node);
  void read_references(TSNode node, const Roles& roles);
  void reference(TSNode value, int depth = 0);
  void read_member(TSNode node);
  void read_annotation(TSNode node, int depth);
  void read_symbol(TSNode node);
  // The sites a kept node makes beside those it is read as: the prefix or name a dispatch by name
  // looks up (getattr), the name a string or a symbol stands for.
  void written_sites(const RawSite& raw, std::vector<CallSite>& out) const;

  // The binding of `name` seen from `scope` at byte `at`: of the innermost scope binding the name,
  // the one declaring its type, else the last to hold before `at`, else the first; or none.
  const Binding* lookup(std::size_t scope, std::string_view name, std::uint32_t at) const;
  void binding_head(const Binding& binding, CallSite& site, int depth) const;
  // The head of a receiver holding what the call written `call` returns, seen from `scope`.
  void returned_head(std::size_t scope, std::uint32_t at, std::string_view call, CallSite& site, int depth) const;
  bool in_lambda(std::size_t scope) const;

  std::string_view source_;
  std::string language_;
  const LanguageNodeConfig& config_;
  const SiteSyntax& syntax_;
  NodeTypeMemo<Roles> roles_;
  std::vector<Scope> scopes_;
  std::vector<std::pair<std::size_t, std::size_t>> open_;  // scope, depth of its node
  // The nodes from the walk's root down to the one visited, so that its ancestors are read at once
  // (ts_node_parent walks down from the root again each time).
  std::vector<TSNode> path_;
  TSNode ancestor(std::size_t levels) const;  // of the visited node: 1 its parent; null past the root
  std::vector<Binding> bindings_;
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> bindings_by_name_;
  std::vector<RawSite> raw_;
  std::uint32_t binding_from_ = 0;  // where the bindings being read hold from
};

// Per entity (`count` of them), the sites `found` gives it, each once, in the order met.
std::vector<std::vector<CallSite>> sites_by_entity(std::span<const FoundSite> found, std::size_t count);

}  // namespace larkspindle::parser
