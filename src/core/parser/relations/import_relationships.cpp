// Uses edges from import statements to entities of the same file. The symbol table's reader of the
// same statements (imports.hpp) says why the two are kept apart.
#include <algorithm>
#include <initializer_list>

#include "core/model/language_rules.hpp"
#include "core/parser/relations/in_file.hpp"
#include "core/parser/relations/syntax.hpp"
#include "core/utils/one_of.hpp"

namespace larkspindle::parser {

namespace {

using utils::is_one_of;

using relations::children;
using relations::field_child;
using relations::last_segment;
using relations::node_text;
using relations::node_type;

// Gathers the edges of one statement. The names and the source are held by reference, so a maker
// must not outlive the call that made it. The single timestamp gives every edge of the statement
// the same time.
struct EdgeMaker {
  const NameIndex& names;
  const model::Uuid& source;
  model::DateTime now;
  std::vector<model::Relationship> out;

  // `metadata()` is made only for a name of the file: most imports name entities of other files.
  template <typename MakeMetadata>
  void add(std::string_view name, MakeMetadata&& metadata) {
    const auto it = names.find(name);
    if (it == names.end()) return;
    out.push_back({model::new_uuid_v4(), source, it->second->id(), model::RelationshipType::Uses, metadata(), now});
  }
};

// The module's edge is added during the walk and the names' edges after it, so for import a from
// './b' the edge to b comes before the edge to a.
void js_import(TSNode node, std::string_view src, EdgeMaker& edges) {
  std::vector<std::string_view> imported;
  for (TSNode child : children(node)) {
    const std::string_view type = node_type(child);
    if (is_one_of(type, {"import_clause", "named_imports", "namespace_import"})) {
      for (TSNode part : children(child))
        if (node_type(part) == "identifier") imported.push_back(node_text(part, src));
    } else if (type == "string") {
      // Only the quotes come off here: './lib/store' is looked up as store, while the metadata
      // keeps the path ./lib/store.
      std::string_view module = node_text(child, src);
      while (!module.empty() && (module.front() == '\'' || module.front() == '"')) module.remove_prefix(1);
      while (!module.empty() && (module.back() == '\'' || module.back() == '"')) module.remove_suffix(1);
      edges.add(last_segment(module, "/"), [&] {
        return model::text_metadata({{"import_type", "es_module"}, {"module", module}});
      });
    }
  }
  for (std::string_view name : imported)
    edges.add(name, [&] { return model::text_metadata({{"import_type", "es_module"}, {"imported_name", name}}); });
}

}  // namespace

Result<std::vector<model::Relationship>> extract_import_relationship(TSNode node, std::string_view source,
                                                                     std::string_view language, const NameIndex& names,
                                                                     const LineIndex& lines) {
  const auto enclosing = find_enclosing_entity(lines, ts_node_start_point(node).row + 1);
  if (!enclosing || names.empty()) return std::vector<model::Relationship>{};
  EdgeMaker edges{names, *enclosing, model::DateTime::now(), {}};
  const std::string_view type = node_type(node);

  // The node type picks the branch, and the language is asked only for Python and JavaScript,
  // which share the type import_statement. An import_statement of a language that neither rule
  // covers falls through to the generic branch.
  if (is_one_of(type, {"use", "extern_crate", "use_declaration"})) {
    for (TSNode child : children(node)) {
      const std::string_view name = extract_identifier_name(child, source);
      // The statement's own keywords are dropped by their text, so they are not looked up as
      // entity names.
      if (!name.empty() && !is_one_of(name, {"use", "crate", "extern"}))
        edges.add(name, [&] { return model::text_metadata({{"import_type", "rust_use"}, {"name", name}}); });
    }
  } else if (type == "import_statement" && model::applies_to(model::LanguageRule::python_import_edges, language)) {
    if (const TSNode name = field_child(node, "name"); !ts_node_is_null(name)) {
      const std::string_view text = node_text(name, source);
      // The first segment is what the statement binds: import os.path looks up os. Without a dot,
      // find gives npos and the whole text is used.
      edges.add(text.substr(0, text.find('.')), [&] {
        return model::text_metadata({{"import_type", "import"}, {"module", text}});
      });
    }
  } else if (type == "import_statement" && model::applies_to(model::LanguageRule::es_module_import_edges, language)) {
    js_import(node, source, edges);
  } else if (type == "import_declaration") {
    if (const TSNode name = field_child(node, "name"); !ts_node_is_null(name)) {
      const std::string_view text = node_text(name, source);
      // Here the last segment counts, unlike in the Python branch: app.store.Cart looks up Cart.
      edges.add(last_segment(text, "."), [&] {
        return model::text_metadata({{"import_type", "java_import"}, {"class", text}});
      });
    }
  } else if (type == "import_from_statement" && model::applies_to(model::LanguageRule::python_import_edges, language)) {
    const TSNode module = field_child(node, "module_name");
    // Built once and copied into the metadata of each matching name. A statement without the field
    // gets an explicit null, so the module key is present either way.
    const nlohmann::json module_value =
        ts_node_is_null(module) ? nlohmann::json(nullptr) : nlohmann::json(node_text(module, source));
    for (TSNode child : children(node))
      if (is_one_of(node_type(child), {"identifier", "dotted_name"})) {
        const std::string_view name = node_text(child, source);
        edges.add(name, [&] {
          nlohmann::json metadata = model::text_metadata({{"import_type", "from_import"}, {"imported_name", name}});
          metadata["module"] = module_value;
          return metadata;
        });
      }
  } else {
    for (TSNode child : children(node)) {
      const std::string_view name = extract_identifier_name(child, source);
      if (!name.empty())
        edges.add(name, [&] {
          // The node type is recorded because this branch serves several grammars, and the edge
          // would not otherwise tell which kind of statement made it.
          return model::text_metadata({{"import_type", "generic"}, {"name", name}, {"node_type", type}});
        });
    }
  }
  // A member of a local object is not moved implicitly on return, so without std::move the whole
  // vector would be copied.
  return std::move(edges.out);
}

}  // namespace larkspindle::parser
