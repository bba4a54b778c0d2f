// The rules by which a call site reaches its target, in the order of symbol_table.hpp's comment
// (CallRule): resolve_call and the rules for bare names, the caller's own object, receivers the
// code names or types, and the guess for those it does not identify.
#include <algorithm>
#include <initializer_list>

#include "core/model/language_rules.hpp"
#include "core/parser/relations/filters.hpp"
#include "core/parser/relations/symbol_table.hpp"
#include "core/parser/relations/symbol_table_detail.hpp"
#include "core/utils/one_of.hpp"

namespace larkspindle::parser {

using namespace symbol_table_detail;
using model::applies_to;
using model::LanguageRule;
using utils::is_one_of;

SymbolTable::Reached SymbolTable::by(CallRule rule, std::optional<std::size_t> entry) {
  if (!entry) return std::nullopt;
  return Reach{*entry, rule};
}

SymbolTable::Use SymbolTable::use_at(std::size_t entry) const {
  return {entry, entry_file_[entry], entries_[entry].language, entry_family_[entry], false};
}

std::optional<std::size_t> SymbolTable::index_of(const SymbolEntry& entry) const {
  if (!entries_.empty() && &entry >= entries_.data() && &entry < entries_.data() + entries_.size())
    return static_cast<std::size_t>(&entry - entries_.data());
  std::optional<std::size_t> at;
  if (const Indexes* named = name_indexes(entry.name))
    for (const std::size_t i : *named)
      if (entries_[i].entity_id == entry.entity_id) at = i;
  return at;
}

std::optional<CallTarget> SymbolTable::resolve_call(const SymbolEntry& caller, const CallSite& site,
                                                    bool own_file) const {
  const std::optional<std::size_t> at = index_of(caller);
  if (!at || site.prefix) return std::nullopt;
  Use use = use_at(*at);
  use.own_file = own_file;
  const Reached reached = callee_of(use, site, 0);
  if (!reached) return std::nullopt;
  const std::size_t target = built_with(use.caller, reached->entry);
  if (target == use.caller || !is_callable(entries_[target].entity_type)) return std::nullopt;
  if (site.in_lambda && is_test_function(target)) return std::nullopt;
  return CallTarget{entries_[target].entity_id, reached->rule};
}

// Definitions of one name and owner in one file, of which the default build leaves some out,
// stand in alternative preprocessor branches. The caller reaches the one built with it: one in
// the caller's own left-out branch, else one the build keeps.
std::size_t SymbolTable::built_with(std::size_t caller, std::size_t target) const {
  const SymbolEntry& from = entries_[caller];
  const auto rank = [&](std::size_t i) {
    const SymbolEntry& e = entries_[i];
    if (e.left_out_span == 0) return 1;
    return e.left_out_span == from.left_out_span && entry_file_[i] == entry_file_[caller] ? 0 : 2;
  };
  const int reached = rank(target);
  if (reached == 0 || (reached == 1 && from.left_out_span == 0)) return target;
  const SymbolEntry& found = entries_[target];
  for (int better = 0; better < reached; ++better)
    if (const auto alternative = defined_in_file(entry_file_[target], found.name, [&](std::size_t i) {
          return rank(i) == better && entries_[i].owner == found.owner && is_callable(entries_[i].entity_type);
        }))
      return *alternative;
  return target;
}

SymbolTable::Reached SymbolTable::callee_of(const Use& use, const CallSite& site, int depth) const {
  if (depth > kMaxChain) return std::nullopt;
  switch (site.receiver) {
    case Receiver::none:
      return bare(use, site.name);
    case Receiver::self:
    case Receiver::super:
      if (const auto type = caller_type(use))
        return by(CallRule::own_object, member(use, *type, site.name, site.receiver == Receiver::super, 0));
      if (site.receiver == Receiver::self && applies_to(LanguageRule::self_parameter_methods, use.language))
        return by(CallRule::own_object, defined_in_file(use.file, site.name, [&](std::size_t i) {
                    return is_function(entries_[i].entity_type);
                  }));
      if (site.receiver == Receiver::self) return guess(use, site);
      return std::nullopt;
    case Receiver::named:
      return named_receiver(use, site, depth);
    case Receiver::expression:
      return site.head == Head::unbound ? guess(use, site) : headed(use, site, depth);
  }
  return std::nullopt;
}

SymbolTable::Reached SymbolTable::guess(const Use& use, const CallSite& site) const {
  if (use.own_file || site.reference) return std::nullopt;
  return by(CallRule::guess, unidentified(use, site.name));
}

bool SymbolTable::is_test_function(std::size_t entry) const {
  const SymbolEntry& e = entries_[entry];
  if (!is_function(e.entity_type)) return false;
  if (e.is_test) return true;
  const File& file = files_[entry_file_[entry]];
  if (applies_to(LanguageRule::python_test_names, e.language)) return file.scope.test && e.name.starts_with("test");
  if (applies_to(LanguageRule::go_test_names, e.language) && file.key.ends_with("_test.go"))
    return std::ranges::any_of(std::initializer_list<std::string_view>{"Test", "Benchmark", "Example", "Fuzz"},
                               [&](std::string_view prefix) { return e.name.starts_with(prefix); });
  return false;
}

SymbolTable::Reached SymbolTable::bare(const Use& use, std::string_view name) const {
  if (const Reached found = in_scope_chain(use, name)) return found;
  if (const auto found = top_level_in_file(use.file, name)) return Reach{*found, CallRule::file_top_level};
  if (use.own_file) return std::nullopt;
  const Target imported = import_named(use.file, name, 0);
  if (imported.kind == Target::Kind::entity) return Reach{imported.entity, CallRule::imported};
  if (imported.kind != Target::Kind::none) return std::nullopt;  // the import decides
  if (const auto imports = imports_.find(files_[use.file].key); imports != imports_.end())
    for (const ImportInfo& import : imports->second) {
      if (!import.is_wildcard || import.local_name != "*") continue;
      const Target star = name_in_files(module_files(use.file, import.module_path, use.language), name, 1);
      if (star.kind == Target::Kind::entity) return Reach{star.entity, CallRule::imported};
    }
  if (applies_to(LanguageRule::includes_come_first, use.language)) {
    if (const auto included = in_translation_unit(use, name)) return Reach{*included, CallRule::included};
    if (is_c_library_function(name)) return std::nullopt;  // the C library's, as the file includes no other
  }
  return by(CallRule::project, in_project(use, name));
}

// The scopes a bare name is looked up in, innermost first: the functions holding the caller (and
// the caller itself), and, where bare names reach members, the types holding it.
SymbolTable::Reached SymbolTable::in_scope_chain(const Use& use, std::string_view name) const {
  const bool members = applies_to(LanguageRule::bare_names_reach_members, use.language);
  std::optional<std::size_t> scope = use.caller;
  std::string_view owner;
  for (int steps = 0; scope && steps < kMaxNesting; ++steps, scope = container_of(*scope)) {
    const SymbolEntry& at = entries_[*scope];
    if (owner.empty()) owner = at.owner;
    if (is_function(at.entity_type)) {
      if (const auto nested = defined_in_file(use.file, name, [&](std::size_t i) { return container_of(i) == scope; }))
        return Reach{*nested, CallRule::enclosing_function};
    } else if (members && is_class_like(at.entity_type)) {
      if (const auto found = member(use, *scope, name, false, 0)) return Reach{*found, CallRule::own_type_member};
    } else if (steps == 0 && is_class_like(at.entity_type) && applies_to(LanguageRule::class_body_names, use.language)) {
      // The caller is the class body itself, whose names its statements see (but its methods do not).
      if (const auto own = defined_in_file(use.file, name, [&](std::size_t i) { return container_of(i) == scope; }))
        return Reach{*own, CallRule::own_type_member};
    }
  }
  // A method defined outside its type's body reaches the type's members too.
  if (members && !owner.empty())
    if (const auto type = type_named(use, use.file, owner))
      return by(CallRule::own_type_member, member(use, *type, name, false, 0));
  return std::nullopt;
}

// Whatever the file's top level defines under the name: a constant decides as much as a function,
// as a call of it calls no function of the tree.
std::optional<std::size_t> SymbolTable::top_level_in_file(std::size_t file, std::string_view name) const {
  return defined_in_file(file, name,
                         [&](std::size_t i) { return is_top_level(i) && entries_[i].entity_type != "module"; });
}

std::optional<std::size_t> SymbolTable::in_project(const Use& use, std::string_view name) const {
  if (applies_to(LanguageRule::bare_names_need_imports, use.language)) return std::nullopt;
  const Indexes* named = name_indexes(name);
  if (!named) return std::nullopt;
  const std::string_view folder = files_[use.file].folder();
  const bool package_only = applies_to(LanguageRule::package_is_folder, use.language);
  const auto keep = [&](std::size_t i) {
    return entry_file_[i] != use.file && is_callable(entries_[i].entity_type) && is_top_level(i) && reachable(use, i) &&
           (!package_only || files_[entry_file_[i]].folder() == folder);
  };
  if (const auto same_language =
          nearest_index(*named, folder, [&](std::size_t i) { return keep(i) && entries_[i].language == use.language; }))
    return same_language;
  return nearest_index(*named, folder, keep);
}

// The type the caller is a member of: the type holding it (through nested functions), else the
// type its definition's head names.
std::optional<std::size_t> SymbolTable::caller_type(const Use& use) const {
  std::optional<std::size_t> scope = use.caller;
  std::string_view owner;
  for (int steps = 0; scope && steps < kMaxNesting; ++steps, scope = container_of(*scope)) {
    if (is_class_like(entries_[*scope].entity_type)) return scope;
    if (owner.empty()) owner = entries_[*scope].owner;
  }
  if (!owner.empty()) return type_named(use, use.file, owner);
  return std::nullopt;
}

SymbolTable::Reached SymbolTable::named_receiver(const Use& use, const CallSite& site, int depth) const {
  if (site.head != Head::unbound) return headed(use, site, depth);
  const std::vector<std::string_view> parts = split_path(site.path);
  // The longest leading part of the path that an import binds: "os.path" of os.path.join.
  for (std::size_t n = use.own_file ? 0 : parts.size(); n > 0; --n) {
    const std::string_view prefix(site.path.data(), parts[n - 1].data() + parts[n - 1].size() - site.path.data());
    Target at = import_named(use.file, prefix, 0);
    if (at.kind == Target::Kind::none) continue;
    std::size_t walked = n;
    for (; walked < parts.size() && at.kind == Target::Kind::module; ++walked) {
      at = name_in_files(at.files, parts[walked], 1);
      if (at.kind == Target::Kind::none) at.kind = Target::Kind::value;
    }
    const bool type = at.kind == Target::Kind::entity && is_class_like(entries_[at.entity].entity_type);
    // A class's attribute the tree never gives it is its outside base's: Check.objects.filter().
    if (type && walked < parts.size() && along({at.entity, false}, std::span(parts).subspan(walked), depth).outside)
      return std::nullopt;
    if (at.kind == Target::Kind::module || type) return by(CallRule::imported_module, in_target(use, at, site.name));
    // An imported value (from .globals import current_app): what it holds is not written here.
    if (at.kind == Target::Kind::entity || at.kind == Target::Kind::value) return guess(use, site);
    return std::nullopt;
  }
  const std::string_view head = parts.front();
  // An attribute chain of the caller's object, each typed by its class's body: self.client.get(),
  // and where bare names reach members, m_stack.push() of a field the class declares.
  const bool own_object = parts.size() >= 2 && is_one_of(head, {"self", "this"});
  const bool own_field = !own_object && applies_to(LanguageRule::bare_names_reach_members, use.language);
  if (own_object || own_field)
    if (const auto type = caller_type(use); type && (own_object || attribute_type(*type, head, 0))) {
      const Typed reached = along({type, false}, std::span(parts).subspan(own_object ? 1 : 0), depth);
      if (reached.outside) return std::nullopt;
      if (reached.type) return by(CallRule::own_attribute, member(use, *reached.type, site.name, false, 0));
    }
  if (!is_one_of(head, {"self", "this", "cls"})) {
    if (const auto type = type_named(use, use.file, site.path))
      return by(CallRule::named_type, member(use, *type, site.name, false, 0));
    // A module or namespace the caller's file or project declares: Ruby's and Rust's modules, C++'s
    // namespaces, by the last parts of their names (utils::f( of namespace larkspindle::utils), or
    // that a definition's head names (void utils::f() {}).
    if (const Indexes* named = name_indexes(site.name))
      if (const auto found = nearest_index(*named, files_[use.file].folder(), [&](std::size_t i) {
            const SymbolEntry& e = entries_[i];
            return (e.holder == SymbolEntry::Holder::scope || e.owner_in_head) && scope_ends_with(e.owner, site.path) &&
                   is_callable(e.entity_type) && reachable(use, i) && (!use.own_file || entry_file_[i] == use.file);
          }))
        return Reach{*found, CallRule::project_module};
    if (use.own_file) return std::nullopt;
    if (site.scoped) return by(CallRule::project_module, in_module_path(use, site.path, site.name));
  }
  return guess(use, site);
}

// A receiver the caller's code types: of a type it states, or the result of a call.
SymbolTable::Reached SymbolTable::headed(const Use& use, const CallSite& site, int depth) const {
  Typed at;
  switch (site.head) {
    case Head::unbound:
    case Head::local:
      return guess(use, site);
    case Head::typed: {
      const auto type = type_named(use, use.file, site.type);
      at = {type, !type};  // a type from outside the tree: its methods are none of the tree's
      break;
    }
    case Head::returned:
      at = returned_type(use, site.type, site.call, depth);
      if (site.element) at.type.reset();  // the type of its elements is not said, but whether they are outside
      break;
  }
  // The attributes the rest of a named receiver's path reads: app.router of app.router.add_route().
  const std::vector<std::string_view> parts = split_path(site.path);
  if (site.receiver == Receiver::named && parts.size() > 1) at = along(at, std::span(parts).subspan(1), depth);
  const CallRule rule = site.head == Head::typed ? CallRule::typed_receiver : CallRule::returned_receiver;
  if (at.type) return by(rule, member(use, *at.type, site.name, false, 0));
  return at.outside ? std::nullopt : guess(use, site);
}

SymbolTable::Typed SymbolTable::along(Typed at, std::span<const std::string_view> attributes, int depth) const {
  for (const std::string_view attribute : attributes) {
    if (!at.type) return at;
    at = attribute_of(*at.type, attribute, depth);
  }
  return at;
}

// What an attribute of `type` holds, as the type's body (or a base's) gives it: a type, or what a
// call returns (self.x = make()).
SymbolTable::Typed SymbolTable::attribute_of(std::size_t type, std::string_view attribute, int depth) const {
  const std::optional<std::string_view> declared = attribute_type(type, attribute, 0);
  // One the tree never assigns, of a type extending one from outside it, is that base's.
  if (!declared) return {std::nullopt, extends_outside(type, 0)};
  if (declared->empty()) return {};
  const Use from = use_at(type);
  if (const auto found = type_named(from, entry_file_[type], *declared)) return {found, false};
  return returned_type(from, {}, *declared, depth + 1);
}

// What the callee written `call` returns (a member of `type` when one is given), as its definition
// states it.
SymbolTable::Typed SymbolTable::returned_type(const Use& use, std::string_view type, std::string_view call,
                                              int depth) const {
  if (depth > kMaxChain || call.empty()) return {};
  std::optional<std::size_t> callee;
  if (!type.empty()) {
    const auto of = type_named(use, use.file, type);
    if (!of) return {std::nullopt, true};
    const std::vector<std::string_view> parts = split_path(call);
    const Typed holder = along({of, false}, std::span(parts).first(parts.size() - 1), depth + 1);
    if (!holder.type) return holder;
    callee = member(use, *holder.type, parts.back(), false, 0);
    if (!callee) return declared_result(*holder.type, parts.back(), depth);
  } else {
    const auto site = call_of_path(call, use.language);
    if (!site) return {};
    const Reached reached = callee_of(use, *site, depth + 1);
    if (!reached) return {std::nullopt, is_outside(use, *site) || returns_outside(use, *site, depth)};
    callee = reached->entry;
  }
  return type_returned_by(*callee, depth);
}

// What an interface's method `method` returns, as its body states it (or a base's); none said of a
// method it does not state, and a type from outside the tree is none of the tree's.
SymbolTable::Typed SymbolTable::declared_result(std::size_t type, std::string_view method, int depth) const {
  if (depth > kMaxChain) return {};
  for (const auto& [name, result] : entries_[type].results())
    if (name == method) {
      const auto found = type_named(use_at(type), entry_file_[type], result);
      return {found, !found.has_value()};
    }
  for (const std::size_t base : bases_of(type))
    if (base != type)
      if (const Typed found = declared_result(base, method, depth + 1); found.type || found.outside) return found;
  return {};
}

SymbolTable::Typed SymbolTable::type_returned_by(std::size_t callee, int depth) const {
  const SymbolEntry& e = entries_[callee];
  if (is_class_like(e.entity_type)) return {callee, false};  // a class called constructs itself
  if (!is_function(e.entity_type) || e.returns.empty() || depth > kMaxChain) return {};
  const Use from = use_at(callee);
  if (e.returns == "Self") return {caller_type(from), false};
  if (const auto found = type_named(from, entry_file_[callee], e.returns)) return {found, false};
  // A docstring names a type loosely, often one its file does not import: a class of the callee's
  // project so named, else nothing said.
  if (e.returns_in_prose) {
    const Indexes* named = name_indexes(e.returns);
    if (!named) return {};
    return {nearest_index(*named, files_[entry_file_[callee]].folder(),
                          [&](std::size_t i) { return is_class_like(entries_[i].entity_type) && reachable(from, i); }),
            false};
  }
  return {std::nullopt, true};  // a type from outside the tree
}

// Whether a callee is none of the tree's: a name no entity bears, or one an import of a module the
// tree does not hold binds.
bool SymbolTable::is_outside(const Use& use, const CallSite& call) const {
  if (use.own_file) return false;
  if (!name_indexes(call.name)) return true;
  const std::string_view head = call.receiver == Receiver::none ? std::string_view(call.name)
                                : call.receiver == Receiver::named
                                    ? std::string_view(call.path).substr(0, call.path.find('.'))
                                    : std::string_view();
  return !head.empty() && import_named(use.file, head, 0).kind == Target::Kind::external;
}

// Whether a type, or a type it extends, extends one the tree does not hold (a base of no
// definition of the tree: django's TestCase, models.Model). Python's markers of abstract and
// generic classes give their subclasses no attributes.
bool SymbolTable::extends_outside(std::size_t type, int depth) const {
  if (depth > kMaxChain) return false;
  const Use from = use_at(type);
  for (const std::string& base : entries_[type].bases())
    if (!is_one_of(base, {"object", "ABC", "abc.ABC", "Generic", "Protocol"}) &&
        !type_named(from, entry_file_[type], base))
      return true;
  return std::ranges::any_of(bases_of(type),
                             [&](std::size_t base) { return base != type && extends_outside(base, depth + 1); });
}

// Whether a call's receiver is the value of a call whose result lies outside the tree: make().run().
// Or a named receiver is an attribute of an outside base: self.client of a TestCase.
bool SymbolTable::returns_outside(const Use& use, const CallSite& call, int depth) const {
  if (call.receiver == Receiver::expression)
    return call.head == Head::returned && returned_type(use, call.type, call.call, depth + 1).outside;
  if (call.receiver != Receiver::named || call.head != Head::unbound || use.own_file) return false;
  const std::vector<std::string_view> parts = split_path(call.path);
  if (parts.size() < 2) return false;
  const std::optional<std::size_t> type =
      is_one_of(parts.front(), {"self", "this"}) ? caller_type(use) : type_named(use, use.file, parts.front());
  return type && along({type, false}, std::span(parts).subspan(1), depth).outside;
}

// A receiver the text does not identify: `name` only when exactly one type in reach has a member
// so named, or, of a name with few members in the tree, one of the types that do is extended by
// all the others (the member it declares is the one the call names, whichever override runs); and
// the name is none of the standard containers', strings' and streams' methods.
std::optional<std::size_t> SymbolTable::unidentified(const Use& use, std::string_view name) const {
  if (is_standard_method(name, use.language)) return std::nullopt;
  const Indexes* named = name_indexes(name);
  if (!named) return std::nullopt;
  const auto candidate = [&](std::size_t i) {
    return is_callable(entries_[i].entity_type) && is_member(i) && reachable(use, i) &&
           (!applies_to(LanguageRule::includes_come_first, use.language) || included_member(use, i));
  };
  const bool includes_first = applies_to(LanguageRule::includes_come_first, use.language);
  Indexes members;
  std::size_t members_in_tree = 0;
  std::optional<std::string_view> owner;
  std::optional<std::size_t> owner_file;  // a member whose type is not named: its file stands for it
  bool one_owner = true;
  for (std::size_t i : *named) {
    if (!is_callable(entries_[i].entity_type) || !is_member(i)) continue;
    if (++members_in_tree > kMaxFamilyMembers && !one_owner) return std::nullopt;
    if (!reachable(use, i) || (includes_first && !included_member(use, i))) continue;
    members.push_back(i);
    const std::string_view of = owner_of(i);
    if (of.empty()) {
      one_owner &= !owner_file || *owner_file == entry_file_[i];
      owner_file = entry_file_[i];
    } else {
      one_owner &= !owner || *owner == of;
      owner = of;
    }
    one_owner &= !(owner && owner_file);
  }
  if (members.empty()) return std::nullopt;
  if (one_owner) return nearest_index(*named, files_[use.file].folder(), candidate);
  if (members_in_tree > kMaxFamilyMembers) return std::nullopt;
  return family_root(members);
}

// Whether what a C or C++ file includes declares a member: the member's own file, or for one
// defined outside its type's body, a file declaring the type. A same-named method of a library the
// file never includes (re2's Parse beside yaml-cpp's) is not the one it calls.
bool SymbolTable::included_member(const Use& use, std::size_t member) const {
  if (entry_file_[member] == use.file || sees(use.file, entry_file_[member])) return true;
  if (!entries_[member].owner_in_head) return false;
  const Indexes* types = name_indexes(entries_[member].owner);
  return types && std::ranges::any_of(*types, [&](std::size_t i) {
           return is_class_like(entries_[i].entity_type) && sees(use.file, entry_file_[i]);
         });
}

std::optional<std::size_t> SymbolTable::family_root(const Indexes& members) const {
  const auto held_type = [&](std::size_t i) {
    return entries_[i].holder == SymbolEntry::Holder::type ? container_of(i) : std::nullopt;
  };
  for (const std::size_t root : members) {
    const auto root_type = held_type(root);
    if (root_type && std::ranges::all_of(members, [&](std::size_t i) {
          const auto type = held_type(i);
          return type && extends(*type, *root_type, 0);
        }))
      return root;
  }
  return std::nullopt;
}

}  // namespace larkspindle::parser
