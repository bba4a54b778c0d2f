/*
 * Turns the import statements of a syntax tree into ImportInfo records, and converts such records
 * to and from JSON. The language selects one row of a table, whose rule reads a single node and
 * appends what it finds to a shared output vector. ImportCollector applies that rule during a
 * preorder walk and compares the vector's size before and after, so rules report success only by
 * appending. The records own copies of their text and do not depend on the source once made.
 */
#include "core/parser/relations/imports.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <initializer_list>

#include "core/model/json_text.hpp"
#include "core/parser/relations/syntax.hpp"
#include "core/utils/one_of.hpp"
#include "core/utils/utf8.hpp"

namespace larkspindle::parser {

namespace {

using utils::is_one_of;

using relations::children;
using relations::field_child;
using relations::last_segment;
using relations::node_text;
using relations::node_type;
using relations::Step;
using relations::trim_char;
using relations::visit_preorder;

using Types = std::initializer_list<std::string_view>;
using Imports = std::vector<ImportInfo>;

// Backquotes stay, which is why the Go rule trims its raw string paths itself.
std::string_view unquote(std::string_view text) { return trim_char(trim_char(text, '"'), '\''); }

// Copies its views into strings. The PHP rule depends on this, as it passes a module path that is
// a temporary string. An absent lookup stays distinct from an empty one.
void push(Imports& out, std::string_view local, std::string_view module, std::optional<std::string_view> lookup,
          bool wildcard) {
  out.push_back({std::string(local), std::string(module),
                 lookup ? std::optional<std::string>(std::string(*lookup)) : std::nullopt, wildcard});
}

// The local name and the module are both the whole path: an include of <sys/types.h> gives
// sys/types.h twice. Quotes and angle brackets are both trimmed, so the record does not tell the
// two forms apart. An include whose operand is a macro adds nothing.
void c_rule(TSNode node, std::string_view src, Imports& out) {
  if (!is_one_of(node_type(node), {"preproc_include", "include"})) return;
  for (TSNode child : children(node)) {
    if (!is_one_of(node_type(child), {"string_literal", "system_lib_string"})) continue;
    const std::string_view path = trim_char(trim_char(trim_char(node_text(child, src), '"'), '<'), '>');
    push(out, path, path, std::nullopt, false);
    return;
  }
}

}  // namespace

// Gives the name a Go import binds when it has no alias, leaving out a major version. Both
// example/yaml/v3 and example/yaml.v3 give yaml, while example/vault stays vault because the rest
// after its v is not digits. The result is a view into the path and lives no longer than it does.
std::string_view go_package_name(std::string_view path) {
  const auto is_version = [](std::string_view part) {
    // The size test keeps a bare v from counting as a version, since all_of is true for an empty
    // range.
    return part.size() > 1 && part.front() == 'v' &&
           std::all_of(part.begin() + 1, part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  std::string_view last = last_segment(path, "/");
  // For example/yaml/v3 the lengths are 15 and 2, so the first 12 characters, example/yaml, are
  // searched again. The size comparison guards a path that is only v2: there the subtraction would
  // wrap below zero.
  if (is_version(last) && last.size() < path.size()) return last_segment(path.substr(0, path.size() - last.size() - 1), "/");
  if (const auto dot = last.rfind('.'); dot != std::string_view::npos && is_version(last.substr(dot + 1)))
    return last.substr(0, dot);
  return last;
}

namespace {

// An alias counts only as an identifier or package_identifier node; otherwise the local name is
// derived from the path. The lookup name is the full path in both cases, so the alias never hides
// which package is meant.
void go_spec(TSNode spec, std::string_view src, Imports& out) {
  std::string_view alias, path;
  for (TSNode child : children(spec)) {
    const std::string_view type = node_type(child);
    if (is_one_of(type, {"identifier", "package_identifier"})) alias = node_text(child, src);
    if (is_one_of(type, {"raw_string_literal", "interpreted_string_literal"}))
      path = trim_char(trim_char(node_text(child, src), '"'), '`');
  }
  if (!path.empty()) push(out, alias.empty() ? go_package_name(path) : alias, path, path, false);
}

// The grammar puts every spec below the declaration, either directly or in a spec list; reading
// only the declaration's own children would lose every Go import. The package clause is kept as
// the file's own package (declares_package).
void go_rule(TSNode node, std::string_view src, Imports& out) {
  const std::string_view type = node_type(node);
  // Accepts a spec on its own, so the rule also works when the walk starts below the declaration.
  if (type == "import_spec") return go_spec(node, src, out);
  // For package store this adds the local name store with an empty module path, and the empty path
  // is what sets it apart from an import.
  if (type == "package_clause") {
    for (TSNode child : children(node))
      if (node_type(child) == "package_identifier") push(out, node_text(child, src), {}, std::nullopt, false);
    return;
  }
  if (type != "import_declaration") return;
  for (TSNode child : children(node)) {
    if (node_type(child) == "import_spec") go_spec(child, src, out);
    if (node_type(child) == "import_spec_list")
      for (TSNode spec : children(child))
        if (node_type(spec) == "import_spec") go_spec(spec, src, out);
  }
}

// The grammar labels an alias as field "name" ahead of the namespace ("using X = A.B;").
void csharp_rule(TSNode node, std::string_view src, Imports& out) {
  if (!is_one_of(node_type(node), {"using_directive", "using_statement"})) return;
  const TSNode alias_node = field_child(node, "name");
  std::string_view name_space, alias;
  if (!ts_node_is_null(alias_node)) alias = node_text(alias_node, src);
  for (TSNode child : children(node)) {
    // The alias is itself an identifier child, so without this skip using X = A.B would take X for
    // the namespace.
    if (!ts_node_is_null(alias_node) && ts_node_eq(child, alias_node)) continue;
    const std::string_view type = node_type(child);
    if (is_one_of(type, {"identifier", "qualified_name"})) {
      if (name_space.empty())
        name_space = node_text(child, src);
      else
        alias = node_text(child, src);
    } else if (type == "name_equals") {
      for (TSNode id : children(child))
        if (node_type(id) == "identifier") alias = node_text(id, src);
    }
  }
  // using A.B gives the local name B and using X = A.B gives X; the module and the lookup name are
  // A.B in both.
  if (!name_space.empty())
    push(out, alias.empty() ? last_segment(name_space, ".") : alias, name_space, name_space, false);
}

// The grammar has no "clause" field: the clause is the import_clause child, its default import an
// identifier child, its specifiers inside named_imports (field "name" the imported name, "alias"
// the local one).
void js_import(TSNode node, std::string_view src, Imports& out) {
  const TSNode source_node = field_child(node, "source");
  if (ts_node_is_null(source_node)) return;
  const std::string_view source = unquote(node_text(source_node, src));
  // Remembered so that the last step can tell whether any name was bound.
  const std::size_t before = out.size();
  for (TSNode clause : children(node)) {
    if (node_type(clause) != "import_clause") continue;
    for (TSNode part : children(clause)) {
      const std::string_view part_type = node_type(part);
      if (part_type == "identifier") {
        // A default import does not state the exported name, so the local name serves as the
        // lookup name too.
        push(out, node_text(part, src), source, node_text(part, src), false);
      } else if (part_type == "named_imports") {
        for (TSNode spec : children(part)) {
          if (node_type(spec) != "import_specifier") continue;
          const TSNode name = field_child(spec, "name");
          if (ts_node_is_null(name)) continue;
          const TSNode alias = field_child(spec, "alias");
          // import { load as read } binds read locally and looks up load; without an alias both
          // are the same name.
          const std::string_view local = node_text(ts_node_is_null(alias) ? name : alias, src);
          push(out, local, source, node_text(name, src), false);
        }
      } else if (part_type == "namespace_import") {
        // import * as ns binds the whole module to ns, so there is no single name to look up and
        // the record is marked as a wildcard.
        for (TSNode id : children(part))
          if (node_type(id) == "identifier") push(out, node_text(id, src), source, std::nullopt, true);
      }
    }
  }
  // Reached by an import that binds nothing: import './setup' is still recorded, under the local
  // name setup.
  if (out.size() == before) push(out, last_segment(source, "/"), source, std::nullopt, false);
}

// A re-export, "export { a, b as c } from './m'" or "export * from './m'", which is what an
// index module holds: an import through it is followed to the module it names.
void js_reexport(TSNode node, std::string_view src, Imports& out) {
  const TSNode source_node = field_child(node, "source");
  // An export without a source declares something of this file and adds nothing. Because
  // export_statement is not a stop type, the collector then goes into it and can find a require
  // call inside.
  if (ts_node_is_null(source_node)) return;
  const std::string_view source = unquote(node_text(source_node, src));
  bool named = false;
  for (TSNode part : children(node)) {
    if (node_type(part) == "export_clause") {
      // Set for the clause itself, not for its specifiers, so an empty export {} from './m' is not
      // mistaken for export *.
      named = true;
      for (TSNode spec : children(part)) {
        if (node_type(spec) != "export_specifier") continue;
        const TSNode name = field_child(spec, "name");
        if (ts_node_is_null(name)) continue;
        const TSNode alias = field_child(spec, "alias");
        // The local name is the one this module offers: export { b as c } gives the local name c
        // and the lookup name b.
        push(out, node_text(ts_node_is_null(alias) ? name : alias, src), source, node_text(name, src), false);
      }
    } else if (node_type(part) == "namespace_export") {
      named = true;
      for (TSNode id : children(part))
        if (node_type(id) == "identifier") push(out, node_text(id, src), source, std::nullopt, true);
    }
  }
  if (!named) push(out, "*", source, std::nullopt, true);
}

// require("./m"), its value bound to a variable or destructured, or one of its names bound:
// var resolve = require("path").resolve.
void js_require(TSNode node, std::string_view src, Imports& out) {
  const TSNode function = field_child(node, "function");
  const TSNode arguments = field_child(node, "arguments");
  // The callee's text must be exactly require, so require.resolve("./m") is not taken for an
  // import.
  if (ts_node_is_null(function) || ts_node_is_null(arguments) || node_text(function, src) != "require") return;
  for (TSNode arg : children(arguments)) {
    // A computed argument names no module that can be read from the text, so it is passed by.
    if (!is_one_of(node_type(arg), {"string", "string_fragment"})) continue;
    const std::string_view text = unquote(node_text(arg, src));
    // const store = require("./store") binds the module to its variable; const { save, load: read }
    // = require(...) binds its names.
    TSNode declarator = ts_node_parent(node);
    // A zeroed TSNode counts as null, which is how the branches below tell that no member was
    // read.
    TSNode member{};
    // In var resolve = require("path").resolve the call's parent is the member expression, not the
    // declarator. The property is kept as the lookup name and the search for the variable starts
    // one level higher.
    if (node_type(declarator) == "member_expression" && ts_node_eq(field_child(declarator, "object"), node)) {
      member = field_child(declarator, "property");
      declarator = ts_node_parent(declarator);
    }
    const TSNode bound = node_type(declarator) == "variable_declarator" ? field_child(declarator, "name") : TSNode{};
    // This case comes first so that a member is never recorded as the whole module. A member that
    // is not bound to a plain variable, as in require("./m").run(), adds no record.
    if (!ts_node_is_null(member)) {
      if (!ts_node_is_null(bound) && node_type(bound) == "identifier")
        push(out, node_text(bound, src), text, node_text(member, src), false);
    } else if (!ts_node_is_null(bound) && node_type(bound) == "identifier") {
      push(out, node_text(bound, src), text, std::nullopt, false);
    } else if (!ts_node_is_null(bound) && node_type(bound) == "object_pattern") {
      // { save, load: read } gives two records: save looked up as save, and read looked up as
      // load.
      for (TSNode property : children(bound)) {
        if (node_type(property) == "shorthand_property_identifier_pattern") {
          push(out, node_text(property, src), text, node_text(property, src), false);
        } else if (node_type(property) == "pair_pattern") {
          const TSNode key = field_child(property, "key"), value = field_child(property, "value");
          // A nested pattern as the value is not an identifier and binds no single name, so it is
          // skipped.
          if (!ts_node_is_null(key) && !ts_node_is_null(value) && node_type(value) == "identifier")
            push(out, node_text(value, src), text, node_text(key, src), false);
        }
      }
    } else {
      // A bare require("./setup") is recorded under the last part of its path, setup.
      push(out, last_segment(text, "/"), text, std::nullopt, false);
    }
  }
}

// Sees every call expression, but only a require appends. Other calls leave the output unchanged,
// so the collector goes on into their arguments and bodies.
void js_rule(TSNode node, std::string_view src, Imports& out) {
  const std::string_view type = node_type(node);
  if (type == "import_statement")
    js_import(node, src, out);
  else if (type == "export_statement")
    js_reexport(node, src, out);
  else if (type == "call_expression")
    js_require(node, src, out);
}

// A namespace_use_clause holds the name and its alias; the grammar's requires carry their
// argument as an unlabelled child.
void php_rule(TSNode node, std::string_view src, Imports& out) {
  const std::string_view type = node_type(node);
  if (is_one_of(type, {"use_declaration", "namespace_use_declaration"})) {
    std::string_view path, alias;
    bool wildcard = false, grouped = false;
    // Reads one child into the path, the alias and the wildcard flag. It serves both the
    // statement's direct children and the parts of a clause, so a grammar may place the name at
    // either level.
    const auto read = [&](TSNode child) {
      const std::string_view t = node_type(child);
      if (is_one_of(t, {"*", "namespace_use_group_closed_curly_brace"})) wildcard = true;
      if (is_one_of(t, {"name", "qualified_name", "namespace_name"})) path = node_text(child, src);
      if (t == "namespace_aliasing_clause")
        for (TSNode n : children(child))
          if (node_type(n) == "name") alias = node_text(n, src);
    };
    for (TSNode child : children(node)) {
      const std::string_view t = node_type(child);
      if (t == "namespace_use_clause") {
        const TSNode alias_node = field_child(child, "alias");
        // The alias has the node type name as well, so reading it here would overwrite the path:
        // use App\Store as S must keep App\Store as its path.
        for (TSNode part : children(child))
          if (ts_node_is_null(alias_node) || !ts_node_eq(part, alias_node)) read(part);
        if (!ts_node_is_null(alias_node)) alias = node_text(alias_node, src);
      } else if (t == "namespace_use_group") {
        for (TSNode item : children(child)) {
          TSNode named = item;
          // An item may be wrapped in a clause of its own, whose first named child is then the
          // name.
          if (node_type(item) == "namespace_use_clause" && ts_node_named_child_count(item) > 0)
            named = ts_node_named_child(item, 0);
          if (!is_one_of(node_type(named), {"name", "qualified_name"})) continue;
          const std::string_view text = node_text(named, src);
          // The path must already hold the prefix, which stands before the group. For use
          // App\{Cart, Pay\Card} the second item gives the local name Card, the module
          // App\Pay\Card and the lookup name Pay\Card.
          push(out, last_segment(text, "\\"), std::string(path) + "\\" + std::string(text), text, false);
          grouped = true;
        }
      } else {
        read(child);
      }
    }
    // With a group, the path is only a prefix and gets no record of its own.
    if (!path.empty() && !grouped) push(out, alias.empty() ? last_segment(path, "\\") : alias, path, path, wildcard);
  } else if (is_one_of(type, {"require_expression", "include_expression", "require_once_expression",
                              "include_once_expression"})) {
    TSNode argument = field_child(node, "argument");
    if (ts_node_is_null(argument) && ts_node_named_child_count(node) > 0) argument = ts_node_named_child(node, 0);
    if (ts_node_is_null(argument)) return;
    const std::string_view text = unquote(node_text(argument, src));
    // The file name keeps its extension: './lib/db.php' gives the local name db.php.
    push(out, last_segment(text, "/"), text, text, false);
  }
}

void rust_rule(TSNode node, std::string_view src, Imports& out) {
  if (!is_one_of(node_type(node), {"use_declaration", "use_statement"})) return;
  TSNode path = field_child(node, "argument");
  // Without an argument field the first child of a path type is taken, and a statement with
  // neither adds nothing.
  if (ts_node_is_null(path))
    for (TSNode child : children(node))
      if (is_one_of(node_type(child), {"scoped_identifier", "identifier", "use_wildcard"})) {
        path = child;
        break;
      }
  if (ts_node_is_null(path)) return;
  const std::string_view text = node_text(path, src);
  const bool wildcard = text.size() > 2 && text.ends_with("::*");
  // use a::b::c gives the local name c. For use a::b::* the last segment is the star alone, so the
  // local name ends up empty, while the module and the lookup name keep the full text with its
  // star.
  std::string_view local = last_segment(text, "::");
  while (!local.empty() && local.back() == '*') local.remove_suffix(1);
  while (local.ends_with("::")) local.remove_suffix(2);
  push(out, local, text, text, wildcard);
}

// Kotlin's grammar names the statement "import" and the path a qualified_identifier.
void java_rule(TSNode node, std::string_view src, Imports& out) {
  if (!is_one_of(node_type(node), {"import_declaration", "import"})) return;
  bool wildcard = false;
  std::string_view path;
  for (TSNode child : children(node)) {
    const std::string_view t = node_type(child);
    // The star is a node beside the path, not part of it: import app.store.* gives the local name
    // * and the module app.store, while import app.store.Cart gives Cart and the full path.
    if (is_one_of(t, {"asterisk", "*"})) wildcard = true;
    if (is_one_of(t, {"identifier", "scoped_identifier", "qualified_identifier"})) path = node_text(child, src);
  }
  if (!path.empty()) push(out, wildcard ? "*" : last_segment(path, "."), path, std::nullopt, wildcard);
}

void ruby_rule(TSNode node, std::string_view src, Imports& out) {
  // Ruby has no import statement, so calls are examined and the method name decides.
  if (node_type(node) != "call") return;
  std::string_view method, path;
  for (TSNode child : children(node)) {
    const std::string_view t = node_type(child);
    if (is_one_of(t, {"identifier", "method_name"})) method = node_text(child, src);
    if (t == "argument_list")
      for (TSNode arg : children(child))
        if (is_one_of(node_type(arg), {"string", "string_content"})) path = unquote(node_text(arg, src));
  }
  // The path stays empty when the argument is not a string, and then nothing is added.
  if (is_one_of(method, {"load", "require", "require_relative"}) && !path.empty())
    push(out, last_segment(path, "/"), path, path, false);
}

// The grammar nests import_or_export > library_import > import_specification, with the prefix
// as a bare identifier child of import_specification.
void dart_collect(TSNode node, std::string_view src, std::string_view& uri, std::string_view& prefix) {
  // Fills the uri and the prefix in place while it descends through the two wrapper types; a later
  // find replaces an earlier one, and what is not found stays empty.
  for (TSNode child : children(node)) {
    const std::string_view t = node_type(child);
    if (is_one_of(t, {"uri", "string_literal"})) uri = unquote(node_text(child, src));
    if (t == "configurable_uri") {
      // The whole text is only a fallback, replaced as soon as a uri child is found.
      uri = unquote(node_text(child, src));
      for (TSNode part : children(child))
        if (node_type(part) == "uri") uri = unquote(node_text(part, src));
    }
    if (is_one_of(t, {"as_prefix", "import_prefix"}))
      for (TSNode id : children(child))
        if (node_type(id) == "identifier") prefix = node_text(id, src);
    if (t == "identifier" && node_type(node) == "import_specification") prefix = node_text(child, src);
    if (is_one_of(t, {"library_import", "import_specification"})) dart_collect(child, src, uri, prefix);
  }
}

void dart_rule(TSNode node, std::string_view src, Imports& out) {
  const std::string_view type = node_type(node);
  // Any of the three nested types is accepted as a starting point. The outermost one met appends
  // the record and the collector skips what lies below it, so one statement is not recorded three
  // times.
  if (is_one_of(type, {"library_import", "import_or_export", "import_specification"})) {
    std::string_view uri, prefix;
    dart_collect(node, src, uri, prefix);
    // import 'src/cart.dart' as c gives the local name c; without the prefix it is cart.dart.
    if (!uri.empty()) push(out, prefix.empty() ? last_segment(uri, "/") : prefix, uri, uri, false);
  } else if (is_one_of(type, {"part_directive", "part_of_directive"})) {
    const TSNode uri_node = field_child(node, "uri");
    if (ts_node_is_null(uri_node)) return;
    const std::string_view uri = unquote(node_text(uri_node, src));
    push(out, last_segment(uri, "/"), uri, uri, false);
  }
}

void swift_rule(TSNode node, std::string_view src, Imports& out) {
  if (node_type(node) != "import_declaration") return;
  // An owned string, not a view, because the path may be joined from several nodes: an identifier
  // Kit followed by a type_identifier View becomes Kit.View, with the local name View.
  std::string path;
  for (TSNode child : children(node)) {
    const std::string_view t = node_type(child);
    if (is_one_of(t, {"identifier", "dotted_name", "simple_identifier"})) path = node_text(child, src);
    if (t == "type_identifier") {
      if (!path.empty()) path += '.';
      path += node_text(child, src);
    }
  }
  if (!path.empty()) push(out, last_segment(path, "."), path, path, false);
}

// One import per imported name, each with the module it comes from; the module of a from-import
// is its "module_name" field (dotted or relative), never one of the imported names.
void python_rule(TSNode node, std::string_view src, Imports& out) {
  const std::string_view type = node_type(node);
  if (!is_one_of(type, {"import_statement", "import_from_statement"})) return;
  const bool from = type == "import_from_statement";
  const TSNode module_node = field_child(node, "module_name");
  if (from && ts_node_is_null(module_node)) return;
  const std::string_view module = from ? node_text(module_node, src) : std::string_view{};
  for (TSNode child : children(node)) {
    // The module can be a dotted_name like the imported names, so without this skip from a import
    // b would also record a as imported.
    if (from && ts_node_eq(child, module_node)) continue;
    const std::string_view t = node_type(child);
    if (t == "dotted_name") {
      const std::string_view name = node_text(child, src);
      // from a.b import c gives the local name c, the module a.b and the lookup name c. A plain
      // import a.b uses a.b as both local name and module and has nothing to look up inside it.
      if (from)
        push(out, name, module, name, false);
      else
        push(out, name, name, std::nullopt, false);
    } else if (t == "aliased_import") {
      const TSNode name = field_child(child, "name");
      const TSNode alias = field_child(child, "alias");
      if (ts_node_is_null(name) || ts_node_is_null(alias)) continue;
      const std::string_view imported = node_text(name, src);
      // from a import b as c gives the module a and the lookup name b; import a.b as c gives a.b
      // for both.
      push(out, node_text(alias, src), from ? module : imported, imported, false);
    } else if (t == "wildcard_import") {
      push(out, "*", module, std::nullopt, true);
    }
  }
}

}  // namespace

struct ImportLanguageRule {
  Types languages;
  // Node types whose subtree is skipped even when the rule appended nothing; for other types only
  // an appended record stops the descent.
  Types stop_types;
  void (*rule)(TSNode, std::string_view, Imports&);
  bool renames;  // the rule may give a lookup_name other than the local name: keep in step with it
};

namespace {

// The C family and the Java and Kotlin rows say false because their rules pass no lookup name at
// all. A new row needs the array's size raised with it.
const std::array<ImportLanguageRule, 11> rules = {{
    {{"c", "cpp", "c++", "cuda", "objc"}, {"preproc_include"}, c_rule, false},
    {{"go"}, {"import_spec", "import_declaration", "package_clause"}, go_rule, true},
    {{"c_sharp", "csharp", "c#"}, {"using_directive"}, csharp_rule, true},
    {{"javascript", "typescript", "tsx"}, {"import_statement", "import_declaration"}, js_rule, true},
    {{"php"},
     {"use_declaration", "require_expression", "include_expression", "require_once_expression",
      "include_once_expression", "namespace_use_declaration"},
     php_rule,
     true},
    {{"rust"}, {"use_declaration"}, rust_rule, true},
    {{"java", "kotlin"}, {"import_declaration", "import"}, java_rule, false},
    {{"ruby"}, {"call", "require"}, ruby_rule, true},
    {{"dart"}, {"import_or_export"}, dart_rule, true},
    {{"swift"}, {"import_declaration"}, swift_rule, true},
    {{"python"}, {"import_statement", "import_from_statement"}, python_rule, true},
}};

// The result points into the constant table and so stays valid for the whole run; a language
// without a row gives null, which callers must test.
const ImportLanguageRule* rule_for(std::string_view language) {
  for (const ImportLanguageRule& row : rules)
    if (is_one_of(language, row.languages)) return &row;
  return nullptr;
}

// Nodes at depth 51 and beyond are not read, so a require nested that deep yields no import.
constexpr std::size_t max_import_depth = 50;

}  // namespace

std::optional<std::string> imports_to_json(std::span<const ImportInfo> imports) {
  nlohmann::json out = nlohmann::json::array();
  for (const ImportInfo& import : imports) {
    // nlohmann's dump throws on text that is not valid UTF-8, so the strings are checked first.
    // One bad string gives up the whole list instead of storing a part of it.
    if (!utils::is_valid_utf8(import.local_name) || !utils::is_valid_utf8(import.module_path) ||
        (import.lookup_name && !utils::is_valid_utf8(*import.lookup_name)))
      return std::nullopt;
    // An absent lookup name is written as null, not left out, because the reader refuses a record
    // that lacks the key.
    out.push_back({{"local_name", import.local_name},
                   {"module_path", import.module_path},
                   {"lookup_name", import.lookup_name ? nlohmann::json(*import.lookup_name) : nlohmann::json()},
                   {"is_wildcard", import.is_wildcard}});
  }
  return out.dump();
}

Result<std::vector<ImportInfo>> imports_from_json(std::string_view text) {
  // A pull reader: the edit road reads every stored file's imports, and a tree of values first
  // would cost most of that read.
  model::json_text::Reader in(text);
  Imports out;
  LS_TRY(in.expect('['));
  // The loop below reads a record before it looks for the end, so an empty array must be handled
  // here.
  if (in.empty_container(']')) {
    LS_TRY(in.finish());
    return out;
  }
  do {
    LS_TRY(in.expect('{'));
    // The reference stays valid through the iteration, as the vector grows again only when the
    // next record starts.
    ImportInfo& import = out.emplace_back();
    // These tell a missing field from one that holds an empty string, null or false.
    bool local = false, module = false, lookup = false, wildcard = false;
    if (!in.empty_container('}')) {
      do {
        const std::string key = LS_TRY(in.string());
        LS_TRY(in.expect(':'));
        if (key == "local_name") {
          import.local_name = LS_TRY(in.string());
          local = true;
        } else if (key == "module_path") {
          import.module_path = LS_TRY(in.string());
          module = true;
        } else if (key == "lookup_name") {
          // A null counts as the field being present and leaves the lookup name absent.
          if (!LS_TRY(in.null())) import.lookup_name = LS_TRY(in.string());
          lookup = true;
        } else if (key == "is_wildcard") {
          // Read as a general value so that its type can be checked: a number or a string in place
          // of the boolean is an error, not converted.
          const nlohmann::json value = LS_TRY(in.value(1));
          if (!value.is_boolean()) return std::unexpected(in.invalid_type("a boolean"));
          import.is_wildcard = value.get<bool>();
          wildcard = true;
        } else {
          // Unknown keys are skipped, so a record with additional fields still loads.
          LS_TRY(in.skip_value());
        }
      } while (LS_TRY(in.next_item('}')));
    }
    // An empty object {} sets no flag and is refused here as well.
    if (!(local && module && lookup && wildcard)) return std::unexpected(in.error("an import lacks a field"));
  } while (LS_TRY(in.next_item(']')));
  LS_TRY(in.finish());
  return out;
}

bool has_import_rules(std::string_view language) { return rule_for(language) != nullptr; }

// False for a language without a row too, since no rule then produces a record.
bool imports_can_rename(std::string_view language) {
  const ImportLanguageRule* rule = rule_for(language);
  return rule != nullptr && rule->renames;
}

// Appends to the caller's vector, which must outlive the collector, as must the source text. An
// unknown language leaves the rule null, and visit then passes over every node.
ImportCollector::ImportCollector(std::string_view source, std::string_view language, Imports& imports)
    : rule_(rule_for(language)), source_(source), imports_(imports) {}

// Must be called in preorder, since the skipping of a subtree is worked out from depths alone.
relations::Step ImportCollector::visit(TSNode node, std::size_t depth) {
  // After a match at depth 3, nodes at depth 4 and more belong to that subtree and are ignored;
  // the next node at depth 3 or less ends the skip. This holds even when the walk enters the
  // subtree despite the answer to pass over it.
  if (passed_over_ && depth <= *passed_over_) passed_over_.reset();
  if (!rule_ || passed_over_ || depth > max_import_depth) return Step::over;
  const std::size_t before = imports_.size();
  rule_->rule(node, source_, imports_);
  // Goes deeper only if the rule added nothing and the type is not a stop type. Otherwise the
  // node's depth is remembered, so its parts are not read a second time as imports of their own.
  if (imports_.size() == before && !is_one_of(node_type(node), rule_->stop_types)) return Step::into;
  passed_over_ = depth;
  return Step::over;
}

// Runs one collector over the tree below the node. The depth is that of the starting node, so a
// start at 10 leaves 40 further levels before the limit.
void traverse_for_imports(TSNode node, std::string_view source, std::string_view language, Imports& imports,
                          std::size_t depth) {
  ImportCollector collector(source, language, imports);
  visit_preorder(node, depth, max_import_depth,
                 [&](TSNode at, std::size_t at_depth) { return collector.visit(at, at_depth); });
}

}  // namespace larkspindle::parser
