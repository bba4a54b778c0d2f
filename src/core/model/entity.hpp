// The code entity model: 26 entity kinds carried by 24 kind records, the per-file record, and the
// storage form (scalar row values plus the compact `data` JSON text) with its strict reader.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/model/date_time.hpp"
#include "core/model/ids.hpp"

namespace larkspindle::model {

using Json = nlohmann::json;  // keys kept in ascending byte order
using OptText = std::optional<std::string>;
using Texts = std::vector<std::string>;
using OptTexts = std::optional<Texts>;
using OptJson = std::optional<Json>;  // never holds the JSON null: null means none

// Where an entity's node lies in its file. Lines count from 1, except in the sections of Markdown
// files, which count lines from 0 and have columns 0.
struct SourceLocation {
  std::uint32_t start_line = 0;    // 10: the line of the node's first byte
  std::uint32_t end_line = 0;      // 12: the line of its last byte
  std::uint32_t start_column = 0;  // 4: byte column from 0 (not characters)
  std::uint32_t end_column = 0;    // 18: byte column from 0 just past the node's end

  bool operator==(const SourceLocation&) const = default;
};

// Every record starts with these six fields and ends with the two times. When adding a field to a
// record, also add it to the record's description in entity.cpp (its stored key and order).
#define LARKSPINDLE_ENTITY_HEAD                                                                   \
  Uuid id{};               /* stable version 5 id (parser/stable_ids.hpp); random for sections */ \
  std::string name;        /* "area"; a module or component without a name: the file stem "a" */  \
  std::string file_path;   /* the path the scan gave the file: "/home/ann/proj/src/a.py" */       \
  std::string body;        /* the node's source text, at most 100,000 bytes */                    \
  SourceLocation location; /* lines and byte columns of the node */                               \
  std::string language;    /* the language table's name: "python", "c_sharp", "markdown" */
#define LARKSPINDLE_ENTITY_TAIL                                 \
  DateTime created_at; /* the time of the parse that made it */ \
  DateTime updated_at; /* equal to created_at when made */

struct Function {
  LARKSPINDLE_ENTITY_HEAD
  OptText parent_function;   // none from the extractor; read by the stable id: "outer"
  OptText parent_class;      // the class whose body holds it directly: "Shape"
  OptText parameters;        // as written, parentheses kept: "(self, scale: float = 1.0)"; none in C, C++, Swift
  OptText return_type;       // as written: "float", "(int, error)", ": number" (TypeScript keeps the colon)
  OptText modifiers;         // joined by ", ": "async", "static, final", "async, unsafe"
  OptText access_modifiers;  // joined by ", ": "public", "pub", "pub, pub(crate)"
  OptText docstring;         // none from the extractor (not even a Python docstring)
  Texts decorators;          // never none; those just before it, no "@" or arguments: ["app.route", "staticmethod"]
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Function&) const = default;
};

struct Struct {
  LARKSPINDLE_ENTITY_HEAD
  OptJson fields;     // field or member names from the body: ["x", "y"]; none when there are none
  OptTexts methods;   // none from the extractor
  OptText docstring;  // none from the extractor
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Struct&) const = default;
};

struct Enum {
  LARKSPINDLE_ENTITY_HEAD
  OptJson variants;      // variant names from the body, ["Red"]; [] when there are none
  OptText parent_class;  // none from the extractor
  OptText backed_type;   // none from the extractor; meant for a backing type such as "string"
  OptText implements;    // none from the extractor
  OptTexts methods;      // none from the extractor
  OptText docstring;     // none from the extractor
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Enum&) const = default;
};

struct Interface {
  LARKSPINDLE_ENTITY_HEAD
  OptTexts methods;    // method signatures' names from the body: ["run"]; none when there are none
  OptJson properties;  // none from the extractor
  OptTexts extends;    // field "extends" split at commas: ["B", "C"]; none in Java and TypeScript
  OptText docstring;   // none from the extractor
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Interface&) const = default;
};

struct Module {
  LARKSPINDLE_ENTITY_HEAD
  OptJson exports;   // none from the extractor
  OptTexts imports;  // direct import statements as written: ["import os", "from typing import List as L"]
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Module&) const = default;
};

// Carried by the kinds class, table and index (a table or index comes from SQL: its name and nothing else).
struct Class {
  LARKSPINDLE_ENTITY_HEAD
  OptJson fields;            // property names from the body: ["radius"]; none when there are none
  OptTexts methods;          // function names from the body: ["area"]; none when there are none
  OptText extends;           // as written, keyword kept: "extends B", "< Animal" (Ruby), "(Base)" (Python)
  OptText implements;        // as written, keyword kept: "implements I, J"
  OptText constants;         // none from the extractor
  OptText access_modifiers;  // joined by ", ": "public"
  OptText docstring;         // none from the extractor
  Texts decorators;          // as Function::decorators: ["dataclass"]
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Class&) const = default;
};

// No extractor makes this kind yet; the examples show the intended content.
struct Async {
  LARKSPINDLE_ENTITY_HEAD
  OptText async_type;       // "async_function", for example
  OptText parent_function;  // the enclosing function: "main"
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Async&) const = default;
};

// No extractor makes this kind yet; the examples show the intended content.
struct Guard {
  LARKSPINDLE_ENTITY_HEAD
  OptText guard_type;       // "type_guard", for example
  OptText target;           // the guarded name: "value"
  OptText target_type;      // the type it narrows to: "string"
  OptText constraint_type;  // "extends", for example
  OptText type_parameter;   // "T"
  OptJson bounds;           // JSON array of bound texts: ["Comparable<T>"]
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Guard&) const = default;
};

struct Macro {
  LARKSPINDLE_ENTITY_HEAD
  OptText docstring;  // none from the extractor
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Macro&) const = default;
};

struct Trait {
  LARKSPINDLE_ENTITY_HEAD
  OptTexts methods;          // function names from the body: ["area"]; none when there are none
  OptJson associated_types;  // none from the extractor
  OptText docstring;         // none from the extractor
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Trait&) const = default;
};

struct Union {
  LARKSPINDLE_ENTITY_HEAD
  Texts members;      // required; always [] from the extractor
  OptText docstring;  // none from the extractor
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Union&) const = default;
};

// A Solidity contract; its functions, events and state variables are entities of their own.
struct Contract {
  LARKSPINDLE_ENTITY_HEAD
  OptJson functions;        // none from the extractor
  OptTexts events;          // none from the extractor
  OptTexts modifiers;       // none from the extractor
  OptJson state_variables;  // none from the extractor
  OptText docstring;        // none from the extractor
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Contract&) const = default;
};

struct Protocol {
  LARKSPINDLE_ENTITY_HEAD
  OptTexts methods;          // none from the extractor
  OptJson associated_types;  // none from the extractor
  OptTexts requirements;     // none from the extractor
  OptText docstring;         // none from the extractor
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Protocol&) const = default;
};

// No extractor makes this kind yet; the examples show the intended content.
struct Reactive {
  LARKSPINDLE_ENTITY_HEAD
  OptText reactive_type;    // "reactive_statement", for example
  OptJson bindings;         // JSON array of the bound names: ["doubled"]
  OptText parent_function;  // the enclosing function: "setup"
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Reactive&) const = default;
};

struct Component {
  LARKSPINDLE_ENTITY_HEAD
  OptJson props;      // direct property children's names: ["msg"]; none when a body node holds them
  OptTexts methods;   // none from the extractor
  OptText template_;  // stored as "template" (reserved in C++); none from the extractor
  OptText docstring;  // none from the extractor
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Component&) const = default;
};

struct Decorator {
  LARKSPINDLE_ENTITY_HEAD
  OptText decorator_type;  // none from the extractor
  OptText target;          // none from the extractor
  OptJson parameters;      // none from the extractor
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Decorator&) const = default;
};

// No extractor makes this kind yet; the examples show the intended content.
struct Directive {
  LARKSPINDLE_ENTITY_HEAD
  OptText directive_type;  // "v-if", for example
  OptText target;          // the element it sits on: "div"
  OptJson parameters;      // JSON object of its arguments: {"expression": "visible"}
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Directive&) const = default;
};

struct Extension {
  LARKSPINDLE_ENTITY_HEAD
  OptText extended_type;  // none from the extractor; meant for the extended type: "Int"
  OptTexts methods;       // none from the extractor
  OptText docstring;      // none from the extractor
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Extension&) const = default;
};

// No extractor makes this kind yet; the examples show the intended content.
struct Store {
  LARKSPINDLE_ENTITY_HEAD
  OptJson state;      // JSON object of state names to initial texts: {"count": "0"}
  OptJson getters;    // JSON array of names: ["double"]
  OptJson mutations;  // JSON array of names: ["increment"]
  OptJson actions;    // JSON array of names: ["fetch"]
  OptJson modules;    // JSON array of names: ["cart"]
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Store&) const = default;
};

struct Namespace {
  LARKSPINDLE_ENTITY_HEAD
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Namespace&) const = default;
};

struct Constant {
  LARKSPINDLE_ENTITY_HEAD
  OptText value;          // the text of field "value": "5"; none in Python and Java (no such field)
  OptText constant_type;  // the text of field "type": "u32", "int"; none when not written
  OptText docstring;      // none from the extractor
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Constant&) const = default;
};

struct TypeAlias {
  LARKSPINDLE_ENTITY_HEAD
  std::string aliased_type;  // field "type" or "value", else the body: "HashMap<String, i32>", "string | number"
  OptText docstring;         // none from the extractor
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const TypeAlias&) const = default;
};

// No extractor makes this kind yet; the examples show the intended content.
struct Generic {
  LARKSPINDLE_ENTITY_HEAD
  OptJson constraints;    // JSON array of constraint texts: ["T: Copy"]
  OptText parent_entity;  // the entity the parameter belongs to: "add"
  OptJson implements;     // JSON array: ["Into<f64>"]
  OptJson extends;        // JSON array: ["Comparable<T>"]
  OptJson properties;     // JSON array: ["size"]
  OptTexts traits;        // ["Copy", "Into<f64>"]
  OptText docstring;      // none
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Generic&) const = default;
};

// Carried by the kind section: a heading section of a Markdown file, the lines up to the next heading of its
// level or higher.
struct Documentation {
  LARKSPINDLE_ENTITY_HEAD
  OptText doc_type;                // "section", the one value the prose reader writes
  OptText associated_entity;       // none from the extractor
  OptText associated_entity_type;  // none from the extractor
  LARKSPINDLE_ENTITY_TAIL
  bool operator==(const Documentation&) const = default;
};

#undef LARKSPINDLE_ENTITY_HEAD
#undef LARKSPINDLE_ENTITY_TAIL

// The three kinds that share another kind's record: distinct types so that the variant below
// keeps them apart, with the record's fields inherited whole. Build one with Table{class_record}.
struct Table : Class {
  bool operator==(const Table&) const = default;
};
struct Index : Class {
  bool operator==(const Index&) const = default;
};
struct Section : Documentation {
  bool operator==(const Section&) const = default;
};

// Alternatives in the fixed order of the stored type tags.
using EntityVariant = std::variant<Function, Class, Struct, Table, Enum, Interface, Trait, Module, Namespace, Constant,
                                   TypeAlias, Union, Macro, Component, Contract, Extension, Protocol, Generic, Guard,
                                   Directive, Reactive, Store, Decorator, Async, Section, Index>;

inline constexpr std::size_t entity_kind_count = 26;
static_assert(std::variant_size_v<EntityVariant> == entity_kind_count);

// The stored type tags, by variant index.
inline constexpr std::array<std::string_view, entity_kind_count> entity_type_tags = {
    "function", "class",      "struct",   "table", "enum",      "interface", "trait",     "module",   "namespace",
    "constant", "type_alias", "union",    "macro", "component", "contract",  "extension", "protocol", "generic",
    "guard",    "directive",  "reactive", "store", "decorator", "async",     "section",   "index"};

// The tag of a record type, looked up by its place in the variant.
template <class Record, std::size_t I = 0>
consteval std::string_view entity_type_tag_of() {
  if constexpr (std::is_same_v<Record, std::variant_alternative_t<I, EntityVariant>>)
    return entity_type_tags[I];
  else
    return entity_type_tag_of<Record, I + 1>();
}
// The variant's order and the tag table change together: each record keeps its tag.
static_assert(entity_type_tag_of<Function>() == "function" && entity_type_tag_of<Class>() == "class" &&
              entity_type_tag_of<Struct>() == "struct" && entity_type_tag_of<Table>() == "table" &&
              entity_type_tag_of<Enum>() == "enum" && entity_type_tag_of<Interface>() == "interface" &&
              entity_type_tag_of<Trait>() == "trait" && entity_type_tag_of<Module>() == "module" &&
              entity_type_tag_of<Namespace>() == "namespace" && entity_type_tag_of<Constant>() == "constant" &&
              entity_type_tag_of<TypeAlias>() == "type_alias" && entity_type_tag_of<Union>() == "union" &&
              entity_type_tag_of<Macro>() == "macro" && entity_type_tag_of<Component>() == "component" &&
              entity_type_tag_of<Contract>() == "contract" && entity_type_tag_of<Extension>() == "extension" &&
              entity_type_tag_of<Protocol>() == "protocol" && entity_type_tag_of<Generic>() == "generic" &&
              entity_type_tag_of<Guard>() == "guard" && entity_type_tag_of<Directive>() == "directive" &&
              entity_type_tag_of<Reactive>() == "reactive" && entity_type_tag_of<Store>() == "store" &&
              entity_type_tag_of<Decorator>() == "decorator" && entity_type_tag_of<Async>() == "async" &&
              entity_type_tag_of<Section>() == "section" && entity_type_tag_of<Index>() == "index");

// The row values of a stored entity, apart from the type tag, name tokens and write time that the
// database layer adds.
struct EntityDbFields {
  std::string id;  // 36-character lower-case text
  std::string name;
  std::string file_path;
  std::string body;
  std::string language;
  std::uint32_t start_line = 0;
  std::uint32_t end_line = 0;
  std::uint32_t start_column = 0;
  std::uint32_t end_column = 0;
  std::string data;  // the whole record as compact JSON text, keys in byte order
};

// An entity: one of the 26 kinds with its record. Use std::visit / std::get_if for the record;
// every record has the common fields (id, name, file_path, body, location, language, created_at,
// updated_at) under the same names.
struct Entity : EntityVariant {
  using EntityVariant::EntityVariant;
  using EntityVariant::operator=;

  const Uuid& id() const;
  // The stored type tag of the kind ("table" for a Table, never the record's name).
  std::string_view type_name() const;

  const std::string& name() const;
  const std::string& file_path() const;
  const std::string& body() const;
  const SourceLocation& location() const;
  const std::string& language() const;
  const DateTime& created_at() const;
  const DateTime& updated_at() const;

  // Fails only with Error::Serialization: for text that is not valid UTF-8, or a free JSON value
  // holding a number that is not finite or binary data, none of which has a JSON text form.
  Result<EntityDbFields> to_db_fields() const;

  bool operator==(const Entity& other) const {
    return static_cast<const EntityVariant&>(*this) == static_cast<const EntityVariant&>(other);
  }
};

// Rebuilds an entity from its stored type tag and `data` text. An unknown tag fails with
// Error::EntityExtraction "Unknown entity type: {tag}"; any fault in `data` with
// Error::Serialization naming the problem and where reading stopped.
Result<Entity> data_to_entity(std::string_view type_tag, std::string_view data);

// The record of one parsed file.
struct FileInfo {
  Uuid id{};  // random, new at each parse
  std::string path;
  std::string language;
  std::uint64_t size_bytes = 0;
  std::uint32_t line_count = 0;
  std::string checksum;  // XXH3-64, 16 lower-case hex digits
  DateTime last_modified;
  DateTime created_at;
  DateTime updated_at;

  bool operator==(const FileInfo&) const = default;

  // Builds the record for `text` parsed now; bytes of `path` that are not UTF-8 become U+FFFD.
  static FileInfo for_parsed_text(std::string_view path, std::string language, std::string_view text);
};

// Counts lines: every line break ends one, a last line without a break counts as one more.
std::uint32_t count_lines(std::string_view text);

}  // namespace larkspindle::model
